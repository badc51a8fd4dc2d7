/*
 * Evaluates constant expressions directly from tokens by recursive descent, without building a
 * tree. Each precedence level is a method that calls the next tighter one, from expression() down
 * to primary(), which reads symbols and $ from the caller's Scope and re-enters expression() for
 * parentheses. Every Value carries a Domain beside its number, and only sums, unary plus,
 * parentheses and plain operands let it through; the other operators yield a plain number. All
 * methods share one position that only moves forward, and a false result ends the whole
 * evaluation.
 */
#include "p2as/expr.h"

namespace p2as {
namespace {

// One parser handles one span. On failure pos stays wherever reading stopped, and out may hold a
// partial result.
struct Parser {
  std::span<const Token> t;
  const Scope& scope;
  std::string& error;
  std::size_t pos = 0;

  bool at(std::string_view punct) const {
    return pos < t.size() && t[pos].kind == Tok::Punct && t[pos].text == punct;
  }
  bool at_ident(std::string_view name) const {
    return pos < t.size() && t[pos].kind == Tok::Ident && t[pos].text == name;
  }
  bool fail(std::string message) {
    // Keeps the first message, so an outer level cannot cover up the cause found further in. An
    // error string that is not empty on entry would hide the new message.
    if (error.empty()) error = std::move(message);
    return false;
  }
  std::string next_text() const { return pos < t.size() ? "'" + t[pos].text + "'" : "the end"; }

  bool primary(Value& out) {
    if (pos >= t.size()) return fail("an expression is missing");
    const Token& k = t[pos];
    if (k.kind == Tok::Number) {
      ++pos;
      out = {k.value, Domain::None};
      return true;
    }
    if (k.kind == Tok::String) {
      ++pos;
      if (k.text.size() != 1) return fail("a string in an expression must be one character");
      // Through unsigned char, so that a character above 127 gives 128..255 and not a huge
      // sign-extended number; "A" gives 65.
      out = {static_cast<unsigned char>(k.text[0]), Domain::None};
      return true;
    }
    if (k.kind == Tok::Ident) {
      ++pos;
      Symbol s;
      if (!scope.lookup(k.text, s)) return fail("undefined symbol '" + k.text + "'");
      out = {s.value, s.domain};
      return true;
    }
    if (at("$")) {
      ++pos;
      out = scope.here;
      return true;
    }
    if (at("(")) {
      ++pos;
      if (!expression(out)) return false;
      if (!at(")")) return fail("')' expected, found " + next_text());
      ++pos;
      return true;
    }
    if (at("@")) {
      ++pos;
      if (pos >= t.size() || t[pos].kind != Tok::Ident) return fail("'@' needs a label after it");
      Symbol s;
      if (!scope.lookup(t[pos].text, s)) return fail("undefined symbol '" + t[pos].text + "'");
      if (!s.label) return fail("'@" + t[pos].text + "': not a label");
      ++pos;
      // @ takes the label's hub position whatever memory its code runs in, so the result is a hub
      // address even for a cog label.
      out = {s.hub, Domain::Hub};
      return true;
    }
    // The operand is another primary, so signs can be stacked and bind before any binary operator:
    // -1 << 2 is $FFFFFFFF << 2 = $FFFFFFFC. Unary plus leaves the domain alone, the others clear
    // it.
    if (at("-") || at("!") || at("~") || at("+")) {
      char op = t[pos++].text[0];
      if (!primary(out)) return false;
      if (op == '-') out = {0u - out.v, Domain::None};
      if (op == '!' || op == '~') out = {~out.v, Domain::None};
      return true;
    }
    return fail("unexpected " + next_text() + " in an expression");
  }

  bool shifts(Value& out) {
    if (!primary(out)) return false;
    while (at("<<") || at(">>")) {
      bool left = t[pos++].text == "<<";
      Value r;
      if (!primary(r)) return false;
      // The mask also keeps the C++ shift defined, as shifting 32 bits by 32 or more is not: 1 <<
      // 33 gives 2.
      unsigned n = r.v & 31;  // the chip's own shifters take five bits
      out = {left ? out.v << n : out.v >> n, Domain::None};
    }
    return true;
  }

