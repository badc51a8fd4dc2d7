#pragma once
// Hub RAM as a cog sees it: 512 KB, byte addressed, little-endian, any
// alignment. The top 16 KB shows again at $FC000..$FFFFF (where the ROM
// leaves its copy), and $80000..$FBFFF is nothing: it reads 0 and takes
// no writes.
#include <cstdint>

#include "sim/p2/chip.h"

namespace sim::p2 {

constexpr std::uint32_t hub_mirror = 0xFC000;   // the top 16 KB again
constexpr std::uint32_t hub_none = hub_bytes;   // what an address of nothing maps to

// The index into Chip::hub of a 20-bit hub address, or hub_none.
inline std::uint32_t hub_index(std::uint32_t addr)
{
    addr &= 0xFFFFF;
    if (addr < hub_bytes)
        return addr;
    if (addr >= hub_mirror)
        return addr - hub_mirror + (hub_bytes - 0x4000);
    return hub_none;
}

// `bytes` is 1, 2 or 4.
std::uint32_t hub_read(const Chip &chip, std::uint32_t addr, unsigned bytes);
void hub_write(Chip &chip, std::uint32_t addr, std::uint32_t value, unsigned bytes);

inline std::uint32_t hub_long(const Chip &chip, std::uint32_t addr)
{
    if ((addr & 0xFFFFF) <= hub_bytes - 4) {
        const std::uint8_t *p = chip.hub.data() + (addr & 0xFFFFF);
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }
    return hub_read(chip, addr, 4);
}

} // namespace sim::p2
