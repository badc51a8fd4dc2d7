/*
 * Turns one parsed instruction into machine longs: its own, preceded by an AUG long for each ##
 * operand. check_shape() has to pass first, since it guarantees the operand counts that
 * Encoder::run() indexes without looking, and it needs no symbol values. encode() then sets up an
 * Encoder, whose run() starts from the table's bits, picks operand handlers by the op's form and
 * ORs their fields into one shared word. Values come through the evaluator passed in, and relative
 * branches are measured from the instruction's own address. The first handler that fails sets the
 * error, and the && chains keep later ones from running.
 */
#include "p2as/encode.h"

#include <cstdio>

namespace p2as {
namespace {

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "$%X", v);
  return text;
}

bool is_punct(const Token& t, std::string_view p) { return t.kind == Tok::Punct && t.text == p; }

// A plain number is taken as an address by its value: below $400 the PC
// is in cog or LUT RAM, from $400 on in hub RAM.
Domain domain_of(const Value& v) {
  // A domain already on the value wins over its size, so @label stays a hub address even when the
  // label sits below $400.
  if (v.domain != Domain::None) return v.domain;
  return v.v < 0x400 ? Domain::Cog : Domain::Hub;
}

struct Shape {
  std::size_t min, max;
};

// run() indexes operands by these counts, so a new form with other than two operands needs its own
// case here: the default would let a wrong number through.
Shape shape_of(Form form) {
  switch (form) {
    case Form::Nop:
    case Form::Fixed: return {0, 0};
    case Form::DSOpt: return {1, 2};
    case Form::DSN: return {3, 3};
    case Form::LD:
    case Form::D:
    case Form::S:
    case Form::Jump:
    case Form::Aug: return {1, 1};
    default: return {2, 2};
  }
}

// Serves one instruction. The handlers only OR into word, so bits once set stay set, and a handler
// that returns false may leave word and augs half done; encode() then discards both.
struct Encoder {
  const Instruction& in;
  const Place& at;
  const Evaluator& eval;
  std::string& error;
  std::uint32_t word = 0;
  // In operand order: D is handled before S, so an AUGD long lands ahead of an AUGS.
  std::vector<std::uint32_t> augs;

  std::string name() const { return std::string(in.op->name); }
  // The result is false every time, so a handler can store its message and give up in a single
  // return.
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
  bool value(const Operand& o, Value& v) {
    if (o.tokens.empty()) return fail("an operand is missing");
    return eval(o.tokens, v, error);
  }

  // Puts a bare register number at bit 9 for D or bit 0 for S. The range check keeps it within
  // nine bits, as a larger value would spill into the neighbouring field; a LUT address from $200
  // up is refused for the same reason.
  bool reg(const Operand& o, unsigned shift, const char* field) {
    if (o.prefix != Prefix::None) return fail(name() + " takes a register as " + field);
    Value v;
    if (!value(o, v)) return false;
    if (v.v > 0x1FF) return fail("register " + hex(v.v) + " is not $000..$1FF");
    word |= v.v << shift;
    return true;
  }

  void aug(bool d_field, std::uint32_t v) {
    // A condition goes on the AUG too, so that it and its instruction run
    // or are cancelled together; _ret_ belongs to the instruction alone.
    std::uint32_t cond = in.condition == 0 ? 15 : in.condition;
    // The AUG long carries the upper 23 bits and the instruction keeps the lower nine. An
    // unconditional ##$12345 in S gives $FF000091 here, since $12345 >> 9 is $91, and leaves $145
    // for the S field.
    augs.push_back(cond << 28 | (d_field ? 0b11111u : 0b11110u) << 23 | v >> 9);
  }

  // {#}D or {#}S: a register, a 9-bit immediate or ## with an AUG.
  bool any(const Operand& o, unsigned shift, std::uint32_t imm_bit, bool d_field) {
    const char* field = d_field ? "D" : "S";
    Value v;
    switch (o.prefix) {
      case Prefix::None: return reg(o, shift, field);
      case Prefix::Imm:
        if (!value(o, v)) return false;
        if (v.v > 0x1FF) return fail("immediate " + hex(v.v) + " does not fit in 9 bits: use ##");
        word |= v.v << shift | imm_bit;
        return true;
      case Prefix::Aug:
        if (!value(o, v)) return false;
        aug(d_field, v.v);
        // No range check is needed: these nine bits and the 23 in the AUG long together hold the
        // whole 32-bit value.
        word |= (v.v & 0x1FF) << shift | imm_bit;
        return true;
      case Prefix::Abs: break;
    }
    return fail("#\\ belongs to JMP, CALL, CALLA, CALLD and LOC only");
  }

