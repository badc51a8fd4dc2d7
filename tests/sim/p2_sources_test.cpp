// Programs of ours in Propeller 2 assembly, assembled by p2as at build
// time, run on the chip model from hub $00000 in cog 0. What each must
// leave in hub RAM is worked out from the machine-code facts (each
// instruction's effect as the table states it), never read off the model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chip/p2_arith.h"
#include "chip/p2_branch.h"
#include "chip/p2_clock.h"
#include "chip/p2_fifo.h"
#include "chip/p2_hub.h"
#include "chip/p2_setq.h"
#include "sim/p2/chip.h"

namespace {

using sim::p2::Chip;
using sim::p2::Clock;

// The chip with the image in hub RAM and cog 0 started on it, as the ROM
// starts a loaded program; the events kept for a failure's message.
struct Board {
    Chip *chip;
    std::vector<std::string> events;

    Board(const unsigned char *image, std::size_t size, double rcfast_hz = 24e6)
        : chip(sim::p2::chip_new(rcfast_hz, 20e6))
    {
        chip->event = [this](const std::string &line) { events.push_back(line); };
        std::memcpy(chip->hub.data(), image, size);
        sim::p2::chip_start_cog(*chip, 0, 0);
    }
    ~Board() { sim::p2::chip_free(chip); }
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Until every cog has stopped; false if one still runs after `limit`
    // clocks (a program that went astray and loops).
    bool run_to_stop(Clock limit = 50'000'000)
    {
        while (sim::p2::chip_running(*chip) && chip->ct < limit)
            sim::p2::chip_run(*chip, chip->ct + 100'000);
        return !sim::p2::chip_running(*chip);
    }

    std::uint32_t long_at(std::uint32_t addr) const
    {
        const std::vector<std::uint8_t> &h = chip->hub;
        return std::uint32_t{h[addr]} | std::uint32_t{h[addr + 1]} << 8 |
               std::uint32_t{h[addr + 2]} << 16 | std::uint32_t{h[addr + 3]} << 24;
    }
    std::string what_happened() const
    {
        std::string text;
        for (const std::string &e : events)
            text += e + "\n";
        return text;
    }
};

// A long of the table at $1000, whose byte at a is a & $FF.
constexpr std::uint32_t table_long(std::uint32_t a)
{
    return (a & 0xFF) | ((a + 1) & 0xFF) << 8 | ((a + 2) & 0xFF) << 16 | ((a + 3) & 0xFF) << 24;
}

constexpr std::uint32_t C = 2, Z = 1; // flags as the programs save them: C << 1 | Z

// The longs from addr on, each compared on its own so that a failure names
// the long (its index and address) and shows both values in hex.
void expect_longs(const Board &b, std::uint32_t addr, const std::vector<std::uint32_t> &expected)
{
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::uint32_t at = addr + static_cast<std::uint32_t>(4 * i);
        std::uint32_t got = b.long_at(at);
        char text[96];
        std::snprintf(text, sizeof text, "long %zu at $%05X: got $%08X, expected $%08X", i,
                      static_cast<unsigned>(at), static_cast<unsigned>(got),
                      static_cast<unsigned>(expected[i]));
        EXPECT_EQ(got, expected[i]) << text;
    }
}

TEST(P2Sources, ArithmeticAndFlags)
{
    // result, flags after it; in the order of arith.spin2's cases
    const std::vector<std::uint32_t> expected{
        0, C | Z,                   // $FFFFFFFF + 1: carry, zero
        0xFFFFFFFE, C,              // 5 - 7: borrow
        7, Z,                       // cmp 7, 7
        3, C,                       // cmp 3, 9: below
        2, C,                       // cmpsub 10, 8
        5, 0,                       // cmpsub 5, 8: no
        4, C,                       // fge 3, 4
        4, C,                       // fle 9, 4
        0x40000000, C | Z,          // shr: bit 0 out, Z as MODCZ left it
        2, C,                       // shl: bit 31 out
        0x80000000, C,              // ror 1
        1, C,                       // rol $80000000
        0xFF000000, 0,              // sar: bit 3 out
        0x80000001, 0,              // rcr with C = 1
        1, C,                       // rcl with C = 1
        3, 0,                       // and: parity of 3 is even
        1, C,                       // xor: odd parity
        0, Z,                       // or: zero
        0xFFFF000F, Z,              // andn, flags untouched
        0x80000000, C,              // mov ##$80000000 wc: C = S[31]
        0xFFFFFFFF, C,              // neg 1
        0x78, C,                    // zerox #7
        0xFFFFFF80, C,              // signx #7
        5, C,                       // abs -5: C = S[31]
        6, C | Z,                   // test 6, #1 wz
        1, C | Z,                   // getnib #7
        0x34, C | Z,                // getbyte #2
        0xABCD5641, C | Z,          // setbyte #0 then setword #1
        0x400F, C | Z,              // setd $20, sets $0F
        0x7FF, C | Z,               // bmask #10
        0x78563412, C | Z,          // movbyts %%0123
        0x80000000, C | Z,          // rev 1
        0xFF, C,                    // muxc with C = 1
        7, C,                       // sumc with C = 1: 10 - 3
        2, 0,                       // addx: 1 + 0 + carry; Z = Z and zero result
        0, 0,                       // the low long of that 64-bit add
        32, 0,                      // decod #5
        16, C,                      // encod $10000
        8, 0,                       // ones $F0F0: C = the count's bit 0
        300, 0,                     // mul: low words, 3 * 100
        250, 0,                     // subr 6, #256
        0, 0,                       // incmod 9, #9
        9, 0,                       // decmod 0, #9
        0xC0000000, C,              // rczr 2 with C = Z = 1
        0x80000000, C,              // testb #31
        9, C,                       // bitl 31, bith 3, bitnot 0
    };
    Board b(p2_arith, p2_arith_size);
    ASSERT_TRUE(b.run_to_stop()) << b.what_happened();
    expect_longs(b, 0x8000, expected);
}

TEST(P2Sources, EveryBranchForm)
{
    Board b(p2_branch, p2_branch_size);
    ASSERT_TRUE(b.run_to_stop()) << b.what_happened();
    // A condition code n holds for the flags when its bit C << 1 | Z is
    // set (the table of conditions); bit 0 is _RET_'s and never taken here.
    const std::vector<std::uint32_t> expected{
        0x3FFFF,            // seen: forms 0..17
        5 + 3 * 10,         // DJNZ loops: cog code, then hub code
        7 * 3 + 4 * 1100,   // REP #1, #7 and REP @end, #4 of two
        0b1010,             // SKIP #%0101 let the second and fourth run
        0xAAAA, 0xCCCC, 0xF0F0, 0xFF00, // C, Z = 00, 01, 10, 11
        0,                  // nothing went wrong
    };
    expect_longs(b, 0x8000, expected);
}

TEST(P2Sources, HubAccessWithEveryPointerForm)
{
    // r, the pointer after the access, flags: in hub.spin2's order
    const std::vector<std::uint32_t> expected{
        table_long(0x1000), 0x1000, 0,   // ptra
        table_long(0x1008), 0x1000, 0,   // ptra[2]
        table_long(0x1000), 0x1004, 0,   // ptra++
        table_long(0x1008), 0x1008, 0,   // ++ptra
        table_long(0x1008), 0x1004, 0,   // ptra--
        table_long(0x1000), 0x1000, 0,   // --ptra
        0x05, 0x1000, 0,                 // rdbyte ptra[5]
        0x0706, 0x1000, 0,               // rdword ptra[3]
        table_long(0x1000), 0x1010, 0,   // ptra++[4]
        0x10, 0x100D, 0,                 // rdbyte ptra--[3]
        0x0201, 0x100D, 0,               // rdword ptra[-6]
        table_long(0x100C), 0x1010, 0,   // ptrb[-1]
        table_long(0x100C), 0x100C, 0,   // --ptrb
        0x0C, 0x100D, 0,                 // rdbyte ptrb++
        table_long(0x1001), 0x100D, 0,   // ##address, unaligned
        0x3F3E, 0x100D, 0,               // register address
        0xFEC01000, 0x100D, 0,           // #0: the program's first long, loc ptra, #\$1000
        0x80, 0x100D, C,                 // rdbyte wc: C = bit 7
        0x0080, 0x100D, 0,               // rdword wcz: C = bit 15, not zero
        0, 0x100D, Z,                    // rdlong wz of zeros
        0x2007, 0x2007, Z,               // PTRB after the writes
    };
    Board b(p2_hub, p2_hub_size);
    ASSERT_TRUE(b.run_to_stop()) << b.what_happened();
    expect_longs(b, 0x8000, expected);
    // $2000 AB, $2001 EF CD, $2003 11, $2007 the $1FF over $12345678,
    // $2010 its own address, $2016 a word $0099
    const std::vector<std::uint32_t> written{0x11CDEFAB, 0xFF000000, 0x00000001, 0,
                                             0x00002010, 0x00990000};
    expect_longs(b, 0x2000, written);
}

TEST(P2Sources, SetqBlockMoves)
{
    Board b(p2_setq, p2_setq_size);
    ASSERT_TRUE(b.run_to_stop()) << b.what_happened();
    std::vector<std::uint32_t> block, lut;
    for (std::uint32_t a = 0x1000; a < 0x1010; a += 4)
        block.push_back(table_long(a));
    for (std::uint32_t a = 0x1010; a < 0x1020; a += 4)
        lut.push_back(table_long(a));
    expect_longs(b, 0x2000, block);
    expect_longs(b, 0x2100, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0});
    expect_longs(b, 0x2200, {lut[0], lut[1], lut[2], lut[3], 0});
    // PTRA 16 bytes on; LUT $012 = the table's long at $1018; buf + 3
    expect_longs(b, 0x8000, {0x1030, table_long(0x1018), table_long(0x102C)});
}

