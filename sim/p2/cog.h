#pragma once
// One cog: its RAM and LUT, the special registers, C and Z, the hardware
// call stack, the prefixes an instruction leaves for the next (AUGS/AUGD,
// SETQ, ALTD/ALTS), REP and SKIP, the events, the CORDIC's result and the
// FIFO. Its time is its own counter `t`; chip_run keeps the cogs in step.
#include <array>
#include <cstdint>

#include "sim/p2/chip.h"

namespace sim::p2 {

// What an instruction leaves for the ones after it (Cog::pending).
enum Pending : unsigned {
    aug_s = 1u << 0,
    aug_d = 1u << 1,
    setq_1 = 1u << 2,   // SETQ: the next instruction's block or Q
    setq_2 = 1u << 3,   // SETQ2: the next block moves LUT longs
    alt_d = 1u << 4,
    alt_s = 1u << 5,
    skipping = 1u << 6,
    repeating = 1u << 7,
};
// What lasts only for the next instruction (an AUG passes it on).
constexpr unsigned one_shot = setq_1 | setq_2 | alt_d | alt_s;

struct Fifo {
    std::uint32_t ptr = 0;        // the next hub address
    std::uint32_t start = 0;      // where a wrapping block begins again
    std::uint32_t end = 0;        // one past the block; 0: no wrap
};

struct Cog {
    Chip *chip = nullptr;
    int id = 0;
    bool running = false;
    Clock t = 0;                  // the clock at which the next instruction starts

    std::array<std::uint32_t, 512> ram{};   // $1F8..$1FF live below, not here
    std::array<std::uint32_t, 512> lut{};
    std::uint32_t ptra = 0, ptrb = 0;
    std::uint64_t dir = 0, out = 0;         // DIRA | DIRB << 32, OUTA | OUTB << 32
    std::uint32_t pc = 0;                   // $000..$1FF cog, $200..$3FF LUT, $400.. hub
    bool c = false, z = false;
    std::array<std::uint32_t, 8> stack{};   // {C, Z, PC[19:0]}, a ring of eight
    unsigned sp = 0;
    std::uint32_t q = 0;                    // SETQ's value

    unsigned pending = 0;
    std::uint32_t augs = 0, augd = 0;       // value << 9
    std::uint32_t altd = 0, alts = 0;       // the next D / S field
    std::uint32_t skip = 0;                 // the bits still to come, bit 0 next
    int calls = 0;                          // calls in progress, for SKIP
    int skip_calls = 0;                     // `calls` when SKIP began
    std::uint32_t rep_first = 0, rep_end = 0, rep_left = 0;  // rep_left 0: forever

    std::uint32_t ct1 = 0;                  // ADDCT1's target
    Clock ct1_from = 0;                     // the event counts matches after this clock
    std::uint32_t pat_mask = 0, pat_match = 0;
    bool pat_b = false, pat_equal = false;
    bool waiting_pat = false;               // in a WAITPAT that has not ended

    std::uint32_t qx = 0, qy = 0;           // the CORDIC's results
    Clock q_ready = 0;
    Fifo fifo;
};

// Run the cog until its clock reaches `until` or it stops.
void cog_run(Cog &cog, Clock until);
// Start the cog at `pc` with PTRA and PTRB, as COGINIT does after loading.
void cog_start(Cog &cog, Clock t, std::uint32_t pc, std::uint32_t ptra, std::uint32_t ptrb);
void cog_stop(Cog &cog, const char *why);
// A long the model cannot run: the event, and the cog stops there.
void cog_fault(Cog &cog, std::uint32_t pc, std::uint32_t ins);

} // namespace sim::p2