  // #S of DJNZ and the like: instructions from the next one, in the same memory.
  bool branch_s(const Operand& o) {
    if (o.prefix == Prefix::None) return reg(o, 0, "S");
    if (o.prefix != Prefix::Imm) return fail(name() + " takes #target (relative) or a register");
    Value v;
    if (!value(o, v)) return false;
    // A relative offset only has meaning inside one memory, and the two count in different units,
    // so a target in the other one is refused before any subtraction.
    if (domain_of(v) != (at.hub ? Domain::Hub : Domain::Cog))
      return fail("branch target " + hex(v.v) + " is in " +
                  (at.hub ? "cog RAM, and this code in hub RAM" : "hub RAM, and this code in cog RAM") +
                  ": use a register holding the address");
    std::int64_t offset;
    // Hub addresses are bytes, so the next instruction is 4 further on and the distance is divided
    // by 4: from $400 to $410 is 16 - 4 = 12 bytes, offset 3. Cog addresses are longs: from $010
    // to $00E is 14 - 17 = -3, stored as $1FD.
    if (at.hub) {
      std::int64_t bytes = std::int64_t{v.v} - (std::int64_t{at.addr} + 4);
      if (bytes % 4 != 0) return fail("branch target " + hex(v.v) + " is not a whole number of longs away");
      offset = bytes / 4;
    } else {
      offset = std::int64_t{v.v} - (std::int64_t{at.addr} + 1);
    }
    if (offset < -256 || offset > 255)
      return fail("branch out of range: " + std::to_string(offset) + " instructions (-256..255)");
    word |= (static_cast<std::uint32_t>(offset) & 0x1FF) | bit_i;
    return true;
  }

  // #A or #\A of the 20-bit forms: relative within one memory, absolute
  // across them or when asked.
  bool target20(const Operand& o, bool longs_in_cog) {
    if (o.prefix != Prefix::Imm && o.prefix != Prefix::Abs)
      return fail(name() + " takes #address or #\\address here");
    Value v;
    if (!value(o, v)) return false;
    bool same = domain_of(v) == (at.hub ? Domain::Hub : Domain::Cog);
    // Absolute form: bit 20 stays clear and the address is stored unchanged. The relative form
    // below sets bit 20 to tell the two apart.
    if (o.prefix == Prefix::Abs || !same) {
      if (v.v > 0xFFFFF) return fail("address " + hex(v.v) + " does not fit in 20 bits");
      word |= v.v;
      return true;
    }
    std::int64_t offset = std::int64_t{v.v} - (std::int64_t{at.addr} + (at.hub ? 4 : 1));
    // Scaling comes before the range check, so the limits apply to the stored number. From cog
    // $010 to $00E, JMP stores -3 * 4 = -12 as $FFFF4, while LOC keeps -3 as $FFFFD.
    if (!at.hub && !longs_in_cog) offset *= 4;  // JMP/CALL count bytes even in cog RAM
    if (offset < -0x80000 || offset > 0x7FFFF)
      return fail("branch out of range: offset " + std::to_string(offset));
    word |= 1u << 20 | (static_cast<std::uint32_t>(offset) & 0xFFFFF);
    return true;
  }

  // Looks past at most two signs for ptra or ptrb, only to choose between ptr() and a plain
  // register. It does not check the rest, so malformed updates and indexes are reported by ptr().
  bool ptr_form(std::span<const Token> t) const {
    std::size_t i = 0;
    while (i < 2 && i < t.size() && (is_punct(t[i], "+") || is_punct(t[i], "-"))) ++i;
    return i < t.size() && t[i].kind == Tok::Ident && (t[i].text == "ptra" || t[i].text == "ptrb");
  }

