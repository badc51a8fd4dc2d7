#pragma once
// The rates of the serial layer: every rate Linux names a speed constant
// for, in rising order. An open takes only the first of them, up to
// 1,000,000 (the ones -b offers); a rate change, any of them.
#include <algorithm>
#include <span>

#include <termios.h>

#include "serial/rs232.h"

namespace serial {

inline constexpr ComportRate linux_rates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The highest rate an open takes.
inline constexpr int highest_open_rate = 1000000;

inline constexpr std::span<const ComportRate> open_rates = std::span(linux_rates).first(
    static_cast<size_t>(std::ranges::count_if(linux_rates, [](const ComportRate &r) {
        return r.rate <= highest_open_rate;
    })));

} // namespace serial

static_assert(serial::open_rates.back().rate == serial::highest_open_rate);
