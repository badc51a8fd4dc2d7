#pragma once
// A source read into constants and statements, before any value is known.
#include <span>
#include <string>
#include <vector>

#include "p2as/encode.h"
#include "p2as/lexer.h"

namespace p2as {

enum class Directive : std::uint8_t { None, Org, Orgh, Fit, Res, Byte, Word, Long, AlignL, AlignW };

struct Statement {
  std::size_t line;   // index into Program::lines
  std::string label;  // the label it defines, locals as "global.local"; may be empty
  Directive directive = Directive::None;
  Instruction instruction;    // when instruction.op is set
  std::vector<Operand> args;  // a directive's
};

struct Constant {
  std::size_t line;
  std::string name;
  std::span<const Token> value;
};

struct Program {
  std::vector<SourceLine> lines;
  std::vector<Constant> constants;
  std::vector<Statement> statements;
};

// Reads the lines into constants and statements. Every name a label or
// constant defines is checked once here: a second definition is an error.
void parse(Program& program, std::vector<Message>& errors);

// Names that the syntax or the chip owns: instructions, conditions,
// directives, effects, registers.
bool reserved(std::string_view name);

// The registers the chip names (PA, PTRA, DIRA ...) and MODCZ's condition
// names, as values; false for anything else.
bool predefined(std::string_view name, std::uint32_t& value);

}  // namespace p2as
