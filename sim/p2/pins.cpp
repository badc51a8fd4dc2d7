// Plain pins with nothing wired to them: what a cog drives it reads back,
// an undriven pin reads low, smart pin cells only keep what was written.
#include "sim/p2/pins.h"

namespace sim::p2 {

void pins_dir(Pins &pins, Clock, int cog, std::uint64_t dir)
{
    pins.dir[static_cast<unsigned>(cog) & 7] = dir;
}

void pins_out(Pins &pins, Clock, int cog, std::uint64_t out)
{
    pins.out[static_cast<unsigned>(cog) & 7] = out;
}

std::uint64_t pins_in(Pins &pins, Clock)
{
    std::uint64_t dir = 0, out = 0;
    for (unsigned c = 0; c < 8; ++c) {
        dir |= pins.dir[c];
        out |= pins.out[c];
    }
    return dir & out;
}

void pins_wrpin(Pins &pins, Clock, unsigned pin, std::uint32_t mode)
{
    pins.cell[pin & 63].mode = mode;
    pins.cell[pin & 63].in = false;
}

void pins_wxpin(Pins &pins, Clock, unsigned pin, std::uint32_t x)
{
    pins.cell[pin & 63].x = x;
    pins.cell[pin & 63].in = false;
}

void pins_wypin(Pins &pins, Clock, unsigned pin, std::uint32_t y)
{
    pins.cell[pin & 63].y = y;
    pins.cell[pin & 63].in = false;
}

std::uint32_t pins_rdpin(Pins &pins, Clock, unsigned pin, bool ack, bool &c)
{
    SmartCell &cell = pins.cell[pin & 63];
    c = false;
    if (ack)
        cell.in = false;
    return cell.z;
}

void pins_akpin(Pins &pins, Clock, unsigned pin)
{
    pins.cell[pin & 63].in = false;
}

Clock pins_next_change(Pins &, Clock)
{
    return never;
}

} // namespace sim::p2
