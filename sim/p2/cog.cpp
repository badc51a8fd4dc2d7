// A cog's fetch and dispatch: the condition, SKIP and REP around each
// instruction, the prefixes it leaves or takes, and the branches. The loop
// is a switch on the opcode over a plain struct, with nothing allocated, so
// that a tight loop runs at many times a real chip's instruction rate.
#include "sim/p2/cog_exec.h"

#include "sim/p2/hub.h"

namespace sim::p2 {

namespace {

std::int32_t sign_extend(std::uint32_t v, unsigned bits)
{
    return static_cast<std::int32_t>(v << (32 - bits)) >> (32 - bits);
}

inline std::uint32_t fetch(Cog &cog, std::uint32_t pc)
{
    if (pc < 0x200)
        return reg(cog, pc);
    if (pc < 0x400)
        return cog.lut[pc - 0x200];
    return hub_long(*cog.chip, pc);
}

// Whether condition `cond` holds: its four bits are the four cases of
// {C, Z}, C being the high one; %0000 (_ret_) always runs.
inline bool runs(const Cog &cog, unsigned cond)
{
    unsigned cases = cond ? cond : 0xF;
    return (cases >> ((cog.c ? 2 : 0) | (cog.z ? 1 : 0)) & 1) != 0;
}

// A cancelled instruction still takes the AUG that was meant for it, or a
// later one would get it.
void drop_augs(Cog &cog, std::uint32_t word)
{
    unsigned op = word >> 21 & 0x7F;
    if (op < 0x6B && (word >> 18 & 1))
        cog.pending &= ~aug_s;
    bool l = op == 0x6B ? (word >> 18 & 1) : (op == 0x5A || (op >= 0x5F && op < 0x6B)) &&
                                                 (word >> 19 & 1);
    if (l)
        cog.pending &= ~aug_d;
}

// An S-form branch's target: #S is relative, a register absolute.
std::uint32_t s_target(Cog &cog, const Ins &in)
{
    if (in.imm)
        return relative(in.pc, sign_extend(in.s, 9));
    return reg(cog, in.s) & 0xFFFFF;
}

// The 20-bit form's address: R (bit 20) relative in bytes, or absolute.
std::uint32_t a_target(const Ins &in)
{
    std::uint32_t a = in.word & 0xFFFFF;
    if (!(in.word >> 20 & 1))
        return a;
    // A byte offset in both modes; a cog's PC counts longs.
    std::int32_t offset = sign_extend(a, 20);
    std::int32_t step = in.pc >= 0x400 ? offset : offset >> 2;
    return (next_pc(in.pc) + static_cast<std::uint32_t>(step)) & 0xFFFFF;
}

unsigned jump_if(Cog &cog, Ins &in, bool taken)
{
    return taken ? branch(cog, in, s_target(cog, in)) : 2;
}

unsigned exec_branch_s(Cog &cog, Ins &in)
{
    unsigned op = in.word >> 21 & 0x7F;
    unsigned form = (in.wc ? 2 : 0) | (in.wz ? 1 : 0);
    if (op == 0x5A) {                       // CALLPA, CALLPB
        std::uint32_t value = d_operand(cog, in, in.wz);
        set_reg(cog, in.wc ? 0x1F7 : 0x1F6, value);
        push(cog, return_long(cog, next_pc(in.pc)));
        ++cog.calls;
        return branch(cog, in, s_target(cog, in));
    }
    std::uint32_t d = reg(cog, in.d);
    if (op == 0x5B) {                       // DJZ, DJNZ, DJNF
        if (form == 2)
            return 0;
        --d;
        set_reg(cog, in.d, d);
        return jump_if(cog, in, form == 0 ? d == 0 : form == 1 ? d != 0 : d != ~0u);
    }
    if (op == 0x5C && form >= 2)            // TJZ, TJNZ
        return jump_if(cog, in, form == 2 ? d == 0 : d != 0);
    if (op == 0x5D && form == 0)            // TJF
        return jump_if(cog, in, d == ~0u);
    return 0;
}

// The 20-bit forms: JMP, CALL, CALLA, CALLB, CALLD, LOC, AUGS, AUGD.
unsigned exec_long_form(Cog &cog, Ins &in)
{
    unsigned op = in.word >> 21 & 0x7F;
    std::uint32_t after = next_pc(in.pc);
    switch (op) {
    case 0x6C:
        return branch(cog, in, a_target(in));
    case 0x6D:
        push(cog, return_long(cog, after));
        ++cog.calls;
        return branch(cog, in, a_target(in));
    case 0x6E: case 0x6F:
        return hub_call(cog, in, op == 0x6F, a_target(in));
    case 0x70: case 0x71: case 0x72: case 0x73: {
        static const unsigned regs[] = {0x1F6, 0x1F7, 0x1F8, 0x1F9};
        // No stack: its return is a jump through the register, which SKIP
        // cannot tell from any other jump, so it does not count as a call.
        set_reg(cog, regs[op & 3], return_long(cog, after));
        return branch(cog, in, a_target(in));
    }
    case 0x74: case 0x75: case 0x76: case 0x77: {
        static const unsigned regs[] = {0x1F6, 0x1F7, 0x1F8, 0x1F9};
        std::uint32_t a = in.word & 0xFFFFF;
        if (in.word >> 20 & 1)              // relative: longs in the cog, bytes in the hub
            a = (after + static_cast<std::uint32_t>(sign_extend(a, 20))) & 0xFFFFF;
        set_reg(cog, regs[op & 3], a);
        return 2;
    }
    default:                                // AUGS, AUGD: SETQ's effect waits past them
        cog.pending |= in.pre & one_shot;
        if (op < 0x7C) {
            cog.augs = (in.word & 0x7FFFFF) << 9;
            cog.pending |= aug_s;
        } else {
            cog.augd = (in.word & 0x7FFFFF) << 9;
            cog.pending |= aug_d;
        }
        return 2;
    }
}

inline unsigned execute(Cog &cog, Ins &in)
{
    unsigned op = in.word >> 21 & 0x7F;
    if (op <= 0x55)
        return exec_alu(cog, in);
    if (op >= 0x59 && op <= 0x5E)
        return exec_branch_s(cog, in);
    if (op == 0x6B)
        return exec_d_only(cog, in);
    if (op >= 0x6C)
        return exec_long_form(cog, in);
    if (op <= 0x58 || (op >= 0x62 && op <= 0x64))
        return exec_hub(cog, in);
    return exec_io(cog, in);
}

void end_of_instruction(Cog &cog, Ins &in)
{
    if (!(cog.pending & repeating))
        return;
    if (in.branched) {                      // a taken branch ends the REP
        cog.pending &= ~repeating;
    } else if (cog.pc == cog.rep_end) {
        if (cog.rep_left == 1) {
            cog.pending &= ~repeating;
        } else {
            if (cog.rep_left)
                --cog.rep_left;
            cog.pc = cog.rep_first;
        }
    }
}

inline void step(Cog &cog)
{
    Ins in;
    in.pc = cog.pc;
    in.word = fetch(cog, in.pc);
    cog.pc = next_pc(in.pc) & 0xFFFFF;
    in.pre = cog.pending;
    unsigned clocks = 2;
    bool cancelled = false;
    if (in.pre) {
        cog.pending = in.pre & ~one_shot;
        if (in.pre & skipping) {
            if (cog.calls < cog.skip_calls) {
                cog.pending &= ~skipping;   // returned out of where it began
            } else if (cog.calls == cog.skip_calls) {
                cancelled = cog.skip & 1;
                cog.skip >>= 1;
                if (!cog.skip)
                    cog.pending &= ~skipping;
            }
        }
    }
    unsigned cond = in.word >> 28;
    if (cancelled || !runs(cog, cond)) {
        if (cog.pending & (aug_s | aug_d))
            drop_augs(cog, in.word);
    } else if (in.word) {
        in.d = in.pre & alt_d ? cog.altd : in.word >> 9 & 0x1FF;
        in.s = in.pre & alt_s ? cog.alts : in.word & 0x1FF;
        in.wc = in.word >> 20 & 1;
        in.wz = in.word >> 19 & 1;
        in.imm = in.word >> 18 & 1;
        clocks = execute(cog, in);
        if (clocks == 0) {
            cog_fault(cog, in.pc, in.word);
            return;
        }
        if (cond == 0 && !in.branched) {    // _ret_
            if (cog.calls > 0)
                --cog.calls;
            clocks += branch(cog, in, pop(cog) & 0xFFFFF) - 2;
        }
    }
    cog.t += clocks;
    end_of_instruction(cog, in);
}

// WAITPAT until the pins match, as far as `until`; false while it waits on.
bool wait_pattern(Cog &cog, Clock until)
{
    Pins &pins = cog.chip->pins;
    for (;;) {
        std::uint64_t in = pins_in(pins, cog.t);
        std::uint32_t port = static_cast<std::uint32_t>(cog.pat_b ? in >> 32 : in);
        if (((port & cog.pat_mask) == cog.pat_match) == cog.pat_equal) {
            cog.waiting_pat = false;
            return true;
        }
        Clock change = pins_next_change(pins, cog.t);
        if (change >= until) {
            if (cog.t < until)
                cog.t = until;
            return false;
        }
        cog.t = change > cog.t ? change : cog.t + 1;
    }
}

} // namespace

std::uint32_t special_read(Cog &cog, unsigned addr)
{
    switch (addr & 0x1FF) {
    case 0x1F8: return cog.ptra;
    case 0x1F9: return cog.ptrb;
    case 0x1FA: return static_cast<std::uint32_t>(cog.dir);
    case 0x1FB: return static_cast<std::uint32_t>(cog.dir >> 32);
    case 0x1FC: return static_cast<std::uint32_t>(cog.out);
    case 0x1FD: return static_cast<std::uint32_t>(cog.out >> 32);
    case 0x1FE: return static_cast<std::uint32_t>(pins_in(cog.chip->pins, cog.t));
    case 0x1FF: return static_cast<std::uint32_t>(pins_in(cog.chip->pins, cog.t) >> 32);
    default: return cog.ram[addr & 0x1FF];
    }
}

void special_write(Cog &cog, unsigned addr, std::uint32_t value)
{
    auto half = [](std::uint64_t was, std::uint32_t v, bool high) {
        return high ? (was & 0xFFFFFFFFu) | std::uint64_t{v} << 32
                    : (was & ~std::uint64_t{0xFFFFFFFFu}) | v;
    };
    switch (addr & 0x1FF) {
    case 0x1F8: cog.ptra = value & 0xFFFFF; break;
    case 0x1F9: cog.ptrb = value & 0xFFFFF; break;
    case 0x1FA: case 0x1FB:
        cog.dir = half(cog.dir, value, addr & 1);
        pins_dir(cog.chip->pins, cog.t, cog.id, cog.dir);
        break;
    case 0x1FC: case 0x1FD:
        cog.out = half(cog.out, value, addr & 1);
        pins_out(cog.chip->pins, cog.t, cog.id, cog.out);
        break;
    case 0x1FE: case 0x1FF: break;          // INA and INB read the pins only
    default: cog.ram[addr & 0x1FF] = value; break;
    }
}

unsigned branch(Cog &cog, Ins &in, std::uint32_t target)
{
    cog.pc = target & 0xFFFFF;
    in.branched = true;
    return cog.pc >= 0x400 ? 13 + hub_wait(cog, cog.pc) : 4;
}

void push(Cog &cog, std::uint32_t value)
{
    cog.sp = (cog.sp + 1) & 7;
    cog.stack[cog.sp] = value;
}

std::uint32_t pop(Cog &cog)
{
    std::uint32_t value = cog.stack[cog.sp];
    cog.sp = (cog.sp - 1) & 7;
    return value;
}

void cog_run(Cog &cog, Clock until)
{
    if (cog.waiting_pat && !wait_pattern(cog, until))
        return;
    cog.chip->rescan = false;
    const bool &rescan = cog.chip->rescan;
    while (cog.running && cog.t < until && !rescan) {
        step(cog);
        if (cog.waiting_pat && !wait_pattern(cog, until))
            return;
    }
}

void cog_start(Cog &cog, Clock t, std::uint32_t pc, std::uint32_t ptra, std::uint32_t ptrb)
{
    Chip *chip = cog.chip;
    int id = cog.id;
    std::array<std::uint32_t, 512> ram = cog.ram, lut = cog.lut;
    cog = Cog{};
    cog.chip = chip;
    cog.id = id;
    cog.ram = ram;
    cog.lut = lut;
    cog.running = true;
    cog.t = t;
    cog.pc = pc & 0xFFFFF;
    cog.ptra = ptra & 0xFFFFF;
    cog.ptrb = ptrb & 0xFFFFF;
    cog.ct1_from = t;
    chip->rescan = true;            // another cog may run ahead of it no longer
    pins_dir(chip->pins, t, id, 0);
    pins_out(chip->pins, t, id, 0);
}

void cog_stop(Cog &cog, const char *why)
{
    if (!cog.running)
        return;
    cog.running = false;
    cog.waiting_pat = false;
    cog.dir = cog.out = 0;
    pins_dir(cog.chip->pins, cog.t, cog.id, 0);
    pins_out(cog.chip->pins, cog.t, cog.id, 0);
    if (why)
        chip_event(*cog.chip, "cog %d stopped at $%05X: %s", cog.id, cog.pc, why);
}

void cog_fault(Cog &cog, std::uint32_t pc, std::uint32_t ins)
{
    chip_event(*cog.chip, "cog %d stopped at $%05X: %08X not modelled", cog.id, pc, ins);
    cog.pc = pc;
    cog_stop(cog, nullptr);
}

} // namespace sim::p2