  // PTRA/PTRB with ++/-- before or after and an optional [index].
  bool ptr(std::span<const Token> t) {
    // The lexer has no ++ or -- token; each arrives as two single-character ones, so a pair has to
    // be matched here.
    auto twice = [&](std::size_t i, std::string_view c) {
      return i + 1 < t.size() && is_punct(t[i], c) && is_punct(t[i + 1], c);
    };
    std::size_t i = 0;
    int pre = twice(0, "+") ? 1 : twice(0, "-") ? -1 : 0;
    if (pre != 0) i = 2;
    if (i >= t.size() || t[i].kind != Tok::Ident) return fail("PTRA or PTRB expected");
    // $100 marks a PTR expression and $80 selects PTRB. Everything after this adds the index or
    // the update to these bits.
    std::uint32_t bits = 0x100 | (t[i].text == "ptrb" ? 0x80u : 0u);
    ++i;
    int post = twice(i, "+") ? 1 : twice(i, "-") ? -1 : 0;
    if (post != 0) i += 2;
    if (pre != 0 && post != 0) return fail("a PTR expression updates once: ++ptra or ptra++, not both");
    bool indexed = i < t.size();
    std::int64_t index = 0;
    if (indexed) {
      // At least three tokens must remain, so that empty brackets fail here and the subspan below,
      // which strips both brackets, is never empty.
      if (!is_punct(t[i], "[") || !is_punct(t.back(), "]") || t.size() - i < 3)
        return fail("a PTR expression takes its index in [ ]");
      Value v;
      if (!eval(t.subspan(i + 1, t.size() - i - 2), v, error)) return false;
      // Expression values are unsigned and wrap, so [-1] arrives as $FFFFFFFF and becomes -1 again
      // through this cast.
      index = static_cast<std::int32_t>(v.v);
    }
    // Without an update the index is six signed bits and the pointer is left as it was: ptra[-1]
    // encodes as $100 | $3F = $13F.
    if (pre == 0 && post == 0) {
      if (index < -32 || index > 31) return fail("PTR index " + std::to_string(index) + " is not -32..31");
      word |= bits | (static_cast<std::uint32_t>(index) & 0x3F) | bit_i;
      return true;
    }
    if (!indexed) index = 1;
    if (index < 1 || index > 16) return fail("PTR update " + std::to_string(index) + " is not 1..16");
    // Five signed bits, with +16 written as 0.
    std::int64_t step = (pre + post) * index;
    // $40 marks an update and $20 says it happens after the access. ptra++ gives $161, --ptrb
    // gives $1DF with a step of -1 as $1F, and ptra++[16] gives $160.
    bits |= 0x40 | (post != 0 ? 0x20u : 0u) | (step == 16 ? 0u : static_cast<std::uint32_t>(step) & 0x1F);
    word |= bits | bit_i;
    return true;
  }

  // The S operand of RD*/WR*: a register, #$00..$FF, ## or a PTR expression.
  bool hub_source(const Operand& o) {
    if (o.prefix == Prefix::None && ptr_form(o.tokens)) return ptr(o.tokens);
    if (o.prefix == Prefix::Imm) {
      Value v;
      if (!value(o, v)) return false;
      // The limit is $FF rather than $1FF because bit 8 of the S field marks a PTR expression, as
      // set in ptr(); a larger address would be read as one.
      if (v.v > 0xFF) return fail("immediate hub address " + hex(v.v) + " is not $00..$FF: use ##");
      word |= v.v | bit_i;
      return true;
    }
    if (o.prefix == Prefix::Aug) {
      Value v;
      if (!value(o, v)) return false;
      if (v.v > 0xFFFFF) return fail("hub address " + hex(v.v) + " does not fit in 20 bits");
    }
    return any(o, 0, bit_i, false);
  }

