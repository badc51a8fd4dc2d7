// The clock word is %0000_000E_DDDD_DDMM_MMMM_MMMM_PPPP_CCSS: E the PLL on,
// XI divided by D+1, the VCO at M+1 times that, divided by P (0..14: 2, 4,
// .. 30; 15: 1); CC the crystal (00 off), SS the source (RCFAST, RCSLOW, XI,
// the PLL). A program sets the word up with SS=00, waits for the crystal
// and the PLL to settle (5 and 10 ms), then writes it with its source: a
// switch sooner than that glitches a real chip, so it is told as an event.
#include "sim/p2/clock.h"

namespace sim::p2 {

namespace {

constexpr double xi_settle_s = 0.005;
constexpr double pll_settle_s = 0.010;

bool pll_on(std::uint32_t word) { return (word >> 24 & 1) != 0; }
unsigned crystal(std::uint32_t word) { return word >> 2 & 3; }

double vco_hz(const Chip &chip, std::uint32_t word)
{
    double d = (word >> 18 & 0x3F) + 1;
    double m = (word >> 8 & 0x3FF) + 1;
    return chip.xtal_hz / d * m;
}

const char *source_name(std::uint32_t word)
{
    static const char *const names[] = {"RCFAST", "RCSLOW", "XI", "PLL"};
    return names[word & 3];
}

void switch_clock(Chip &chip, Clock t, std::uint32_t word, double hz)
{
    chip.seconds_at_hz = chip_seconds(chip, t);
    chip.hz_since = t;
    if (hz != chip.hz)
        chip.clock_changed = chip.rescan = true;
    chip.hz = hz;
    chip.clock_mode = word;
    if (hz > 0)                 // the host's frames and the flash's times count in clocks
        pins_clock(chip.pins, t, hz);
}

} // namespace

double clock_hz(const Chip &chip, std::uint32_t word)
{
    switch (word & 3) {
    case 0:
        return chip.rcfast_hz;
    case 1:
        return rcslow_hz;
    case 2:
        return crystal(word) ? chip.xtal_hz : 0;
    default: {
        if (!pll_on(word) || !crystal(word))
            return 0;
        unsigned p = word >> 4 & 0xF;
        return vco_hz(chip, word) / (p == 15 ? 1 : 2 * (p + 1));
    }
    }
}

bool hubset(Chip &chip, Clock t, int cog, std::uint32_t word)
{
    if (word >> 28 == 1) {
        chip_event(chip, "cog %d reboots the chip (HUBSET $%08X)", cog, word);
        chip.rebooted = true;
        chip_stop_all(chip);
        return true;
    }
    if (word >> 31) {
        chip.rng = word;      // the generator's seed
        return true;
    }
    if (word >> 30 & 1) {
        // The pins' input filters: a model's pins are clean, so there is
        // nothing for a filter to take away.
        chip_event(chip, "cog %d sets the pin filters (HUBSET $%08X), not modelled", cog, word);
        return true;
    }
    if (word >> 25)
        return false;         // write protection and debug

    double now = chip_seconds(chip, t);
    unsigned source = word & 3;
    if (source == 0 && (pll_on(word) || crystal(word))) {
        // Set up for a switch: keep when, unless it only goes on as it was.
        if ((word & ~3u) != (chip.setup_word & ~3u) || chip.setup_word == 0) {
            chip.setup_word = word;
            chip.setup_at = now;
        }
    }
    double hz = clock_hz(chip, word);
    if (source >= 2 && hz > 0) {
        double need = source == 3 ? pll_settle_s : xi_settle_s;
        bool set_up = chip.setup_word != 0 && (chip.setup_word & ~3u) == (word & ~3u);
        if (!set_up || now - chip.setup_at < need)
            chip_event(chip, "cog %d selects %s (HUBSET $%08X) before it settled (%s)", cog,
                       source_name(word), word,
                       set_up ? "less than its time after the setup" : "no setup word first");
        double vco = vco_hz(chip, word);
        if (source == 3 && (vco < 100e6 || vco > 200e6))
            chip_event(chip, "cog %d runs the PLL's VCO at %.0f Hz, outside 100..200 MHz", cog,
                       vco);
    }
    if (hz != chip.hz || (chip.clock_mode & 3) != source) {
        if (hz == 0) {
            chip_event(chip, "cog %d stops the clock (HUBSET $%08X: %s without input)", cog,
                       word, source_name(word));
            switch_clock(chip, t, word, 0);
            chip_stop_all(chip);
            return true;
        }
        chip_event(chip, "clock %s %.0f Hz (HUBSET $%08X by cog %d)", source_name(word), hz,
                   word, cog);
    }
    switch_clock(chip, t, word, hz);
    return true;
}

} // namespace sim::p2
