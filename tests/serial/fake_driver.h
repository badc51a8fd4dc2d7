#pragma once
// A USB serial adapter's driver, as far as the port-flag requests go
// (TIOCGSERIAL, TIOCSSERIAL), in front of a pseudo-terminal, which has no
// such flags and answers ENOTTY. A program linked with -Wl,--wrap=ioctl and
// this file gets these two requests answered by the chosen driver and every
// other request passed to the system. Each of the two is noted, in this
// process and, when a log descriptor is set, as a fixed-size record written
// there (async-signal-safe, so a signal handler's calls are seen too).
#include <fstream>
#include <string>
#include <vector>

enum class Driver {
    system,    // the real call: a pseudo-terminal answers ENOTTY
    flags,     // keeps the device's flags; an unprivileged user may change
               // only the user bits (low latency among them), as the FTDI
               // driver allows
    enotty,    // TIOCGSERIAL and TIOCSSERIAL answer ENOTTY
    einval,    // both answer EINVAL
    read_only, // TIOCGSERIAL answers, TIOCSSERIAL is refused with EINVAL
};

struct FlagCall {
    int fd;
    int set;      // 1: TIOCSSERIAL, 0: TIOCGSERIAL
    int flags;    // the flags handed over (set) or handed back (get)
    int others_kept; // set: every field but the flags is as the driver gave it
    int result;   // the call's result, -1 on failure
    int error;    // errno after a failure
};

// Chooses the driver and the device's flags; the notes start afresh.
void fake_driver(Driver driver, int device_flags);
// The same from the environment, for a whole program: BRIMSEL_FAKE_DRIVER
// (system, flags, enotty, einval, read_only), BRIMSEL_FAKE_FLAGS (a number)
// and BRIMSEL_FAKE_LOG (a file the records are appended to).
void fake_driver_from_environment();
std::vector<FlagCall> flag_calls();
// The device's flags now (Driver::flags).
int fake_device_flags();
Driver driver_named(const std::string &name);

// The records a program left in its log file (usable without the wrapper).
inline std::vector<FlagCall> read_flag_log(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<FlagCall> got;
    FlagCall call;
    while (in.read(reinterpret_cast<char *>(&call), sizeof call))
        got.push_back(call);
    return got;
}
