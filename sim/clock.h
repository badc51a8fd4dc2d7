#pragma once
// boardsim's clock: monotonic time in nanoseconds, 64-bit on every build.
#include <cstdint>
#include <ctime>

namespace sim {

using Nanos = int64_t;

inline Nanos now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanos>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

constexpr Nanos millis(int64_t ms)
{
    return ms * 1000000;
}

} // namespace sim
