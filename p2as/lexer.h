#pragma once
// The source cut into lines of tokens. Comments (' to the end of the line,
// {...} that may nest and span lines) are dropped here, so that nothing
// after this sees them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace p2as {

enum class Tok : std::uint8_t {
  Ident,   // lower-cased; a local label keeps its leading '.'
  Number,  // value holds it
  String,  // text holds the characters between the quotes
  Punct,   // text holds the operator: # ## #\ // << >> and single characters
};

struct Token {
  Tok kind;
  std::string text;
  std::uint32_t value = 0;
};

struct SourceLine {
  int number;
  std::string text;
  std::vector<Token> tokens;
};

struct Message {
  int line;
  std::string text;
};

// Every line of the source, empty ones too, so that the listing shows them
// all. A line that cannot be read adds a message and keeps the tokens read
// before the fault.
std::vector<SourceLine> tokenize(std::string_view source, std::vector<Message>& errors);

}  // namespace p2as
