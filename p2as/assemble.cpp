/*
 * Turns Propeller 2 assembly source into a hub image and a listing, by running a Pass over the
 * parsed program until its symbol table equals that of the pass before. A Pass starts with an
 * empty image and table, works out the constants, then walks the statements in order, appending
 * bytes and moving the hub and cog addresses together. Names not reached yet take their value from
 * the previous table. One more Pass over the settled table yields the messages, the image and the
 * places that the listing prints. Failed statements try to keep their size, so that later
 * addresses hold.
 */
#include "p2as/p2as.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "p2as/program.h"

namespace p2as {
namespace {

constexpr std::uint32_t cog_end = 0x1F8;  // $1F8..$1FF are the chip's registers, not RAM
// Counted in registers, as cog_end is, while hub_end counts bytes: hence the factor 4 where a cog
// limit meets cog_bytes_.
constexpr std::uint32_t lut_end = 0x400;
constexpr std::uint32_t hub_end = 0x80000;
// The count in assemble starts at 0 and is tested after the pass has run, so 17 unsettled passes
// go by before it gives up.
constexpr int most_passes = 16;

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "$%X", v);
  return text;
}

// The hub address counts as well as the value: a cog label can keep its register while its place
// in the image moves, and that needs another pass.
bool same(const Symbol& a, const Symbol& b) {
  return a.value == b.value && a.hub == b.hub && a.domain == b.domain;
}

// What one statement placed, for the listing.
struct Placed {
  std::uint32_t hub = 0;
  std::uint32_t cog = 0;
  bool in_cog = false;
  bool shown = false;  // a statement was here (a label, a directive, code)
  // Bytes to one hex group in the listing: 1, 2 or 4.
  unsigned unit = 4;
  std::vector<std::uint8_t> bytes;
};

class Pass {
 public:
  // Keeps references to the program and the earlier table, so both must outlive the pass.
  Pass(const Program& program, const std::map<std::string, Symbol>& previous, bool final)
      : program_(program), previous_(previous), final_(final) {}

  void run() {
    evaluating_.assign(program_.constants.size(), false);
    // No statement has run yet, so a label used in a constant has its value from the previous
    // pass, and the current address is cog 0.
    for (std::size_t i = 0; i < program_.constants.size(); ++i) constant(i);
    for (const Statement& s : program_.statements) statement(s);
  }

  std::map<std::string, Symbol> symbols_;
  std::vector<std::uint8_t> image_;
  std::vector<Message> errors_;
  std::map<std::size_t, Placed> placed_;  // by line index

 private:
  const Program& program_;
  const std::map<std::string, Symbol>& previous_;
  bool final_;
  bool hub_mode_ = false;
  std::uint32_t cog_bytes_ = 0;  // where the next byte goes in cog RAM, four to a register
  // In bytes. org sets it again, according to where the code starts.
  std::uint32_t cog_limit_ = cog_end * 4;
  // res moves the cog address but adds nothing to the image; until the next org, cog bytes placed
  // after it would be out of step.
  bool after_res_ = false;
  std::vector<bool> evaluating_;  // by constant: its value is being worked out
  // Index into program_.lines, and the key under which placed_ files what is emitted.
  std::size_t line_ = 0;
  bool line_failed_ = false;

  // Values can be wrong until the passes settle; only the last pass tells.
  bool error(std::string text) {
    // One message a line at most: what follows a first failure is often its consequence. The false
    // returned lets a caller fail in the same statement.
    if (final_ && !line_failed_) errors_.push_back({program_.lines[line_].number, std::move(text)});
    line_failed_ = true;
    return false;
  }

  // The image begins at hub address 0, so its length is the address of the next byte.
  std::uint32_t hub() const { return static_cast<std::uint32_t>(image_.size()); }
  std::uint32_t cog() const { return cog_bytes_ / 4; }

  Value here() const {
    return hub_mode_ ? Value{hub(), Domain::Hub} : Value{cog(), Domain::Cog};
  }

  // A constant is worked out when it is first needed, so that one may be
  // made of others defined below it; one that needs its own value is an
  // error (else the passes would settle on a made-up 0).
  void constant(std::size_t i) {
    const Constant& c = program_.constants[i];
    if (symbols_.count(c.name) != 0 || evaluating_[i]) return;
    evaluating_[i] = true;
    // evaluate_at overwrites both, and this call may come from a lookup in the middle of another
    // line, whose messages must still land there.
    std::size_t line = line_;
    bool failed = line_failed_;
    Value v;
    Symbol s;
    if (evaluate_at(c.line, c.value, v)) s = {v.v, 0, v.domain, false};
    // Stored after a failure too, as a default symbol, so that the constant is not evaluated again
    // in this pass.
    symbols_[c.name] = s;
    line_ = line;
    line_failed_ = failed;
    evaluating_[i] = false;
  }