  // rep @end, n: the instructions from the one after REP up to end, counted
  // in the memory the code runs from.
  bool rep_count(const Operand& o) {
    Value v;
    // The leading @ is dropped before evaluating. Kept, it would turn the label into its hub
    // address, while the count needs the address in the memory the code runs from.
    if (!eval(o.tokens.subspan(1), v, error)) return false;
    if (domain_of(v) != (at.hub ? Domain::Hub : Domain::Cog))
      return fail("rep's end label is not in the memory its code runs from");
    // Counted from the instruction after REP: at hub $400 with the end at $40C, $40C - $404 is 8
    // bytes, so D gets 2. In cog code the difference is already in instructions.
    std::int64_t count = std::int64_t{v.v} - (std::int64_t{at.addr} + (at.hub ? 4 : 1));
    if (at.hub) {
      if (count % 4 != 0) return fail("rep's end label is not a whole number of longs away");
      count /= 4;
    }
    if (count < 0) return fail("rep's end label is not after the rep");
    if (count > 0x1FF) return fail("rep block of " + std::to_string(count) + " instructions is too long");
    word |= static_cast<std::uint32_t>(count) << 9 | bit_l;
    return true;
  }

  // Reads an immediate that must fit in the given number of bits and writes out only on success,
  // so a caller's zero stays in place after a failure.
  bool field_immediate(const Operand& o, unsigned bits, std::uint32_t& out, const char* what) {
    if (o.prefix != Prefix::Imm) return fail(name() + " takes #" + what);
    Value v;
    if (!value(o, v)) return false;
    if (v.v >= (1u << bits)) return fail(std::string(what) + " " + hex(v.v) + " is not 0.." + std::to_string((1u << bits) - 1));
    out = v.v;
    return true;
  }

  // Precondition: check_shape() accepted the instruction, as the operands are indexed here without
  // a size check.
  bool run() {
    const Op& op = *in.op;
    const std::vector<Operand>& o = in.operands;
    word = op.bits;
    if (in.flag == kWC || in.flag == kWCZ) word |= bit_c;
    if (in.flag == kWZ || in.flag == kWCZ) word |= bit_z;
    bool ok = true;
    switch (op.form) {
      // Returns before the condition is added at the end, so the long stays as the table has it
      // even though condition is 15 by default.
      case Form::Nop: return true;
      case Form::Fixed: break;
      case Form::DS: ok = reg(o[0], 9, "D") && any(o[1], 0, bit_i, false); break;
      case Form::DSOpt:
        ok = reg(o[0], 9, "D");
        // With a single operand, D is copied into S with the immediate bit clear, so the register
        // is both source and destination: D = $012 also puts $012 in the low nine bits.
        if (ok && o.size() == 1) word |= word >> 9 & 0x1FF;
        if (ok && o.size() == 2) ok = any(o[1], 0, bit_i, false);
        break;
      case Form::DSN: {
        std::uint32_t n = 0;
        ok = reg(o[0], 9, "D") && any(o[1], 0, bit_i, false) && field_immediate(o[2], op.extra, n, "N");
        word |= n << 19;
        break;
      }
      case Form::LDS: ok = any(o[0], 9, bit_l, true) && any(o[1], 0, bit_i, false); break;
      case Form::DHub: ok = reg(o[0], 9, "D") && hub_source(o[1]); break;
      case Form::LDHub: ok = any(o[0], 9, bit_l, true) && hub_source(o[1]); break;
      case Form::DBranch: ok = reg(o[0], 9, "D") && branch_s(o[1]); break;
      case Form::LDBranch: ok = any(o[0], 9, bit_l, true) && branch_s(o[1]); break;
      case Form::Rep: {
        // Only a leading @ selects the label form; a bare register or an immediate count goes
        // through any() as an ordinary D.
        bool at_label = o[0].prefix == Prefix::None && !o[0].tokens.empty() && is_punct(o[0].tokens[0], "@");
        ok = (at_label ? rep_count(o[0]) : any(o[0], 9, bit_l, true)) && any(o[1], 0, bit_i, false);
        break;
      }
      case Form::LD: ok = any(o[0], 9, bit_i, true); break;
      case Form::D: ok = reg(o[0], 9, "D"); break;
      case Form::S: ok = any(o[0], 0, bit_i, false); break;
      case Form::ModCZ: {
        std::uint32_t c = 0, z = 0;
        Operand oc = o[0], oz = o[1];
        // The prefix is set on copies to satisfy field_immediate(); the real prefixes are checked
        // next, so a written # is still refused.
        oc.prefix = oz.prefix = Prefix::Imm;  // written bare, as names
        ok = (o[0].prefix == Prefix::None && o[1].prefix == Prefix::None) ||
             fail("modcz takes two condition names, such as _set, _clr");
        ok = ok && field_immediate(oc, 4, c, "C condition") && field_immediate(oz, 4, z, "Z condition");
        // C takes the upper four bits of D and Z the lower four: c = 15 and z = 0 make D $0F0.
        word |= (c << 4 | z) << 9;
        break;
      }
      case Form::Jump:
        if (o[0].prefix == Prefix::None) {
          ok = reg(o[0], 9, "D");
          break;
        }
        if (in.flag != kNoFlag) return fail(name() + " #address takes no flag effects");
        // The #address form has an opcode of its own, so the word is replaced, not extended. That
        // would lose flag bits set above, which is why flags are refused first.
        word = op.extra;
        ok = target20(o[0], false);
        break;
      case Form::Reg20: {
        Value v;
        ok = o[0].prefix == Prefix::None && value(o[0], v);
        if (ok && (v.v < 0x1F6 || v.v > 0x1F9)) ok = false;
        // An evaluator's message, such as one for an undefined symbol, is kept in preference to
        // the general one. The test relies on error being empty on entry.
        if (!ok) return error.empty() ? fail(name() + " takes PA, PB, PTRA or PTRB first") : false;
        // $1F6 to $1F9 become 0 to 3 in bits 21 and 22, just above the relative bit and the 20-bit
        // address.
        word |= (v.v - 0x1F6) << 21;
        ok = target20(o[1], op.name == "loc");
        break;
      }
      case Form::Aug: {
        Value v;
        ok = (o[0].prefix == Prefix::Imm || fail(name() + " takes #value")) && value(o[0], v);
        // Only the upper 23 bits go in; the low nine are dropped without an error and have to come
        // from the instruction that follows.
        word |= v.v >> 9;
        break;
      }
    }
    // Added last because the Jump form replaces the whole word; set any earlier, its condition
    // would be lost.
    word |= in.condition << 28;
    return ok;
  }
};

