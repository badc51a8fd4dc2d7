// Whole sources: labels before and after their use, local labels, code in
// cog, LUT and hub RAM and the jumps between them, data and expressions.
// The longs follow from the encoding rules of the machine-code facts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "p2as/p2as.h"

namespace {

// Assembles small complete programs and compares the entire image, byte for byte, with one built
// by hand. The helpers L, cat and zeros write the expected images: longs as bytes, pieces joined,
// and gaps filled. Layout runs the table and checks for errors before bytes, while Listing checks
// the printed form of one source that mixes constants, code, data and an address change. An image
// starts at hub address 0, so code placed further on is preceded by zeros that the expected bytes
// must include.
struct Case {
    // Used only as the text of a failed check, so it should tell the row apart from the others.
    const char *what;
    const char *source;
    std::vector<std::uint8_t> bytes; // the image from hub $00000
};

// Little-endian bytes of longs.
std::vector<std::uint8_t> L(std::initializer_list<std::uint32_t> longs)
{
    // The low byte goes first: 0xFD900004 becomes 04, 00, 90, FD.
    std::vector<std::uint8_t> b;
    for (std::uint32_t v : longs)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

// The first argument is taken by value, so the bytes are appended to a copy and calls can be
// nested to join three pieces.
std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fills the gap up to an orgh address. After one long of cog code, orgh $400 leaves 0x400 - 4 =
// 0x3FC bytes; with nothing before it the gap is the full 0x400.
std::vector<std::uint8_t> zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

// Relative jumps count from the instruction after the jump, and the jmp field holds bytes even in
// cog code. In the second row jmp is at 0 and later at 2, so the field is (2 - 1) * 4 = 4; a jump
// to itself gives -4, seen as FFFFC in the low 20 bits. The djnz field holds instructions instead:
// from $404 back to $400 is -8 bytes, or -2, written as 1FE in nine bits. Moving a line in a
// source changes these values.
const Case cases[] = {
    {"a label alone on its line, and after DAT on the same line",
     "DAT first\nsecond\n long first, second\n", L({0, 0})},
    {"a label used before it is placed",
     "DAT\n org 0\n jmp #later\n nop\nlater nop\n", L({0xFD900004, 0, 0})},
    {"each global label has its own locals",
     "DAT\n org 0\na nop\n.l jmp #.l\nb jmp #.l\n.l nop\n", L({0, 0xFD9FFFFC, 0xFD900000, 0})},
    {"constants made of constants defined below them",
     "CON\n a = b * 2\n b = c + 1\n c = 3\nDAT\n long a, b\n", L({8, 4})},
    {"a constant from a label further on",
     "CON\n k = last + 1\nDAT\n org 0\n long k\nlast nop\n", L({2, 0})},
    {"into hub RAM and back: absolute across memories, relative within",
     "DAT\n org 0\nstart jmp #hub\n orgh $400\nhub jmp #start\n jmp #$\n",
     cat(cat(L({0xFD800400}), zeros(0x3FC)), L({0xFD800000, 0xFD9FFFFC}))},
    {"LOC in hub code counts bytes: from $404 to $410",
     "DAT\n orgh $400\n nop\n loc pb, #target\n nop\n nop\ntarget nop\n",
     cat(zeros(0x400), L({0, 0xFEB00008, 0, 0, 0}))},
    {"LOC in cog code counts longs; @label is the hub address",
     "DAT\n org 0\n loc ptrb, #data\ndata long @data, @hubdata\n orgh\nhubdata long 7\n",
     L({0xFEF00000, 4, 12, 7})},
    {"a relative jump in LUT code", "DAT\n org $200\nlut nop\n jmp #lut\n", L({0, 0xFD9FFFF8})},
    {"djnz backwards in hub code counts instructions",
     "DAT\n orgh $400\nloop nop\n djnz $10, #loop\n", cat(zeros(0x400), L({0, 0xFB6C21FE}))},
    {"a condition goes on the AUG too, so both run or neither; _ret_ on the instruction alone",
     "DAT\n org 0\n if_z mov $1D0, ##$12345678\n _ret_ mov $1D0, ##$12345678\n",
     L({0xAF091A2B, 0xA607A078, 0xFF091A2B, 0x0607A078})},
    {"bytes, strings and repeats; a long after them sits on a long boundary in cog RAM",
     "DAT\n org 0\n byte \"AB\", 0[2], 1\n word $1234\n long 5\n",
     {0x41, 0x42, 0, 0, 1, 0x34, 0x12, 0, 5, 0, 0, 0}},
    {"bytes in hub RAM are packed", "DAT\n orgh\n byte 1\n long 2\n", {1, 2, 0, 0, 0}},
    {"alignw and alignl", "DAT\n orgh\n byte 1\n alignw\n byte 2\n alignl\n byte 3\n",
     {1, 0, 2, 0, 3}},
    {"operators: shifts bind tighter than + and *",
     "DAT\n long 2 + 3 << 2, 1 << 4 | 1, 6 & 3 ^ 1, 2 * 3 + 1, (2 + 3) * 4\n",
     L({14, 17, 3, 7, 20})},
    {"signed division, remainder, not and negation",
     "DAT\n long 7 // 3, -7 / 2, !0, ~$F0, -(1), %%33, %1010, 1_000\n",
     L({1, 0xFFFFFFFD, 0xFFFFFFFF, 0xFFFFFF0F, 0xFFFFFFFF, 15, 10, 1000})},
    {"$ is the current address", "DAT\n org $10\n long $, $ + 1\n", L({0x10, 0x12})},
    {"comments: quote, braces nested and over lines",
     "DAT ' code\n long 1 { a { nested } comment\n still } long 2\n long 3 '' done\n",
     L({1, 2, 3})},
    {"res leaves no bytes, and labels after it count on",
     "DAT\n org 0\n nop\nx res 2\ny res 1\n orgh\n long x, y\n", L({0, 1, 3})},
    {"extra pins and the register names",
     "DAT\n wrpin ptra, #56 addpins 2\n mov pa, inb\n",
     L({0xFC07F000 | (56 | 2 << 6), 0xF603EDFF})},
};

TEST(P2asProgram, Layout)
{
    for (const Case &c : cases) {
        p2as::Result r = p2as::assemble(c.source);
        // Comparing the messages as text, and not just their count, makes an unexpected error
        // print itself in the failure.
        std::string errors;
        for (const p2as::Message &m : r.errors)
            errors += std::to_string(m.line) + ": " + m.text + "\n";
        EXPECT_EQ(errors, "") << c.what;
        // Still checked when there were errors, so one run shows both the messages and the bytes
        // that came out.
        EXPECT_EQ(r.image, c.bytes) << c.what;
    }
}

// Address, the longs, the line: every line of the source in its order.
TEST(P2asProgram, Listing)
{
    // The mov with ## takes two longs, so the byte line after it stands at hub 00008 but cog 002:
    // eight bytes on, two registers on.
    p2as::Result r = p2as::assemble("CON\n  k = 3\nDAT\n        org 0\nstart   mov $1D0, ##$12345678\n"
                                    "        byte 1, 2, 3\n' end\n        orgh $400\n        long k\n");
    // Stops the test here, because a source with errors gives an empty listing and the comparison
    // below would only add noise.
    ASSERT_TRUE(r.errors.empty());
    // The hub address comes first and the cog address second; the cog column is blank after orgh.
    // Longs are shown as whole values and bytes one by one in memory order. Spacing is part of the
    // comparison, and lines that make no code, such as the comment, still appear with their number
    // and text.
    EXPECT_EQ(r.listing, "    1                                    CON\n"
                         "    2                                      k = 3\n"
                         "    3                                    DAT\n"
                         "    4 00000 000                                  org 0\n"
                         "    5 00000 000  FF091A2B F607A078       start   mov $1D0, ##$12345678\n"
                         "    6 00008 002  01 02 03                        byte 1, 2, 3\n"
                         "    7                                    ' end\n"
                         "    8 00400                                      orgh $400\n"
                         "    9 00400      00000003                        long k\n");
}

} // namespace
