// The host's UART on the chip's serial pins, in chip ticks.
#include <cmath>

#include "sim/p2/host_line.h"

namespace sim::p2 {

namespace {

// The host samples the stop bit from 9.27 to 9.7 bit times after the start
// edge: a sender 3 % slow is still in its last data bit at the first, one 3 %
// fast has begun its next start bit at the second.
constexpr Tick stop_from(Tick period)
{
    return period * 927 / 100;
}

constexpr Tick stop_to(Tick period)
{
    return period * 970 / 100;
}

bool frame_bit(const HostLine &line, int bit)
{
    return ((line.frame >> bit) & 1) != 0;
}

void begin_frame(HostLine &line, Tick t, double hz)
{
    std::uint8_t byte = line.waiting.front();
    line.waiting.pop_front();
    line.frame = static_cast<std::uint16_t>((byte << 1) | 0x200);
    line.sending = true;
    line.start = t;
    line.period = host_bit_ticks(hz, line.baud);
    line.free_at = t + 10 * line.period;
    // The start bit falls as a due change, like every later edge, so that
    // the chip registers it as late as the others.
    line.bit = 0;
    line.next = t;
}

// The next bit boundary where the level changes, or the frame's end.
void schedule(HostLine &line)
{
    int k = line.bit + 1;
    while (k < 10 && frame_bit(line, k) == line.level)
        k++;
    line.bit = k;
    line.next = line.start + static_cast<Tick>(k) * line.period;
}

} // namespace

Tick host_bit_ticks(double hz, std::int64_t baud)
{
    double rate = static_cast<double>(baud > 0 ? baud : host_default_baud);
    double t = std::round(hz * ticks_per_clock / rate);
    return t < 1 ? 1 : static_cast<Tick>(t);
}

void host_queue(HostLine &line, Tick t, double hz, std::uint8_t byte)
{
    line.waiting.push_back(byte);
    if (line.sending)
        return;
    begin_frame(line, t > line.free_at ? t : line.free_at, hz);
}

void host_send_step(HostLine &line, double hz)
{
    if (line.bit < 10) {
        line.level = frame_bit(line, line.bit);
        schedule(line);
        return;
    }
    // The stop bit has ended: the next frame starts right behind it.
    line.sending = false;
    line.next = tick_never;
    if (!line.waiting.empty()) {
        begin_frame(line, line.free_at, hz);
        host_send_step(line, hz);
    }
}

void host_edge(HostLine &line, Tick t, bool level, double hz)
{
    if (line.decoding) {
        if (!level && line.read_bit == 9)
            line.framed = false;
        return;
    }
    if (level) {
        line.armed = true;
        return;
    }
    if (!line.armed)
        return;
    line.armed = false;
    line.decoding = true;
    line.framed = true;
    line.read_bit = -1;
    line.shift = 0;
    line.read_start = t;
    line.read_period = host_bit_ticks(hz, line.baud);
    line.read_next = t + line.read_period / 2;
}

void host_read_step(HostLine &line, bool level)
{
    Tick p = line.read_period;
    int &bit = line.read_bit;
    if (bit < 0) {
        if (level) {
            // A glitch, not a start bit.
            line.decoding = false;
            line.armed = true;
            line.read_next = tick_never;
            return;
        }
        bit = 0;
        line.read_next = line.read_start + p + p / 2;
    } else if (bit < 8) {
        line.shift = static_cast<std::uint8_t>((line.shift >> 1) | (level ? 0x80 : 0));
        line.read_next = ++bit < 8 ? line.read_start + static_cast<Tick>(bit + 1) * p + p / 2
                                   : line.read_start + stop_from(p);
    } else if (bit == 8) {
        if (!level) {
            // No stop bit: the host's UART flags the frame; it waits for
            // the line to be idle before it looks for another start.
            line.out.push_back('\0');
            line.decoding = false;
            line.read_next = tick_never;
            return;
        }
        bit = 9;
        line.read_next = line.read_start + stop_to(p);
    } else {
        line.out.push_back(line.framed ? static_cast<char>(line.shift) : '\0');
        line.decoding = false;
        line.armed = level;
        line.read_next = tick_never;
    }
}

} // namespace sim::p2