const char* flag_name(std::uint8_t flag) {
  return flag == kWC ? "wc" : flag == kWZ ? "wz" : flag == kWCZ ? "wcz" : "no flag";
}

}  // namespace

// Must agree with encode(), which on success returns this many longs plus one. Place::addr has to
// be past them already, as branch offsets are measured from it.
unsigned aug_count(const Instruction& in) {
  unsigned n = 0;
  for (const Operand& o : in.operands)
    if (o.prefix == Prefix::Aug) ++n;
  return n;
}

// Tests the operand count before looking for empty operands, and flags last. The error is written
// only on failure.
bool check_shape(const Instruction& in, std::string& error) {
  const Op& op = *in.op;
  std::string name(op.name);
  Shape shape = shape_of(op.form);
  if (in.operands.size() < shape.min || in.operands.size() > shape.max) {
    error = name + " takes " +
            (shape.min == shape.max ? std::to_string(shape.min)
                                    : std::to_string(shape.min) + " or " + std::to_string(shape.max)) +
            (shape.max == 1 ? " operand" : " operands");
    return false;
  }
  for (const Operand& o : in.operands)
    if (o.tokens.empty()) {
      error = "an operand of " + name + " is missing";
      return false;
    }
  if (op.form == Form::Nop && in.condition != 15) {
    error = "nop takes no condition";
    return false;
  }
  // op.flags is a mask of the accepted effects, and writing no flag counts as one of them:
  // kNoFlag's bit must be in the mask for the bare instruction to pass.
  if ((op.flags & in.flag) == 0) {
    if (op.flags == one_flag)
      error = name + " needs wc or wz";
    else if (op.flags == wcz_only)
      error = name + " takes wcz or no flag (one flag would make it a test)";
    else
      error = name + " does not take " + flag_name(in.flag);
    return false;
  }
  return true;
}

// The error string should be empty on entry. words is replaced only on success, with the AUG longs
// first and the instruction last.
bool encode(const Instruction& in, const Place& at, const Evaluator& eval,
            std::vector<std::uint32_t>& words, std::string& error) {
  Encoder e{in, at, eval, error, 0, {}};
  if (!e.run()) return false;
  words = std::move(e.augs);
  words.push_back(e.word);
  return true;
}

}  // namespace p2as
