// Every vector of the machine-code facts: a line in, the longs that two
// other assemblers agree on out. Each line sits where the facts put it,
// among the registers and labels they name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "p2as/p2as.h"

namespace {

// Assembles one instruction at a time and compares the resulting longs with a table of known
// encodings. Each row is wrapped in a small source that defines the names its line uses:
// table_source does this for the first table, and the second needs only two constants. expect_row
// then assembles the source, requires that there are no errors, and turns the image back into
// longs with longs_of for the comparison. Rows are independent, and each failure prints the row's
// line.
struct Row {
  // Counts only where the encoding is relative. The line "jmp #lab4" at $095 measures from $096,
  // so its field is ($0A0 - $096) * 4 = $28; the same line at another address would encode
  // differently. It is read by table_source alone, so the second table's rows are placed at 0
  // whatever they say.
  unsigned at;  // the cog address of the line
  // May hold more than one source line, as the setq row does; the later line then brings its own
  // indentation.
  const char* line;
  // In the order they lie in memory. An operand written with ## takes an extra long in front:
  // $12345678 splits into its upper 23 bits, $091A2B, in the first long and its low nine, $078, in
  // the second.
  std::vector<std::uint32_t> longs;
};

// The instruction table: x = $1D0, y = $1D1, lab1 = lab2 = $08D,
// lab3 = $093, lab4 = $0A0.
const Row table_rows[] = {
    {0, "nop", {0x00000000}},
    {0, "ror x, #1 wc", {0xF017A001}},
    {0, "shl x, #8", {0xF067A008}},
    {0, "shr x, #24", {0xF047A018}},
    {0, "add x, #1 wc", {0xF117A001}},
    {0, "sub x, y wz", {0xF18BA1D1}},
    {0, "cmp x, y wcz", {0xF21BA1D1}},
    {0, "cmp x, ##-1 wz", {0xFF7FFFFF, 0xF20FA1FF}},
    {0, "subr x, #256", {0xF2C7A100}},
    {0, "cmpsub x, #8 wc", {0xF2F7A008}},
    {0, "fge x, #4", {0xF307A004}},
    {0, "fle x, y", {0xF323A1D1}},
    {0, "testb x, #31 wc", {0xF417A01F}},
    {0, "testbn x, #0 wz", {0xF42FA000}},
    {0, "bitl x, #31", {0xF407A01F}},
    {0, "bith x, #3", {0xF427A003}},
    {0, "bitnot x, #0", {0xF4E7A000}},
    {0, "and x, #$F", {0xF507A00F}},
    {0, "andn x, y", {0xF523A1D1}},
    {0, "or x, y", {0xF543A1D1}},
    {0, "xor x, #$55", {0xF567A055}},
    {0, "mov x, y", {0xF603A1D1}},
    {0, "mov x, #0 wz", {0xF60FA000}},
    {0, "mov x, ##$12345678", {0xFF091A2B, 0xF607A078}},
    {0, "neg x, #1", {0xF667A001}},
    {0, "neg x", {0xF663A1D0}},
    {0, "zerox x, #7", {0xF747A007}},
    {0, "test x, #1 wz", {0xF7CFA001}},
    {0, "test x wz", {0xF7CBA1D0}},
    {0, "getnib x, y, #7", {0xF87BA1D1}},
    {0, "setbyte x, #$41, #0", {0xF8C7A041}},
    {0, "getbyte x, y, #2", {0xF8F3A1D1}},
    {0, "setword x, y, #1", {0xF92BA1D1}},
    {0, "setd x, #$20", {0xF9B7A020}},
    {0, "sets x, #$0F", {0xF9BFA00F}},
    {0, "bmask x, #10", {0xF9CFA00A}},
    {0, "crcbit x, y", {0xF9D3A1D1}},
    {0, "crcnib x, y", {0xF9DBA1D1}},
    {0, "movbyts x, #%%0123", {0xF9FFA01B}},
    {0, "addct1 x, y", {0xFA63A1D1}},
    {0, "rqpin x, #63", {0xFA87A03F}},
    {0, "rdpin x, #63 wc", {0xFA9FA03F}},
    {0, "rdbyte x, ptrb++ wz", {0xFACFA1E1}},
    {0, "rdword x, #$40", {0xFAE7A040}},
    {0, "rdlong x, ##$1000", {0xFF000008, 0xFB07A000}},
    {0x09c, "callpa #1, #lab4", {0xFB4C0203}},
    {0x08e, "djz x, #lab1", {0xFB67A1FE}},
    {0x08d, "lab1 djnz x, #lab1", {0xFB6FA1FF}},
    {0x08f, "djnf x, #lab1", {0xFB7FA1FD}},
    {0x090, "tjz x, #lab3", {0xFB97A002}},
    {0x091, "tjnz x, #lab3", {0xFB9FA001}},
    {0x092, "tjf x, #lab3", {0xFBA7A000}},
    {0, "setpat x, #0", {0xFBF7A000}},
    {0, "wrpin x, #62", {0xFC07A03E}},
    {0, "wxpin #1, #60", {0xFC1C023C}},
    {0, "wypin x, #62", {0xFC27A03E}},
    {0, "akpin #63", {0xFC0C023F}},
    {0, "wrbyte #$FF, ptrb++", {0xFC4DFFE1}},
    {0, "wrlong #0, ptrb", {0xFC6C0180}},
    {0, "wrlong x, ptra++", {0xFC67A161}},
    {0, "rdfast #0, #0", {0xFC7C0000}},
    {0, "wrfast #0, x", {0xFC8801D0}},
    {0, "xinit x, #0", {0xFCA7A000}},
    {0, "rep #2, #8", {0xFCDC0408}},
    // Two instructions between the REP and lab2.
    {0x08a, "rep @lab2, x", {0xFCD805D0}},
    {0, "coginit #0, #0", {0xFCEC0000}},
    {0, "coginit x, y wc", {0xFCF3A1D1}},
    {0, "qmul x, y", {0xFD03A1D1}},
    {0, "qdiv x, #10", {0xFD17A00A}},
    {0, "hubset #$F0", {0xFD65E000}},
    {0, "hubset ##$010007F8", {0xFF808003, 0xFD67F000}},
    {0, "cogid x", {0xFD63A001}},
    {0, "cogstop #1", {0xFD640203}},
    {0, "rfbyte x", {0xFD63A010}},
    {0, "rflong x", {0xFD63A012}},
    {0, "wfbyte #$55", {0xFD64AA15}},
    {0, "wflong x", {0xFD63A017}},
    {0, "getqx x", {0xFD63A018}},
    {0, "getqy x", {0xFD63A019}},
    {0, "getct x", {0xFD63A01A}},
    {0, "setxfrq x", {0xFD63A01D}},
    {0, "waitx #20", {0xFD64281F}},
    {0, "waitx ##1000", {0xFF800001, 0xFD67D01F}},
    {0, "pollct1 wc", {0xFD700224}},
    {0, "waitct1", {0xFD602224}},
    {0, "waitpat", {0xFD603024}},
    {0, "waitxfi", {0xFD603624}},
    {0, "setq #3", {0xFD640628}},
    {0, "setq2 #$1FF", {0xFD67FE29}},
    {0x097, "jmp x", {0xFD63A02C}},
    {0x09b, "call x", {0xFD63A02D}},
    {0x09f, "calla x", {0xFD63A02E}},
    {0x0a0, "lab4 ret", {0xFD64002D}},
    {0x0a1, "reta", {0xFD64002E}},
    {0, "skip #1", {0xFD640231}},
    {0, "getptr x", {0xFD63A034}},
    {0, "testp #63 wc", {0xFD747E40}},
    {0, "testpn #63 wc", {0xFD747E41}},
    {0, "dirl #63", {0xFD647E40}},
    {0, "dirh #62", {0xFD647C41}},
    {0, "outh #61", {0xFD647A49}},
    {0, "fltl #60", {0xFD647850}},
    {0, "fltl #58+(3<<6)", {0xFD65F450}},
    {0, "drvc #59", {0xFD64765A}},
    {0, "drvnot #56", {0xFD64705F}},
    {0, "rev x", {0xFD63A069}},
    {0, "modcz _set, _clr wcz", {0xFD7DE06F}},
    {0x093, "lab3 jmp #lab3", {0xFD9FFFFC}},
    {0x095, "jmp #lab4", {0xFD900028}},
    {0x096, "jmp #\\lab4", {0xFD8000A0}},
    {0x099, "call #lab4", {0xFDB00018}},
    {0x087, "loc ptra, #\\$1000", {0xFEC01000}},
    {0x088, "loc pb, #lab1", {0xFEB00004}},
    {0, "augs #1", {0xFF000000}},
    {0, "augd #1", {0xFF800000}},
    // The conditions, the word's first hex digit.
    {0, "_ret_ mov x, y", {0x0603A1D1}},
    {0, "if_nz add x, #1", {0x5107A001}},
    {0, "if_c mov x, y", {0xC603A1D1}},
    {0, "if_nc mov x, y", {0x3603A1D1}},
    {0, "if_be mov x, y", {0xE603A1D1}},
    {0, "if_a mov x, y", {0x1603A1D1}},
    {0, "if_c_and_z mov x, y", {0x8603A1D1}},
    {0x0a3, "if_z jmp #lab4", {0xAD9FFFF0}},
    // The word's fields and the hub operand, as the facts spell them out.
    {0, "wrpin ##%01_11110_0, #62", {0xFF800000, 0xFC0CF83E}},
    {0, "rdlong x, ptra[-1]", {0xFB07A13F}},
    {0, "rdlong x, --ptrb", {0xFB07A1DF}},
    {0, "wrbyte x, ptrb++", {0xFC47A1E1}},
    {0, "rdlong x, ptra", {0xFB07A000 | 0x40000 | 0x100}},
    {0, "rdlong x, ptra++", {0xFB07A000 | 0x40000 | 0x161}},
    {0, "rdlong x, ptra--", {0xFB07A000 | 0x40000 | 0x17F}},
    {0, "rdlong x, ++ptra", {0xFB07A000 | 0x40000 | 0x141}},
    {0, "rdlong x, --ptra", {0xFB07A000 | 0x40000 | 0x15F}},
    {0, "rdlong x, ptrb", {0xFB07A000 | 0x40000 | 0x180}},
};

// More instructions: x = $021, y = $022, at cog $000.
const Row more_rows[] = {
    {0, "rcr x, #1 wc", {0xF0944201}},
    {0, "rcl x, #4", {0xF0A44204}},
    {0, "sar x, #3 wcz", {0xF0DC4203}},
    {0, "sal x, y", {0xF0E04222}},
    {0, "wrc x", {0xFD60426C}},
    {0, "wrnc x", {0xFD60426D}},
    {0, "wrz x", {0xFD60426E}},
    {0, "wrnz x", {0xFD60426F}},
    {0, "muxc x, #$FF", {0xF58442FF}},
    {0, "muxnc x, y", {0xF5A04222}},
    {0, "muxz x, #1", {0xF5C44201}},
    {0, "addx x, y wcz", {0xF1384222}},
    {0, "subx x, #1 wc", {0xF1B44201}},
    {0, "cmpx x, y wcz", {0xF2384222}},
    {0, "sumc x, y", {0xF3804222}},
    {0, "decod x, #5", {0xF9C44205}},
    {0, "encod x, y wc", {0xF7904222}},
    {0, "ones x, y", {0xF7A04222}},
    {0, "abs x, y wc", {0xF6504222}},
    {0, "signx x, #7", {0xF7644207}},
    {0, "mul x, #100", {0xFA044264}},
    {0, "rdlut x, y", {0xFAA04222}},
    {0, "wrlut x, #$10", {0xFC344210}},
    {0, "getrnd x", {0xFD60421B}},
    {0, "incmod x, #9", {0xF7044209}},
    {0, "decmod x, y", {0xF7204222}},
    {0, "rczr x wcz", {0xFD78426A}},
    {0, "altd x, #0", {0xF98C4200}},
    {0, "alts x, y", {0xF9904222}},
    {0, "xcont x, #0", {0xFCC44200}},
    {0, "setq #3\n rdlong x, ptra++", {0xFD640628, 0xFB044361}},
};

// Reassembles the image four bytes at a time, low byte first, and leaves out one to three bytes at
// the end that do not make a whole long. expect_row checks the byte count separately for that
// reason.
std::vector<std::uint32_t> longs_of(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint32_t> longs;
  // The bound is written as i + 3 < size because size is unsigned: size - 3 would wrap to a huge
  // number for an empty image, which is what a source with an error gives.
  for (std::size_t i = 0; i + 3 < image.size(); i += 4)
    longs.push_back(std::uint32_t{image[i]} | std::uint32_t{image[i + 1]} << 8 |
                    std::uint32_t{image[i + 2]} << 16 | std::uint32_t{image[i + 3]} << 24);
  return longs;
}

// The labels are placed without a byte, so the image is the line's alone.
std::string table_source(const Row& row) {
  // x and y are constants, not labels, so in an operand they stand for the register numbers $1D0
  // and $1D1 and take no room in the image.
  std::string s = "CON\n  x = $1D0\n  y = $1D1\nDAT\n";
  std::string line = row.line;
  // Places a label at its address unless the row's own line begins with that name. The row "lab4
  // ret" defines lab4 itself, and placing it here as well would be refused as a second definition.
  auto label = [&](const char* name, const char* at) {
    if (line.rfind(name, 0) != 0) s += std::string("  org ") + at + "\n" + name + "\n";
  };
  // Each label gets its own org, so their order here does not matter and lab1 and lab2 can share
  // $08D.
  label("lab1", "$08D");
  label("lab2", "$08D");
  label("lab3", "$093");
  label("lab4", "$0A0");
  // The last org moves back to the row's address, written in decimal: 0x09c becomes "org 156". A
  // line that starts with a label must begin in the first column to define it; any other line is
  // indented, or its first word would be taken for a label.
  return s + "  org " + std::to_string(row.at) + "\n" + (line.rfind("lab", 0) == 0 ? "" : "  ") + line + "\n";
}

// Takes the full source for assembling and the row for the expected longs and the failure text, so
// callers are free to wrap the line as they like.
void expect_row(const std::string& source, const Row& row) {
  p2as::Result r = p2as::assemble(source);
  std::string errors;
  for (const p2as::Message& m : r.errors) errors += std::to_string(m.line) + ": " + m.text + "\n";
  // Compared as text so that an error shows its line and message. That line number counts within
  // the wrapped source, not within the table.
  EXPECT_EQ(errors, "") << row.line;
  EXPECT_EQ(longs_of(r.image), row.longs) << row.line;
  // Catches what longs_of drops: an image of five bytes would give one matching long above, but 5
  // is not 4 * 1.
  EXPECT_EQ(r.image.size(), 4 * row.longs.size()) << row.line;
}

TEST(P2asVectors, InstructionTable) {
  for (const Row& row : table_rows) expect_row(table_source(row), row);
}

TEST(P2asVectors, MoreInstructions) {
  // These rows use x = $021 and y = $022, so a line here encodes differently from the same line in
  // the first table: x in the D field is 042 in place of 3A0 when seen shifted up by nine bits.
  for (const Row& row : more_rows)
    expect_row(std::string("CON\n  x = $021\n  y = $022\nDAT\n  org 0\n  ") + row.line + "\n", row);
}

// Mnemonics, registers and effects in any case.
TEST(P2asVectors, CaseDoesNotMatter) {
  // The same instruction as the table's "if_nz add x, #1", so the long must be the same 5107A001.
  expect_row("CON\nX = $1D0\nDAT\n ORG 0\n IF_NZ ADD X, #1\n", {0, "", {0x5107A001}});
  // The register is written as a number because this source has no CON section. The long is that
  // of "rdlong x, ptra[-1]", FB07A13F, with bit 20 set for WC, which gives FB17A13F.
  expect_row("dat\n Rdlong $1D0, PTRA[-1] WC\n", {0, "", {0xFB17A13F}});
}

}  // namespace
