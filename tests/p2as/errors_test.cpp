// What the assembler refuses, each with the line it names and the message
// it gives; and an image that is never made of a source with an error.
#include <gtest/gtest.h>

#include <string>

#include "p2as/p2as.h"

namespace {

// Feeds short broken sources to p2as::assemble and compares all the error text that comes back
// with the text written beside each source. A table row gives the source, errors_of flattens the
// returned messages into one string, and the single test compares that string before it looks at
// the image and the listing. Because the whole text is compared, a missing, extra or reordered
// message fails a row just as a wrong word does. Rows share no state, and a failing row does not
// stop the ones after it.
struct Case {
    const char *source;
    const char *expected; // "line: message" for each error, one a line
};

// Numbers in the messages can be worked out from the source. In the djnz row, back is at cog 0,
// the 300 longs fill 1 to 300 and djnz sits at 301; a branch counts from the next instruction, so
// the distance is 0 - 302 = -302. In the fit row, four longs from 0 end at $4, one past the limit
// of $3. A changed source needs its line number and its values worked out again.
const Case cases[] = {
    {"DAT\n mvo x, y\n", "2: unknown instruction 'mvo'"},
    {"DAT\nstart mvo x\n", "2: unknown instruction 'mvo'"},
    // Labels start in the first column: an indented unknown word is a typo.
    {"DAT\n nopp\n", "2: unknown instruction 'nopp'"},
    {"DAT\n\tretb\n", "2: unknown instruction 'retb'"},
    {"DAT\n .loop nop\n", "2: unknown instruction '.loop'"},
    {"DAT\n nop\n if_z\n", "3: a condition needs an instruction after it"},
    {"DAT\n add $10\n", "2: add takes 2 operands"},
    {"DAT\n mov #1, $10\n", "2: mov takes a register as D"},
    {"DAT\n mov $10, #\\1\n", "2: #\\ belongs to JMP, CALL, CALLA, CALLD and LOC only"},
    {"DAT\n mov $10,\n", "2: an operand of mov is missing"},
    {"DAT\n jmp #nowhere\n", "2: undefined symbol 'nowhere'"},
    {"DAT\nhere nop\nhere nop\n", "3: 'here' is already defined"},
    {"DAT\nmain nop\n.x nop\n.x nop\n", "4: '.x' is already defined"},
    {"CON\n k = 1\n k = 2\n", "3: 'k' is already defined"},
    {"DAT\n.x nop\n", "2: local label '.x' has no global label before it"},
    {"DAT\n mov $10, #512\n", "2: immediate $200 does not fit in 9 bits: use ##"},
    {"DAT\n wrpin #$1FF+1, #0\n", "2: immediate $200 does not fit in 9 bits: use ##"},
    {"DAT\n rdlong $10, #$100\n", "2: immediate hub address $100 is not $00..$FF: use ##"},
    {"DAT\n mov $10, #-1\n", "2: immediate $FFFFFFFF does not fit in 9 bits: use ##"},
    {"DAT\n getnib $10, $11, #8\n", "2: N $8 is not 0..7"},
    {"DAT\n getbyte $10, $11, 1\n", "2: getbyte takes #N"},
    {"DAT\n rdlong $10, ptra[32]\n", "2: PTR index 32 is not -32..31"},
    {"DAT\n rdlong $10, ptra++[17]\n", "2: PTR update 17 is not 1..16"},
    {"DAT\n rdlong $10, ++ptra++\n", "2: a PTR expression updates once: ++ptra or ptra++, not both"},
    {"DAT\n org 0\nback nop\n long 0[300]\n djnz $10, #back\n",
     "5: branch out of range: -302 instructions (-256..255)"},
    {"DAT\n org 0\n djnz $10, #hub\n orgh $400\nhub nop\n",
     "3: branch target $400 is in hub RAM, and this code in cog RAM: use a register holding the "
     "address"},
    {"DAT\n testb $10, #1\n", "2: testb needs wc or wz"},
    {"DAT\n dirl #1 wc\n", "2: dirl takes wcz or no flag (one flag would make it a test)"},
    {"DAT\n djnz $10, #0 wc\n", "2: djnz does not take wc"},
    {"DAT\n mul $10, $11 wc\n", "2: mul does not take wc"},
    {"DAT\n jmp #0 wz\n", "2: jmp #address takes no flag effects"},
    {"DAT\n if_c nop\n", "2: nop takes no condition"},
    {"DAT\n loc $10, #0\n", "2: loc takes PA, PB, PTRA or PTRB first"},
    {"DAT\n modcz _set, 16\n", "2: Z condition $10 is not 0..15"},
    {"DAT\n org 0\n long 0[$1F1]\n fit\n", "4: code past fit $1F0: it reaches $1F1"},
    {"DAT\n org 0\n long 0[4]\n fit 3\n", "4: code past fit $3: it reaches $4"},
    {"DAT\n org $1F0\n long 0[9]\n", "3: past the end of cog RAM ($1F8)"},
    {"DAT\n org 0\n res 2\n nop\n",
     "4: code or data after res in cog RAM would not sit at its address: put res last"},
    {"DAT\n orgh $400\n res 1\n", "3: res reserves cog registers; in hub RAM use long 0[n]"},
    {"DAT\n orgh $400\n nop\n orgh $400\n", "4: orgh $400 is behind hub address $404"},
    {"DAT\n org $400\n", "2: org $400 is past LUT RAM ($3FF)"},
    {"DAT\n byte 256\n", "2: value $100 does not fit in a byte"},
    {"DAT\n word -32769\n", "2: value $FFFF7FFF does not fit in a word"},
    {"DAT\n long $1_0000_0000\n", "2: number too large for 32 bits"},
    {"DAT\n long 1/0\n", "2: division by zero"},
    {"DAT\n long (1\n", "2: ')' expected, found the end"},
    {"DAT\n long \"ab\"+1\n", "2: a string in an expression must be one character"},
    {"DAT\n byte \"abc\n", "2: string never closed"},
    {"DAT\n nop { never\n closed\n", "2: comment '{' never closed"},
    {"DAT\n nop }\n", "2: '}' without a '{' before it"},
    {"DAT\n mov $10, #%012\n", "2: bad digit '2' in a number"},
    {"CON\n k = 5\nDAT\n long @k\n", "4: '@k': not a label"},
    {"CON\n k 5\n", "2: a CON line is name = value"},
    {"CON\n a = b\n b = a\nDAT\n long a\n", "3: constant 'a' depends on its own value"},
    {"CON\n a = a + 1\n", "2: constant 'a' depends on its own value"},
    {"CON\n mov = 5\n", "2: 'mov' cannot be a constant's name"},
    {"PUB main\n", "1: only CON and DAT sections are assembled; pub is Spin"},
    {"DAT\n drvh #64 addpins 1\n", "2: ADDPINS: pin 64 is not 0..63"},
    {"DAT\n rep @back, #1\nback nop\n org 0\nfront nop\n rep @front, #1\n",
     "6: rep's end label is not after the rep"},
    // Several at once, each on its line.
    {"DAT\n mov $10, #600\n nop\n jmp #gone\n", "2: immediate $258 does not fit in 9 bits: use ##\n"
                                              "4: undefined symbol 'gone'"},
};

// Joins the messages in the order the assembler returned them, with no sorting, so the order is
// part of what a row checks.
std::string errors_of(const p2as::Result &r)
{
    std::string text;
    // The newline goes before every message but the first, so the text has no newline at its end
    // and a row with one error is written as plain "2: ...". No errors at all give an empty
    // string, which matches no row.
    for (const p2as::Message &m : r.errors)
        text += (text.empty() ? "" : "\n") + std::to_string(m.line) + ": " + m.text;
    return text;
}

TEST(P2asErrors, EachIsNamedWithItsLine)
{
    // All rows run inside one test, so each check carries the source as its failure text; without
    // it a failure would not say which row it came from.
    for (const Case &c : cases) {
        p2as::Result r = p2as::assemble(c.source);
        EXPECT_EQ(errors_of(r), c.expected) << c.source;
        // Checked even for rows whose other lines are valid, such as the nop between the two bad
        // lines of the last row: one error is enough to withhold the whole image.
        EXPECT_TRUE(r.image.empty()) << c.source;
        EXPECT_TRUE(r.listing.empty()) << c.source;
    }
}

} // namespace