TEST(P2Sources, TheFifo)
{
    Board b(p2_fifo, p2_fifo_size);
    ASSERT_TRUE(b.run_to_stop()) << b.what_happened();
    const std::vector<std::uint32_t> expected{
        0x00,                 // rfbyte at $1000
        table_long(0x1001),   // rflong: the next four bytes
        0x0605,               // rfword
        0x1007,               // getptr
        table_long(0x1000),   // the 17th long of a one-block wrap
        0xCCDD2211,           // written by WFBYTE, WFBYTE, WFLONG, read back
    };
    expect_longs(b, 0x8000, expected);
    expect_longs(b, 0x3000, {0xCCDD2211, 0x0033AABB});
}

// With a 20 MHz crystal, $010007FB is XI / 1, VCO x 8, / 1: 160 MHz.
// RCFAST is the part's own (here 25 MHz, not the default, so that nothing
// rests on one part's frequency).
TEST(P2Sources, ClockToThePllAndBack)
{
    Board b(p2_clock, p2_clock_size, 25e6);
    const std::uint32_t phase = 0x8000;
    std::vector<double> seen; // the clock at each new phase, in order
    std::uint32_t last = 0;
    while (sim::p2::chip_running(*b.chip) && b.chip->ct < 50'000'000) {
        sim::p2::chip_run(*b.chip, b.chip->ct + 1000);
        if (b.long_at(phase) != last) {
            last = b.long_at(phase);
            seen.push_back(b.chip->hz);
        }
    }
    EXPECT_FALSE(sim::p2::chip_running(*b.chip)) << b.what_happened();
    EXPECT_EQ(seen, (std::vector<double>{160e6, 25e6})) << b.what_happened();
}

} // namespace
