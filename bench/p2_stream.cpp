// What a 496 KB stream at 3,000,000 Bd costs the Propeller 2 model with the
// wire in it: the host's frames go onto P63 one after another, and a receive
// loop of ours (smart pin RX, a byte into hub RAM each) takes them, as a
// loader on the chip would. The chip's 1.69 s of clocks are computed here in
// this process; how many CPU seconds they take is the model's cost (more
// than the chip's time means boardsim lags the wire for such a stream).
#include "bench/bench.h"

#include <cstdio>
#include <ctime>

#include "p2as/p2as.h"
#include "sim/p2/chip.h"
#include "sim/p2/hub.h"

namespace bench {

namespace {

// 8 clocks a bit at 24 MHz is 3,000,000 Bd: X = 8 << 16 | 7.
const char receiver[] = R"(
DAT     org     0
start   wrpin   #%00_11111_0, #63
        wxpin   ##8 << 16 | 7, #63
        dirh    #63
        loc     ptra, #\$1000
        mov     n, ##507904
.loop   testp   #63 wc
  if_nc jmp     #.loop
        rdpin   ch, #63
        shr     ch, #24
        wrbyte  ch, ptra++
        djnz    n, #.loop
        cogid   n
        cogstop n
n       long    0
ch      long    0
)";

double cpu_now()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

std::string p2_stream;

std::string p2_stream_text()
{
    p2as::Result program = p2as::assemble(receiver);
    if (!program.errors.empty())
        return "The Propeller 2 stream: its receiver did not assemble";
    sim::p2::Chip *chip = sim::p2::chip_new(24e6, 20e6);
    for (std::size_t i = 0; i < program.image.size(); i++)
        sim::p2::hub_write(*chip, static_cast<std::uint32_t>(i), program.image[i], 1);
    sim::p2::pins_host_rate(chip->pins, 0, 3000000);
    constexpr std::size_t size = 507904;
    sim::p2::chip_start_cog(*chip, 0, 0);
    sim::p2::chip_run(*chip, 1000);  // the smart pin is set up before the first byte
    for (std::size_t i = 0; i < size; i++)
        sim::p2::pins_host_byte(chip->pins, chip->ct, static_cast<std::uint8_t>(i * 7 + (i >> 8)));
    double from = cpu_now();
    double stream_s = static_cast<double>(size) * 10 / 3e6;
    sim::p2::chip_run(*chip, chip->ct + static_cast<sim::p2::Clock>((stream_s + 0.01) * 24e6));
    double took = cpu_now() - from;
    std::size_t right = 0;
    for (std::size_t i = 0; i < size; i++)
        if (chip->hub[0x1000 + i] == static_cast<std::uint8_t>(i * 7 + (i >> 8)))
            right++;
    bool done = !sim::p2::chip_running(*chip);
    sim::p2::chip_free(chip);
    char line[400];
    std::snprintf(line, sizeof line,
                  "The Propeller 2 model with the wire: a 496 KB stream at 3,000,000 Bd into a "
                  "smart pin receive loop (%.2f s of a 24 MHz chip's time) cost %.2f s of CPU, "
                  "%zu of %zu bytes right%s",
                  stream_s, took, right, size, done ? "" : ", the loop not done");
    return line;
}

} // namespace bench
