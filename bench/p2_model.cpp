// The Propeller 2 model's own speed, in this process: how many instructions
// a second a cog runs on a tight loop, and what the clocks of a 496 KB
// stream at 3,000,000 Bd on a 24 MHz chip cost when a cog polls for every
// byte without waiting. The wire cannot go faster than the chip's clock is
// computed, so this is the margin that a program on the model has.
#include "bench/bench.h"

#include <cstdio>
#include <ctime>

#include "sim/p2/chip.h"
#include "sim/p2/cog.h"
#include "sim/p2/hub.h"

namespace bench {

namespace {

double cpu_now()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs `longs` on cog 0 from hub $00000 for `clocks`; the CPU seconds.
double run_model(std::initializer_list<std::uint32_t> longs, sim::p2::Clock clocks,
                 std::uint32_t &counter)
{
    sim::p2::Chip *chip = sim::p2::chip_new(24e6, 20e6);
    std::uint32_t at = 0;
    for (std::uint32_t v : longs) {
        sim::p2::hub_write(*chip, at, v, 4);
        at += 4;
    }
    sim::p2::chip_start_cog(*chip, 0, 0);
    double from = cpu_now();
    sim::p2::chip_run(*chip, clocks);
    double took = cpu_now() - from;
    counter = chip->cogs[0]->ram[0x1D0];
    sim::p2::chip_free(chip);
    return took;
}

} // namespace

std::string p2_model;

std::string p2_model_text()
{
    // add x, #1 / xor y, x / jmp #$-2: three instructions in 8 clocks.
    std::uint32_t loops = 0;
    double tight_s = run_model({0xF107A001, 0xF563A3D0, 0xFD9FFFF4}, 400'000'000, loops);
    double ips = 3.0 * loops / tight_s;
    // A receive loop that finds nothing on the idle line: testp #63 wc /
    // add x, #1 / if_c jmp #$-2, for the 1.69 s of chip time that 496 KB at
    // 3,000,000 Bd lasts.
    double stream_s = 496.0 * 1024 * 10 / 3e6;
    std::uint32_t polls = 0;
    double poll_s = run_model({0xFD747E40, 0xF107A001, 0xCD9FFFF4},
                              static_cast<sim::p2::Clock>(stream_s * 24e6), polls);
    char line[400];
    std::snprintf(line, sizeof line,
                  "The Propeller 2 model: %.1f million instructions a second on a tight loop "
                  "(the goal: 50); the %.2f s of a 496 KB stream at 3,000,000 Bd on a 24 MHz "
                  "clock, polled without waiting (%.1f million polls), cost %.2f s of CPU",
                  ips / 1e6, stream_s, polls / 1e6, poll_s);
    return line;
}

} // namespace bench
