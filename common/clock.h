#pragma once
// The run's one clock: the monotonic time, a pause, and how long bytes take
// on a line at a rate. Every wait and every bound of the loader is measured
// with these. now_us and now_ms are async-signal-safe: a signal's clean-up
// drains the ports with them.
#include <cstdint>

// Microseconds and milliseconds of the monotonic clock (from an arbitrary
// start, never stepped by a change of the date).
[[nodiscard]] int64_t now_us();
[[nodiscard]] int64_t now_ms();

// Sleeps the given number of milliseconds; 0 or less returns at once. A
// signal that the process survives does not cut it short.
void mdelay(int milliseconds);
// The same to the microsecond.
void sleep_us(int64_t microseconds);

// The time that many bytes take on a line at rate bits per second, ten bits
// a byte (a start bit, eight data bits, a stop bit): rounded down in
// microseconds, rounded up in milliseconds, so that a wait of wire_ms is
// never short. A rate of 0 or less counts as 1.
[[nodiscard]] constexpr int64_t wire_us(int64_t bytes, int64_t rate)
{
    return bytes * 10 * 1000000 / (rate > 0 ? rate : 1);
}
[[nodiscard]] constexpr int64_t wire_ms(int64_t bytes, int64_t rate)
{
    int64_t r = rate > 0 ? rate : 1;
    return (bytes * 10 * 1000 + r - 1) / r;
}
