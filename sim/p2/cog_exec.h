#pragma once
// What the parts of the instruction set share: one decoded instruction, the
// registers as an instruction reads and writes them (the specials through
// the pins), its operands with the prefixes applied, branches and the hub's
// slot timing. Each group of instructions returns the clocks it took.
#include <cstdint>

#include "sim/p2/cog.h"

namespace sim::p2 {

struct Ins {
    std::uint32_t word;
    std::uint32_t pc;       // where it came from
    unsigned pre;           // what the instructions before left for it (Pending)
    unsigned d, s;          // the D and S fields (after ALTD/ALTS)
    bool wc, wz, imm;       // bit 20, bit 19, bit 18
    bool branched = false;  // it changed the PC (or it will run again)
};

std::uint32_t special_read(Cog &cog, unsigned addr);
void special_write(Cog &cog, unsigned addr, std::uint32_t value);

inline std::uint32_t reg(Cog &cog, unsigned addr)
{
    return addr < 0x1F8 ? cog.ram[addr] : special_read(cog, addr);
}

inline void set_reg(Cog &cog, unsigned addr, std::uint32_t value)
{
    if (addr < 0x1F8)
        cog.ram[addr] = value;
    else
        special_write(cog, addr, value);
}

// #S (AUGS'd when one waits) or the register S names.
inline std::uint32_t s_value(Cog &cog, Ins &in)
{
    if (!in.imm)
        return reg(cog, in.s);
    if (cog.pending & aug_s) {
        cog.pending &= ~aug_s;
        return cog.augs | in.s;
    }
    return in.s;
}

// D as an operand that may be immediate: `l` is its L bit.
inline std::uint32_t d_operand(Cog &cog, Ins &in, bool l)
{
    if (!l)
        return reg(cog, in.d);
    if (cog.pending & aug_d) {
        cog.pending &= ~aug_d;
        return cog.augd | in.d;
    }
    return in.d;
}

inline bool parity(std::uint32_t v)
{
    return (__builtin_popcount(v) & 1) != 0;
}

inline void flags(Cog &cog, const Ins &in, bool c, bool z)
{
    if (in.wc)
        cog.c = c;
    if (in.wz)
        cog.z = z;
}

// Clocks until this cog's hub slot comes round to `addr`'s slice: the
// slices turn one a clock, so each cog meets each slice once in eight.
inline unsigned hub_wait(const Cog &cog, std::uint32_t addr)
{
    return static_cast<unsigned>((addr >> 2) - static_cast<std::uint32_t>(cog.id) -
                                 static_cast<std::uint32_t>(cog.t)) & 7;
}

// A taken branch to `target`: the PC, the REP it ends, and its clocks.
unsigned branch(Cog &cog, Ins &in, std::uint32_t target);
// The PC after `pc`, and the address `offset` instructions after that.
inline std::uint32_t next_pc(std::uint32_t pc)
{
    return pc >= 0x400 ? pc + 4 : pc + 1;
}
inline std::uint32_t relative(std::uint32_t pc, std::int32_t offset)
{
    std::int32_t step = pc >= 0x400 ? offset * 4 : offset;
    return (next_pc(pc) + static_cast<std::uint32_t>(step)) & 0xFFFFF;
}
void push(Cog &cog, std::uint32_t value);
std::uint32_t pop(Cog &cog);
inline std::uint32_t return_long(const Cog &cog, std::uint32_t pc)
{
    return (cog.c ? 1u << 31 : 0) | (cog.z ? 1u << 30 : 0) | (pc & 0xFFFFF);
}

// The groups; 0 clocks means the long is not modelled (the cog stops).
unsigned exec_alu(Cog &cog, Ins &in);      // cog_alu.cpp: $00..$55
unsigned exec_hub(Cog &cog, Ins &in);      // cog_hub.cpp: reads, writes, RDFAST, WRFAST
unsigned exec_io(Cog &cog, Ins &in);       // cog_io.cpp: pins, LUT, REP, COGINIT, CORDIC
unsigned exec_d_only(Cog &cog, Ins &in);   // cog_d.cpp: the group of one operand
// cog_hub.cpp: the FIFO's reads and writes (RF*, WF*: S field $010..$017)
// and the calls through a hub stack at PTRA or PTRB.
unsigned exec_fifo(Cog &cog, Ins &in, unsigned which);
unsigned hub_call(Cog &cog, Ins &in, bool b, std::uint32_t target);
unsigned hub_return(Cog &cog, Ins &in, bool b);

} // namespace sim::p2
