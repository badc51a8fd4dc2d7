#pragma once
// A Propeller 2 that runs code: hub RAM, eight cogs, the clock generator and
// the 64-bit counter, over the pins of pins.h. The model knows nothing of
// any host protocol: boardsim's ROM and line drive it through these calls.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/p2/pins.h"

namespace sim::p2 {

constexpr std::uint32_t hub_bytes = 512 * 1024;
constexpr double rcslow_hz = 20000;

struct Cog;                       // cog.h: registers, LUT, PC, flags, stack, FIFO

struct Chip {
    std::vector<std::uint8_t> hub = std::vector<std::uint8_t>(hub_bytes, 0);
    std::uint32_t hub_high = 0;   // one past the highest hub byte written (the records' hub.bin)
    Clock ct = 0;                 // the 64-bit counter; every cog runs on it
    std::uint32_t clock_mode = 0; // the last HUBSET clock word in force
    double hz = 24e6;             // the clock in force (RCFAST at power-up); 0 once stopped
    double rcfast_hz = 24e6;      // --p2-rcfast
    double xtal_hz = 20e6;        // --p2-xtal
    // When the clock in force began: its first clock and the seconds since
    // power-up then (chip_seconds).
    Clock hz_since = 0;
    double seconds_at_hz = 0;
    // The last word that set up the crystal or the PLL without selecting
    // it, and when: selecting it sooner than it settles is told as an event.
    std::uint32_t setup_word = 0;
    double setup_at = 0;
    bool rebooted = false;        // HUBSET $1000_0000: every cog stopped, the ROM's to start
    bool clock_changed = false;   // in this chip_run: it returns at the change
    // A cog started or the clock changed: the cog running now stops there,
    // so that chip_run looks again at which cog is furthest behind.
    bool rescan = false;
    std::uint32_t rng = 0x6D2B79F5; // GETRND's generator
    Pins pins;
    std::vector<Cog *> cogs;      // eight, owned by the chip (chip_new/chip_free)
    // What the records hear of: cog starts and stops, clock changes, smart pin
    // modes, an instruction the model cannot run ("cog 0 stopped at $00123:
    // FD7FFFFF not modelled"). One line each, without a newline.
    std::function<void(const std::string &)> event;
};

Chip *chip_new(double rcfast_hz, double xtal_hz);
void chip_free(Chip *chip);
// COGINIT #cog,#hub_addr as the ROM does it: 496 longs from hub into the
// cog's RAM, PTRB = hub_addr, run from $000.
void chip_start_cog(Chip &chip, int cog, std::uint32_t hub_addr);
// The flash boot: longs already in cog RAM, run from $000 in cog exec.
void chip_start_cog_with(Chip &chip, int cog, const std::uint32_t *longs, unsigned count);
void chip_stop_all(Chip &chip);
bool chip_running(const Chip &chip);
// Run every running cog until the counter reaches `until` (or all have
// stopped); a cog that waits (WAITX, WAITCT1, WAITPAT, a GETQX) lets the
// counter jump to what it waits for. Returns the counter: `until`, or
// sooner the clock at which a HUBSET changed the clock's rate, so that the
// caller counts what follows at the new one (chip_seconds).
Clock chip_run(Chip &chip, Clock until);
// Seconds since power-up at clock t (t at or after the last clock change).
double chip_seconds(const Chip &chip, Clock t);
// One line for the records, printf style.
void chip_event(Chip &chip, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace sim::p2
