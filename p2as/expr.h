#pragma once
// Constant expressions, with the operators of the usual Propeller 2 syntax
// and their precedence: unary - ! ~ + @ first, then << >>, &, ^, |,
// * / //, + -, and ADDPINS last. Arithmetic is on 32 bits and wraps, as
// the chip's own would; fields are checked where a value is used.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "p2as/lexer.h"

namespace p2as {

// Which memory an address points into: cog and LUT registers (counted in
// longs) or hub RAM (counted in bytes). A plain number has none.
enum class Domain : std::uint8_t { None, Cog, Hub };

struct Value {
  std::uint32_t v = 0;
  Domain domain = Domain::None;
};

struct Symbol {
  std::uint32_t value = 0;
  std::uint32_t hub = 0;  // where a label sits in hub RAM, for @label
  Domain domain = Domain::None;
  bool label = false;
};

struct Scope {
  // Fills in a symbol; false for a name that is not defined anywhere.
  std::function<bool(std::string_view, Symbol&)> lookup;
  Value here;  // what $ stands for
};

// The whole span must be one expression.
bool evaluate(std::span<const Token> tokens, const Scope& scope, Value& out, std::string& error);

}  // namespace p2as
