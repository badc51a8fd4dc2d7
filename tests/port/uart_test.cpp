// One real driver beyond the recorded requests: the modem lines of a UART
// at /dev/ttyS0, read back with TIOCMGET on a descriptor of the test's own
// during a reset pulse, after it, after a restore that cuts it short, and
// after the port's close. Nothing is written to the device.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "port/port.h"
#include "port/reset_line.h"
#include "port/reset_messages.h"
#include "serial/rs232.h"
#include "support/pty_port.h" // test_port, NamedPort
#include "tests/serial/fake_driver.h"

using namespace std::chrono_literals;

namespace {

constexpr const char *uart_path = "/dev/ttyS0";

int modem_lines(int fd)
{
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0 ? bits : -1;
}

struct Uart : testing::Test {
    int probe = -1;
    std::optional<NamedPort> named; // once the UART is known to be there

    void SetUp() override
    {
        if (access(uart_path, F_OK) != 0)
            GTEST_SKIP() << uart_path << " does not exist on this machine";
        probe = open(uart_path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (probe < 0)
            GTEST_SKIP() << uart_path << " does not open: " << std::strerror(errno);
        serial_struct info{};
        // Type 0 is PORT_UNKNOWN: a port the kernel reserved without a chip.
        if (ioctl(probe, TIOCGSERIAL, &info) != 0 || info.type == 0 || modem_lines(probe) < 0)
            GTEST_SKIP() << uart_path << " is not a real UART (no chip, or no modem lines)";
        named.emplace(uart_path);
    }

    void TearDown() override
    {
        prop_close(test_port);
        std::ignore = choose_reset_line(nullptr); // back to DTR: always accepted
        named.reset();
        // The last close: the device's own settings are back by now.
        if (probe >= 0)
            close(probe);
    }

    // Another engineer's search may hold the port for a moment.
    bool open_uart()
    {
        for (int i = 0; i < 100; i++) {
            if (prop_open(test_port, 115200, 250, 0, Report{}) == 0)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Pulses in a thread; gives the lines seen while the pulse was on (the
    // first reading with the line up), or -1 when it never showed.
    int lines_during_pulse(int line, int reset_time_ms)
    {
        std::atomic<bool> done{false};
        std::thread pulse([&] {
            pulse_reset_line(test_port, reset_time_ms, 0);
            done = true;
        });
        int seen = -1;
        while (!done && seen < 0) {
            int bits = modem_lines(probe);
            if (bits >= 0 && (bits & line))
                seen = bits;
            std::this_thread::sleep_for(5ms);
        }
        pulse.join();
        return seen;
    }
};

bool wrote_to_device()
{
    for (const DeviceCall &call : device_calls())
        if (call.kind == DeviceCall::write_device)
            return true;
    return false;
}

} // namespace

TEST_F(Uart, TheChosenLinePulsesAndTheLinesComeBackAsOpened)
{
    struct Case {
        const char *value;
        int line, other;
    };
    for (Case c : {Case{"dtr", TIOCM_DTR, TIOCM_RTS}, Case{"rts", TIOCM_RTS, TIOCM_DTR}}) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(choose_reset_line(c.value));
        start_device_calls();
        if (!open_uart())
            GTEST_SKIP() << uart_path << " is held by another program";
        int opened = modem_lines(probe);
        ASSERT_GE(opened, 0);
        EXPECT_EQ(opened & c.line, 0) << "the reset line is down once the port is open";
        EXPECT_EQ(opened & TIOCM_DTR, 0) << "DTR is down as always";

        int during = lines_during_pulse(c.line, 300);
        ASSERT_GE(during, 0) << "the line never showed up during the pulse";
        EXPECT_EQ(during & c.other, opened & c.other) << "the other line stays as it was";
        int after = modem_lines(probe);
        EXPECT_EQ(after & (TIOCM_DTR | TIOCM_RTS), opened & (TIOCM_DTR | TIOCM_RTS));

        // A signal's restore in the middle of a pulse puts the line down.
        std::atomic<bool> done{false};
        std::thread pulse([&] {
            pulse_reset_line(test_port, 1000, 0);
            done = true;
        });
        bool up = false;
        for (int i = 0; i < 400 && !up; i++) {
            up = (modem_lines(probe) & c.line) != 0;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(up);
        restore_all_ports();
        EXPECT_EQ(modem_lines(probe) & c.line, 0) << "down after the restore";
        EXPECT_FALSE(done) << "the pulse was cut short";
        pulse.join();

        prop_close(test_port);
        int closed = modem_lines(probe);
        EXPECT_EQ(closed & (TIOCM_DTR | TIOCM_RTS), opened & (TIOCM_DTR | TIOCM_RTS))
            << "the close (not the last: the test holds the device too) leaves the lines as opened";
        EXPECT_FALSE(wrote_to_device()) << "no byte went to " << uart_path;
    }
}
