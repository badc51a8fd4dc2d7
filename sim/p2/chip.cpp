// The chip: its eight cogs kept in step on one counter, the cog starts the
// ROM and boardsim ask for, and the records' events.
#include "sim/p2/chip.h"

#include <cstdarg>
#include <cstdio>

#include "sim/p2/cog.h"
#include "sim/p2/hub.h"

namespace sim::p2 {

Chip *chip_new(double rcfast_hz, double xtal_hz)
{
    Chip *chip = new Chip;
    chip->rcfast_hz = chip->hz = rcfast_hz;
    chip->xtal_hz = xtal_hz;
    chip->pins.hz = rcfast_hz;
    // The pins' events go with the chip's, in one stream for the records.
    chip->pins.event = [chip](const std::string &line) {
        if (chip->event)
            chip->event(line);
    };
    for (int i = 0; i < 8; ++i) {
        Cog *cog = new Cog;
        cog->chip = chip;
        cog->id = i;
        chip->cogs.push_back(cog);
    }
    return chip;
}

void chip_free(Chip *chip)
{
    if (!chip)
        return;
    for (Cog *cog : chip->cogs)
        delete cog;
    delete chip;
}

void chip_start_cog(Chip &chip, int cog, std::uint32_t hub_addr)
{
    Cog &c = *chip.cogs[static_cast<unsigned>(cog) & 7];
    cog_stop(c, "restarted");
    for (unsigned i = 0; i < 496; ++i)
        c.ram[i] = hub_long(chip, hub_addr + 4 * i);
    for (unsigned i = 496; i < 512; ++i)
        c.ram[i] = 0;
    cog_start(c, chip.ct, 0, 0, hub_addr);
    chip_event(chip, "cog %d starts at $00000 from hub $%05X", c.id, hub_addr & 0xFFFFF);
}

void chip_start_cog_with(Chip &chip, int cog, const std::uint32_t *longs, unsigned count)
{
    Cog &c = *chip.cogs[static_cast<unsigned>(cog) & 7];
    cog_stop(c, "restarted");
    for (unsigned i = 0; i < 512; ++i)
        c.ram[i] = i < count ? longs[i] : 0;
    cog_start(c, chip.ct, 0, 0, 0);
    chip_event(chip, "cog %d starts at $00000 with %u longs", c.id, count);
}

void chip_stop_all(Chip &chip)
{
    for (Cog *cog : chip.cogs)
        cog_stop(*cog, nullptr);
}

bool chip_running(const Chip &chip)
{
    for (const Cog *cog : chip.cogs)
        if (cog->running)
            return true;
    return false;
}

Clock chip_run(Chip &chip, Clock until)
{
    // The cog furthest behind runs until it passes the next one, so that
    // what one cog does to the hub or the pins reaches another in order.
    // One cog alone runs all the way in one call.
    chip.clock_changed = false;
    for (;;) {
        Cog *first = nullptr;
        Clock second = until;
        for (Cog *cog : chip.cogs) {
            if (!cog->running || cog->t >= until)
                continue;
            if (!first || cog->t < first->t) {
                if (first && first->t < second)
                    second = first->t;
                first = cog;
            } else if (cog->t < second) {
                second = cog->t;
            }
        }
        if (!first)
            break;
        cog_run(*first, second < until ? second + 1 : until);
        if (chip.clock_changed) {
            chip.clock_changed = false;
            if (chip.hz_since > chip.ct)
                chip.ct = chip.hz_since;
            return chip.ct;
        }
    }
    if (until > chip.ct)
        chip.ct = until;
    return chip.ct;
}

double chip_seconds(const Chip &chip, Clock t)
{
    if (chip.hz <= 0 || t < chip.hz_since)
        return chip.seconds_at_hz;
    return chip.seconds_at_hz + static_cast<double>(t - chip.hz_since) / chip.hz;
}

void chip_event(Chip &chip, const char *format, ...)
{
    if (!chip.event)
        return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    chip.event(line);
}

} // namespace sim::p2
