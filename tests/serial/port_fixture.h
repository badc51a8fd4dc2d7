#pragma once
// A device port on a real pseudo-terminal, the test playing the device end:
// the fixture of the device backend's tests.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "serial/rs232.h"
#include "support/pty_port.h"

// The lowest free descriptor number: the one the next open gets.
inline int next_descriptor()
{
    int fd = dup(0);
    close(fd);
    return fd;
}

struct PortTest : testing::Test, PtyPort {
    // The device's present settings, as any other program sees them.
    termios device_settings()
    {
        termios t{};
        int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(tcgetattr(fd, &t), 0);
        close(fd);
        return t;
    }

    void set_device_settings(const termios &t)
    {
        int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        close(fd);
    }

    // Waits (bounded) until the port has input.
    bool wait_ready()
    {
        for (int i = 0; i < 200; i++) {
            if (ByteReady(test_port))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};
