#pragma once
// A pseudo-terminal for tests that play the device end of a port: the code
// under test opens the slave path like a serial device, the test reads and
// writes the master.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <termios.h>

struct Pty {
    int master = -1;
    std::string path; // the slave's device path

    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // Everything that arrives within timeout_ms of quiet after the last byte.
    std::vector<unsigned char> read_all(int quiet_ms = 100);
    // Exactly n bytes, or fewer when timeout_ms passes first.
    std::vector<unsigned char> read_n(size_t n, int timeout_ms = 2000);
    void write(const std::vector<unsigned char> &bytes);
    // Closes the master: the device goes away.
    void hang_up();
};

// Whether a device's settings are the ones it had: the four mode words, the
// control characters and both speeds. A failure names each field that
// differs.
testing::AssertionResult same_settings(const termios &now, const termios &before);