  bool lookup(std::string_view name, Symbol& s) {
    std::string key(name);
    for (std::size_t i = 0; i < program_.constants.size(); ++i) {
      if (program_.constants[i].name != key) continue;
      // With a = b and b = a, working out a reaches b, whose lookup finds a still in progress: the
      // message lands on b's line. Returning true lets the evaluation finish with an empty symbol.
      if (evaluating_[i]) {
        error("constant '" + key + "' depends on its own value");
        s = {};
        return true;
      }
      constant(i);
      break;
    }
    // This pass's table comes first, so a backward reference sees the address just given; the
    // previous table serves forward ones.
    if (auto it = symbols_.find(key); it != symbols_.end()) {
      s = it->second;
      return true;
    }
    if (auto it = previous_.find(key); it != previous_.end()) {
      s = it->second;
      return true;
    }
    std::uint32_t value;
    if (predefined(name, value)) {
      s = {value, 0, Domain::None, false};
      return true;
    }
    // Defined further on but not yet reached in the first pass: 0 for now.
    s = {};
    // By the last pass the previous table holds each name the program defines, so a miss there is
    // an undefined name.
    return !final_ && defined(key);
  }

  bool defined(const std::string& name) const {
    for (const Constant& c : program_.constants)
      if (c.name == name) return true;
    for (const Statement& st : program_.statements)
      if (st.label == name) return true;
    return false;
  }

  bool evaluate_at(std::size_t line, std::span<const Token> tokens, Value& v) {
    line_ = line;
    line_failed_ = false;
    std::string problem;
    if (evaluate(tokens, scope(), v, problem)) return true;
    return error(problem);
  }

  Scope scope() {
    // The address is taken when the scope is made. In a data list that is once per value, so in
    // hub RAM the second long of a list sees an address 4 higher than the first.
    return {[this](std::string_view n, Symbol& s) { return lookup(n, s); }, here()};
  }

  bool value(const Operand& o, Value& v) {
    std::string problem;
    if (evaluate(o.tokens, scope(), v, problem)) return true;
    return error(problem);
  }

  // The first call for a line fixes its address and later ones keep it, so call this after any
  // alignment and before bytes are added.
  Placed& placed() {
    Placed& p = placed_[line_];
    if (!p.shown) {
      p.shown = true;
      p.hub = hub();
      p.cog = cog();
      p.in_cog = !hub_mode_;
    }
    return p;
  }

  void emit(std::uint32_t v, unsigned size) {
    // After a res of 4 at register $10, the next long has address $14 but would follow register
    // $0F's long in the image.
    if (!hub_mode_ && after_res_)
      error("code or data after res in cog RAM would not sit at its address: put res last");
    // Tested before anything is appended, so a value is placed whole or not at all: 4 bytes at
    // $7FFFE would end at $80002 and are refused.
    if (hub() + size > hub_end) {
      error("past the end of hub RAM (" + hex(hub_end) + ")");
      return;
    }
    Placed& p = placed();
    p.unit = size;
    for (unsigned i = 0; i < size; ++i) {
      // Low byte first: the word $1234 goes out as $34, $12.
      auto byte = static_cast<std::uint8_t>(v >> (8 * i));
      image_.push_back(byte);
      p.bytes.push_back(byte);
    }
    if (!hub_mode_) {
      cog_bytes_ += size;
      if (cog_bytes_ > cog_limit_) error("past the end of cog RAM (" + hex(cog_limit_ / 4) + ")");
    }
  }

  // cog_side picks the address that must become a multiple; in cog mode the zeros advance both.
  void pad_to(unsigned alignment, bool cog_side) {
    std::uint32_t at = cog_side ? cog_bytes_ : hub();
    while (at % alignment != 0) {
      image_.push_back(0);
      if (!hub_mode_) ++cog_bytes_;
      ++at;
    }
  }

  // Cog code sits on long boundaries: instructions, longs, res and labels.
  void align_cog() {
    if (!hub_mode_ && cog_bytes_ % 4 != 0) pad_to(4, true);
  }

  void define_label(const Statement& s) {
    // Aligned before the address is read: at cog byte 5 the register is 1, but after three zeros
    // the label stands at 2, where the code will be.
    align_cog();
    placed();
    symbols_[s.label] = hub_mode_ ? Symbol{hub(), hub(), Domain::Hub, true}
                                  : Symbol{cog(), hub(), Domain::Cog, true};
  }

  void statement(const Statement& s) {
    line_ = s.line;
    line_failed_ = false;
    // The label goes first and so has the address before the directive acts: on a res, the first
    // register reserved.
    if (!s.label.empty()) define_label(s);
    if (s.instruction.op) return instruction(s.instruction);
    if (s.directive != Directive::None) directive(s);
  }

