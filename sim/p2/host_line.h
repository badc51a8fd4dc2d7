#pragma once
// The host's serial line as the chip's pins meet it: the host's bytes become
// 8N1 frames on P63 at the rate the host set, one after the other's stop bit,
// and what the chip drives on P62 is read back at that same rate, as the
// host's UART would: a frame more than about 3 % off its rate, or with no
// stop bit, reaches the host as a framing error (a zero byte, which is what
// a Linux tty without PARMRK reads then).
#include <cstdint>
#include <deque>
#include <string>

#include "sim/p2/chip_clock.h"

namespace sim::p2 {

// With no rate said (a raw TCP line) the host reads and writes at this one.
constexpr std::int64_t host_default_baud = 115200;

struct HostLine {
    std::int64_t baud = 0;              // the host's rate (0: none said)
    std::deque<std::uint8_t> waiting;   // the host's bytes not yet on P63
    // P63, driven by the host: idle high.
    bool level = true;
    bool sending = false;
    std::uint16_t frame = 0;            // start bit first, then the data, then the stop bit
    int bit = 0;                        // the bit on the line now
    Tick start = 0;                     // the frame's start
    Tick period = 0;                    // its bit period
    Tick free_at = 0;                   // when the line is free for the next frame
    Tick next = tick_never;             // the next edge or frame end
    // P62, read by the host.
    bool armed = true;                  // the line was seen idle
    bool decoding = false;
    bool framed = true;                 // no fall inside the stop bit
    int read_bit = 0;
    std::uint8_t shift = 0;
    Tick read_start = 0, read_period = 0;
    Tick read_next = tick_never;
    std::string out;                    // bytes the host has read
};

Tick host_bit_ticks(double hz, std::int64_t baud);
// A host byte at tick t, with the chip running at hz.
void host_queue(HostLine &line, Tick t, double hz, std::uint8_t byte);
// P63's change due at line.next.
void host_send_step(HostLine &line, double hz);
// P62 changed at tick t; the host's reader step due at line.read_next.
void host_edge(HostLine &line, Tick t, bool level, double hz);
void host_read_step(HostLine &line, bool level);

} // namespace sim::p2
