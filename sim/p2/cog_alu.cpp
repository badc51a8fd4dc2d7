// The instructions of two operands that work in the cog alone, opcodes
// $00..$55: shifts, arithmetic, logic, bit and field moves, the prefixes
// ALTD/ALTS, CT1's target, a smart pin's result and the LUT. Flags are
// written only where WC or WZ asks for them; where an instruction's word
// carries an index in those bits (GETNIB, GETBYTE, ...) it has no flags.
#include "sim/p2/cog_exec.h"

namespace sim::p2 {

namespace {

constexpr std::uint32_t top = 0x80000000u;

bool bit(std::uint32_t v, unsigned n) { return (v >> (n & 31) & 1) != 0; }

// ROR, ROL, SHR, SHL, RCR, RCL, SAR, SAL: C is the last bit shifted out;
// with a shift of 0, the bit that would go first.
std::uint32_t shift(Cog &cog, unsigned op, std::uint32_t d, unsigned n, bool &c)
{
    bool right = (op & 1) == 0;
    c = right ? (n ? bit(d, n - 1) : bit(d, 0)) : (n ? bit(d, 32 - n) : bit(d, 31));
    if (n == 0)
        return d;
    switch (op) {
    case 0x00: return d >> n | d << (32 - n);
    case 0x01: return d << n | d >> (32 - n);
    case 0x02: return d >> n;
    case 0x03: return d << n;
    case 0x04: return d >> n | (cog.c ? ~0u << (32 - n) : 0);
    case 0x05: return d << n | (cog.c ? ~0u >> (32 - n) : 0);
    case 0x06: return d >> n | ((d & top) ? ~0u << (32 - n) : 0);
    default: return d << n | ((d & 1) ? ~0u >> (32 - n) : 0);
    }
}

// Bits first..first+extra of D (wrapping round at 31), as BITL and the
// rest take them from S[4:0] and S[9:5].
std::uint32_t bit_field(std::uint32_t s)
{
    unsigned first = s & 31, extra = s >> 5 & 31;
    std::uint64_t ones = (std::uint64_t{2} << extra) - 1;
    std::uint64_t at = ones << first;
    return static_cast<std::uint32_t>(at | at >> 32);
}

std::uint32_t crc_step(std::uint32_t d, std::uint32_t poly, bool in)
{
    bool feed = in != ((d & 1) != 0);
    d >>= 1;
    return feed ? d ^ poly : d;
}

} // namespace

unsigned exec_alu(Cog &cog, Ins &in)
{
    unsigned op = in.word >> 21 & 0x7F;
    std::uint32_t d = reg(cog, in.d);
    std::uint32_t s = s_value(cog, in);
    std::uint32_t r = 0;
    bool c = false, write = true;
    unsigned clocks = 2;
    switch (op) {
    case 0x00: case 0x01: case 0x02: case 0x03:
    case 0x04: case 0x05: case 0x06: case 0x07:
        r = shift(cog, op, d, s & 31, c);
        flags(cog, in, c, r == 0);
        break;
    case 0x08: case 0x09: {     // ADD, ADDX
        std::uint64_t sum = std::uint64_t{d} + s + (op == 0x09 && cog.c);
        r = static_cast<std::uint32_t>(sum);
        flags(cog, in, sum >> 32, op == 0x09 ? cog.z && r == 0 : r == 0);
        break;
    }
    case 0x0C: case 0x0D: case 0x10: case 0x11: {   // SUB, SUBX, CMP, CMPX
        bool with_c = op & 1;
        std::uint64_t take = std::uint64_t{s} + (with_c && cog.c);
        r = static_cast<std::uint32_t>(d - take);
        flags(cog, in, d < take, with_c ? cog.z && r == 0 : r == 0);
        write = op < 0x10;
        break;
    }
    case 0x16:                  // SUBR
        r = s - d;
        flags(cog, in, s < d, r == 0);
        break;
    case 0x17:                  // CMPSUB
        c = d >= s;
        r = c ? d - s : d;
        flags(cog, in, c, r == 0);
        break;
    case 0x18: case 0x19:       // FGE, FLE
        c = op == 0x18 ? d < s : d > s;
        r = c ? s : d;
        flags(cog, in, c, r == 0);
        break;
    case 0x1C: {                // SUMC: C is the result's true sign
        std::int64_t sum = static_cast<std::int64_t>(static_cast<std::int32_t>(d)) +
                           (cog.c ? -std::int64_t{static_cast<std::int32_t>(s)}
                                  : std::int64_t{static_cast<std::int32_t>(s)});
        r = static_cast<std::uint32_t>(sum);
        flags(cog, in, sum < 0, r == 0);
        break;
    }
    case 0x20: case 0x21: case 0x27: {
        bool old = bit(d, s);
        if (in.wc != in.wz) {   // TESTB, TESTBN: the one flag asked for
            if (op == 0x27)
                return 0;
            bool b = op == 0x21 ? !old : old;
            flags(cog, in, b, b);
            write = false;
            break;
        }
        std::uint32_t field = bit_field(s);
        r = op == 0x20 ? d & ~field : op == 0x21 ? d | field : d ^ field;
        flags(cog, in, old, old);
        break;
    }
    case 0x28: case 0x29: case 0x2A: case 0x2B:
    case 0x2C: case 0x2D: case 0x2E:
        switch (op) {
        case 0x28: r = d & s; break;
        case 0x29: r = d & ~s; break;
        case 0x2A: r = d | s; break;
        case 0x2B: r = d ^ s; break;
        case 0x2C: r = (d & ~s) | (cog.c ? s : 0); break;
        case 0x2D: r = (d & ~s) | (cog.c ? 0 : s); break;
        default: r = (d & ~s) | (cog.z ? s : 0); break;
        }
        flags(cog, in, parity(r), r == 0);
        break;
    case 0x30:                  // MOV
        r = s;
        flags(cog, in, (s & top) != 0, r == 0);
        break;
    case 0x32:                  // ABS
        r = (s & top) ? 0u - s : s;
        flags(cog, in, (s & top) != 0, r == 0);
        break;
    case 0x33:                  // NEG
        r = 0u - s;
        flags(cog, in, (r & top) != 0, r == 0);
        break;
    case 0x38:                  // INCMOD
        c = d == s;
        r = c ? 0 : d + 1;
        flags(cog, in, c, r == 0);
        break;
    case 0x39:                  // DECMOD
        c = d == 0;
        r = c ? s : d - 1;
        flags(cog, in, c, r == 0);
        break;
    case 0x3A: case 0x3B: {     // ZEROX, SIGNX
        unsigned n = s & 31;
        std::uint32_t keep = static_cast<std::uint32_t>((std::uint64_t{2} << n) - 1);
        r = d & keep;
        if (op == 0x3B && bit(d, n))
            r |= ~keep;
        flags(cog, in, op == 0x3A ? bit(r, n) : (r & top) != 0, r == 0);
        break;
    }
    case 0x3C:                  // ENCOD
        r = s ? 31u - static_cast<unsigned>(__builtin_clz(s)) : 0;
        flags(cog, in, s != 0, r == 0);
        break;
    case 0x3D:                  // ONES
        r = static_cast<std::uint32_t>(__builtin_popcount(s));
        flags(cog, in, r & 1, r == 0);
        break;
    case 0x3E:                  // TEST
        flags(cog, in, parity(d & s), (d & s) == 0);
        write = false;
        break;
    case 0x42: case 0x43:       // GETNIB
        r = s >> (4 * (in.word >> 19 & 7)) & 0xF;
        break;
    case 0x46: case 0x47: {     // SETBYTE, GETBYTE
        unsigned n = 8 * (in.word >> 19 & 3);
        r = op == 0x46 ? (d & ~(0xFFu << n)) | (s & 0xFF) << n : s >> n & 0xFF;
        break;
    }
    case 0x49: {                // SETWORD
        if (in.wc)
            return 0;
        unsigned n = in.wz ? 16 : 0;
        r = (d & ~(0xFFFFu << n)) | (s & 0xFFFF) << n;
        break;
    }
    case 0x4C:                  // ALTD, ALTS (the next instruction's field)
        if (in.wc == in.wz)
            return 0;
        if (in.wz) {
            cog.altd = (d + s) & 0x1FF;
            cog.pending |= alt_d;
        } else {
            cog.alts = (d + s) & 0x1FF;
            cog.pending |= alt_s;
        }
        // A register S steps D by its S[17:9], so that a table walks.
        r = d + static_cast<std::uint32_t>(static_cast<std::int32_t>(s << 14) >> 23);
        write = !in.imm;
        break;
    case 0x4D:                  // SETD, SETS
        if (!in.wc)
            return 0;
        r = in.wz ? (d & ~0x1FFu) | (s & 0x1FF) : (d & ~(0x1FFu << 9)) | (s & 0x1FF) << 9;
        break;
    case 0x4E:
        if (!in.wc && !in.wz) {         // DECOD
            r = 1u << (s & 31);
        } else if (!in.wc) {            // BMASK
            r = static_cast<std::uint32_t>((std::uint64_t{2} << (s & 31)) - 1);
        } else if (!in.wz) {            // CRCBIT
            r = crc_step(d, s, cog.c);
        } else {                        // CRCNIB: Q's top four bits, the top one first
            r = d;
            for (int i = 0; i < 4; ++i) {
                r = crc_step(r, s, (cog.q & top) != 0);
                cog.q <<= 1;
            }
        }
        break;
    case 0x4F:                  // MOVBYTS
        if (!in.wc || !in.wz)
            return 0;
        for (unsigned i = 0; i < 4; ++i)
            r |= (d >> (8 * (s >> (2 * i) & 3)) & 0xFF) << (8 * i);
        break;
    case 0x50:                  // MUL
        if (in.wc)
            return 0;
        r = (d & 0xFFFF) * (s & 0xFFFF);
        flags(cog, in, false, r == 0);
        break;
    case 0x53:                  // ADDCT1
        if (in.wc || in.wz)
            return 0;
        r = d + s;
        cog.ct1 = r;
        cog.ct1_from = cog.t;
        break;
    case 0x54: {                // RQPIN, RDPIN
        bool busy = false;
        r = pins_rdpin(cog.chip->pins, cog.t, s & 63, in.wz, busy);
        if (in.wc)
            cog.c = busy;
        break;
    }
    case 0x55:                  // RDLUT: the LUT's read takes a clock more
        r = cog.lut[s & 0x1FF];
        flags(cog, in, (r & top) != 0, r == 0);
        clocks = 3;
        break;
    default:
        return 0;
    }
    if (write)
        set_reg(cog, in.d, r);
    return clocks;
}

} // namespace sim::p2
