/*
 * Holds the instruction table and turns names into table rows or condition codes. Each row
 * combines an opcode with the fixed bits that set it apart from others sharing that opcode, and
 * names the operand form and effects it allows. find_condition() and find_modcz() handle their own
 * special words and prefixes, then share condition_code(), so both know the same flag tests.
 * Everything here is constant, so lookups need no setup and may come in any order. Names are
 * compared exactly and must already be in lower case.
 */
#include "p2as/table.h"

#include <string>

namespace p2as {
namespace {

// Puts a seven-bit opcode in bits 27..21: add's 0b0001000 becomes 0x01000000. Wider values would
// run into the condition field above.
constexpr std::uint32_t op7(std::uint32_t opcode) { return opcode << 21; }
// The group whose S field picks the operation: bits 27..21 %1101011.
constexpr std::uint32_t donly(std::uint32_t s) { return op7(0b1101011) | s; }
// Puts a constant in the D field, bits 17..9, for instructions that use D to pick the operation.
// waitct1 is donly(0x024), 0x0D600024, with 0x011 << 9, 0x2200, which makes 0x0D602224. The value
// must fit nine bits, or it spills into bit 18, the immediate flag.
constexpr std::uint32_t fixed_d(std::uint32_t d) { return d << 9; }

// Bits 31..28 stay clear in each row, as the condition goes there. The DSN rows lend N the places
// of C and Z, so they take no effects; getnib's N needs three bits, 21..19, which is why its
// opcode is six bits shifted by 22. Where an immediate D is marked in bit 19, bit_l lies on bit_z,
// so those rows never accept wz. akpin is wrpin's code with D fixed to an immediate 1.
constexpr Op ops[] = {
    {"nop", 0, Form::Nop, no_flags},
    {"ror", op7(0b0000000), Form::DS, any_flags},
    {"rol", op7(0b0000001), Form::DS, any_flags},
    {"shr", op7(0b0000010), Form::DS, any_flags},
    {"shl", op7(0b0000011), Form::DS, any_flags},
    {"rcr", op7(0b0000100), Form::DS, any_flags},
    {"rcl", op7(0b0000101), Form::DS, any_flags},
    {"sar", op7(0b0000110), Form::DS, any_flags},
    {"sal", op7(0b0000111), Form::DS, any_flags},
    {"add", op7(0b0001000), Form::DS, any_flags},
    {"addx", op7(0b0001001), Form::DS, any_flags},
    {"sub", op7(0b0001100), Form::DS, any_flags},
    {"subx", op7(0b0001101), Form::DS, any_flags},
    {"cmp", op7(0b0010000), Form::DS, any_flags},
    {"cmpx", op7(0b0010001), Form::DS, any_flags},
    {"subr", op7(0b0010110), Form::DS, any_flags},
    {"cmpsub", op7(0b0010111), Form::DS, any_flags},
    {"fge", op7(0b0011000), Form::DS, any_flags},
    {"fle", op7(0b0011001), Form::DS, any_flags},
    {"sumc", op7(0b0011100), Form::DS, any_flags},
    // TESTB/TESTBN and BITL/BITH are one opcode each: one flag makes a test.
    {"testb", op7(0b0100000), Form::DS, one_flag},
    {"testbn", op7(0b0100001), Form::DS, one_flag},
    {"bitl", op7(0b0100000), Form::DS, wcz_only},
    {"bith", op7(0b0100001), Form::DS, wcz_only},
    {"bitnot", op7(0b0100111), Form::DS, wcz_only},
    {"and", op7(0b0101000), Form::DS, any_flags},
    {"andn", op7(0b0101001), Form::DS, any_flags},
    {"or", op7(0b0101010), Form::DS, any_flags},
    {"xor", op7(0b0101011), Form::DS, any_flags},
    {"muxc", op7(0b0101100), Form::DS, any_flags},
    {"muxnc", op7(0b0101101), Form::DS, any_flags},
    {"muxz", op7(0b0101110), Form::DS, any_flags},
    {"mov", op7(0b0110000), Form::DS, any_flags},
    {"abs", op7(0b0110010), Form::DS, any_flags},
    {"neg", op7(0b0110011), Form::DSOpt, any_flags},
    {"incmod", op7(0b0111000), Form::DS, any_flags},
    {"decmod", op7(0b0111001), Form::DS, any_flags},
    {"zerox", op7(0b0111010), Form::DS, any_flags},
    {"signx", op7(0b0111011), Form::DS, any_flags},
    {"encod", op7(0b0111100), Form::DS, any_flags},
    {"ones", op7(0b0111101), Form::DS, any_flags},
    {"test", op7(0b0111110), Form::DSOpt, any_flags},
    {"getnib", 0b100001u << 22, Form::DSN, no_flags, 3},
    {"setbyte", op7(0b1000110), Form::DSN, no_flags, 2},
    {"getbyte", op7(0b1000111), Form::DSN, no_flags, 2},
    {"setword", op7(0b1001001), Form::DSN, no_flags, 1},
    {"altd", op7(0b1001100) | bit_z, Form::DS, no_flags},
    {"alts", op7(0b1001100) | bit_c, Form::DS, no_flags},
    {"setd", op7(0b1001101) | bit_c, Form::DS, no_flags},
    {"sets", op7(0b1001101) | bit_c | bit_z, Form::DS, no_flags},
    {"decod", op7(0b1001110), Form::DS, no_flags},
    {"bmask", op7(0b1001110) | bit_z, Form::DSOpt, no_flags},
    {"crcbit", op7(0b1001110) | bit_c, Form::DS, no_flags},
    {"crcnib", op7(0b1001110) | bit_c | bit_z, Form::DS, no_flags},
    {"movbyts", op7(0b1001111) | bit_c | bit_z, Form::DS, no_flags},
    // Bit 20 set is the signed multiply, which this table does not have: WZ only.
    {"mul", op7(0b1010000), Form::DS, wz_only},
    {"addct1", op7(0b1010011), Form::DS, no_flags},
    {"rqpin", op7(0b1010100), Form::DS, wc_only},
    {"rdpin", op7(0b1010100) | bit_z, Form::DS, wc_only},
    {"rdlut", op7(0b1010101), Form::DS, no_flags},
    {"rdbyte", op7(0b1010110), Form::DHub, any_flags},
    {"rdword", op7(0b1010111), Form::DHub, any_flags},
    {"rdlong", op7(0b1011000), Form::DHub, any_flags},
    {"callpa", op7(0b1011010), Form::LDBranch, no_flags},
    {"callpb", op7(0b1011010) | bit_c, Form::LDBranch, no_flags},
    {"djz", op7(0b1011011), Form::DBranch, no_flags},
    {"djnz", op7(0b1011011) | bit_z, Form::DBranch, no_flags},
    {"djnf", op7(0b1011011) | bit_c | bit_z, Form::DBranch, no_flags},
    {"tjz", op7(0b1011100) | bit_c, Form::DBranch, no_flags},
    {"tjnz", op7(0b1011100) | bit_c | bit_z, Form::DBranch, no_flags},
    {"tjf", op7(0b1011101), Form::DBranch, no_flags},
    {"setpat", op7(0b1011111) | bit_c, Form::LDS, no_flags},
    {"wrpin", op7(0b1100000), Form::LDS, no_flags},
    {"wxpin", op7(0b1100000) | bit_c, Form::LDS, no_flags},
    {"wypin", op7(0b1100001), Form::LDS, no_flags},
    {"wrlut", op7(0b1100001) | bit_c, Form::LDS, no_flags},
    {"akpin", op7(0b1100000) | bit_l | fixed_d(1), Form::S, no_flags},
    {"wrbyte", op7(0b1100010), Form::LDHub, no_flags},
    {"wrword", op7(0b1100010) | bit_c, Form::LDHub, no_flags},
    {"wrlong", op7(0b1100011), Form::LDHub, no_flags},
    {"rdfast", op7(0b1100011) | bit_c, Form::LDS, no_flags},
    {"wrfast", op7(0b1100100), Form::LDS, no_flags},
    {"xinit", op7(0b1100101), Form::LDS, no_flags},
    {"xcont", op7(0b1100110), Form::LDS, no_flags},
    {"rep", op7(0b1100110) | bit_c, Form::Rep, no_flags},
    {"coginit", op7(0b1100111), Form::LDS, wc_only},
    {"qmul", op7(0b1101000), Form::LDS, no_flags},
    {"qdiv", op7(0b1101000) | bit_c, Form::LDS, no_flags},
    {"hubset", donly(0x000), Form::LD, no_flags},
    {"cogid", donly(0x001), Form::LD, wc_only},
    {"cogstop", donly(0x003), Form::LD, no_flags},
    {"rfbyte", donly(0x010), Form::D, any_flags},
    {"rfword", donly(0x011), Form::D, any_flags},
    {"rflong", donly(0x012), Form::D, any_flags},
    {"wfbyte", donly(0x015), Form::LD, no_flags},
    {"wflong", donly(0x017), Form::LD, no_flags},
    {"getqx", donly(0x018), Form::D, any_flags},
    {"getqy", donly(0x019), Form::D, any_flags},
    {"getct", donly(0x01A), Form::D, wc_only},
    {"getrnd", donly(0x01B), Form::D, any_flags},
    {"setxfrq", donly(0x01D), Form::LD, no_flags},
    {"waitx", donly(0x01F), Form::LD, any_flags},
    {"pollct1", donly(0x024) | fixed_d(0x001), Form::Fixed, any_flags},
    {"waitct1", donly(0x024) | fixed_d(0x011), Form::Fixed, any_flags},
    {"waitpat", donly(0x024) | fixed_d(0x018), Form::Fixed, any_flags},
    {"waitxfi", donly(0x024) | fixed_d(0x01B), Form::Fixed, any_flags},
    {"setq", donly(0x028), Form::LD, no_flags},
    {"setq2", donly(0x029), Form::LD, no_flags},
    {"jmp", donly(0x02C), Form::Jump, any_flags, op7(0b1101100)},
    {"call", donly(0x02D), Form::Jump, any_flags, op7(0b1101101)},
    {"calla", donly(0x02E), Form::Jump, any_flags, op7(0b1101110)},
    // RET and RETA are CALL and CALLA's codes with bit 18 set and D = 0.
    {"ret", donly(0x02D) | bit_i, Form::Fixed, any_flags},
    {"reta", donly(0x02E) | bit_i, Form::Fixed, any_flags},
    {"skip", donly(0x031), Form::LD, no_flags},
    {"getptr", donly(0x034), Form::D, no_flags},
    // TESTP/TESTPN and DIRL/DIRH share codes: one flag makes a test.
    {"testp", donly(0x040), Form::LD, one_flag},
    {"testpn", donly(0x041), Form::LD, one_flag},
    {"dirl", donly(0x040), Form::LD, wcz_only},
    {"dirh", donly(0x041), Form::LD, wcz_only},
    {"outl", donly(0x048), Form::LD, wcz_only},
    {"outh", donly(0x049), Form::LD, wcz_only},
    {"fltl", donly(0x050), Form::LD, wcz_only},
    {"drvl", donly(0x058), Form::LD, wcz_only},
    {"drvh", donly(0x059), Form::LD, wcz_only},
    {"drvc", donly(0x05A), Form::LD, wcz_only},
    {"drvnot", donly(0x05F), Form::LD, wcz_only},
    {"rev", donly(0x069), Form::D, no_flags},
    {"rczr", donly(0x06A), Form::D, any_flags},
    {"wrc", donly(0x06C), Form::D, no_flags},
    {"wrnc", donly(0x06D), Form::D, no_flags},
    {"wrz", donly(0x06E), Form::D, no_flags},
    {"wrnz", donly(0x06F), Form::D, no_flags},
    {"modcz", donly(0x06F) | bit_i, Form::ModCZ, any_flags},
    // Bits 22..21 pick PA, PB, PTRA or PTRB.
    {"calld", op7(0b1110000), Form::Reg20, no_flags},
    {"loc", op7(0b1110100), Form::Reg20, no_flags},
    {"augs", 0b11110u << 23, Form::Aug, no_flags},
    {"augd", 0b11111u << 23, Form::Aug, no_flags},
};

// The code is a truth table of four bits: bit 2*C + Z is set when the condition holds for those
// flags. "c_and_z" holds only for C = 1, Z = 1, so it is bit 3, or 8; "z" holds for bits 1 and 3,
// which gives 10. Opposite conditions add up to 15, as z (10) and nz (5) do. This gives a check
// for any new name.
struct Condition {
  std::string_view name;
  unsigned code;
};

// The codes and every usual name of each; "x_and_y" and the like are
// taken in either order.
constexpr Condition condition_names[] = {
    {"nc_and_nz", 1}, {"a", 1}, {"gt", 1}, {"nc_and_z", 2}, {"nc", 3}, {"ae", 3}, {"ge", 3},
    {"c_and_nz", 4}, {"nz", 5}, {"ne", 5}, {"c_ne_z", 6}, {"nc_or_nz", 7}, {"c_and_z", 8},
    {"c_eq_z", 9}, {"z", 10}, {"e", 10}, {"nc_or_z", 11}, {"c", 12}, {"b", 12}, {"lt", 12},
    {"c_or_nz", 13}, {"c_or_z", 14}, {"be", 14}, {"le", 14},
};

// "nc_and_nz" -> "nz_and_nc"; empty for a name of one part.
std::string swapped(std::string_view name) {
  // A name holds at most one of these joins, so the order in which they are tried does not matter.
  for (std::string_view join : {"_and_", "_or_", "_ne_", "_eq_"}) {
    std::size_t at = name.find(join);
    if (at != std::string_view::npos)
      return std::string(name.substr(at + join.size())) + std::string(join) +
             std::string(name.substr(0, at));
  }
  return {};
}

int condition_code(std::string_view bare) {
  // The underscore test matters beyond saving work: swapped() returns an empty string for one-part
  // names such as "a", so without it a bare "if_", whose rest is empty, would match the first of
  // those and give 1. "nz_and_nc" does not match directly, but equals the swapped "nc_and_nz" and
  // also gives 1.
  for (const Condition& c : condition_names)
    if (bare == c.name || (bare.find('_') != std::string_view::npos && bare == swapped(c.name)))
      return static_cast<int>(c.code);
  return -1;
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and the caller
// never frees it. The search is linear and the first match wins, so each mnemonic needs a row and
// a name of its own.
const Op* find_op(std::string_view name) {
  for (const Op& op : ops)
    if (op.name == name) return &op;
  return nullptr;
}

std::span<const Op> all_ops() { return ops; }

int find_condition(std::string_view name) {
  // Zero is a real code here, so callers must test for >= 0 and not for non-zero.
  if (name == "_ret_") return 0;
  if (name == "if_always") return 15;
  // substr() shortens its count on a short name, so names under three characters simply fail the
  // comparison, and substr(3) below is never out of range.
  if (name.substr(0, 3) != "if_") return -1;
  return condition_code(name.substr(3));
}

int find_modcz(std::string_view name) {
  // As truth tables, 0 holds for no state of the flags and 15 for all four, hence clear and set.
  // The same 0 means _ret_ in an instruction's condition field, so the two lookups cannot be
  // merged.
  if (name == "_clr") return 0;
  if (name == "_set") return 15;
  // A lone "_" is turned away here. "_ret_" gets past this line but finds no match as "ret_", so
  // it yields -1 and is no MODCZ operand.
  if (name.size() < 2 || name[0] != '_') return -1;
  return condition_code(name.substr(1));
}

}  // namespace p2as
