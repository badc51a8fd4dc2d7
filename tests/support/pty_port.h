#pragma once
// A pseudo-terminal named as a port of the serial layer's table: the code
// under test opens test_port as it would a serial device, and the test plays
// the device on the master. When it goes, the port is closed and the table
// has its own paths again.
#include <string>

#include "support/pty.h"

// The table entry that slot 0 names (the last): the tests point it at their
// device.
constexpr int test_port = 21;

// A device path named as test_port for as long as this lives. Throws when
// the table refuses the path.
struct NamedPort {
    explicit NamedPort(const std::string &path);
    ~NamedPort();
    NamedPort(const NamedPort &) = delete;
    NamedPort &operator=(const NamedPort &) = delete;
};

struct PtyPort {
    Pty pty;
    NamedPort named{pty.path};

    PtyPort() = default;
    // Named and opened at once, with the given read time-out; throws when the
    // open fails.
    explicit PtyPort(int timeout_ms);
    // Opens test_port at 115200 with the given read time-out, reasons on
    // stdout: OpenComport's result.
    [[nodiscard]] int open_port(int timeout_ms = 250) const;
};
