// The Propeller 2 model's cog, one instruction word at a time: every row is
// an instruction's vector (its long or longs as the chip's documentation
// gives them, beside its source line), run on a cog with the registers,
// flags and hub bytes the row sets, and the results are worked out by hand
// from what the instruction does. Cog RAM around the code holds COGSTOP #0,
// so the address where a row ends says where its branch went.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/p2/chip.h"
#include "sim/p2/cog.h"
#include "sim/p2/hub.h"

namespace {

using namespace sim::p2;

// This one long has two roles. run_to_stop compares the long ahead with it and halts before
// running it, so the cog is still running when the results are read. The tests that use chip_run
// let the cog execute it and stop. COGSTOP #1 is a different long, 0xFD640203, so a row may run it
// as an ordinary instruction.
constexpr std::uint32_t stop_long = 0xFD640003;     // cogstop #0
// These numbers are also encoded in the instruction words: in 0xF607A001 bits 9 to 17 hold $1D0.
// Changing one here without re-encoding the rows would set and check the wrong register. y has to
// follow x directly, because the SETQ #1 block write takes its two longs from x and the register
// after it.
constexpr unsigned x = 0x1D0, y = 0x1D1;            // the table's registers
// 0xF0944201 holds $021 in its D field in the same way. The first table uses x6 too, for its
// four-long block read into $021 to $024.
constexpr unsigned x6 = 0x021, y6 = 0x022;          // the second table's
// dirb and outb serve for reading results: get takes them from the cog's pin words, while put has
// no case for them, so they belong in a row's want list and not in regs.
constexpr unsigned pa = 0x1F6, pb = 0x1F7, ptra = 0x1F8, ptrb = 0x1F9, dirb = 0x1FB, outb = 0x1FD;
// The offset matches the cog's own numbering of code addresses, where $200 to $3FF are LUT longs,
// so one number is enough to name either memory in put and get.
constexpr unsigned lut = 0x200;                     // LUT long n is lut + n below

// A place and its value. In regs, want and more the place is a register number, or lut + n; in hub
// and want_hub it is a byte address in hub RAM, and the value covers four bytes from there.
struct Long {
    unsigned at;
    std::uint32_t value;
};

// The rows use designated initializers, which must follow the order of declaration, so a new field
// has to go where the existing rows can still name theirs in order. Fields with a default may be
// left out.
struct Case {
    const char *text;
    std::vector<std::uint32_t> code;
    unsigned at = 0;                    // where the code goes and runs from
    // A register not listed here starts as stop_long, not as zero, because check fills the whole
    // of cog RAM first. A row that depends on a starting value has to give it.
    std::vector<Long> regs = {};        // before
    std::vector<Long> hub = {};
    // Unlike the registers, the flags have a known start in each row: both are written before the
    // run, so a row that names neither starts with C and Z clear.
    bool c = false, z = false;
    std::vector<Long> want = {};        // after
    // These are int and not bool so that there is a third state, "not checked", beside 0 and 1.
    int want_c = -1, want_z = -1;       // -1: whatever it was
    int end = -1;                       // where it stops; -1: after the code
    // A hub access waits for the cog's turn, so its cost is a range: RDBYTE has clocks 9 and
    // clocks_max 16. A maximum given without clocks has no effect, since check looks at clocks
    // first.
    unsigned clocks = 0, clocks_max = 0;    // 0: not checked; max 0: exactly clocks
    std::vector<Long> want_hub = {};
    std::vector<Long> more = {};        // other cog longs (a routine to call)
};

// A fresh chip with cog 0 at hand and a record of the events it reports. It owns the chip and
// frees it at the end of the scope. The event handler keeps the address of this object, so a Bench
// must stay where it was built and not be copied or moved.
struct Bench {
    Chip *chip = chip_new(24e6, 20e6);
    // This must be declared after chip: members are initialized in order of declaration, and the
    // reference is taken through that pointer.
    Cog &cog = *chip->cogs[0];
    std::vector<std::string> events;
    Bench() { chip->event = [this](const std::string &line) { events.push_back(line); }; }
    ~Bench() { chip_free(chip); }
};

// Writes a long where the cog model keeps it. There is no range check, so the caller must pass a
// number that exists in cog RAM or, from lut on, in LUT RAM.
void put(Cog &cog, unsigned at, std::uint32_t v)
{
    // The pointer registers live in fields of their own, so they must be picked out before the
    // last branch; a value written to ram[$1F8] would not be the PTRA that get reads back.
    if (at == ptra)
        cog.ptra = v;
    else if (at == ptrb)
        cog.ptrb = v;
    else if (at >= lut)
        cog.lut[at - lut] = v;
    else
        cog.ram[at] = v;
}

// The counterpart of put for checking results, with the two pin registers added.
std::uint32_t get(const Cog &cog, unsigned at)
{
    switch (at) {
    case ptra: return cog.ptra;
    case ptrb: return cog.ptrb;
    // dir holds all 64 pins in one word, and register B is its upper half: pin 62 shows up as bit
    // 62 - 32 = 30, which is the 1u << 30 that the DIRH #62 row expects.
    case dirb: return static_cast<std::uint32_t>(cog.dir >> 32);
    case outb: return static_cast<std::uint32_t>(cog.out >> 32);
    default: return at >= lut ? cog.lut[at - lut] : cog.ram[at];
    }
}

// Looks at the long the cog would fetch next without running it, so that run_to_stop can halt in
// front of a COGSTOP #0.
std::uint32_t next_long(const Cog &cog)
{
    // The program counter has three ranges. Below $400 it counts longs, first in cog RAM and then
    // in LUT; from $400 on it is a byte address in hub RAM.
    if (cog.pc < 0x200)
        return cog.ram[cog.pc];
    if (cog.pc < 0x400)
        return cog.lut[cog.pc - 0x200];
    // RunsCodeFromHubAndComesBack comes through here while its cog is in the routine at $400.
    return hub_long(*cog.chip, cog.pc);
}

// One instruction at a time until the cog stops or comes to a COGSTOP #0;
// the clocks it took.
Clock run_to_stop(Cog &cog, int limit = 10000)
{
    // The difference from this start is returned, not the cog's absolute clock, and the stop long
    // that ends the run is not executed, so its clocks are not in the result.
    Clock from = cog.t;
    // The loop has three ways out: the cog stopped itself, the stop long is next, or the limit ran
    // out. The limit keeps a branch that never leaves its loop from hanging the test; the row then
    // normally fails on its end address. It is tested last, so it counts only steps that are
    // really run.
    while (cog.running && next_long(cog) != stop_long && limit-- > 0)
        cog_run(cog, cog.t + 1);
    // A target one clock ahead is enough for one instruction, and an instruction that takes longer
    // still finishes, so the sum includes its full cost.
    return cog.t - from;
}

// Runs one row on a chip of its own and compares what the row asks for. The setup steps go from
// general to particular, so that a later one overrides an earlier one at the same address.
void check(const Case &row)
{
    // All the rows fail at the same few lines below, so the row's text is attached to each failure
    // to tell which instruction was wrong.
    SCOPED_TRACE(row.text);
    Bench b;
    Cog &cog = b.cog;
    // The start comes before the fill and the loads, so whatever it leaves in cog RAM or in the
    // flags is replaced by the row's own state.
    cog_start(cog, 0, row.at, 0, 0);
    // Filling everything makes any landing place a stopping place: a wrong branch inside cog RAM
    // ends at once, and its address shows up in the pc check.
    cog.ram.fill(stop_long);
    for (std::size_t i = 0; i < row.code.size(); ++i)
        put(cog, row.at + static_cast<unsigned>(i), row.code[i]);
    for (const Long &l : row.more)
        put(cog, l.at, l.value);
    // Registers go in after the code and the extra longs, so a row can also preset data at an
    // address that one of those has filled.
    for (const Long &l : row.regs)
        put(cog, l.at, l.value);
    for (const Long &l : row.hub)
        hub_write(*b.chip, l.at, l.value, 4);
    cog.c = row.c;
    cog.z = row.z;
    Clock clocks = run_to_stop(cog);
    // A cog that has really stopped met something it could not run, and its last event says what.
    // ASSERT returns from check alone, so the loop in the test goes on with the next row.
    ASSERT_TRUE(cog.running) << (b.events.empty() ? "" : b.events.back());
    // Without an end of its own a row must run off its last long. For DJZ at $08E, not taken, that
    // is $08E + 1 = $08F; the taken row gives $08D instead.
    int end = row.end >= 0 ? row.end : static_cast<int>(row.at + row.code.size());
    EXPECT_EQ(cog.pc, static_cast<unsigned>(end));
    for (const Long &l : row.want)
        EXPECT_EQ(get(cog, l.at), l.value) << "at $" << std::hex << l.at;
    for (const Long &l : row.want_hub)
        EXPECT_EQ(hub_long(*b.chip, l.at), l.value) << "hub $" << std::hex << l.at;
    if (row.want_c >= 0) {
        EXPECT_EQ(cog.c, row.want_c != 0);
    }
    if (row.want_z >= 0) {
        EXPECT_EQ(cog.z, row.want_z != 0);
    }
    if (row.clocks) {
        EXPECT_GE(clocks, row.clocks);
        // With clocks_max left at 0 both bounds are the same number: NOP must take exactly 2,
        // while RDBYTE may take 9 to 16.
        EXPECT_LE(clocks, row.clocks_max ? row.clocks_max : row.clocks);
    }
}

// Clock counts are sums. REP runs two ADDs eight times: 2 + 16 * 2 = 34. DJNZ from 3 branches
// twice and falls through once: 4 + 4 + 2 = 10. WAITX ##1000 is 2 for the prefix and 2 + 1000. TJF
// at $092 ends at $093 whether taken or not, so only its 4 or 2 clocks tell the cases apart. In
// the four-long block read, x6 + 4 still holding stop_long shows that the block ended in time.
const std::vector<Case> first_table = {
    {.text = "nop", .code = {0x00000000}, .clocks = 2},
    {.text = "ror x, #1 wc", .code = {0xF017A001}, .regs = {{x, 3}}, .want = {{x, 0x80000001}}, .want_c = 1,
     .clocks = 2},
    {.text = "shl x, #8", .code = {0xF067A008}, .regs = {{x, 0x12345678}}, .want = {{x, 0x34567800}}},
    {.text = "shr x, #24", .code = {0xF047A018}, .regs = {{x, 0x12345678}}, .want = {{x, 0x12}}},
    {.text = "add x, #1 wc", .code = {0xF117A001}, .regs = {{x, 0xFFFFFFFF}}, .want = {{x, 0}}, .want_c = 1,
     .want_z = 0},
    {.text = "sub x, y wz", .code = {0xF18BA1D1}, .regs = {{x, 5}, {y, 5}}, .c = true, .want = {{x, 0}},
     .want_c = 1, .want_z = 1},
    {.text = "cmp x, y wcz", .code = {0xF21BA1D1}, .regs = {{x, 3}, {y, 5}}, .want = {{x, 3}}, .want_c = 1,
     .want_z = 0},
    {.text = "cmp x, ##-1 wz", .code = {0xFF7FFFFF, 0xF20FA1FF}, .regs = {{x, 0xFFFFFFFF}}, .want_z = 1,
     .clocks = 4},
    {.text = "subr x, #256", .code = {0xF2C7A100}, .regs = {{x, 6}}, .want = {{x, 250}}},
    {.text = "cmpsub x, #8 wc (takes)", .code = {0xF2F7A008}, .regs = {{x, 10}}, .want = {{x, 2}}, .want_c = 1},
    {.text = "cmpsub x, #8 wc (leaves)", .code = {0xF2F7A008}, .regs = {{x, 7}}, .c = true, .want = {{x, 7}},
     .want_c = 0},
    {.text = "fge x, #4", .code = {0xF307A004}, .regs = {{x, 1}}, .want = {{x, 4}}},
    {.text = "fle x, y", .code = {0xF323A1D1}, .regs = {{x, 9}, {y, 5}}, .want = {{x, 5}}},
    {.text = "testb x, #31 wc", .code = {0xF417A01F}, .regs = {{x, 0x80000000}}, .want = {{x, 0x80000000}},
     .want_c = 1},
    {.text = "testbn x, #0 wz", .code = {0xF42FA000}, .regs = {{x, 0}}, .want = {{x, 0}}, .want_z = 1},
    {.text = "bitl x, #31", .code = {0xF407A01F}, .regs = {{x, 0xFFFFFFFF}}, .want = {{x, 0x7FFFFFFF}}},
    {.text = "bith x, #3", .code = {0xF427A003}, .regs = {{x, 0}}, .want = {{x, 8}}},
    {.text = "bitnot x, #0", .code = {0xF4E7A000}, .regs = {{x, 1}}, .want = {{x, 0}}},
    {.text = "and x, #$F", .code = {0xF507A00F}, .regs = {{x, 0x1234}}, .want = {{x, 4}}},
    {.text = "andn x, y", .code = {0xF523A1D1}, .regs = {{x, 0xFF}, {y, 0x0F}}, .want = {{x, 0xF0}}},
    {.text = "or x, y", .code = {0xF543A1D1}, .regs = {{x, 0xF0}, {y, 0x0F}}, .want = {{x, 0xFF}}},
    {.text = "xor x, #$55", .code = {0xF567A055}, .regs = {{x, 0xFF}}, .want = {{x, 0xAA}}},
    {.text = "mov x, y", .code = {0xF603A1D1}, .regs = {{y, 0xDEADBEEF}}, .want = {{x, 0xDEADBEEF}}},
    {.text = "mov x, #0 wz", .code = {0xF60FA000}, .regs = {{x, 7}}, .want = {{x, 0}}, .want_z = 1},
    {.text = "mov x, ##$12345678", .code = {0xFF091A2B, 0xF607A078}, .want = {{x, 0x12345678}}, .clocks = 4},
    {.text = "neg x, #1", .code = {0xF667A001}, .want = {{x, 0xFFFFFFFF}}},
    {.text = "neg x", .code = {0xF663A1D0}, .regs = {{x, 5}}, .want = {{x, 0xFFFFFFFB}}},
    {.text = "zerox x, #7", .code = {0xF747A007}, .regs = {{x, 0x1234}}, .want = {{x, 0x34}}},
    {.text = "test x, #1 wz", .code = {0xF7CFA001}, .regs = {{x, 2}}, .want = {{x, 2}}, .want_z = 1},
    {.text = "test x wz", .code = {0xF7CBA1D0}, .regs = {{x, 0}}, .want_z = 1},
    {.text = "getnib x, y, #7", .code = {0xF87BA1D1}, .regs = {{y, 0x9ABCDEF0}}, .want = {{x, 9}}},
    {.text = "setbyte x, #$41, #0", .code = {0xF8C7A041}, .regs = {{x, 0x12345678}}, .want = {{x, 0x12345641}}},
    {.text = "getbyte x, y, #2", .code = {0xF8F3A1D1}, .regs = {{y, 0x11223344}}, .want = {{x, 0x22}}},
    {.text = "setword x, y, #1", .code = {0xF92BA1D1}, .regs = {{x, 0x12345678}, {y, 0xABCD}},
     .want = {{x, 0xABCD5678}}},
    {.text = "setd x, #$20", .code = {0xF9B7A020}, .regs = {{x, 0}}, .want = {{x, 0x20 << 9}}},
    {.text = "sets x, #$0F", .code = {0xF9BFA00F}, .regs = {{x, 0xFFFFFFFF}}, .want = {{x, 0xFFFFFE0F}}},
    {.text = "bmask x, #10", .code = {0xF9CFA00A}, .want = {{x, 0x7FF}}},
    {.text = "crcbit x, y", .code = {0xF9D3A1D1}, .regs = {{x, 1}, {y, 0x8C}}, .want = {{x, 0x8C}}},
    // Q's bits 1010, the top one first: 0 -> $8C -> $46 -> $AF -> $DB.
    {.text = "setq ##$A0000000, crcnib x, y", .code = {0xFFD00000, 0xFD640028, 0xF9DBA1D1},
     .regs = {{x, 0}, {y, 0x8C}}, .want = {{x, 0xDB}}},
    {.text = "movbyts x, #%%0123", .code = {0xF9FFA01B}, .regs = {{x, 0x11223344}}, .want = {{x, 0x44332211}}},
    {.text = "addct1 x, y", .code = {0xFA63A1D1}, .regs = {{x, 100}, {y, 50}}, .want = {{x, 150}}},
    {.text = "rdbyte x, ptrb++ wz", .code = {0xFACFA1E1}, .regs = {{x, 9}, {ptrb, 0x1000}},
     .hub = {{0x1000, 0x00000100}}, .want = {{x, 0}, {ptrb, 0x1001}}, .want_z = 1,
     .clocks = 9, .clocks_max = 16},
    {.text = "rdword x, #$40", .code = {0xFAE7A040}, .hub = {{0x40, 0x12348001}}, .want = {{x, 0x8001}},
     .clocks = 9, .clocks_max = 16},
    {.text = "rdlong x, ##$1000", .code = {0xFF000008, 0xFB07A000}, .hub = {{0x1000, 0xCAFEF00D}},
     .want = {{x, 0xCAFEF00D}}, .clocks = 11, .clocks_max = 18},
    {.text = "rdlong x, ptra[-1]", .code = {0xFB07A13F}, .regs = {{ptra, 0x1004}}, .hub = {{0x1000, 77}},
     .want = {{x, 77}, {ptra, 0x1004}}},
    {.text = "rdlong x, --ptrb", .code = {0xFB07A1DF}, .regs = {{ptrb, 0x1004}}, .hub = {{0x1000, 78}},
     .want = {{x, 78}, {ptrb, 0x1000}}},
    {.text = "wrbyte #$FF, ptrb++", .code = {0xFC4DFFE1}, .regs = {{ptrb, 0x2000}}, .hub = {{0x2000, 0x11223344}},
     .want = {{ptrb, 0x2001}}, .clocks = 3, .clocks_max = 10, .want_hub = {{0x2000, 0x112233FF}}},
    {.text = "wrlong #0, ptrb", .code = {0xFC6C0180}, .regs = {{ptrb, 0x2000}}, .hub = {{0x2000, 5}},
     .want = {{ptrb, 0x2000}}, .want_hub = {{0x2000, 0}}},
    {.text = "wrlong x, ptra++", .code = {0xFC67A161}, .regs = {{x, 0x55AA}, {ptra, 0x2000}},
     .want = {{ptra, 0x2004}}, .want_hub = {{0x2000, 0x55AA}}},
    {.text = "setq #3, rdlong x, ptra++", .code = {0xFD640628, 0xFB044361}, .regs = {{ptra, 0x1000}},
     .hub = {{0x1000, 1}, {0x1004, 2}, {0x1008, 3}, {0x100C, 4}, {0x1010, 5}},
     .want = {{x6, 1}, {x6 + 1, 2}, {x6 + 2, 3}, {x6 + 3, 4}, {x6 + 4, stop_long}, {ptra, 0x1010}}},
    // rdlong $010, ptra: with SETQ2 the block goes to LUT $010 on.
    {.text = "setq2 #1, rdlong $010, ptra", .code = {0xFD640229, 0xFB042100}, .regs = {{ptra, 0x1000}},
     .hub = {{0x1000, 0xA1}, {0x1004, 0xA2}}, .want = {{lut + 0x10, 0xA1}, {lut + 0x11, 0xA2}}},
    // wrlong x, ptrb after SETQ #1: x and y.
    {.text = "setq #1, wrlong x, ptrb", .code = {0xFD640228, 0xFC67A180}, .regs = {{x, 10}, {y, 11}, {ptrb, 0x3000}},
     .want_hub = {{0x3000, 10}, {0x3004, 11}}},
    // rdfast #0, #$100; rfbyte x; rflong y (y's D is $1D1).
    {.text = "rdfast #0, #$100, rfbyte x, rflong y", .code = {0xFC7C0100, 0xFD63A010, 0xFD63A212},
     .hub = {{0x100, 0x44332211}, {0x104, 0x55}}, .want = {{x, 0x11}, {y, 0x55443322}}},
    {.text = "wrfast #0, x, wfbyte #$55, wflong x, getptr x", .code = {0xFC8801D0, 0xFD64AA15, 0xFD63A017,
     0xFD63A034}, .regs = {{x, 0x400}}, .want = {{x, 0x405}},
     .want_hub = {{0x400, 0x00040055}, {0x404, 0}}},
    {.text = "rep #2, #8: add x, #1 twice", .code = {0xFCDC0408, 0xF107A001, 0xF107A001}, .regs = {{x, 0}},
     .want = {{x, 16}}, .clocks = 34},
    // rep @lab2, x with a count of x: add y, #1 twice.
    {.text = "rep @lab2, x", .code = {0xFCD805D0, 0xF107A201, 0xF107A201}, .regs = {{x, 3}, {y, 0}},
     .want = {{y, 6}}},
    // A REP for ever, left by a taken branch when x reaches 5.
    {.text = "rep #3, #0: add x, #1, cmp x, #5 wz, if_z jmp #\\$010",
     .code = {0xF607A000, 0xFCDC0600, 0xF107A001, 0xF20FA005, 0xAD800010}, .want = {{x, 5}},
     .end = 0x010},
    // skip #%10 over a call: the routine's own instructions do not count.
    {.text = "skip #%10, call #$010, add x, #1, add x, #2",
     .code = {0xFD640431, 0xFDB00038, 0xF107A001, 0xF107A002}, .regs = {{x, 0}},
     .want = {{x, 6}}, .more = {{0x010, 0xF107A004}, {0x011, 0xFD64002D}}},
    {.text = "skip #1: add x, #1, add x, #2", .code = {0xFD640231, 0xF107A001, 0xF107A002}, .regs = {{x, 0}},
     .want = {{x, 2}}, .clocks = 6},
    {.text = "qmul x, y, getqx x, getqy y", .code = {0xFD03A1D1, 0xFD63A018, 0xFD63A219},
     .regs = {{x, 0x10000}, {y, 0x10001}}, .want = {{x, 0x10000}, {y, 1}}},
    {.text = "qdiv x, #10, getqx x, getqy y", .code = {0xFD17A00A, 0xFD63A018, 0xFD63A219}, .regs = {{x, 123}},
     .want = {{x, 12}, {y, 3}}},
    {.text = "cogid x", .code = {0xFD63A001}, .regs = {{x, 9}}, .want = {{x, 0}}, .clocks = 2, .clocks_max = 9},
    {.text = "cogstop #1 (not running)", .code = {0xFD640203}, .clocks = 2, .clocks_max = 9},
    {.text = "waitx #20, getct x", .code = {0xFD64281F, 0xFD63A01A}, .want = {{x, 22}}, .clocks = 24},
    {.text = "waitx ##1000", .code = {0xFF800001, 0xFD67D01F}, .clocks = 1004},
    {.text = "addct1 x, y, waitct1, getct y", .code = {0xFA63A1D1, 0xFD602224, 0xFD63A21A},
     .regs = {{x, 0}, {y, 100}}, .clocks = 102, .clocks_max = 112},
    {.text = "addct1 x, y, pollct1 wc (not yet)", .code = {0xFA63A1D1, 0xFD700224}, .regs = {{x, 0}, {y, 100}},
     .c = true, .want_c = 0},
    {.text = "addct1 x, y, pollct1 wc (passed)", .code = {0xFA63A1D1, 0xFD700224}, .regs = {{x, 0}, {y, 1}},
     .want_c = 1},
    // P0 is low and undriven: INA & 1 == 0 holds at once.
    {.text = "setpat x, #0, waitpat (equal)", .code = {0xFBF7A000, 0xFD603024}, .regs = {{x, 1}}, .z = true},
    {.text = "setpat x, #0, pollpat wc (equal)", .code = {0xFBF7A000, 0xFD701024},
     .regs = {{x, 1}}, .z = true, .want_c = 1},
    {.text = "setpat x, #0, pollpat wc (not equal)", .code = {0xFBF7A000, 0xFD701024},
     .regs = {{x, 1}}, .c = true, .want_c = 0},
    {.text = "setq #3, dirh #56: pins 56..59", .code = {0xFD640628, 0xFD647041},
     .want = {{dirb, 0xFu << 24}}},
    {.text = "modcz _set, _clr wcz", .code = {0xFD7DE06F}, .z = true, .want_c = 1, .want_z = 0},
    {.text = "rev x", .code = {0xFD63A069}, .regs = {{x, 0x00000001}}, .want = {{x, 0x80000000}}},
    // augs #1 carries the upper bits of 1: none.
    {.text = "augs #1, mov x, #7", .code = {0xFF000000, 0xF607A007}, .want = {{x, 7}}},
    {.text = "augs #$200, mov x, #0", .code = {0xFF000001, 0xF607A000}, .want = {{x, 0x200}}},
    {.text = "augd #$200, waitx #0", .code = {0xFF800001, 0xFD64001F}, .clocks = 2 + 2 + 0x200},
    {.text = "augd #1, waitx #3", .code = {0xFF800000, 0xFD64061F}, .clocks = 2 + 2 + 3},
    {.text = "dirh #62", .code = {0xFD647C41}, .want = {{dirb, 1u << 30}}},
    {.text = "outh #61", .code = {0xFD647A49}, .want = {{outb, 1u << 29}, {dirb, 0}}},
    {.text = "dirh #62, dirl #63", .code = {0xFD647C41, 0xFD647E40}, .want = {{dirb, 1u << 30}}},
    {.text = "drvc #59 with C", .code = {0xFD64765A}, .c = true, .want = {{dirb, 1u << 27}, {outb, 1u << 27}}},
    {.text = "drvnot #56", .code = {0xFD64705F}, .want = {{dirb, 1u << 24}, {outb, 1u << 24}}},
    // outh #58..#61 (outh #58+(3<<6)), dirh #59, then fltl of all four.
    {.text = "fltl #58+(3<<6)", .code = {0xFD65F449, 0xFD647641, 0xFD65F450}, .want = {{dirb, 0}, {outb, 0}}},
    {.text = "wrpin x, #62, wxpin #1, #60, wypin x, #62, akpin #63",
     .code = {0xFC07A03E, 0xFC1C023C, 0xFC27A03E, 0xFC0C023F}, .regs = {{x, 0}}, .clocks = 8},
    // P63 is a plain pin: its Z is 0, and no transmitter is busy.
    {.text = "rqpin x, #63", .code = {0xFA87A03F}, .regs = {{x, 5}}, .want = {{x, 0}},
     .clocks = 2},
    {.text = "rdpin x, #63 wc", .code = {0xFA9FA03F}, .regs = {{x, 5}}, .c = true,
     .want = {{x, 0}}, .want_c = 0},
    {.text = "getrnd x", .code = {0xFD60421B}, .clocks = 2},
    {.text = "hubset #$F0", .code = {0xFD65E000}, .clocks = 2, .clocks_max = 9},
    // Conditions: the table's `mov x, y` and `if_nz add x, #1`.
    {.text = "_ret_ mov x, y (call #$010 first)", .code = {0xFDB0003C}, .regs = {{y, 42}},
     .want = {{x, 42}}, .end = 1, .clocks = 8, .more = {{0x010, 0x0603A1D1}}},
    {.text = "if_nz add x, #1 (Z)", .code = {0x5107A001}, .regs = {{x, 1}}, .z = true, .want = {{x, 1}},
     .clocks = 2},
    {.text = "if_nz add x, #1 (NZ)", .code = {0x5107A001}, .regs = {{x, 1}}, .want = {{x, 2}}},
    {.text = "if_c mov x, y (C)", .code = {0xC603A1D1}, .regs = {{y, 3}}, .c = true, .want = {{x, 3}}},
    {.text = "if_c mov x, y (NC)", .code = {0xC603A1D1}, .regs = {{x, 1}, {y, 3}}, .want = {{x, 1}}},
    {.text = "if_nc mov x, y (C)", .code = {0x3603A1D1}, .regs = {{x, 1}, {y, 3}}, .c = true, .want = {{x, 1}}},
    {.text = "if_be mov x, y (Z)", .code = {0xE603A1D1}, .regs = {{y, 3}}, .z = true, .want = {{x, 3}}},
    {.text = "if_be mov x, y (neither)", .code = {0xE603A1D1}, .regs = {{x, 1}, {y, 3}}, .want = {{x, 1}}},
    {.text = "if_a mov x, y (neither)", .code = {0x1603A1D1}, .regs = {{y, 3}}, .want = {{x, 3}}},
    {.text = "if_a mov x, y (C)", .code = {0x1603A1D1}, .regs = {{x, 1}, {y, 3}}, .c = true, .want = {{x, 1}}},
    {.text = "if_c_and_z mov x, y (both)", .code = {0x8603A1D1}, .regs = {{y, 3}}, .c = true, .z = true,
     .want = {{x, 3}}},
    {.text = "if_c_and_z mov x, y (C)", .code = {0x8603A1D1}, .regs = {{x, 1}, {y, 3}}, .c = true,
     .want = {{x, 1}}},
    // Branches at the table's addresses: lab1 = $08D, lab3 = $093, lab4 = $0A0.
    {.text = "djz x, #lab1 (taken)", .code = {0xFB67A1FE}, .at = 0x08E, .regs = {{x, 1}}, .want = {{x, 0}},
     .end = 0x08D, .clocks = 4},
    {.text = "djz x, #lab1 (not)", .code = {0xFB67A1FE}, .at = 0x08E, .regs = {{x, 5}}, .want = {{x, 4}},
     .clocks = 2},
    {.text = "lab1 djnz x, #lab1", .code = {0xFB6FA1FF}, .at = 0x08D, .regs = {{x, 3}}, .want = {{x, 0}},
     .clocks = 10},
    {.text = "djnf x, #lab1 (to -1)", .code = {0xFB7FA1FD}, .at = 0x08F, .regs = {{x, 0}},
     .want = {{x, 0xFFFFFFFF}}, .clocks = 2},
    {.text = "djnf x, #lab1 (taken)", .code = {0xFB7FA1FD}, .at = 0x08F, .regs = {{x, 5}}, .want = {{x, 4}},
     .end = 0x08D, .clocks = 4},
    {.text = "tjz x, #lab3", .code = {0xFB97A002}, .at = 0x090, .regs = {{x, 0}}, .end = 0x093, .clocks = 4},
    {.text = "tjz x, #lab3 (not)", .code = {0xFB97A002}, .at = 0x090, .regs = {{x, 1}}, .clocks = 2},
    {.text = "tjnz x, #lab3", .code = {0xFB9FA001}, .at = 0x091, .regs = {{x, 1}}, .end = 0x093, .clocks = 4},
    {.text = "tjf x, #lab3", .code = {0xFBA7A000}, .at = 0x092, .regs = {{x, 0xFFFFFFFF}}, .end = 0x093,
     .clocks = 4},
    {.text = "tjf x, #lab3 (not)", .code = {0xFBA7A000}, .at = 0x092, .regs = {{x, 0}}, .end = 0x093,
     .clocks = 2},
    {.text = "if_z jmp #lab4 (Z)", .code = {0xAD9FFFF0}, .at = 0x0A3, .z = true, .end = 0x0A0, .clocks = 4},
    {.text = "if_z jmp #lab4 (NZ)", .code = {0xAD9FFFF0}, .at = 0x0A3, .end = 0x0A4, .clocks = 2},
    {.text = "jmp #lab4", .code = {0xFD900028}, .at = 0x095, .end = 0x0A0, .clocks = 4},
    {.text = "jmp #\\lab4", .code = {0xFD8000A0}, .at = 0x096, .end = 0x0A0, .clocks = 4},
    {.text = "jmp x", .code = {0xFD63A02C}, .at = 0x097, .regs = {{x, 0x0A0}}, .end = 0x0A0, .clocks = 4},
    // A call to lab4, whose RET comes back after it.
    {.text = "call #lab4, ret", .code = {0xFDB00018}, .at = 0x099, .c = true, .end = 0x09A, .clocks = 8,
     .more = {{0x0A0, 0xFD64002D}}},
    {.text = "call x, ret", .code = {0xFD63A02D}, .at = 0x09B, .regs = {{x, 0x0A0}}, .end = 0x09C,
     .more = {{0x0A0, 0xFD64002D}}},
    {.text = "callpa #1, #lab4, ret", .code = {0xFB4C0203}, .at = 0x09C, .want = {{pa, 1}}, .end = 0x09D,
     .clocks = 8, .more = {{0x0A0, 0xFD64002D}}},
    // calla x to $0A1, whose reta comes back to $0A0; the return long is in hub.
    {.text = "calla x, reta", .code = {0xFD63A02E}, .at = 0x09F, .regs = {{x, 0x0A1}, {ptra, 0x1000}},
     .c = true, .want = {{ptra, 0x1000}}, .end = 0x0A0, .clocks = 16, .clocks_max = 30,
     .want_hub = {{0x1000, 0x800000A0}}, .more = {{0x0A1, 0xFD64002E}}},
    {.text = "loc ptra, #\\$1000", .code = {0xFEC01000}, .at = 0x087, .want = {{ptra, 0x1000}}, .clocks = 2},
    {.text = "loc pb, #lab1", .code = {0xFEB00004}, .at = 0x088, .want = {{pb, 0x08D}}},
};

// These rows work on x6 and y6 and lean on the incoming flags. SUBX with C set gives 1 - 1 - 1 =
// 0xFFFFFFFF and a borrow. ADDX leaves Z set only if it was set before, hence the pair of rows.
// SAL fills with copies of bit 0, so 1 shifted by 4 is 0x1F. RCZR of 3 shifts C = 0 and Z = 1 in
// at the top, giving 0x40000000, and the two bits shifted out become C and Z.
const std::vector<Case> second_table = {
    {.text = "rcr x, #1 wc", .code = {0xF0944201}, .regs = {{x6, 2}}, .c = true, .want = {{x6, 0x80000001}},
     .want_c = 0},
    {.text = "rcl x, #4", .code = {0xF0A44204}, .regs = {{x6, 0x10000000}}, .c = true, .want = {{x6, 0xF}}},
    {.text = "sar x, #3 wcz", .code = {0xF0DC4203}, .regs = {{x6, 0x80000010}}, .c = true,
     .want = {{x6, 0xF0000002}}, .want_c = 0, .want_z = 0},
    {.text = "sal x, y", .code = {0xF0E04222}, .regs = {{x6, 1}, {y6, 4}}, .want = {{x6, 0x1F}}},
    {.text = "wrc x", .code = {0xFD60426C}, .c = true, .want = {{x6, 1}}},
    {.text = "wrnc x", .code = {0xFD60426D}, .c = true, .want = {{x6, 0}}},
    {.text = "wrz x", .code = {0xFD60426E}, .want = {{x6, 0}}},
    {.text = "wrnz x", .code = {0xFD60426F}, .want = {{x6, 1}}},
    {.text = "muxc x, #$FF", .code = {0xF58442FF}, .regs = {{x6, 0x1200}}, .c = true, .want = {{x6, 0x12FF}}},
    {.text = "muxnc x, y", .code = {0xF5A04222}, .regs = {{x6, 0xFF}, {y6, 0x0F}}, .c = true,
     .want = {{x6, 0xF0}}},
    {.text = "muxz x, #1", .code = {0xF5C44201}, .regs = {{x6, 0}}, .z = true, .want = {{x6, 1}}},
    {.text = "addx x, y wcz", .code = {0xF1384222}, .regs = {{x6, 0xFFFFFFFF}, {y6, 0}}, .c = true, .z = true,
     .want = {{x6, 0}}, .want_c = 1, .want_z = 1},
    {.text = "addx x, y wcz (Z was clear)", .code = {0xF1384222}, .regs = {{x6, 0xFFFFFFFF}, {y6, 0}},
     .c = true, .want = {{x6, 0}}, .want_c = 1, .want_z = 0},
    {.text = "subx x, #1 wc", .code = {0xF1B44201}, .regs = {{x6, 1}}, .c = true, .want = {{x6, 0xFFFFFFFF}},
     .want_c = 1},
    {.text = "cmpx x, y wcz", .code = {0xF2384222}, .regs = {{x6, 5}, {y6, 5}}, .z = true, .want = {{x6, 5}},
     .want_c = 0, .want_z = 1},
    {.text = "sumc x, y (C)", .code = {0xF3804222}, .regs = {{x6, 10}, {y6, 3}}, .c = true, .want = {{x6, 7}}},
    {.text = "sumc x, y (NC)", .code = {0xF3804222}, .regs = {{x6, 10}, {y6, 3}}, .want = {{x6, 13}}},
    {.text = "decod x, #5", .code = {0xF9C44205}, .want = {{x6, 32}}},
    {.text = "encod x, y wc", .code = {0xF7904222}, .regs = {{y6, 0x100}}, .want = {{x6, 8}}, .want_c = 1},
    {.text = "ones x, y", .code = {0xF7A04222}, .regs = {{y6, 0x70000007}}, .want = {{x6, 6}}},
    {.text = "abs x, y wc", .code = {0xF6504222}, .regs = {{y6, 0xFFFFFFFB}}, .want = {{x6, 5}}, .want_c = 1},
    {.text = "signx x, #7", .code = {0xF7644207}, .regs = {{x6, 0x80}}, .want = {{x6, 0xFFFFFF80}}},
    {.text = "mul x, #100", .code = {0xFA044264}, .regs = {{x6, 0x10003}}, .want = {{x6, 300}}},
    {.text = "rdlut x, y", .code = {0xFAA04222}, .regs = {{y6, 5}, {lut + 5, 0xABCDEF01}},
     .want = {{x6, 0xABCDEF01}}},
    {.text = "wrlut x, #$10", .code = {0xFC344210}, .regs = {{x6, 0x77}}, .want = {{lut + 0x10, 0x77}}},
    {.text = "incmod x, #9 (wraps)", .code = {0xF7044209}, .regs = {{x6, 9}}, .want = {{x6, 0}}},
    {.text = "incmod x, #9", .code = {0xF7044209}, .regs = {{x6, 3}}, .want = {{x6, 4}}},
    {.text = "decmod x, y (wraps)", .code = {0xF7204222}, .regs = {{x6, 0}, {y6, 7}}, .want = {{x6, 7}}},
    {.text = "decmod x, y", .code = {0xF7204222}, .regs = {{x6, 5}, {y6, 7}}, .want = {{x6, 4}}},
    {.text = "rczr x wcz", .code = {0xFD78426A}, .regs = {{x6, 3}}, .z = true, .want = {{x6, 0x40000000}},
     .want_c = 1, .want_z = 1},
    // altd x, #0 with x = $030, then mov $000, #5: the mov writes $030.
    {.text = "altd x, #0, mov 0, #5", .code = {0xF98C4200, 0xF6040005}, .regs = {{x6, 0x030}},
     .want = {{0x030, 5}, {x6, 0x030}}},
    // alts x, y with x + y = $031, then mov $030, 0: S becomes $031.
    {.text = "alts x, y, mov $030, 0", .code = {0xF9904222, 0xF6006000}, .regs = {{x6, 0x030}, {y6, 1},
     {0x031, 0xBEEF}}, .want = {{0x030, 0xBEEF}}},
};

// Longs into hub RAM from `at` on.
void load(Chip &chip, std::uint32_t at, std::initializer_list<std::uint32_t> longs)
{
    // Hub addresses count bytes, so the third long of a program loaded at 0 lies at 8; once the
    // cog has copied the program it is register 2. This is why the tests below speak of $00001 or
    // $00007 for code loaded at hub 0.
    for (std::uint32_t v : longs) {
        hub_write(chip, at, v, 4);
        at += 4;
    }
}

// Searches for a part of a line, so callers need not know the full text. It tells neither how
// often nor in what order the events came, and with no events it is false.
bool heard(const Bench &b, const std::string &part)
{
    for (const std::string &line : b.events)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(P2Cog, RunsTheFirstTablesVectors)
{
    // Each row gets its own Bench inside check, so rows cannot affect one another and may be added
    // or reordered freely.
    for (const Case &row : first_table)
        check(row);
}

TEST(P2Cog, RunsTheSecondTablesVectors)
{
    for (const Case &row : second_table)
        check(row);
}

// The cog has to run what comes before the bad long, then stop with a message that gives the
// address and value of that long.
TEST(P2Chip, StopsACogAtALongItCannotRun)
{
    Bench b;
    load(*b.chip, 0, {0xF607A001, 0xFD6001FF});  // mov x, #1, then a long of nothing
    chip_start_cog(*b.chip, 0, 0);
    chip_run(*b.chip, 1000);
    // The run must end because the cog stopped. The 1000 clocks are only a ceiling, far above what
    // one MOV needs.
    EXPECT_FALSE(chip_running(*b.chip));
    EXPECT_TRUE(heard(b, "cog 0 stopped at $00001: FD6001FF")) << b.events.back();
    // The MOV in front of the bad long took effect, so the cog stopped at the second long and not
    // at the start.
    EXPECT_EQ(b.cog.ram[x], 1u);
}

TEST(P2Chip, StopsAtTheStreamersInstructions)
{
    // The streamer is not modelled: each of its instructions is told and stops the cog.
    const std::uint32_t streamer[] = {0xFCA7A000, 0xFCC44200, 0xFD63A01D, 0xFD603624};
    for (std::uint32_t word : streamer) {
        // Each word needs a new chip, since the one before it has stopped its cog, and old events
        // would otherwise still be in the list.
        Bench b;
        load(*b.chip, 0, {word});
        chip_start_cog(*b.chip, 0, 0);
        chip_run(*b.chip, 1000);
        EXPECT_FALSE(chip_running(*b.chip));
        char want[64];
        // The expected text is 46 characters long with its eight hex digits, so it fits in the
        // buffer with its final zero.
        std::snprintf(want, sizeof want, "cog 0 stopped at $00000: %08X not modelled", word);
        EXPECT_TRUE(heard(b, want)) << want;
    }
}

TEST(P2Chip, CoginitOfCogZeroRestartsItFromHub)
{
    // Each run adds 1 to the hub long at $4000 and restarts itself until it is 3.
    Bench b;
    // The count is kept in hub RAM because a restart loads the cog's registers from hub again. The
    // prefix long carries the upper bits of the address: $20 << 9 = $4000. Starting from 0, the
    // runs leave 1, 2 and 3; at 3 the comparison sets Z, IF_NZ skips the COGINIT and the cog
    // reaches the stop long.
    load(*b.chip, 0, {0xFF000020, 0xFB042000,     // rdlong $010, ##$4000
                      0xF1042001,                 // add $010, #1
                      0xFF000020, 0xFC642000,     // wrlong $010, ##$4000
                      0xF20C2003,                 // cmp $010, #3 wz
                      0x5CEC0000,                 // if_nz coginit #0, #0
                      stop_long});
    chip_start_cog(*b.chip, 0, 0);
    chip_run(*b.chip, 100000);
    EXPECT_FALSE(chip_running(*b.chip));
    EXPECT_EQ(hub_long(*b.chip, 0x4000), 3u);
    EXPECT_TRUE(heard(b, "cog 0 starts cog 0 at $00000"));
    // The prefixes take up addresses of their own, which makes the stop long the eighth long, at
    // $00007.
    EXPECT_TRUE(heard(b, "cog 0 stopped at $00007: COGSTOP by cog 0"));
}

TEST(P2Chip, CoginitStartsAFreeCogThatRuns)
{
    Bench b;
    // Cog 0 is busy running this, so the first free cog is 1. With WC the instruction writes the
    // number of the started cog back to x and clears C for success, which the checks below rely
    // on.
    load(*b.chip, 0, {0xF607A010,                 // mov x, #$10: any free cog
                      0xF607A300,                 // mov y, #$100
                      0xFCF3A1D1,                 // coginit x, y wc
                      stop_long});
    // This program names cog 1 in its COGSTOP, so it ends itself only if it really was put into
    // cog 1.
    load(*b.chip, 0x100, {0xFF000020, 0xFC6C0A00, // wrlong #5, ##$4000
                          0xFD640203});           // cogstop #1
    chip_start_cog(*b.chip, 0, 0);
    chip_run(*b.chip, 100000);
    EXPECT_FALSE(chip_running(*b.chip));
    EXPECT_EQ(hub_long(*b.chip, 0x4000), 5u);
    // x went in as $10, so a 1 here is the number written back and not the request.
    EXPECT_EQ(b.cog.ram[x], 1u);
    EXPECT_FALSE(b.cog.c);
    // A started cog finds its start address in PTRB, here the $100 that was passed in y.
    EXPECT_EQ(b.chip->cogs[1]->ptrb, 0x100u);
}

TEST(P2Chip, RunsCodeFromHubAndComesBack)
{
    Bench b;
    // CALLA pushes its return long to the hub address in PTRA, so LOC has to set the pointer
    // first. The target $400 is the lowest address that runs from hub RAM instead of from the
    // cog's own memory.
    load(*b.chip, 0, {0xFEC02000,                 // loc ptra, #\$2000
                      0xFDC00400,                 // calla #\$400
                      stop_long});
    load(*b.chip, 0x400, {0xF6042007,             // mov $010, #7
                          0xFD64002E});           // reta
    chip_start_cog(*b.chip, 0, 0);
    // Stepping with run_to_stop, rather than chip_run, leaves the cog in front of its stop long,
    // so that pc can be checked after the return.
    run_to_stop(b.cog);
    EXPECT_TRUE(b.cog.running);
    EXPECT_EQ(b.cog.pc, 2u);
    EXPECT_EQ(b.cog.ram[0x010], 7u);
    // The push moved PTRA up by 4 to $2004 and RETA took it back to where it was.
    EXPECT_EQ(b.cog.ptra, 0x2000u);
    // LOC and CALLA are at 0 and 1, so the return address is 2. Both flags are clear and add
    // nothing to it; in the first table's CALLA row C is set and appears as bit 31, giving
    // 0x800000A0.
    EXPECT_EQ(hub_long(*b.chip, 0x2000), 2u);
}

TEST(P2Chip, AWaitingCogLetsTheCounterJump)
{
    Bench b;
    // The prefix and WAITX take 2 + 2 + 23,999,998 = 24,000,002 clocks, a little over a second at
    // 24 MHz, before the write can begin.
    load(*b.chip, 0, {0xFF80B71A, 0xFD67FC1F,     // waitx ##24_000_000 - 2
                      0xFF000020, 0xFC6C0A00,     // wrlong #5, ##$4000
                      stop_long});
    chip_start_cog(*b.chip, 0, 0);
    // The limit falls in the middle of the wait. The run must end on it exactly, with the cog
    // still running and the hub long not yet written.
    EXPECT_EQ(chip_run(*b.chip, 1000), 1000u);
    EXPECT_TRUE(chip_running(*b.chip));
    EXPECT_EQ(hub_long(*b.chip, 0x4000), 0u);
    // This limit leaves about a hundred clocks beyond the end of the wait, enough for the hub
    // write and the COGSTOP.
    chip_run(*b.chip, 24000100);
    EXPECT_EQ(hub_long(*b.chip, 0x4000), 5u);
    EXPECT_FALSE(chip_running(*b.chip));
}

TEST(P2Chip, HubsetSwitchesToThePllAndBack)
{
    Bench b;
    // The first HUBSET starts the PLL while the cog stays on the 24 MHz clock, and the second
    // selects it after the wait: 240,000 clocks at 24 MHz are 10 ms. Selecting it without that
    // wait brings the message checked in the next test. The last two HUBSETs go to RCFAST and then
    // to RCSLOW.
    load(*b.chip, 0, {0xFF808003, 0xFD67F000,     // hubset ##$010007F8
                      0xFF8001D4, 0xFD67001F,     // waitx ##240_000: 10 ms
                      0xFF808003, 0xFD67F600,     // hubset ##$010007FB
                      0xFD65E000,                 // hubset #$F0
                      0xFD640200,                 // hubset #1
                      stop_long});
    chip_start_cog(*b.chip, 0, 0);
    // Each change of rate ends the run there, so that what follows is
    // counted at the new rate: the PLL's selection first.
    Clock at = chip_run(*b.chip, 1000000);
    EXPECT_GE(at, 2u + 2 + 2 + 2 + 240002);        // two HUBSETs of 2..9 clocks
    EXPECT_LE(at, 2u + 9 + 2 + 2 + 240002);
    // The clock setting multiplies the 20 MHz given to chip_new by 8.
    EXPECT_EQ(b.chip->hz, 160e6);
    // Time is worked out piece by piece: 160 clocks after the change last one microsecond at the
    // new rate, while the clocks up to it, checked on the next line, still count at 24 MHz.
    EXPECT_NEAR(chip_seconds(*b.chip, at + 160) - chip_seconds(*b.chip, at), 1e-6, 1e-12);
    EXPECT_NEAR(chip_seconds(*b.chip, at), static_cast<double>(at) / 24e6, 1e-12);
    // A run that returns fewer clocks than asked for has met a change of rate, so it is simply
    // started again. The loop ends when the cog has stopped or when a full million clocks pass
    // without a change, which keeps it from running for ever.
    while (chip_running(*b.chip) && chip_run(*b.chip, 1000000) < 1000000) {
    }
    EXPECT_TRUE(heard(b, "clock PLL 160000000 Hz"));
    EXPECT_TRUE(heard(b, "clock RCFAST 24000000 Hz"));
    EXPECT_TRUE(heard(b, "clock RCSLOW 20000 Hz"));
    // The wait was long enough, so the message that the next test looks for must not appear.
    EXPECT_FALSE(heard(b, "settled"));
    EXPECT_EQ(b.chip->hz, 20000.0);
}

// Selecting the PLL too early is reported but not refused: the event is recorded and the rate
// still becomes 160 MHz.
TEST(P2Chip, TellsOfAPllSelectedBeforeItSettled)
{
    Bench b;
    // This is the selecting HUBSET of the test above, without the one that starts the PLL
    // beforehand and without the wait.
    load(*b.chip, 0, {0xFF808003, 0xFD67F600,     // hubset ##$010007FB at once
                      stop_long});
    chip_start_cog(*b.chip, 0, 0);
    // A change of rate ends a run, so the cog may not have reached its stop long here, and the
    // test does not ask whether it has stopped.
    chip_run(*b.chip, 1000);
    EXPECT_TRUE(heard(b, "before it settled"));
    EXPECT_EQ(b.chip->hz, 160e6);
}

} // namespace
