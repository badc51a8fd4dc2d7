#pragma once
// A Propeller 2's 64 pins as its cogs see them. Every call carries the chip
// clock at which the instruction acts; the pins work out lazily what they
// show at that clock: what is wired outside (the host's serial line on P62
// and P63, the SPI flash on P58..P61) and the smart pin cells. The cogs know
// nothing of what is wired; the wiring knows nothing of instructions.
#include <array>
#include <cstdint>

namespace sim::p2 {

using Clock = std::uint64_t;        // chip clocks since power-up (what GETCT reads)
constexpr Clock never = ~Clock{0};

struct SmartCell {
    std::uint32_t mode = 0;         // WRPIN
    std::uint32_t x = 0;            // WXPIN
    std::uint32_t y = 0;            // WYPIN
    std::uint32_t z = 0;            // what RDPIN/RQPIN read
    bool in = false;                // the cell's IN flag (event)
};

struct Pins {
    // Each cog's DIR and OUT registers, bit n = pin n (DIRA | DIRB << 32).
    // A pin's DIR and OUT are the OR of every cog's.
    std::array<std::uint64_t, 8> dir{};
    std::array<std::uint64_t, 8> out{};
    std::array<SmartCell, 64> cell{};
};

void pins_dir(Pins &pins, Clock t, int cog, std::uint64_t dir);
void pins_out(Pins &pins, Clock t, int cog, std::uint64_t out);
// INA | INB << 32 as an instruction at clock t reads them: a plain pin's
// level, a smart pin's IN flag.
std::uint64_t pins_in(Pins &pins, Clock t);
void pins_wrpin(Pins &pins, Clock t, unsigned pin, std::uint32_t mode);
void pins_wxpin(Pins &pins, Clock t, unsigned pin, std::uint32_t x);
void pins_wypin(Pins &pins, Clock t, unsigned pin, std::uint32_t y);
// Z of a smart pin; `ack` (RDPIN, not RQPIN) clears its IN flag; `c` gets
// the mode's flag (an async transmitter: busy).
std::uint32_t pins_rdpin(Pins &pins, Clock t, unsigned pin, bool ack, bool &c);
void pins_akpin(Pins &pins, Clock t, unsigned pin);
// The earliest clock after t at which pins_in may read otherwise without a
// cog acting (a host byte's edge, a smart pin finishing); never if none is due.
// A cog that waits on a pin (WAITPAT, a polling loop) may sleep until then.
Clock pins_next_change(Pins &pins, Clock t);

} // namespace sim::p2
