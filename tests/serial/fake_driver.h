#pragma once
// A USB serial adapter's driver, as far as the port-flag requests go
// (TIOCGSERIAL, TIOCSSERIAL), in front of a pseudo-terminal, which has no
// such flags and answers ENOTTY; and the machine's GPIO chips (fake_gpio.h).
// A program linked with this file and fake_gpio.cpp (brimsel_fake_driver()
// in tests/serial/CMakeLists.txt) opens every device port through this
// driver (the serial layer's driver seam, serial/driver.h), and its GPIO
// calls meet the fake chips through link-time wraps of open, close, ioctl
// and the directory calls. The chosen driver and chips answer; every other
// request is passed to the system. Each flag request is noted, and so is
// every call on a device (DeviceCall below), in this process and, when a log
// file is set, as fixed-size records written there (async-signal-safe, so a
// signal handler's calls are seen too).
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <termios.h>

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

// A call that the program made on a device, in the order made.
struct DeviceCall {
    enum Kind : int32_t {
        open_device,   // text: the path (its last 47 characters); flags: the open's;
                       // result: the descriptor
        close_device,  // a descriptor that an open here gave; value: a line's level, else -1
        write_device,  // to such a descriptor; value: the byte count
        modem_set,     // TIOCMBIS; value: the bits
        modem_clear,   // TIOCMBIC; value: the bits
        modem_get,     // TIOCMGET; value: the bits read
        chip_info,     // GPIO_GET_CHIPINFO_IOCTL
        line_info,     // GPIO_V2_GET_LINEINFO_IOCTL; value: the offset
        line_request,  // GPIO_V2_GET_LINE_IOCTL; value: the offset, flags: the line
                       // flags, level: the output value asked for, line_fd: the
                       // request's descriptor, text: the consumer
        line_values,   // GPIO_V2_LINE_SET_VALUES_IOCTL; value: the bits, flags: the mask
    } kind;
    int32_t fd;
    int32_t value;
    int32_t flags;
    int32_t level;
    int32_t result;
    int32_t error;
    int32_t line_fd;
    int64_t ns; // CLOCK_MONOTONIC
    char text[48];
};

// Chooses the driver and the device's flags; the notes start afresh.
void fake_driver(Driver driver, int device_flags);
// The same from the environment, for a whole program: BRIMSEL_FAKE_DRIVER
// (system, flags, enotty, einval, read_only), BRIMSEL_FAKE_FLAGS (a number)
// and BRIMSEL_FAKE_LOG (a file the flag records are appended to);
// BRIMSEL_FAKE_GPIO (a machine of fake_gpio.h), BRIMSEL_FAKE_CALLS (a file
// the device call records are appended to) and BRIMSEL_FAKE_ALIAS
// (PATH=DEVICE: an open of PATH opens DEVICE, an adapter plugged in there);
// BRIMSEL_FAKE_MAX_RATE (115200, 230400, 460800, 921600, 1000000, 1500000 or
// 2000000: the highest rate the adapter makes; a device asked for more keeps
// that one).
void fake_driver_from_environment();
// The highest rate the adapter makes (a speed constant; 0: no limit), as
// BRIMSEL_FAKE_MAX_RATE sets it for a whole program.
void fake_driver_highest_speed(speed_t speed);
std::vector<FlagCall> flag_calls();
// The device calls noted since the last start_device_calls (or the start).
void start_device_calls();
std::vector<DeviceCall> device_calls();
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

inline std::vector<DeviceCall> read_call_log(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<DeviceCall> got;
    DeviceCall call;
    while (in.read(reinterpret_cast<char *>(&call), sizeof call))
        got.push_back(call);
    return got;
}
