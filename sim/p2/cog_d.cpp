// The group of one operand (opcode $6B): the S field names the instruction
// and D, immediate with L (bit 18), is its operand. Hub control, the FIFO's
// reads and writes, the CORDIC's results, the counter, waits and events,
// SETQ, jumps and calls through a register, SKIP, the pins, and the flags.
#include "sim/p2/cog_exec.h"

#include "sim/p2/clock.h"

#include <cstdio>

namespace sim::p2 {

namespace {

// The first clock after `from` at which the counter's low half is `target`.
Clock ct1_match(const Cog &cog)
{
    // The subtraction is modulo 2^32, so a target that lies past the wrap of the low half still
    // gives the distance ahead: from $FFFFFFF0 to $10 is $20, 32 clocks later.
    std::uint32_t delta = cog.ct1 - static_cast<std::uint32_t>(cog.ct1_from);
    // A distance of 0 counts as a full turn, since the match must come strictly after ct1_from.
    // Otherwise an event just consumed on its own target clock would fire again at once.
    return cog.ct1_from + (delta ? delta : Clock{1} << 32);
}

std::uint32_t reversed(std::uint32_t v)
{
    std::uint32_t r = 0;
    // Bit 0 of v enters r first and the 31 later shifts carry it to bit 31, so 1 becomes
    // $80000000.
    for (int i = 0; i < 32; ++i, v >>= 1)
        r = r << 1 | (v & 1);
    return r;
}

unsigned pin_op(Cog &cog, Ins &in, unsigned op)
{
    std::uint32_t d = d_operand(cog, in, in.imm);
    Pins &pins = cog.chip->pins;
    // Opcodes $40 and $41 test a pin only with exactly one of WC and WZ. With neither they are
    // DIRL and DIRH below, and with both they end in the return of 0.
    if ((op == 0x40 || op == 0x41) && in.wc != in.wz) {     // TESTP, TESTPN
        bool high = (pins_in(pins, cog.t) >> (d & 63) & 1) != 0;
        bool b = op == 0x41 ? !high : high;
        flags(cog, in, b, b);
        return 2;
    }
    if (in.wc || in.wz)
        return 0;
    std::uint64_t mask = 0;
    // A SETQ just before gives the count of pins after the first.
    unsigned first = d & 63, more = (in.pre & setq_1 ? cog.q : d >> 6) & 31;
    // Bit 5 of the first pin is held and only the low five bits count up, so a range wraps within
    // its own 32 pins: first 62 with 3 more takes 62, 63, 32 and 33.
    for (unsigned k = 0; k <= more; ++k)
        mask |= std::uint64_t{1} << ((first & 32) | ((first + k) & 31));
    std::uint64_t dir = cog.dir, out = cog.out;
    switch (op) {
    case 0x40: dir &= ~mask; break;                         // DIRL
    case 0x41: dir |= mask; break;                          // DIRH
    case 0x48: out &= ~mask; break;                         // OUTL
    case 0x49: out |= mask; break;                          // OUTH
    case 0x50: dir &= ~mask; out &= ~mask; break;           // FLTL
    case 0x58: dir |= mask; out &= ~mask; break;            // DRVL
    case 0x59: dir |= mask; out |= mask; break;             // DRVH
    case 0x5A: dir |= mask; out = cog.c ? out | mask : out & ~mask; break;   // DRVC
    case 0x5F: dir |= mask; out ^= mask; break;             // DRVNOT
    default: return 0;
    }
    // The levels are handed over before the directions, so a pin that DRVH turns into an output
    // already has its new level when pins_dir is called. Neither call is made when nothing
    // changed.
    if (out != cog.out) {
        cog.out = out;
        pins_out(pins, cog.t, cog.id, out);
    }
    if (dir != cog.dir) {
        cog.dir = dir;
        pins_dir(pins, cog.t, cog.id, dir);
    }
    return 2;
}

// SETPAT's condition on the pins as this instruction reads them.
bool pattern_holds(Cog &cog)
{
    std::uint64_t in = pins_in(cog.chip->pins, cog.t);
    std::uint32_t port = static_cast<std::uint32_t>(cog.pat_b ? in >> 32 : in);
    // Only the port is masked, not pat_match. With mask $0F and match $05 a port of $A5 is equal,
    // which holds if pat_equal is set and fails if it is clear.
    return ((port & cog.pat_mask) == cog.pat_match) == cog.pat_equal;
}

unsigned events(Cog &cog, Ins &in)
{
    switch (in.d) {
    case 0x001: {                                           // POLLCT1
        bool fired = ct1_match(cog) <= cog.t;
        flags(cog, in, fired, fired);
        // Only a poll that fired moves the start of the search; moving it after a miss could step
        // over nothing but must not be relied on to keep a match already due. With ct1_from 100
        // and ct1 150, a poll at 160 fires and the next match is 150 + 2^32.
        if (fired)
            cog.ct1_from = cog.t;
        return 2;
    }
    case 0x008: {                                           // POLLPAT
        bool fired = pattern_holds(cog);
        flags(cog, in, fired, fired);
        return 2;
    }
    case 0x011: {                                           // WAITCT1
        if (in.wc || in.wz)
            return 0;
        Clock at = ct1_match(cog);
        // A match already behind the cog costs no wait; the event is consumed below either way.
        if (at > cog.t)
            cog.t = at;                                     // it ends 2 clocks after
        cog.ct1_from = cog.t;
        return 2;
    }
    case 0x018:                                             // WAITPAT
        if (in.wc || in.wz)
            return 0;
        // This only marks the cog as waiting. The pattern is not tested here, unlike in POLLPAT.
        cog.waiting_pat = true;
        return 2;
    default:
        return 0;
    }
}

} // namespace

unsigned exec_d_only(Cog &cog, Ins &in)
{
    // The opcode comes from the raw word, because in.s may have been changed by an ALTS.
    unsigned op = in.word & 0x1FF;
    Chip &chip = *cog.chip;
    switch (op) {
    case 0x000:                                             // HUBSET
        if (in.wc || in.wz)
            return 0;
        // Slice 0 stands for the hub's slot here. Cog 3 at clock 10 waits (0 - 3 - 10) & 7 = 3
        // clocks, 5 in all.
        return hubset(chip, cog.t, cog.id, d_operand(cog, in, in.imm)) ? 2 + hub_wait(cog, 0) : 0;
    case 0x001: {                                           // COGID
        if (in.wz)
            return 0;
        std::uint32_t d = d_operand(cog, in, in.imm);
        // The mask keeps the index within the eight cogs and the test of d < 8 then rejects larger
        // numbers, so 9 looks at cog 1 but still gives C = 0. With WC the register is left alone.
        if (in.wc)
            cog.c = chip.cogs[d & 7]->running && d < 8;
        else if (!in.imm)
            set_reg(cog, in.d, static_cast<std::uint32_t>(cog.id));
        return 2 + hub_wait(cog, 0);
    }
    case 0x003: {                                           // COGSTOP
        if (in.wc || in.wz)
            return 0;
        std::uint32_t d = d_operand(cog, in, in.imm);
        unsigned clocks = 2 + hub_wait(cog, 0);
        if (d < 8) {
            if (chip.cogs[d] == &cog)
                cog.pc = in.pc;                             // it stops at its COGSTOP
            char why[32];
            std::snprintf(why, sizeof why, "COGSTOP by cog %d", cog.id);
            cog_stop(*chip.cogs[d], why);
        }
        return clocks;
    }
    case 0x010: case 0x011: case 0x012:
    case 0x015: case 0x016: case 0x017:
        return exec_fifo(cog, in, op);
    case 0x018: case 0x019: {                               // GETQX, GETQY
        std::uint32_t v = op == 0x018 ? cog.qx : cog.qy;
        // The CORDIC's result was computed when its command ran, so only time is missing: a result
        // due in 40 clocks costs 40, one due in 1 costs the minimum of 2.
        unsigned clocks = cog.q_ready > cog.t + 2 ? static_cast<unsigned>(cog.q_ready - cog.t) : 2;
        flags(cog, in, v >> 31, v == 0);
        set_reg(cog, in.d, v);
        return clocks;
    }
    case 0x01A:                                             // GETCT
        if (in.wz)
            return 0;
        // WC picks the high half of the counter here and leaves C unchanged.
        set_reg(cog, in.d, static_cast<std::uint32_t>(in.wc ? cog.t >> 32 : cog.t));
        return 2;
    case 0x01B: {                                           // GETRND: xorshift32
        // The state belongs to the chip, so a draw by one cog moves the sequence on for the
        // others. It must not be 0, from which xorshift yields 0 for ever.
        std::uint32_t x = chip.rng;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        chip.rng = x;
        flags(cog, in, x >> 31, x >> 30 & 1);
        if (!in.imm)
            set_reg(cog, in.d, x);
        return 2;
    }
    case 0x01F:                                             // WAITX
        if (in.wc || in.wz)
            return 0;
        // The wait moves the cog's own clock and the 2 clocks returned come on top, so D = 10
        // takes 12.
        cog.t += d_operand(cog, in, in.imm);
        return 2;
    case 0x024:
        return events(cog, in);
    case 0x028: case 0x029:                                 // SETQ, SETQ2
        cog.q = d_operand(cog, in, in.imm);
        // The mark, not the value in cog.q, is what makes the next instruction use Q, through
        // in.pre.
        cog.pending |= op == 0x028 ? setq_1 : setq_2;
        return 2;
    case 0x02C: {                                           // JMP D
        std::uint32_t d = reg(cog, in.d);
        // Bits 31 and 30 are where return_long keeps C and Z, so a jump through a saved return
        // long can restore them.
        flags(cog, in, d >> 31, d >> 30 & 1);
        return branch(cog, in, d);
    }
    case 0x02D: case 0x02E: case 0x02F:
        if (in.imm) {                                       // RET, RETA, RETB
            if (in.d != 0)
                return 0;
            // hub_return lowers cog.calls and sets the flags itself, so neither may be done here
            // as well.
            if (op != 0x02D)
                return hub_return(cog, in, op == 0x02F);
            // The count stops at 0, so a RET to an address pushed without a call does not wrap it.
            if (cog.calls > 0)
                --cog.calls;
            std::uint32_t v = pop(cog);
            flags(cog, in, v >> 31, v >> 30 & 1);
            return branch(cog, in, v);
        } else {                                            // CALL, CALLA, CALLB D
            // The target is read before hub_call moves PTRA or PTRB, in case D names that pointer.
            std::uint32_t d = reg(cog, in.d);
            if (op != 0x02D) {
                unsigned clocks = hub_call(cog, in, op == 0x02F, d);
                flags(cog, in, d >> 31, d >> 30 & 1);
                return clocks;
            }
            // The return long must be built before the flags change, since it holds the caller's C
            // and Z. With C set, Z clear and a CALL at $010 it is $80000011.
            push(cog, return_long(cog, next_pc(in.pc)));
            ++cog.calls;
            flags(cog, in, d >> 31, d >> 30 & 1);
            return branch(cog, in, d);
        }
    case 0x031: {                                           // SKIP
        if (in.wc || in.wz)
            return 0;
        cog.skip = d_operand(cog, in, in.imm);
        // The call depth is recorded with the mask, so the calls and returns must keep cog.calls
        // in step.
        cog.skip_calls = cog.calls;
        // A mask of 0 also cancels a skip still in progress.
        if (cog.skip)
            cog.pending |= skipping;
        else
            cog.pending &= ~skipping;
        return 2;
    }
    case 0x034:                                             // GETPTR
        if (in.wc || in.wz)
            return 0;
        set_reg(cog, in.d, cog.fifo.ptr);
        return 2;
    case 0x040: case 0x041: case 0x048: case 0x049: case 0x050:
    case 0x058: case 0x059: case 0x05A: case 0x05F:
        return pin_op(cog, in, op);
    case 0x069:                                             // REV
        if (in.wc || in.wz)
            return 0;
        set_reg(cog, in.d, reversed(reg(cog, in.d)));
        return 2;
    case 0x06A: {                                           // RCZR
        std::uint32_t d = reg(cog, in.d);
        // The old C and Z go in at the top before flags replaces them with the bits shifted out.
        // With D = 6, C = 1 and Z = 0 the register becomes $80000001, and the new C is 1 and Z 0.
        set_reg(cog, in.d, (cog.c ? 1u << 31 : 0) | (cog.z ? 1u << 30 : 0) | d >> 2);
        flags(cog, in, d >> 1 & 1, d & 1);
        return 2;
    }
    case 0x06C: case 0x06D: case 0x06E: case 0x06F:
        if (op == 0x06F && in.imm) {                        // MODCZ c,z
            unsigned cases = (cog.c ? 2 : 0) | (cog.z ? 1 : 0);
            // D holds two tables of four bits, the upper for C and the lower for Z, indexed by the
            // old C and Z. With C = 1 and Z = 0 the index is 2, so D = $40 gives C = 1 and Z = 0.
            flags(cog, in, in.d >> 4 >> cases & 1, in.d >> cases & 1);
            return 2;
        }
        if (in.wc || in.wz)
            return 0;
        set_reg(cog, in.d, op == 0x06C ? cog.c : op == 0x06D ? !cog.c : op == 0x06E ? cog.z : !cog.z);
        return 2;
    default:
        return 0;
    }
}

} // namespace sim::p2
