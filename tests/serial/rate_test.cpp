// An open port's rate changed in place: what a Propeller 2's ROM stage runs
// at, and the way back to the loaded program's rate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "serial/rs232.h"
#include "support/pty_port.h"

namespace {

termios device_settings(const PtyPort &port)
{
    termios t{};
    int fd = open(port.pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
}

} // namespace

TEST(PortRate, AnOpenPortGoesToANamedRateAndBackAndTheCloseRestoresItsOwn)
{
    PtyPort port;
    termios before = device_settings(port);
    ASSERT_EQ(port.open_port(), 0);
    ASSERT_TRUE(SetComportRate(test_port, 2000000));
    termios fast = device_settings(port);
    EXPECT_EQ(cfgetospeed(&fast), speed_t(B2000000));
    EXPECT_EQ(cfgetispeed(&fast), speed_t(B2000000));
    // The rest of the line's settings stay as the open made them.
    EXPECT_EQ(fast.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(fast.c_cc[VTIME], 2);
    ASSERT_TRUE(SetComportRate(test_port, 115200));
    termios back = device_settings(port);
    EXPECT_EQ(cfgetospeed(&back), speed_t(B115200));
    ASSERT_TRUE(SetComportRate(test_port, 3000000));
    CloseComport(test_port);
    EXPECT_TRUE(same_settings(device_settings(port), before));
}

TEST(PortRate, RatesLinuxDoesNotNameAreRefusedAndChangeNothing)
{
    PtyPort port;
    ASSERT_EQ(port.open_port(), 0);
    for (int rate : {0, -1, 14400, 2000001, 4500000, 5000000}) {
        EXPECT_FALSE(ComportRateNamed(rate)) << rate;
        EXPECT_FALSE(SetComportRate(test_port, rate)) << rate;
        termios t = device_settings(port);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B115200)) << rate;
    }
    for (int rate : {50, 9600, 1500000, 2000000, 4000000})
        EXPECT_TRUE(ComportRateNamed(rate)) << rate;
    CloseComport(test_port);
    EXPECT_FALSE(SetComportRate(test_port, 115200)) << "a port that is not open";
}