  void instruction(const Instruction& in) {
    align_cog();
    placed();
    unsigned augs = aug_count(in);
    // encode gets the address of the instruction itself, which follows its augs: with one aug at
    // hub $400 that is $404, at cog register $10 it is $11.
    Place at = hub_mode_ ? Place{hub() + 4 * augs, true, hub() + 4 * augs}
                         : Place{cog() + augs, false, hub() + 4 * augs};
    std::vector<std::uint32_t> words;
    std::string problem;
    Evaluator eval = [this](std::span<const Token> t, Value& v, std::string& e) {
      return evaluate(t, scope(), v, e);
    };
    if (!encode(in, at, eval, words, problem)) {
      error(problem);
      words.assign(augs + 1, 0);  // the same size, so that the layout holds
    }
    for (std::uint32_t w : words) emit(w, 4);
  }

  void data(const Statement& s, unsigned size) {
    // Bytes and words are not aligned here, so in cog RAM they pack several to a register.
    if (size == 4) align_cog();
    placed().unit = size;
    if (s.args.empty()) return void(error("data needs values"));
    for (const Operand& a : s.args) {
      std::span<const Token> t = a.tokens;
      // Each character of a lone string fills one element: as words, "AB" gives $41 $00 $42 $00.
      if (t.size() == 1 && t[0].kind == Tok::String) {
        if (t[0].text.empty()) return void(error("an empty string places nothing"));
        for (char c : t[0].text) emit(static_cast<unsigned char>(c), size);
        continue;
      }
      std::uint32_t count = 1;
      // A trailing [n] repeats the value. The scan goes back to the bracket that matches the last
      // one, so brackets may nest inside the count. For x[3] it stops at index 1, leaving 3 as the
      // count and x as the value; a match at index 0 has no value before it and is no count.
      if (t.size() >= 4 && t.back().kind == Tok::Punct && t.back().text == "]") {
        std::size_t open = t.size() - 2;
        int depth = 1;
        for (; open > 0; --open) {
          if (t[open].kind == Tok::Punct && t[open].text == "]") ++depth;
          if (t[open].kind == Tok::Punct && t[open].text == "[" && --depth == 0) break;
        }
        if (open > 0) {
          Value n;
          if (!value({Prefix::None, t.subspan(open + 1, t.size() - open - 2)}, n)) return;
          if (n.v > hub_end) return void(error("repeat count " + std::to_string(n.v) + " is too large"));
          count = n.v;
          t = t.subspan(0, open);
        }
      }
      Value v;
      // A value that failed is placed as 0, so that what follows keeps its address.
      if (!value({Prefix::None, t}, v)) v = {};
      std::uint32_t low = size == 4 ? 0 : 1u << (8 * size - 1);  // the most negative that fits
      // Both unsigned and negative values pass. For a byte, 255 fits and 256 does not; -128 is
      // $FFFFFF80 and fits, -129 is $FFFFFF7F and does not. Testing size first avoids a shift by
      // 32.
      if (size < 4 && v.v >= (1u << (8 * size)) && v.v < 0u - low)
        error("value " + hex(v.v) + " does not fit in a " + (size == 1 ? "byte" : "word"));
      // With hub RAM full and the line already reported, the remaining repeats could place
      // nothing.
      for (std::uint32_t i = 0; i < count && !(final_ && line_failed_ && hub() >= hub_end); ++i)
        emit(v.v, size);
    }
  }

  void directive(const Statement& s) {
    Value v;
    bool given = !s.args.empty();
    if (s.args.size() > 1 && s.directive != Directive::Byte && s.directive != Directive::Word &&
        s.directive != Directive::Long)
      return void(error("one value at most here"));
    // The single value is worked out before the switch, so a bad one leaves mode and addresses as
    // they were.
    if (given && s.directive != Directive::Byte && s.directive != Directive::Word &&
        s.directive != Directive::Long && !value(s.args[0], v))
      return;
    switch (s.directive) {
      case Directive::Org:
        if (given && v.v >= lut_end) return void(error("org " + hex(v.v) + " is past LUT RAM ($3FF)"));
        hub_mode_ = false;
        // Only the cog address jumps; the bytes still go to the end of the image, wherever that
        // is.
        cog_bytes_ = (given ? v.v : 0) * 4;
        cog_limit_ = (cog_bytes_ / 4 < 0x200 ? cog_end : lut_end) * 4;
        after_res_ = false;
        placed();
        return;
      case Directive::Orgh:
        hub_mode_ = true;
        if (given) {
          // The image only grows: a gap is filled with zeros, and bytes already placed are not
          // gone back over.
          if (v.v < hub()) return void(error("orgh " + hex(v.v) + " is behind hub address " + hex(hub())));
          if (v.v > hub_end) return void(error("orgh " + hex(v.v) + " is past hub RAM"));
          image_.resize(v.v, 0);
        }
        placed();
        return;
      case Directive::Fit: {
        std::uint32_t limit = given ? v.v : hub_mode_ ? hub_end : 0x1F0;
        // A register begun counts as used: 5 bytes reach 2. Reaching the limit exactly still fits.
        std::uint32_t reached = hub_mode_ ? hub() : (cog_bytes_ + 3) / 4;
        if (reached > limit) error("code past fit " + hex(limit) + ": it reaches " + hex(reached));
        return;
      }
      case Directive::Res:
        if (hub_mode_) return void(error("res reserves cog registers; in hub RAM use long 0[n]"));
        align_cog();
        placed();
        // Clamped so that the multiplication cannot overflow: $FFFFFFFF counts as $400 registers,
        // which is still past either limit.
        cog_bytes_ += (given ? std::min(v.v, lut_end) : 1) * 4;
        after_res_ = true;
        if (cog_bytes_ > cog_limit_) error("past the end of cog RAM (" + hex(cog_limit_ / 4) + ")");
        return;
      case Directive::Byte: return data(s, 1);
      case Directive::Word: return data(s, 2);
      case Directive::Long: return data(s, 4);
      case Directive::AlignL:
      // Goes by the hub address, in cog mode too.
      case Directive::AlignW: pad_to(s.directive == Directive::AlignL ? 4 : 2, false); return;
      case Directive::None: return;
    }
  }
};

