// The instructions of two operands whose D may be immediate (L, bit 19) and
// that reach past the cog's registers: SETPAT, the smart pins, WRLUT, REP,
// COGINIT and the CORDIC's QMUL and QDIV. The streamer is not modelled.
#include "sim/p2/cog_exec.h"

#include <algorithm>

#include "sim/p2/hub.h"

namespace sim::p2 {

namespace {

// The CORDIC's result is there this many clocks after the command.
constexpr Clock cordic_clocks = 56;
// A cog that COGINIT loads first copies its 496 longs from the hub.
constexpr unsigned load_clocks = 496 + 8;

// S[5:0] and the count of pins after it in S[10:6], which a SETQ just
// before gives instead: the pins take them in that form.
std::uint32_t pin_field(const Cog &cog, const Ins &in, std::uint32_t s)
{
    return (s & 63) | ((in.pre & setq_1 ? cog.q : s >> 6) & 31) << 6;
}

unsigned pin_write(Cog &cog, Ins &in, unsigned which)
{
    std::uint32_t d = d_operand(cog, in, in.wz);
    std::uint32_t s = s_value(cog, in);
    Pins &pins = cog.chip->pins;
    std::uint32_t pins_of = pin_field(cog, in, s);
    if (which == 0 && in.wz && d == 1)      // AKPIN: WRPIN's #1
        pins_akpin(pins, cog.t, pins_of);
    else if (which == 0)
        pins_wrpin(pins, cog.t, pins_of, d);
    else if (which == 1)
        pins_wxpin(pins, cog.t, pins_of, d);
    else
        pins_wypin(pins, cog.t, pins_of, d);
    return 2;
}

unsigned rep(Cog &cog, Ins &in)
{
    std::uint32_t count = d_operand(cog, in, in.wz) & 0x1FF;
    std::uint32_t times = s_value(cog, in);
    if (count == 0)
        return 2;
    cog.rep_first = next_pc(in.pc);
    cog.rep_end = (cog.rep_first + count * (in.pc >= 0x400 ? 4 : 1)) & 0xFFFFF;
    cog.rep_left = times;
    cog.pending |= repeating;
    return 2;
}

// COGINIT D,S: D[3:0] the cog, D[4] any free one (WC: C says none was),
// D[5] start at S without loading, else load 496 longs from hub S and run
// them from $000. PTRB = S; PTRA = a SETQ's value just before, else 0.
unsigned coginit(Cog &cog, Ins &in)
{
    std::uint32_t d = d_operand(cog, in, in.wz);
    std::uint32_t s = s_value(cog, in) & 0xFFFFF;
    Chip &chip = *cog.chip;
    unsigned clocks = 2 + hub_wait(cog, 0);
    int target = static_cast<int>(d & 7);
    if (d & 0x10) {
        target = -1;
        for (int i = 0; i < 8 && target < 0; ++i)
            if (!chip.cogs[static_cast<unsigned>(i)]->running)
                target = i;
        if (in.wc)
            cog.c = target < 0;
        if (!in.wz)
            set_reg(cog, in.d, target < 0 ? 0xF : static_cast<std::uint32_t>(target));
        if (target < 0)
            return clocks;
    } else if (d & 8) {
        chip_event(chip, "cog %d: COGINIT of cog %u, which this chip does not have", cog.id,
                   d & 15);
        return clocks;
    } else if (in.wc) {
        cog.c = false;
    }
    Cog &other = *chip.cogs[static_cast<unsigned>(target)];
    std::uint32_t ptra = in.pre & setq_1 ? cog.q : 0;
    bool load = !(d & 0x20);
    if (load) {
        for (unsigned i = 0; i < 496; ++i)
            other.ram[i] = hub_long(chip, s + 4 * i);
        std::fill(other.ram.begin() + 496, other.ram.end(), 0u);
    }
    chip_event(chip, "cog %d starts cog %d at $%05X (PTRB $%05X)", cog.id, target,
               load ? 0u : s, s);
    unsigned delay = clocks + (load ? load_clocks : 0);
    if (&other == &cog) {                   // a restart: it begins again after the load
        cog_start(cog, cog.t, load ? 0 : s, ptra, s);
        in.branched = true;
        return delay;
    }
    cog_stop(other, "restarted by COGINIT");
    cog_start(other, cog.t + delay, load ? 0 : s, ptra, s);
    return clocks;
}

unsigned cordic(Cog &cog, Ins &in)
{
    std::uint32_t d = d_operand(cog, in, in.wz);
    std::uint32_t s = s_value(cog, in);
    if (!in.wc) {                           // QMUL
        std::uint64_t p = std::uint64_t{d} * s;
        cog.qx = static_cast<std::uint32_t>(p);
        cog.qy = static_cast<std::uint32_t>(p >> 32);
    } else {                                // QDIV {Q:D} / S
        std::uint64_t n = (in.pre & setq_1 ? std::uint64_t{cog.q} << 32 : 0) | d;
        if (s == 0) {
            cog.qx = ~0u;
            cog.qy = d;
        } else {
            cog.qx = static_cast<std::uint32_t>(n / s);
            cog.qy = static_cast<std::uint32_t>(n % s);
        }
    }
    unsigned clocks = 2 + hub_wait(cog, 0);
    cog.q_ready = cog.t + clocks + cordic_clocks;
    return clocks;
}

} // namespace

unsigned exec_io(Cog &cog, Ins &in)
{
    switch (in.word >> 21 & 0x7F) {
    case 0x5F:                              // SETPAT: C picks INB, Z "equal"
        if (!in.wc)
            return 0;
        cog.pat_mask = d_operand(cog, in, in.wz);
        cog.pat_match = s_value(cog, in);
        cog.pat_b = cog.c;
        cog.pat_equal = cog.z;
        return 2;
    case 0x60:
        return pin_write(cog, in, in.wc ? 1 : 0);
    case 0x61:
        if (!in.wc)
            return pin_write(cog, in, 2);
        {                                   // WRLUT
            std::uint32_t d = d_operand(cog, in, in.wz);
            cog.lut[s_value(cog, in) & 0x1FF] = d;
        }
        return 2;
    case 0x66:
        return in.wc ? rep(cog, in) : 0;
    case 0x67:
        return coginit(cog, in);
    case 0x68:
        return cordic(cog, in);
    default:
        return 0;
    }
}

} // namespace sim::p2
