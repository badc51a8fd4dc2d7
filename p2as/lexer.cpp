/*
 * Cuts the source into lines and each line into tokens, dropping comments and spaces on the way.
 * tokenize() runs a fresh LineLexer on every line; only the comment depth passes from one to the
 * next, so a {...} comment can span lines. Within a line, run() skips what is not code and token()
 * picks the token's kind from its first character or two. A fault adds a message and ends that
 * line only, so one pass can report errors on many lines.
 */
#include "p2as/lexer.h"

#include <cctype>

namespace p2as {
namespace {

bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than every base in use, so a character that is no digit fails the same test as a digit
  // too big for the base.
  return 99;
}

struct LineLexer {
  std::string_view text;
  int number;
  int& depth;  // of {...} comments, carried from line to line
  std::vector<Token>& out;
  std::vector<Message>& errors;
  std::size_t i = 0;

  bool fail(std::string message) {
    errors.push_back({number, std::move(message)});
    return false;
  }

  // Digits of one base with '_' between them; a value past 32 bits is an
  // error, never wrapped.
  bool read_number(unsigned base) {
    std::uint64_t value = 0;
    std::size_t start = i;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '_') continue;
      int d = digit_value(c);
      if (d >= static_cast<int>(base)) {
        // A letter or digit directly after the number is an error, not the start of a new token:
        // 12x and %102 both fail here.
        if (is_ident_char(c)) return fail("bad digit '" + std::string(1, c) + "' in a number");
        break;
      }
      value = value * base + static_cast<unsigned>(d);
      // Checked after every digit, so the 64-bit value is below 2^32 before each multiplication
      // and cannot overflow itself.
      if (value > 0xFFFFFFFFu) return fail("number too large for 32 bits");
    }
    if (i == start) return fail("a number needs digits");
    // The text holds the digits without their $ or % prefix, which the caller has already skipped.
    out.push_back({Tok::Number, std::string(text.substr(start, i - start)),
                   static_cast<std::uint32_t>(value)});
    return true;
  }

  bool punct(std::size_t length) {
    out.push_back({Tok::Punct, std::string(text.substr(i, length)), 0});
    i += length;
    return true;
  }

  bool next_is(std::size_t at, char c) const { return at < text.size() && text[at] == c; }

  bool token() {
    char c = text[i];
    if (c == '"') {
      std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return fail("string never closed");
      out.push_back({Tok::String, std::string(text.substr(i + 1, close - i - 1)), 0});
      i = close + 1;
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) return read_number(10);
    if (c == '$') {
      // $ begins a hex number only when a hex digit follows directly: $1F is 31, while the $ in
      // $+1 stays an operator for the current address.
      if (i + 1 < text.size() && digit_value(text[i + 1]) < 16) {
        ++i;
        return read_number(16);
      }
      return punct(1);
    }
    if (c == '%') {
      if (next_is(i + 1, '%')) {
        i += 2;
        return read_number(4);
      }
      ++i;
      return read_number(2);
    }
    if (is_ident_start(c) || (c == '.' && i + 1 < text.size() && is_ident_start(text[i + 1]))) {
      std::size_t start = i++;
      while (i < text.size() && is_ident_char(text[i])) ++i;
      std::string name(text.substr(start, i - start));
      // Later comparisons, such as those with "ptra" and "addpins", use lower-case text and depend
      // on this.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      out.push_back({Tok::Ident, std::move(name), 0});
      return true;
    }
    // The two-character prefixes must be tried first, or ## would come out as two separate #
    // tokens.
    if (c == '#') return punct(next_is(i + 1, '#') || next_is(i + 1, '\\') ? 2 : 1);
    if (c == '/') return punct(next_is(i + 1, '/') ? 2 : 1);
    if (c == '<' || c == '>') {
      if (next_is(i + 1, c)) return punct(2);
      return fail("unknown operator '" + std::string(1, c) + "'");
    }
    // Single characters only: ++ becomes two + tokens, which the PTR operand parser matches as a
    // pair.
    if (std::string_view("+-*&|^!~()[],@=\\").find(c) != std::string_view::npos) return punct(1);
    return fail("unexpected character '" + std::string(1, c) + "'");
  }

  void run() {
    while (i < text.size()) {
      char c = text[i];
      // Comes before all other tests, so quotes and apostrophes inside a comment mean nothing. In
      // {a{b}c} the depth goes 1, 2, 1, 0, and code resumes after the last brace. A brace inside a
      // string is not seen here, as token() takes the string whole.
      if (depth > 0) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        ++i;
        continue;
      }
      if (c == '\'') return;
      if (c == '{') {
        depth = 1;
        ++i;
        continue;
      }
      if (c == '}') {
        fail("'}' without a '{' before it");
        return;
      }
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      if (!token()) return;
    }
  }
};

}  // namespace

std::vector<SourceLine> tokenize(std::string_view source, std::vector<Message>& errors) {
  std::vector<SourceLine> lines;
  int depth = 0;
  int comment_start = 0;
  std::size_t at = 0;
  for (int number = 1;; ++number) {
    std::size_t end = source.find('\n', at);
    bool last = end == std::string_view::npos;
    if (last) end = source.size();
    std::string_view text = source.substr(at, end - at);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (last && text.empty() && number > 1) break;
    SourceLine line{number, std::string(text), {}};
    // Remembers the latest line that began outside a comment, so an unclosed one is reported near
    // its start and not at the end of the source.
    if (depth == 0) comment_start = number;
    // Fills line.tokens through a reference, so it must finish before the line is moved into the
    // result.
    LineLexer{text, number, depth, line.tokens, errors}.run();
    lines.push_back(std::move(line));
    if (last) break;
    at = end + 1;
  }
  if (depth > 0) errors.push_back({comment_start, "comment '{' never closed"});
  return lines;
}

}  // namespace p2as
