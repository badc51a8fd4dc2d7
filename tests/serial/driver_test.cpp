// What the device backend asks of the driver, seen through the fake adapter
// driver in front of a pseudo-terminal: the low-latency flag, and the modem
// lines a reset pulse left raised.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "serial/rs232.h"
#include "support/rows.h"
#include "tests/serial/fake_driver.h"
#include "tests/serial/port_fixture.h"

using Bytes = std::vector<unsigned char>;

// The open leaves DTR down; a reset pulse raises a line and lowers it again.
// One that a signal cut short is lowered where the settings go back, and a
// port whose lines are as the open left them is not asked anything.
namespace {

struct Moves : NamedRow {
    std::function<void()> moves;
    std::vector<int> lowered; // the lines lowered on the way out, in order
};

const Moves moves[] = {
    {{"PulseDone"}, [] { SetDTR(test_port); ClrDTR(test_port); }, {}},
    {{"DtrCutShort"}, [] { SetDTR(test_port); }, {TIOCM_DTR}},
    {{"RtsCutShort"}, [] { ClrRTS(test_port); SetRTS(test_port); }, {TIOCM_RTS}},
    {{"BothCutShort"}, [] { SetDTR(test_port); SetRTS(test_port); }, {TIOCM_DTR, TIOCM_RTS}},
    {{"RtsDownDtrUp"}, [] { SetDTR(test_port); SetRTS(test_port); ClrRTS(test_port); },
     {TIOCM_DTR}},
};

// A row of moves, and whether a signal's clean-up puts the line back (else
// the close).
struct LinesLeft : PortTest, testing::WithParamInterface<std::tuple<Moves, bool>> {};

} // namespace

TEST_P(LinesLeft, ARaisedLineGoesDownWithTheSettings)
{
    const auto &[c, from_signal] = GetParam();
    int fd = next_descriptor();
    ASSERT_EQ(open_port(), 0);
    c.moves();
    start_device_calls();
    if (from_signal)
        RestoreAllComports();
    else
        CloseComport(test_port);
    std::vector<int> lowered;
    for (const DeviceCall &call : device_calls()) {
        EXPECT_NE(call.kind, DeviceCall::modem_set);
        if (call.kind == DeviceCall::modem_clear) {
            lowered.push_back(call.value);
            EXPECT_EQ(call.fd, fd);
        }
    }
    EXPECT_EQ(lowered, c.lowered);
    start_device_calls();
    CloseComport(test_port);
    for (const DeviceCall &call : device_calls())
        EXPECT_NE(call.kind, DeviceCall::modem_clear) << "lowered once";
}

std::string moves_name(const testing::TestParamInfo<std::tuple<Moves, bool>> &row)
{
    return std::string(std::get<0>(row.param).name) +
           (std::get<1>(row.param) ? "FromASignal" : "AtClose");
}

INSTANTIATE_TEST_SUITE_P(Moves, LinesLeft,
                         testing::Combine(testing::ValuesIn(moves), testing::Bool()), moves_name);

namespace {

// Flags a driver might report, none of them low latency: they must survive.
constexpr int found_flags = ASYNC_SKIP_TEST | ASYNC_CALLOUT_NOHUP;
constexpr int low_latency = ASYNC_LOW_LATENCY;

struct LowLatency : PortTest {
    void TearDown() override
    {
        // The close's requests still meet the fake driver.
        CloseComport(test_port);
        fake_driver(Driver::system, 0);
    }
};

std::string describe(const std::vector<FlagCall> &calls)
{
    std::string text;
    for (const FlagCall &c : calls)
        text += std::string(c.set ? "set " : "get ") + std::to_string(c.flags) + " -> " +
                std::to_string(c.result) + (c.result ? " " + std::string(std::strerror(c.error)) : "") +
                "\n";
    return text;
}

} // namespace

