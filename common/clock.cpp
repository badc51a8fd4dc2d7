#include "common/clock.h"

#include <cerrno>
#include <ctime>

namespace {

timespec monotonic()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

} // namespace

int64_t now_us()
{
    timespec t = monotonic();
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int64_t now_ms()
{
    timespec t = monotonic();
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleep_us(int64_t microseconds)
{
    if (microseconds <= 0)
        return;
    timespec left{static_cast<time_t>(microseconds / 1000000),
                  static_cast<long>(microseconds % 1000000) * 1000L};
    // A signal that we survive must not cut the pause short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void mdelay(int milliseconds)
{
    sleep_us(int64_t{milliseconds} * 1000);
}
