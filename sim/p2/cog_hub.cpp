// A cog's way to hub RAM: RDBYTE..RDLONG and WRBYTE..WRLONG with every form
// of address (a register, #$00..$FF, ## and the PTRA/PTRB expressions),
// SETQ/SETQ2 blocks, the FIFO (RDFAST, WRFAST and their RF*/WF*), and the
// calls through a stack in hub RAM.
//
// Time: a cog reaches each of the eight slices of hub RAM (long address mod
// 8) once in eight clocks (hub_wait); a read then takes 9 clocks, a write 3,
// each further long of a block one more. That keeps every access within
// the instruction table's ranges.
#include "sim/p2/cog_exec.h"

#include "sim/p2/hub.h"

namespace sim::p2 {

namespace {

constexpr unsigned read_clocks = 9, write_clocks = 3;

std::int32_t sign_extend(std::uint32_t v, unsigned bits)
{
    return static_cast<std::int32_t>(v << (32 - bits)) >> (32 - bits);
}

// The hub address of S for an access of `size` bytes; a PTR expression
// moves its pointer (by `block` longs when a SETQ block replaces the index).
std::uint32_t hub_address(Cog &cog, Ins &in, unsigned size, std::uint32_t block)
{
    if (!in.imm)
        return reg(cog, in.s);
    if ((cog.pending & aug_s) || !(in.s & 0x100))
        return s_value(cog, in);
    // %1 S U P NNNNN: PTRB for S, U updates, P uses the pointer first.
    std::uint32_t &ptr = in.s & 0x80 ? cog.ptrb : cog.ptra;
    if (!(in.s & 0x40))
        return (ptr + static_cast<std::uint32_t>(sign_extend(in.s & 0x3F, 6) *
                                                 static_cast<std::int32_t>(size))) & 0xFFFFF;
    std::int32_t n = sign_extend(in.s & 0x1F, 5);
    if (n == 0)
        n = 16;
    std::int32_t step = block ? (n < 0 ? -1 : 1) * static_cast<std::int32_t>(block * 4)
                              : n * static_cast<std::int32_t>(size);
    std::uint32_t before = ptr;
    ptr = (ptr + static_cast<std::uint32_t>(step)) & 0xFFFFF;
    return in.s & 0x20 ? before : ptr;
}

std::uint32_t block_longs(const Cog &cog, const Ins &in, bool longs)
{
    if (!longs || !(in.pre & (setq_1 | setq_2)))
        return 0;
    return (cog.q & 0x1FF) + 1;
}

unsigned read(Cog &cog, Ins &in, unsigned size)
{
    std::uint32_t block = block_longs(cog, in, size == 4);
    std::uint32_t addr = hub_address(cog, in, size, block);
    unsigned clocks = read_clocks + hub_wait(cog, addr);
    if (block) {
        bool lut = in.pre & setq_2;
        for (std::uint32_t i = 0; i < block; ++i) {
            std::uint32_t v = hub_long(*cog.chip, addr + 4 * i);
            if (lut)
                cog.lut[(in.d + i) & 0x1FF] = v;
            else
                set_reg(cog, (in.d + i) & 0x1FF, v);
        }
        return clocks + block - 1;
    }
    std::uint32_t v = size == 4 ? hub_long(*cog.chip, addr) : hub_read(*cog.chip, addr, size);
    flags(cog, in, v >> (8 * size - 1) & 1, v == 0);
    set_reg(cog, in.d, v);
    return clocks;
}

unsigned write(Cog &cog, Ins &in, unsigned size)
{
    std::uint32_t value = d_operand(cog, in, in.wz);
    std::uint32_t block = block_longs(cog, in, size == 4);
    std::uint32_t addr = hub_address(cog, in, size, block);
    unsigned clocks = write_clocks + hub_wait(cog, addr);
    if (block) {
        bool lut = in.pre & setq_2;
        for (std::uint32_t i = 0; i < block; ++i) {
            std::uint32_t v = in.wz ? value                         // #D: a fill
                              : lut ? cog.lut[(in.d + i) & 0x1FF]
                                    : reg(cog, (in.d + i) & 0x1FF);
            hub_write(*cog.chip, addr + 4 * i, v, 4);
        }
        return clocks + block - 1;
    }
    hub_write(*cog.chip, addr, value, size);
    return clocks;
}

// RDFAST/WRFAST D,S: the FIFO at hub S; D[13:0] blocks of 64 bytes before
// it wraps back to S (0: never), D[31] not to wait for it to fill.
unsigned start_fifo(Cog &cog, Ins &in, bool reading)
{
    std::uint32_t d = d_operand(cog, in, in.wz);
    std::uint32_t s = s_value(cog, in) & 0xFFFFF;
    if (in.pc >= 0x400) {
        cog_stop(cog, reading ? "RDFAST in hub exec, whose FIFO it is"
                              : "WRFAST in hub exec, whose FIFO it is");
        return 2;
    }
    cog.fifo.ptr = cog.fifo.start = s;
    std::uint32_t blocks = d & 0x3FFF;
    cog.fifo.end = blocks ? s + blocks * 64 : 0;
    if (!reading || (d >> 31))
        return 2;
    return read_clocks + hub_wait(cog, s);
}

std::uint32_t fifo_next(Cog &cog, unsigned size)
{
    std::uint32_t at = cog.fifo.ptr;
    cog.fifo.ptr = (cog.fifo.ptr + size) & 0xFFFFF;
    if (cog.fifo.end && cog.fifo.ptr >= cog.fifo.end)
        cog.fifo.ptr = cog.fifo.start + (cog.fifo.ptr - cog.fifo.end);
    return at;
}

} // namespace

unsigned exec_hub(Cog &cog, Ins &in)
{
    switch (in.word >> 21 & 0x7F) {
    case 0x56: return read(cog, in, 1);
    case 0x57: return read(cog, in, 2);
    case 0x58: return read(cog, in, 4);
    case 0x62: return write(cog, in, in.wc ? 2 : 1);
    case 0x63: return in.wc ? start_fifo(cog, in, true) : write(cog, in, 4);
    default: return in.wc ? 0 : start_fifo(cog, in, false);
    }
}

unsigned exec_fifo(Cog &cog, Ins &in, unsigned which)
{
    if (in.pc >= 0x400) {
        cog_stop(cog, "the FIFO's RF/WF in hub exec, whose FIFO it is");
        return 2;
    }
    static const unsigned sizes[] = {1, 2, 4};
    if (which <= 0x12) {                    // RFBYTE, RFWORD, RFLONG
        unsigned size = sizes[which - 0x10];
        std::uint32_t at = fifo_next(cog, size);
        std::uint32_t v = size == 4 ? hub_long(*cog.chip, at) : hub_read(*cog.chip, at, size);
        flags(cog, in, v >> (8 * size - 1) & 1, v == 0);
        set_reg(cog, in.d, v);
        return 2;
    }
    if (which < 0x15 || in.wc || in.wz)
        return 0;
    unsigned size = sizes[which - 0x15];    // WFBYTE, WFWORD, WFLONG
    std::uint32_t v = d_operand(cog, in, in.imm);
    hub_write(*cog.chip, fifo_next(cog, size), v, size);
    return 2;
}

unsigned hub_call(Cog &cog, Ins &in, bool b, std::uint32_t target)
{
    std::uint32_t &ptr = b ? cog.ptrb : cog.ptra;
    unsigned wait = hub_wait(cog, ptr);
    hub_write(*cog.chip, ptr, return_long(cog, next_pc(in.pc)), 4);
    ptr = (ptr + 4) & 0xFFFFF;
    ++cog.calls;
    return branch(cog, in, target) + 1 + wait;
}

unsigned hub_return(Cog &cog, Ins &in, bool b)
{
    std::uint32_t &ptr = b ? cog.ptrb : cog.ptra;
    ptr = (ptr - 4) & 0xFFFFF;
    unsigned wait = hub_wait(cog, ptr);
    std::uint32_t v = hub_long(*cog.chip, ptr);
    flags(cog, in, v >> 31 & 1, v >> 30 & 1);
    if (cog.calls > 0)
        --cog.calls;
    return branch(cog, in, v & 0xFFFFF) + 7 + wait;
}

} // namespace sim::p2