  // One level of left-associative operators over the level below.
  template <typename Below, typename Apply>
  bool level(Value& out, std::initializer_list<std::string_view> ops, Below below, Apply apply) {
    if (!(this->*below)(out)) return false;
    for (;;) {
      std::string_view op;
      for (std::string_view o : ops)
        if (at(o) || at_ident(o)) op = o;
      if (op.empty()) return true;
      ++pos;
      Value r;
      if (!(this->*below)(r)) return false;
      if (!apply(op, out, r)) return false;
    }
  }

  bool ands(Value& out) {
    return level(out, {"&"}, &Parser::shifts, [](std::string_view, Value& a, Value b) {
      a = {a.v & b.v, Domain::None};
      return true;
    });
  }
  bool xors(Value& out) {
    return level(out, {"^"}, &Parser::ands, [](std::string_view, Value& a, Value b) {
      a = {a.v ^ b.v, Domain::None};
      return true;
    });
  }
  bool ors(Value& out) {
    return level(out, {"|"}, &Parser::xors, [](std::string_view, Value& a, Value b) {
      a = {a.v | b.v, Domain::None};
      return true;
    });
  }
  // Sits above the bitwise operators, unlike in C: 2 * 3 | 1 is 2 * (3 | 1) = 6.
  bool products(Value& out) {
    return level(out, {"*", "/", "//"}, &Parser::ors, [this](std::string_view op, Value& a, Value b) {
      if (op == "*") {
        a = {a.v * b.v, Domain::None};
        return true;
      }
      if (b.v == 0) return fail("division by zero");
      // Signed, as the chip's assemblers divide; in 64 bits so that
      // -2^31 / -1 is defined, and then wrapped like everything else.
      std::int64_t x = static_cast<std::int32_t>(a.v), y = static_cast<std::int32_t>(b.v);
      // Both round toward zero and the remainder follows the dividend's sign: -7 / 2 is -3 and -7
      // // 2 is -1.
      std::int64_t r = op == "/" ? x / y : x % y;
      a = {static_cast<std::uint32_t>(r), Domain::None};
      return true;
    });
  }
  // An address plus or minus a number stays an address of its memory; the
  // distance between two addresses is a number.
  bool sums(Value& out) {
    return level(out, {"+", "-"}, &Parser::products, [](std::string_view op, Value& a, Value b) {
      // In cog code $ + 1 stays a cog address, and 1 + $ takes its domain from the right. A number
      // minus an address, or the sum of two addresses, belongs to no memory and comes out plain.
      Domain d = a.domain != Domain::None && b.domain == Domain::None ? a.domain
                 : op == "+" && a.domain == Domain::None          ? b.domain
                                                                  : Domain::None;
      a = {op == "+" ? a.v + b.v : a.v - b.v, d};
      return true;
    });
  }
  // pin ADDPINS n: pin in S[5:0], n more pins in S[10:6].
  bool addpins(Value& out) {
    return level(out, {"addpins"}, &Parser::sums, [this](std::string_view, Value& a, Value b) {
      if (a.v > 63) return fail("ADDPINS: pin " + std::to_string(a.v) + " is not 0..63");
      if (b.v > 31) return fail("ADDPINS: " + std::to_string(b.v) + " more pins is not 0..31");
      // The range checks keep the two fields from overlapping: 8 addpins 3 is 8 | 3 << 6 = 200,
      // meaning pins 8 to 11.
      a = {a.v | b.v << 6, Domain::None};
      return true;
    });
  }
  bool expression(Value& out) { return addpins(out); }
};

}  // namespace

bool evaluate(std::span<const Token> tokens, const Scope& scope, Value& out, std::string& error) {
  Parser p{tokens, scope, error};
  if (!p.expression(out)) return false;
  // Tokens left over mean two expressions side by side, as in "1 2". out has already been written
  // by then, so use it only when the result is true.
  if (p.pos != tokens.size()) return p.fail("unexpected " + p.next_text() + " after an expression");
  return true;
}

}  // namespace p2as
