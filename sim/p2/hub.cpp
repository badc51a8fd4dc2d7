// Hub RAM byte by byte where an access runs across the edge of what is
// there; the common whole-long read is inline in hub.h.
#include "sim/p2/hub.h"

namespace sim::p2 {

std::uint32_t hub_read(const Chip &chip, std::uint32_t addr, unsigned bytes)
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        std::uint32_t at = hub_index(addr + i);
        if (at != hub_none)
            value |= std::uint32_t{chip.hub[at]} << (8 * i);
    }
    return value;
}

void hub_write(Chip &chip, std::uint32_t addr, std::uint32_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i) {
        std::uint32_t at = hub_index(addr + i);
        if (at == hub_none)
            continue;
        chip.hub[at] = static_cast<std::uint8_t>(value >> (8 * i));
        if (at >= chip.hub_high)
            chip.hub_high = at + 1;
    }
}

} // namespace sim::p2
