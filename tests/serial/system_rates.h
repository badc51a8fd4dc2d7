#pragma once
// The rates that Linux names a speed constant for (termios.h), from 50 to
// 4,000,000: what a device port's rate change takes, and what the speed
// constant of each rate an open takes must be.
#include <termios.h>

#include "support/rows.h"

struct SystemRate : NamedRow {
    int rate;
    speed_t speed;
};

inline const SystemRate system_rates[] = {
    {{"B50"}, 50, B50},
    {{"B75"}, 75, B75},
    {{"B110"}, 110, B110},
    {{"B134"}, 134, B134},
    {{"B150"}, 150, B150},
    {{"B200"}, 200, B200},
    {{"B300"}, 300, B300},
    {{"B600"}, 600, B600},
    {{"B1200"}, 1200, B1200},
    {{"B1800"}, 1800, B1800},
    {{"B2400"}, 2400, B2400},
    {{"B4800"}, 4800, B4800},
    {{"B9600"}, 9600, B9600},
    {{"B19200"}, 19200, B19200},
    {{"B38400"}, 38400, B38400},
    {{"B57600"}, 57600, B57600},
    {{"B115200"}, 115200, B115200},
    {{"B230400"}, 230400, B230400},
    {{"B460800"}, 460800, B460800},
    {{"B500000"}, 500000, B500000},
    {{"B576000"}, 576000, B576000},
    {{"B921600"}, 921600, B921600},
    {{"B1000000"}, 1000000, B1000000},
    {{"B1152000"}, 1152000, B1152000},
    {{"B1500000"}, 1500000, B1500000},
    {{"B2000000"}, 2000000, B2000000},
    {{"B2500000"}, 2500000, B2500000},
    {{"B3000000"}, 3000000, B3000000},
    {{"B3500000"}, 3500000, B3500000},
    {{"B4000000"}, 4000000, B4000000},
};

// The system's entry for a rate, or null.
inline const SystemRate *system_rate(int rate)
{
    for (const SystemRate &r : system_rates)
        if (r.rate == rate)
            return &r;
    return nullptr;
}
