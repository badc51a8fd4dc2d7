// A rate change on an open device port: every rate that Linux names a speed
// constant for, at once, and nothing else of the line changes.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include <termios.h>

#include "serial/rs232.h"
#include "support/pty_port.h"
#include "support/rows.h"
#include "tests/serial/fake_driver.h"
#include "tests/serial/system_rates.h"

namespace {

using Bytes = std::vector<unsigned char>;

termios line_of(const Pty &pty)
{
    termios t{};
    EXPECT_EQ(tcgetattr(pty.master, &t), 0);
    return t;
}

struct RateChange : testing::TestWithParam<SystemRate>, PtyPort {};

} // namespace

TEST_P(RateChange, TakesEffectAtOnceAndLeavesTheRestOfTheLine)
{
    const SystemRate &r = GetParam();
    ASSERT_EQ(open_port(1000), 0);
    termios before = line_of(pty);
    ASSERT_TRUE(SetComportRate(test_port, r.rate));
    termios now = line_of(pty);
    EXPECT_EQ(cfgetospeed(&now), r.speed);
    EXPECT_EQ(cfgetispeed(&now), r.speed);
    cfsetispeed(&now, cfgetispeed(&before));
    cfsetospeed(&now, cfgetospeed(&before));
    EXPECT_TRUE(same_settings(now, before)) << "only the speed changes";
    EXPECT_EQ(ComportReadTimeout(test_port), 1000);

    const Bytes bytes = {0x00, 0xF9, 0xFF, 0x11};
    ASSERT_EQ(SendBuf(test_port, bytes.data(), static_cast<int>(bytes.size())), 4);
    EXPECT_EQ(pty.read_n(bytes.size()), bytes);
    EXPECT_TRUE(DrainOutput(test_port));
}

INSTANTIATE_TEST_SUITE_P(EveryRateTheSystemNames, RateChange, testing::ValuesIn(system_rates),
                         row_name);

// Rates without a speed constant, and no rate at all: refused, and the line
// keeps the rate it had.
TEST(RateChangeRefused, ARateWithoutAConstantLeavesTheLineAsItWas)
{
    PtyPort device(250);
    termios before = line_of(device.pty);
    for (int rate : {-115200, 0, 1, 14400, 128000, 3000001, 4000001, 5000000}) {
        EXPECT_FALSE(SetComportRate(test_port, rate)) << rate;
        EXPECT_TRUE(same_settings(line_of(device.pty), before)) << rate;
        EXPECT_FALSE(ComportRateNamed(rate)) << rate;
    }
}

// What a rate change can ask for is known before any port is open (a
// Propeller 2's ROM-stage rate is refused before anything opens).
TEST(RateChangeNamed, EveryRateTheSystemNamesAndNoOther)
{
    for (const SystemRate &r : system_rates) {
        EXPECT_TRUE(ComportRateNamed(r.rate)) << r.rate;
        EXPECT_FALSE(ComportRateNamed(r.rate + 1)) << r.rate + 1;
    }
}

// An adapter whose driver takes the request and keeps a rate of its own (a
// CP210x keeps the nearest its chip makes): refused, and the line is at the
// rate it had, not at the driver's.
TEST(RateChangeRefused, ADriverThatKeepsAnotherRateLeavesTheLineAsItWas)
{
    PtyPort device(250);
    termios before = line_of(device.pty);
    fake_driver_highest_speed(B921600);
    bool taken = SetComportRate(test_port, 2000000);
    fake_driver_highest_speed(0);
    EXPECT_FALSE(taken);
    EXPECT_TRUE(same_settings(line_of(device.pty), before));
    EXPECT_TRUE(SetComportRate(test_port, 921600)) << "what it makes, it takes";
}

TEST(RateChangeRefused, APortThatDoesNotWorkTakesNoRate)
{
    EXPECT_FALSE(SetComportRate(test_port, 115200)) << "not open";
    EXPECT_FALSE(SetComportRate(-1, 115200));
    EXPECT_FALSE(SetComportRate(port_count, 115200));
    PtyPort device(250);
    device.pty.hang_up();
    EXPECT_EQ(ReceiveByte(test_port), -1);
    ASSERT_EQ(ComportFailure(test_port), PortFailure::hung_up);
    EXPECT_FALSE(SetComportRate(test_port, 2000000));
}
