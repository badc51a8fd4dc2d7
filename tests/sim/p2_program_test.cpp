// Whole programs of ours for the Propeller 2, assembled by p2as and run on
// the model from hub $00000 as the ROM starts cog 0. Each program writes
// what it found to hub RAM; the values there are worked out by hand from
// what each instruction does, never read back from the model.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "p2as/p2as.h"
#include "sim/p2/chip.h"
#include "sim/p2/cog.h"
#include "sim/p2/hub.h"

namespace {

using namespace sim::p2;

// Owns one chip for one test. The destructor frees it, so helpers take a Ran by reference.
// Whatever run records in events and whatever the program left in hub RAM stay readable until the
// test ends.
struct Ran {
    Chip *chip = chip_new(24e6, 20e6);
    // Members are destroyed only after the destructor's body has run, so this vector is still
    // valid while chip_free works and the event callback can still refer to it.
    std::vector<std::string> events;
    ~Ran() { chip_free(chip); }
    std::uint32_t at(std::uint32_t addr) const { return hub_long(*chip, addr); }
};

// Assembles `source`, runs it until every cog has stopped (within a bound
// of the chip's time), and keeps the events.
void run(Ran &ran, const std::string &source)
{
    // The raw string starts with a line break, so the source's first line is empty and DAT stands
    // on the second. Count from there when matching a message to the program.
    p2as::Result r = p2as::assemble(source);
    std::string errors;
    for (const p2as::Message &m : r.errors)
        errors += std::to_string(m.line) + ": " + m.text + "\n";
    // ASSERT_EQ needs a void function and returns only from run: the calling test goes on and then
    // also fails its own checks, against a chip that was never loaded. Comparing the joined text
    // rather than a count puts every message in the failure.
    ASSERT_EQ(errors, "");
    // Set before the cog starts, so that events from its first instructions are kept. It holds a
    // reference to ran, which must therefore outlive the run.
    ran.chip->event = [&ran](const std::string &line) { ran.events.push_back(line); };
    // Image offset i goes to hub address i. The programs count on this when they pass ##@label as
    // a hub address.
    for (std::size_t i = 0; i < r.image.size(); ++i)
        hub_write(*ran.chip, static_cast<std::uint32_t>(i), r.image[i], 1);
    chip_start_cog(*ran.chip, 0, 0);
    chip_run(*ran.chip, 10'000'000);
    // A program has to stop its own cogs, or reboot, to pass here. The last event is shown as a
    // hint to where it hung; the empty check is needed because back() on an empty vector is
    // undefined.
    EXPECT_FALSE(chip_running(*ran.chip)) << (ran.events.empty() ? "" : ran.events.back());
    std::string all;
    for (const std::string &e : ran.events)
        all += e + "\n";
    // The values in hub RAM could come out right even though something the program used was not
    // modelled, so such an event fails the test by itself. With no events the search finds nothing
    // and passes.
    EXPECT_EQ(all.find("not modelled"), std::string::npos) << all;
}

TEST(P2Program, ArithmeticAndFlags)
{
    // PTRA moves on by 4 with each WRLONG, so results land in program order from $1000. Flags are
    // copied to b with WRC or WRZ before they are stored, since only registers can be written out.
    Ran ran;
    run(ran, R"(
DAT     org 0
        loc     ptra, #\$1000
        mov     a, #100
        add     a, #23
        wrlong  a, ptra++               ' $1000: 123
        mov     a, ##$FFFF_FFFF
        add     a, #1 wcz
        wrc     b
        wrlong  b, ptra++               ' $1004: the carry out, 1
        wrz     b
        wrlong  b, ptra++               ' $1008: the zero, 1
        mov     a, #5
        sub     a, #7 wc
        wrc     b
        wrlong  a, ptra++               ' $100C: -2
        wrlong  b, ptra++               ' $1010: the borrow, 1
        mov     a, ##$1234_5678
        getbyte b, a, #2
        wrlong  b, ptra++               ' $1014: $34
        movbyts a, #%%0123
        wrlong  a, ptra++               ' $1018: $7856_3412
        mov     a, #1
        ror     a, #1
        sar     a, #3
        wrlong  a, ptra++               ' $101C: $F000_0000
        cmp     a, #1 wcz
        wrnc    b                       ' a is not below 1 unsigned
        wrlong  b, ptra++               ' $1020: 1
        mov     a, #10
        subr    a, #3
        wrlong  a, ptra++               ' $1024: 3 - 10 = -7
        mov     a, ##$8000_0001
        testb   a, #31 wc
        wrc     b
        wrlong  b, ptra++               ' $1028: 1
        bith    a, #4
        bitl    a, #0
        wrlong  a, ptra++               ' $102C: $8000_0010
        mov     a, #%1011
        ones    b, a
        wrlong  b, ptra++               ' $1030: 3
        encod   b, a
        wrlong  b, ptra++               ' $1034: 3
        mov     a, #300
        mul     a, #300
        wrlong  a, ptra++               ' $1038: 90_000
        mov     a, #9
        incmod  a, #9
        wrlong  a, ptra++               ' $103C: 0
        neg     a, #5
        abs     b, a wc
        wrlong  b, ptra++               ' $1040: 5
        wrc     b
        wrlong  b, ptra++               ' $1044: 1
        cogid   b
        cogstop b
a       long    0
b       long    0
)");
    // One entry for each WRLONG, in program order: a store added in the middle of the program
    // shifts all later entries. For example, ROR turns 1 into $8000_0000, and SAR by 3 copies the
    // sign down to give $F000_0000, the eighth entry.
    const std::uint32_t want[] = {123, 1, 1, 0xFFFFFFFE, 1, 0x34, 0x78563412, 0xF0000000, 1,
                                  0xFFFFFFF9, 1, 0x80000010, 3, 3, 90000, 0, 5, 1};
    for (std::uint32_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(ran.at(0x1000 + 4 * i), want[i]) << "long " << i;
}

// Each branch form that goes where it should sets its bit in `score`; a
// wrong way goes to `bad`, which leaves a mark.
TEST(P2Program, EveryBranchForm)
{
    // OR sets a bit once however often it is reached, so score shows which branches arrived but
    // not how often. REP is about a count, and so has its own register, raised by ADD. The LUT
    // piece is loaded with SETQ2 #2, three longs: OR with ## takes two, its prefix included, and
    // JMP one. It returns with an absolute jump because it runs at another address than it was
    // assembled for.
    Ran ran;
    run(ran, R"(
DAT     org 0
start   mov     score, #0
        jmp     #.rel
        jmp     #bad
.rel    or      score, #1
        jmp     #\.abs
        jmp     #bad
.abs    or      score, #2
        mov     t, #.reg
        jmp     t
        jmp     #bad
.reg    or      score, #4
        call    #sub8                   ' 8
        callpa  #16, #sub_pa            ' 16, from PA
        loc     ptra, #\$2000
        calla   #\hub_sub               ' 32, in hub exec, back by RETA
        mov     t, #3
.dj     djnz    t, #.dj
        tjz     t, #.tz
        jmp     #bad
.tz     or      score, #64
        mov     t, #1
        djz     t, #.dz
        jmp     #bad
.dz     tjnz    t, #bad
        neg     t, #1
        tjf     t, #.tf
        jmp     #bad
.tf     djnf    t, #.nf                 ' -1 - 1 = -2, not -1: it jumps
        jmp     #bad
.nf     or      score, #128
        mov     t, #0
        djnf    t, #bad                 ' 0 - 1 = -1: it falls through
        cmp     t, #0 wcz
        if_z    jmp #bad
        if_nz   or score, #256
        call    #ret_sub                ' 512, and _ret_ comes back
        rep     #1, #5
        add     reps, #1
        setq2   #2                      ' three longs into LUT $000..$002
        rdlong  0, ##@lut_src
        jmp     #\$200                  ' 1024 in LUT exec
done    wrlong  score, ##$3000
        wrlong  reps, ##$3004
        cogid   t
        cogstop t
bad     wrlong  #1, ##$3008
        cogid   t
        cogstop t
sub8    _ret_ or score, #8
sub_pa  or      score, pa
        ret
ret_sub _ret_ or score, ##512
lut_src or      score, ##1024
        jmp     #\done
score   long    0
t       long    0
reps    long    0
        orgh    $400
hub_sub or      score, #32
        reta
)");
    // Checked against zero, which is what hub RAM holds where nothing was written. A wrong branch
    // stops the cog at once, so score is then not stored either.
    EXPECT_EQ(ran.at(0x3008), 0u);
    // All eleven bits, 1 + 2 + 4 and so on up to 1024, make 2047. A missing bit names the branch
    // that failed: 2015, for example, lacks 32, the call into hub exec.
    EXPECT_EQ(ran.at(0x3000), 2047u);
    EXPECT_EQ(ran.at(0x3004), 5u);
}

TEST(P2Program, HubAccessWithEveryPointerForm)
{
    Ran ran;
    run(ran, R"(
DAT     org 0
        loc     ptra, #\$1000
        mov     v, #1
        wrlong  v, ptra                 ' $1000 = 1
        mov     v, #2
        wrlong  v, ptra++               ' $1000 = 2, PTRA $1004
        mov     v, #3
        wrlong  v, ++ptra               ' PTRA $1008, $1008 = 3
        mov     v, #4
        wrlong  v, ptra[2]              ' $1010 = 4, PTRA stays
        mov     v, #5
        wrlong  v, ptra--               ' $1008 = 5, PTRA $1004
        mov     v, #6
        wrlong  v, --ptra               ' PTRA $1000, $1000 = 6
        wrlong  ptra, ##$1100
        loc     ptrb, #\$1200
        wrbyte  #$11, ptrb++
        wrbyte  #$22, ptrb++
        mov     v, ##$3344
        wrword  v, ptrb++               ' $1200: 11 22 44 33, PTRB $1204
        rdword  w, ptrb[-1]
        wrlong  w, ##$1104              ' the word at $1202
        rdbyte  w, --ptrb
        wrlong  w, ##$1108              ' the byte at $1203
        rdlong  w, ##$1200
        wrlong  w, ##$110C
        mov     v, ##$1201
        rdlong  w, v                    ' not aligned: $1201..$1204
        wrlong  w, ##$1110
        wrlong  ptrb, ##$1114
        mov     v, #$80
        wrlong  v, #$F0                 ' an address of 8 bits
        rdlong  w, #$F0
        wrlong  w, ##$1118
        cogid   v
        cogstop v
v       long    0
w       long    0
)");
    // The zeros at $1004 and $100C matter as much as the values: PTRA rests on $1004 twice, but
    // nothing is stored there. The 3 written to $1008 is gone because PTRA-- stores 5 at the old
    // address before it steps back.
    const std::uint32_t at_1000[] = {6, 0, 5, 0, 4};
    for (std::uint32_t i = 0; i < std::size(at_1000); ++i)
        EXPECT_EQ(ran.at(0x1000 + 4 * i), at_1000[i]) << "long " << i;
    // From $1200 the bytes are 11 22 44 33, low byte first. The word at $1202 is therefore $3344,
    // and the long at $1201 takes 22 44 33 and the untouched 00 after them. PTRB ends at $1203
    // because the index [-1] does not move it and --PTRB does, by one byte.
    const std::uint32_t at_1100[] = {0x1000, 0x3344, 0x33, 0x33442211, 0x00334422, 0x1203, 0x80};
    for (std::uint32_t i = 0; i < std::size(at_1100); ++i)
        EXPECT_EQ(ran.at(0x1100 + 4 * i), at_1100[i]) << "long " << i;
}

TEST(P2Program, SetqBlocksAndTheFifo)
{
    // SETQ and SETQ2 hold the number of longs less one, so #3 moves four. The table travels out
    // and back by two separate ways, cog registers to $2000 and LUT to $2200, so a fault in one
    // does not hide in the other.
    Ran ran;
    run(ran, R"(
DAT     org 0
        setq    #3
        rdlong  blk, ##@src             ' four longs into blk..blk+3
        setq    #3
        wrlong  blk, ##$2000
        setq    #7
        wrlong  #$55, ##$2100           ' eight longs of $55
        setq2   #3
        rdlong  0, ##@src               ' four longs into LUT $000..$003
        setq2   #3
        wrlong  0, ##$2200              ' and out of it
        wrfast  #0, ##$2300
        wfbyte  #1
        wfbyte  #2
        mov     v, ##$AABB_CCDD
        wflong  v
        rdfast  #0, ##@src
        rfbyte  v
        wrlong  v, ##$2400
        rfword  v
        wrlong  v, ##$2404
        rflong  v
        wrlong  v, ##$2408
        getptr  v
        sub     v, ##@src
        wrlong  v, ##$240C              ' 7 bytes read
        rdfast  #1, ##@src              ' one block of 64 bytes, then again
        rep     #1, #16
        rflong  v
        rflong  v
        wrlong  v, ##$2410
        cogid   v
        cogstop v
v       long    0
blk     long    0[4]
src     long    $1111_1111, $2222_2222, $3333_3333, $4444_4444
)");
    const std::uint32_t table[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ran.at(0x2000 + 4 * i), table[i]);
        EXPECT_EQ(ran.at(0x2200 + 4 * i), table[i]);
    }
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(ran.at(0x2100 + 4 * i), 0x55u);
    // The first long after the block of eight must still be zero, which catches a ninth write.
    EXPECT_EQ(ran.at(0x2120), 0u);
    // The FIFO packs without aligning: bytes 01 02, then the long as DD CC BB AA, so it straddles
    // $2300 and $2304.
    EXPECT_EQ(ran.at(0x2300), 0xCCDD0201u);
    EXPECT_EQ(ran.at(0x2304), 0x0000AABBu);
    EXPECT_EQ(ran.at(0x2400), 0x11u);
    EXPECT_EQ(ran.at(0x2404), 0x1111u);
    // A byte and a word have been read before, so this long covers offsets 3 to 6 of src: 11 22 22
    // 22, low byte first. Together that is 1 + 2 + 4 = 7 bytes, the distance GETPTR gives below.
    EXPECT_EQ(ran.at(0x2408), 0x22222211u);
    EXPECT_EQ(ran.at(0x240C), 7u);
    // A block of 64 bytes is 16 longs. The repeated reads use them up, and the seventeenth read
    // must wrap to the first long of src.
    EXPECT_EQ(ran.at(0x2410), 0x11111111u);
}

// Two cogs through hub RAM: cog 1 waits for cog 0's long and answers it;
// cog 0 waits for the answer. Each sees the other's write in time's order.
TEST(P2Program, TwoCogsTalkThroughTheHub)
{
    // Both loops wait for a long that is not zero, so $4000 and $4004 must start at zero. The
    // WAITX holds back cog 0's write to give cog 1 time to start and find zero first. The second
    // ORG 0 gives the code cog addresses of its own, while ##@second is still its hub address.
    Ran ran;
    run(ran, R"(
DAT     org 0
start   mov     t, #%1_0000             ' any free cog
        coginit t, ##@second wc
        if_c    jmp #.out
        wrlong  t, ##$4008              ' which one it was
        waitx   ##1000
        wrlong  #7, ##$4000
.wait   rdlong  t, ##$4004 wz
        if_z    jmp #.wait
        cogid   t
        add     t, #5
        wrlong  t, ##$400C              ' 5: cog 0 saw the answer
.out    cogstop #0
t       long    0

        org     0
second  rdlong  v, ##$4000 wz
        if_z    jmp #second
        add     v, #1
        wrlong  v, ##$4004
        cogid   v
        cogstop v
v       long    0
)");
    EXPECT_EQ(ran.at(0x4008), 1u);
    EXPECT_EQ(ran.at(0x4004), 8u);
    EXPECT_EQ(ran.at(0x400C), 5u);
}

TEST(P2Program, HubsetRebootStopsEveryCog)
{
    // There is no COGSTOP here: run's check that the chip has stopped passes only if the reboot
    // ends cog 0.
    Ran ran;
    run(ran, R"(
DAT     org 0
        wrlong  #1, ##$4000
        hubset  ##$1000_0000
        wrlong  #2, ##$4000
)");
    // A 2 here would mean that the cog went on to the instruction after HUBSET.
    EXPECT_EQ(ran.at(0x4000), 1u);
    EXPECT_TRUE(ran.chip->rebooted);
}

// WAITPAT on P63 sleeps the chip's time away until the host's start bit
// arrives, and wakes at that edge: within a bit time of the byte's coming,
// and 3 clocks late, as the pins show it.
TEST(P2Program, WaitpatSleepsUntilTheHostsStartBit)
{
    // Not done through run, which expects every cog to have stopped after one stretch of time.
    // Here the cog must still be waiting when the first stretch ends, so that the byte can be
    // queued between two calls.
    p2as::Result r = p2as::assemble(R"(
DAT     org 0
        modcz   _set, _set wcz          ' INB, equal
        setpat  ##$8000_0000, #0        ' P63 low
        waitpat
        getct   x
        wrlong  x, ##$4000
        cogstop #0
x       long    0
)");
    ASSERT_TRUE(r.errors.empty());
    Ran ran;
    for (std::size_t i = 0; i < r.image.size(); ++i)
        hub_write(*ran.chip, static_cast<std::uint32_t>(i), r.image[i], 1);
    pins_host_rate(ran.chip->pins, 0, 115200);
    chip_start_cog(*ran.chip, 0, 0);
    // The whole stretch must pass although the only cog is asleep. A smaller result would mean
    // that the chip stopped early.
    EXPECT_EQ(chip_run(*ran.chip, 1'000'000), 1'000'000u);
    EXPECT_TRUE(chip_running(*ran.chip));
    pins_host_byte(ran.chip->pins, 1'000'000, 0x55);
    chip_run(*ran.chip, 2'000'000);
    EXPECT_FALSE(chip_running(*ran.chip));
    std::uint32_t woke = ran.at(0x4000);
    // Fails if the cog woke before the byte was queued, and also if it never stored its time, as
    // the long then reads zero.
    EXPECT_GE(woke, 1'000'000u);
    // The bit time is rounded up to 209 and 3 is the pin's lag; with the last 4 the latest time
    // allowed is 1,000,216.
    EXPECT_LE(woke, 1'000'000u + 209 + 3 + 4);     // 24 MHz / 115200 Bd: 208.3 clocks
}

} // namespace