TEST_F(LowLatency, AskedForAtOpenAndTheFlagsFoundPutBackAtClose)
{
    fake_driver(Driver::flags, found_flags);
    termios before = device_settings();
    testing::internal::CaptureStdout();
    int fd = next_descriptor();
    ASSERT_EQ(open_port(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::vector<FlagCall> calls = flag_calls();
    ASSERT_EQ(calls.size(), 2u) << describe(calls);
    EXPECT_EQ(calls[0].set, 0);
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[1].set, 1);
    EXPECT_EQ(calls[1].flags, found_flags | low_latency) << "only the one flag added";
    EXPECT_EQ(calls[1].others_kept, 1) << "the driver's other fields handed back as they were";
    EXPECT_EQ(calls[1].result, 0);
    for (const FlagCall &c : calls)
        EXPECT_EQ(c.fd, fd);
    EXPECT_EQ(fake_device_flags(), found_flags | low_latency);

    EXPECT_EQ(SendByte(test_port, 0x5A), 1);
    EXPECT_EQ(pty.read_n(1), Bytes{0x5A});

    CloseComport(test_port);
    calls = flag_calls();
    ASSERT_EQ(calls.size(), 3u) << describe(calls);
    EXPECT_EQ(calls[2].set, 1);
    EXPECT_EQ(calls[2].fd, fd) << "put back on the port's own descriptor, before it closed";
    EXPECT_EQ(calls[2].flags, found_flags);
    EXPECT_EQ(calls[2].others_kept, 1);
    EXPECT_EQ(calls[2].result, 0);
    EXPECT_EQ(fake_device_flags(), found_flags);
    EXPECT_TRUE(same_settings(device_settings(), before));

    CloseComport(test_port);
    EXPECT_EQ(flag_calls().size(), 3u) << "a second close asks nothing";
}

// Ports whose driver cannot say, refuses, or already has the flag: they open,
// carry bytes and close as before, without a word, and are left as found.
namespace {

struct Refusal : NamedRow {
    Driver driver;
    int flags;
    std::vector<int> sets; // the TIOCSSERIAL requests, by their results
    int error;             // of the first request
};

const Refusal refusals[] = {
    {{"PseudoTerminal"}, Driver::system, 0, {}, ENOTTY},
    {{"Enotty"}, Driver::enotty, found_flags, {}, ENOTTY},
    {{"Einval"}, Driver::einval, found_flags, {}, EINVAL},
    {{"SetRefused"}, Driver::read_only, found_flags, {-1}, 0},
    {{"AlreadyLowLatency"}, Driver::flags, found_flags | low_latency, {}, 0},
};

struct Refused : LowLatency, testing::WithParamInterface<Refusal> {};

} // namespace

TEST_P(Refused, APortThatRefusesItWorksAsBefore)
{
    const Refusal &c = GetParam();
    const Bytes bytes = {0x00, 0x11, 0x13, 0xF9, 0xFF};
    fake_driver(c.driver, c.flags);
    termios before = device_settings();
    testing::internal::CaptureStdout();
    ASSERT_EQ(open_port(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(SendBuf(test_port, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    EXPECT_EQ(pty.read_n(bytes.size()), bytes);
    pty.write(bytes);
    Bytes got;
    for (size_t i = 0; i < bytes.size(); i++)
        got.push_back(static_cast<unsigned char>(ReceiveByte(test_port)));
    EXPECT_EQ(got, bytes);
    CloseComport(test_port);

    std::vector<FlagCall> calls = flag_calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].set, 0) << "the flags are read first";
    EXPECT_EQ(calls[0].error, c.error) << describe(calls);
    std::vector<int> sets;
    for (const FlagCall &call : calls)
        if (call.set)
            sets.push_back(call.result);
    EXPECT_EQ(sets, c.sets) << describe(calls);
    if (c.driver == Driver::flags || c.driver == Driver::read_only) {
        EXPECT_EQ(fake_device_flags(), c.flags);
    }
    EXPECT_TRUE(same_settings(device_settings(), before));
}

INSTANTIATE_TEST_SUITE_P(ADriver, Refused, testing::ValuesIn(refusals), row_name);

// What a signal handler calls: the flags go back with the line settings.
TEST_F(LowLatency, RestoreAllPutsTheFlagsBackWithTheSettings)
{
    fake_driver(Driver::flags, found_flags);
    termios before = device_settings();
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(fake_device_flags(), found_flags | low_latency);
    RestoreAllComports();
    EXPECT_EQ(fake_device_flags(), found_flags);
    EXPECT_TRUE(same_settings(device_settings(), before));
    std::vector<FlagCall> calls = flag_calls();
    ASSERT_EQ(calls.size(), 3u) << describe(calls);
    EXPECT_EQ(calls[2].flags, found_flags);
    EXPECT_EQ(calls[2].result, 0);
    CloseComport(test_port);
    EXPECT_EQ(fake_device_flags(), found_flags);
}

// A device another run holds is left alone: its flags are not even read.
TEST_F(LowLatency, AHeldDeviceIsNotAsked)
{
    fake_driver(Driver::flags, found_flags);
    int holder = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_port(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(flag_calls().empty()) << describe(flag_calls());
    EXPECT_EQ(fake_device_flags(), found_flags);
    close(holder);
}
