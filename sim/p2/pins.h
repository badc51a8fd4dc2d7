#pragma once
// A Propeller 2's 64 pins as its cogs see them. Every call carries the chip
// clock at which the instruction acts; the pins work out lazily what they
// show at that clock: what is wired outside (the host's serial line on P62
// and P63, the SPI flash on P58..P61) and the smart pin cells. The cogs know
// nothing of what is wired; the wiring knows nothing of instructions.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "sim/p2/flash.h"
#include "sim/p2/host_line.h"
#include "sim/p2/smart.h"

namespace sim::p2 {

// A DIR or OUT change on its way to the pins.
struct Delayed {
    Clock at;
    std::uint64_t dir, out;
};

struct Pins {
    // Each cog's DIR and OUT registers, bit n = pin n (DIRA | DIRB << 32).
    // A pin's DIR and OUT are the OR of every cog's.
    std::array<std::uint64_t, 8> dir{};
    std::array<std::uint64_t, 8> out{};
    std::array<SmartCell, 64> cell{};
    HostLine host;                  // P62 and P63
    Flash flash;                    // P58..P61
    double hz = 24e6;               // the chip's clock, for the host's rate and the flash's times
    // Smart pin modes set, modes not modelled, flash commands; one line each.
    std::function<void(const std::string &)> event;

    // The wiring's own state: what is done up to `now`, and when something
    // happens next without a cog acting (`due`).
    Clock now = 0;
    Clock due = never;
    std::uint64_t pin_dir = 0, pin_out = 0;   // as the pins have them, 3 clocks late
    std::uint64_t cell_dir = 0;     // DIR as the smart pin cells have it: at once
    std::deque<Delayed> delayed;
    std::uint64_t level = 7ull << 61; // what every pin carries now: at power-up the pull-ups and the idle host
    std::uint64_t smart = 0;        // pins in a smart mode of ours
};

void pins_dir(Pins &pins, Clock t, int cog, std::uint64_t dir);
void pins_out(Pins &pins, Clock t, int cog, std::uint64_t out);
// INA | INB << 32 as an instruction at clock t reads them: a plain pin's
// level, a smart pin's IN flag.
std::uint64_t pins_in(Pins &pins, Clock t);
// The smart pin calls take S[5:0] as the pin and S[10:6] as the number of
// pins after it (ADDPINS), wrapping at 63.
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
// Every smart pin back to a plain pin, as the ROM leaves them before it
// starts a loaded program; DIR and OUT stay as they are.
void pins_clear_smart(Pins &pins, Clock t);
// The clock changed at t (HUBSET): frames and flash times from then on are
// counted at the new rate.
void pins_clock(Pins &pins, Clock t, double hz);

// The host's side of the line (boardsim's loop): a byte the host sent, put
// on P63 after what is already on its way; the rate the host set (bits per
// second, 0: none); and the bytes decoded from P62 so far, taken.
void pins_host_byte(Pins &pins, Clock t, std::uint8_t byte);
void pins_host_rate(Pins &pins, Clock t, std::int64_t baud);
std::string pins_host_take(Pins &pins);
// Bytes of the host's still to reach P63 (its line is full when many wait).
std::size_t pins_host_waiting(const Pins &pins);

} // namespace sim::p2
