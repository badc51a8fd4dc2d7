// The port table: default paths, the range check that reports on stdout, the
// two named slots at the end, display names and whole device paths.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <tuple>

#include "serial/rs232.h"

namespace {

// Names set in the port table outlive the test that set them. The reset before each test gives it
// the default names whatever ran earlier, and the reset after it keeps the names set here from
// later tests in the same program.
class PortTable : public testing::Test {
protected:
    void SetUp() override { ResetComportNames(); }
    void TearDown() override { ResetComportNames(); }
};

// Index 15 gives "/dev/ttyS15"; from 16 on the number restarts at 0, so 21 gives 21 - 16 = 5,
// "/dev/ttyUSB5".
std::string default_name(int index)
{
    return index < 16 ? "/dev/ttyS" + std::to_string(index) : "/dev/ttyUSB" + std::to_string(index - 16);
}

TEST_F(PortTable, Defaults)
{
    // The tests below write 20, 21 and 22 out as numbers, so a table of another size needs those
    // changed too.
    ASSERT_EQ(ComportCount(), 22);
    for (int i = 0; i < ComportCount(); i++) {
        EXPECT_EQ(ComportName(i), default_name(i)) << i;
        EXPECT_EQ(ShortportName(i), default_name(i)) << i;
    }
    // Spelled out on both sides of the change of prefix and at the end, so that a mistake in
    // default_name cannot hide the same one in the table.
    EXPECT_STREQ(ComportName(15), "/dev/ttyS15");
    EXPECT_STREQ(ComportName(16), "/dev/ttyUSB0");
    EXPECT_STREQ(ComportName(21), "/dev/ttyUSB5");
}

TEST_F(PortTable, IllegalIndexIsReportedOnStdout)
{
    // The valid range is 0 to 21: its two neighbours, then the extremes of int.
    for (int index : {-1, 22, INT_MIN, INT_MAX}) {
        // Both captures end before the first expectation, so a failure message of the test itself
        // is not caught in them.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const char *full = ComportName(index);
        const char *shown = ShortportName(index);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(full, nullptr) << index;
        EXPECT_EQ(shown, nullptr) << index;
        // One line from each of the two calls.
        EXPECT_EQ(out, "illegal comport number\nillegal comport number\n") << index;
        EXPECT_EQ(err, "") << index;
    }
}

TEST_F(PortTable, NamedSlotsAreTheLastTwoEntries)
{
    // The result is the entry's index plus one, and the slots count back from the end: slot 0 is
    // index 21 and returns 22, slot 1 is index 20 and returns 21.
    EXPECT_EQ(SetComportName("/dev/ttyACM0", 0), 22);
    EXPECT_STREQ(ComportName(21), "/dev/ttyACM0");
    EXPECT_STREQ(ShortportName(21), "/dev/ttyACM0");
    EXPECT_STREQ(ComportName(20), "/dev/ttyUSB4");

    EXPECT_EQ(SetComportName("/dev/ttyACM1", 1), 21);
    EXPECT_STREQ(ComportName(20), "/dev/ttyACM1");
    EXPECT_STREQ(ComportName(21), "/dev/ttyACM0");
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(ComportName(i), default_name(i)) << i;

    ResetComportNames();
    EXPECT_STREQ(ComportName(21), "/dev/ttyUSB5");
    EXPECT_STREQ(ComportName(20), "/dev/ttyUSB4");
}

TEST_F(PortTable, WholePathsAreKept)
{
    // With its terminator this name needs 33 bytes, one more than a 32-byte entry could hold.
    const std::string exactly_32 = "/dev/serial/by-id/usb-FTDI_12345";
    const std::string forty = "/dev/serial/by-id/usb-FTDI_FT232R_ABCDEF";
    ASSERT_EQ(exactly_32.size(), 32u);
    ASSERT_EQ(forty.size(), 40u);
    for (const std::string &name : {exactly_32, forty}) {
        EXPECT_EQ(SetComportName(name.c_str(), 0), 22);
        EXPECT_EQ(ComportName(21), name);
        EXPECT_EQ(ShortportName(21), name);
    }

    // PATH_MAX counts the terminator, so this is the longest name that fits.
    std::string longest(PATH_MAX - 1, 'p');
    EXPECT_EQ(SetComportName(longest.c_str(), 1), 21);
    EXPECT_EQ(ComportName(20), longest);

    // A path that cannot be opened anyway is refused and changes nothing.
    std::string too_long(PATH_MAX, 'q');
    EXPECT_EQ(SetComportName(too_long.c_str(), 1), -1);
    EXPECT_EQ(ComportName(20), longest);
}

TEST_F(PortTable, ShorterNameLeavesNoTraceOfTheLonger)
{
    std::ignore = SetComportName("/dev/serial/by-id/usb-FTDI_FT232R_ABCDEF", 0);
    std::ignore = SetComportName("/dev/a", 0);
    EXPECT_STREQ(ComportName(21), "/dev/a");
    // The rest of the entry is cleared, not just terminated.
    const char *entry = ComportName(21);
    // "/dev/a" ends at index 6, and 64 lies beyond the 40 characters of the longer name.
    for (int i = 6; i < 64; i++)
        EXPECT_EQ(entry[i], '\0') << i;
}

TEST_F(PortTable, WindowsDevicePrefixIsNotShown)
{
    EXPECT_EQ(SetComportName("\\\\.\\COM3", 1), 21);
    EXPECT_STREQ(ComportName(20), "\\\\.\\COM3");
    EXPECT_STREQ(ShortportName(20), "COM3");
    // Only the whole four-character prefix is dropped.
    std::ignore = SetComportName("\\\\.COM3", 1);
    EXPECT_STREQ(ShortportName(20), "\\\\.COM3");
    // The prefix alone leaves an empty name to show, not a null pointer.
    std::ignore = SetComportName("\\\\.\\", 1);
    EXPECT_STREQ(ShortportName(20), "");
}

} // namespace