std::string listing(const Program& program, const std::map<std::size_t, Placed>& placed) {
  std::string out;
  char text[64];
  for (std::size_t i = 0; i < program.lines.size(); ++i) {
    auto it = placed.find(i);
    std::vector<std::string> rows;
    // As wide as the two address columns together, 6 and 5 characters.
    std::string address = "           ";
    if (it != placed.end()) {
      const Placed& p = it->second;
      std::snprintf(text, sizeof text, "%05X ", p.hub);
      address = text;
      if (p.in_cog) std::snprintf(text, sizeof text, "%03X  ", p.cog);
      address += p.in_cog ? text : "     ";
      std::string row;
      for (std::size_t at = 0; at < p.bytes.size(); at += p.unit) {
        std::uint32_t v = 0;
        for (unsigned b = 0; b < p.unit && at + b < p.bytes.size(); ++b)
          v |= std::uint32_t{p.bytes[at + b]} << (8 * b);
        std::snprintf(text, sizeof text, "%0*X", static_cast<int>(2 * p.unit), v);
        if (!row.empty()) row += ' ';
        row += text;
        // Eight bytes fill a row. As single bytes they take 23 characters, which sets the 24 of
        // the column below.
        if ((at + p.unit) % 8 == 0) rows.push_back(std::move(row)), row.clear();
      }
      if (!row.empty()) rows.push_back(row);
    }
    // A line that placed no bytes still gets its row, with its source text.
    if (rows.empty()) rows.emplace_back();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::snprintf(text, sizeof text, "%5d ", program.lines[i].number);
      out += text;
      out += r == 0 ? address : "           ";
      std::snprintf(text, sizeof text, "%-24s", rows[r].c_str());
      out += text;
      if (r == 0) out += program.lines[i].text;
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
    }
  }
  return out;
}

}  // namespace

Result assemble(std::string_view source) {
  Result result;
  Program program;
  program.lines = tokenize(source, result.errors);
  if (result.errors.empty()) parse(program, result.errors);
  if (!result.errors.empty()) return result;
  // Forward references: each pass takes the values of the one before, until
  // no label moves; then one more reports what is still wrong.
  std::map<std::string, Symbol> previous;
  for (int pass = 0;; ++pass) {
    Pass p(program, previous, false);
    p.run();
    // Sizes are compared first, since std::equal would otherwise read past the end of a shorter
    // previous table. The first pass meets an empty one, so a program with any symbol takes at
    // least two.
    bool settled = p.symbols_.size() == previous.size() &&
                   std::equal(p.symbols_.begin(), p.symbols_.end(), previous.begin(),
                              [](const auto& a, const auto& b) { return a.first == b.first && same(a.second, b.second); });
    previous = std::move(p.symbols_);
    if (settled) break;
    if (pass == most_passes) {
      result.errors.push_back({1, "the addresses do not settle: a label's place depends on itself"});
      return result;
    }
  }
  Pass last(program, previous, true);
  last.run();
  result.errors = std::move(last.errors_);
  // Constants are evaluated ahead of the statements, so messages do not arrive in line order; the
  // stable sort keeps the order within a line.
  std::stable_sort(result.errors.begin(), result.errors.end(),
                   [](const Message& a, const Message& b) { return a.line < b.line; });
  // With any message the result carries neither image nor listing.
  if (!result.errors.empty()) return result;
  result.image = std::move(last.image_);
  result.listing = listing(program, last.placed_);
  return result;
}

}  // namespace p2as
