#pragma once
// The chip's time: whole clocks for what instructions see, and 1/64 clock
// ticks for bit periods, which a smart pin's X gives to that fraction and a
// host's rate gives as any number.
#include <cstdint>

namespace sim::p2 {

using Clock = std::uint64_t;        // chip clocks since power-up (what GETCT reads)
constexpr Clock never = ~Clock{0};
using Tick = std::uint64_t;         // 1/64 clock
constexpr Tick tick_never = ~Tick{0};
constexpr unsigned ticks_per_clock = 64;

constexpr Tick ticks(Clock c)
{
    return c * ticks_per_clock;
}

// The clock at which something due at tick t happens: the first whole clock
// not before it.
constexpr Clock clock_at(Tick t)
{
    return t == tick_never ? never : (t + ticks_per_clock - 1) / ticks_per_clock;
}

} // namespace sim::p2
