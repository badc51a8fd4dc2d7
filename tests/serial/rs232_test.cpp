// The device backend on a real pseudo-terminal, the test playing the device
// end: the open and its settings, the rates, the bytes both ways, the close,
// and the calls on a port that is not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "serial/rs232.h"
#include "support/man_page.h"
#include "support/process.h"
#include "support/pty_port.h"
#include "support/rows.h"
#include "tests/serial/port_fixture.h"
#include "tests/serial/system_rates.h"

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

namespace {

// VTIME counts tenths of a second and the remainder is dropped: 250 ms gives 2, 99 ms gives 0.
struct TimeOut : NamedRow {
    int timeout_ms;
    int vtime;
};

const TimeOut time_outs[] = {
    {{"UnderATenth"}, 99, 0},
    {{"TwoTenthsAndAHalf"}, 250, 2},
    {{"TenSeconds"}, 10000, 100},
    {{"AMillisecond"}, 1, 0},
};

// PortTest is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
struct OpenAt : PortTest, testing::WithParamInterface<TimeOut> {};

} // namespace

TEST_P(OpenAt, OpensRawAtTheRateWithTheReadTimeOutInTenths)
{
    const TimeOut &c = GetParam();
    ASSERT_EQ(open_port(c.timeout_ms), 0);
    // Read through a second descriptor while the port is open: the settings belong to the
    // terminal, not to the descriptor that set them.
    termios t = device_settings();
    EXPECT_EQ(t.c_cc[VTIME], c.vtime);
    // With VMIN 0 a read ends after VTIME tenths even if nothing came, and at once when VTIME is 0
    // too.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    // The mask also names bits that must be off: a second stop bit, parity or hardware flow
    // control left on would make the comparison fail.
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | CREAD | CLOCAL | CRTSCTS),
              tcflag_t(CS8 | CREAD | CLOCAL));
    // Each of these would alter or swallow input: ICRNL turns 0x0D into 0x0A, IXON takes 0x11 and
    // 0x13 for itself, ISTRIP clears the top bit.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP | INPCK), 0u);
    // ICANON would hold input back until a line ends, and ISIG would turn bytes such as 0x03 into
    // signals.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B115200));
}

INSTANTIATE_TEST_SUITE_P(ReadTimeOuts, OpenAt, testing::ValuesIn(time_outs), row_name);

namespace {

// What the first read returns when the byte is late: the byte itself, or -1 if the read gave up
// before it came.
struct LateByte : NamedRow {
    int timeout_ms;
    int expected;
};

// The byte comes 60 ms after the read starts: within 200 ms, after "at once".
const LateByte late_bytes[] = {
    {{"UnderATenthDoesNotWait"}, 99, -1},
    {{"TwoTenthsWait"}, 250, 0x5A},
};

struct ReadWaits : PortTest, testing::WithParamInterface<LateByte> {};

} // namespace

TEST_P(ReadWaits, TheTimeOutOnlyWhenItIsATenthOrMore)
{
    const LateByte &c = GetParam();
    ASSERT_EQ(open_port(c.timeout_ms), 0);
    // ReceiveByte blocks this thread, so the late byte has to come from another one.
    std::thread device([&] {
        std::this_thread::sleep_for(60ms);
        pty.write({0x5A});
    });
    EXPECT_EQ(ReceiveByte(test_port), c.expected);
    // Joined before the ASSERT below can return from the test: destroying a thread that is still
    // joinable ends the whole program.
    device.join();
    if (c.expected == -1) {
        // The byte came after the read had given up; it is still there.
        ASSERT_TRUE(wait_ready());
        EXPECT_EQ(ReceiveByte(test_port), 0x5A);
    }
}

INSTANTIATE_TEST_SUITE_P(ALateByte, ReadWaits, testing::ValuesIn(late_bytes), row_name);

TEST_F(PortTest, EmptyReadGivesUpAfterTheTimeOut)
{
    ASSERT_EQ(open_port(250), 0);
    // 250 ms becomes two tenths, so the wait is about 200 ms; the bound of 150 ms leaves room for
    // timer rounding and still rules out a read that returns at once.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveByte(test_port), -1);
    // It really waited for the chip (VTIME 2), not returned at once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
}

// The rates a port opens at are the manual's, each with the system's speed
// constant for it.
TEST(PortRates, TheTableHoldsTheManualsRatesWithTheSystemsConstants)
{
    std::vector<int> table;
    // Collected in table order and compared as a whole, so a different order or a repeated rate
    // fails as well as a missing one.
    for (const ComportRate &r : ComportRates()) {
        table.push_back(r.rate);
        const SystemRate *named = system_rate(r.rate);
        // Stops the test here because the next line reads through the pointer.
        ASSERT_NE(named, nullptr) << r.rate << " has no speed constant";
        EXPECT_EQ(r.speed, named->speed) << r.rate;
    }
    std::vector<int> documented = man_page_rates();
    // Without this check, an empty table and an empty list would compare equal below and pass.
    ASSERT_FALSE(documented.empty()) << "brimsel(1) lists no rates";
    EXPECT_EQ(table, documented);
}

namespace {

// Next to each rate of the table, below the lowest and above the highest.
std::vector<int> rates_just_outside_the_table()
{
    // INT_MIN and INT_MAX are safe from the neighbours' arithmetic below, which works on the
    // table's own rates.
    std::vector<int> outside = {INT_MIN, -115200, 0, 100, 14400, 3000000, INT_MAX};
    for (const ComportRate &r : ComportRates())
        outside.insert(outside.end(), {r.rate - 1, r.rate + 1});
    // A listed rate or a neighbour may itself be in the table. Such rates are taken out, so every
    // rate left must be refused, also after the table gains one.
    std::erase_if(outside, [](int rate) {
        return std::ranges::any_of(ComportRates(), [rate](const ComportRate &r) { return r.rate == rate; });
    });
    return outside;
}

} // namespace

TEST_F(PortTest, RefusesRatesOutsideTheTableWhateverTheReportFlag)
{
    termios before = device_settings();
    int descriptors = open_descriptor_count();
    for (int rate : rates_just_outside_the_table()) {
        for (int report : {0, 1}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(OpenComport(test_port, rate, 250, report), 1);
            // The same text is expected for report 0 and 1: the flag does not silence this
            // message, unlike those for a bad index or a failed open.
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid baudrate\n")
                << rate << " report " << report;
            EXPECT_FALSE(ComportIsOpen(test_port));
            EXPECT_EQ(open_descriptor_count(), descriptors);
        }
    }
    EXPECT_TRUE(same_settings(device_settings(), before)) << "the device was touched";
}

namespace {

struct OpensAt : PortTest, testing::WithParamInterface<ComportRate> {};

} // namespace

TEST_P(OpensAt, EveryRateOfTheTable)
{
    const ComportRate &r = GetParam();
    ASSERT_EQ(OpenComport(test_port, r.rate, 250, 1), 0);
    termios t = device_settings();
    EXPECT_EQ(cfgetospeed(&t), r.speed);
    EXPECT_EQ(cfgetispeed(&t), r.speed);
}

// Test names may hold only letters, digits and underscores and must differ within a suite, so a
// rate listed twice would clash here. 115200 gives "B115200".
std::string rate_name(const testing::TestParamInfo<ComportRate> &row)
{
    return "B" + std::to_string(row.param.rate);
}

// The rows come from the table itself, so a rate added there is tested without a change here.
INSTANTIATE_TEST_SUITE_P(TheTable, OpensAt,
                         testing::ValuesIn(ComportRates().begin(), ComportRates().end()), rate_name);

namespace {

struct BadIndex : NamedRow {
    int index;
};

// The table ends at index 21, so 22 is the first one past it.
const BadIndex bad_indexes[] = {{{"BelowTheTable"}, -1}, {{"JustPastIt"}, 22}, {{"FarPastIt"}, 1000}};

struct PortIndex : testing::TestWithParam<BadIndex> {};

} // namespace

TEST_P(PortIndex, IllegalIndexIsReportedOnlyWhenAsked)
{
    for (int report : {0, 1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(OpenComport(GetParam().index, 115200, 250, report), 1);
        // The open fails with 1 either way; the flag decides only whether the message is printed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  report ? "illegal comport number\n" : "")
            << "report " << report;
    }
}

INSTANTIATE_TEST_SUITE_P(OutsideTheTable, PortIndex, testing::ValuesIn(bad_indexes), row_name);

TEST(PortOpen, MissingDeviceIsReportedWithTheSystemsText)
{
    NamedPort missing("/dev/brimsel-no-such-device");
    int descriptors = open_descriptor_count();
    for (int report : {0, 1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(OpenComport(test_port, 115200, 250, report), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  report ? std::string("unable to open comport : ") + std::strerror(ENOENT) + "\n"
                         : "");
        EXPECT_FALSE(ComportIsOpen(test_port));
        EXPECT_EQ(open_descriptor_count(), descriptors);
    }
    CloseComport(test_port); // after a failed open: no effect
}

TEST_F(PortTest, ControlAndFlowBytesPassUnchangedBothWays)
{
    // Bytes that a terminal outside raw mode may act on: line ends it translates, flow control it
    // obeys, and characters it takes as signals, end of file or erase.
    const Bytes control_bytes = {0x00, 0x03, 0x0A, 0x0D, 0x11, 0x13, 0xFF, 0x1A, 0x04, 0x7F, 0x1C};
    ASSERT_EQ(open_port(250), 0);

    for (unsigned char b : control_bytes)
        EXPECT_EQ(SendByte(test_port, b), 1);
    EXPECT_EQ(SendBuf(test_port, control_bytes.data(), static_cast<int>(control_bytes.size())),
              static_cast<int>(control_bytes.size()));
    // The eleven bytes went out singly and then as one block, so the device end must see 22 in
    // that order.
    Bytes twice = control_bytes;
    twice.insert(twice.end(), control_bytes.begin(), control_bytes.end());
    EXPECT_EQ(pty.read_n(twice.size()), twice);
    EXPECT_TRUE(pty.read_all(50).empty()) << "nothing added";

    pty.write(control_bytes);
    Bytes got;
    for (size_t i = 0; i < control_bytes.size(); i++)
        got.push_back(static_cast<unsigned char>(ReceiveByte(test_port)));
    EXPECT_EQ(got, control_bytes);

    pty.write(control_bytes);
    unsigned char block[64];
    int n = 0;
    // One poll may return only part of the input, so each call appends in the space left: after 4
    // bytes it writes at block + 4 with room for 60. The ASSERT ends the test on 0 or -1, where
    // the loop would otherwise not advance.
    while (n < static_cast<int>(control_bytes.size())) {
        int r = PollComport(test_port, block + n, static_cast<int>(sizeof block) - n);
        ASSERT_GT(r, 0);
        n += r;
    }
    EXPECT_EQ(Bytes(block, block + n), control_bytes);
    EXPECT_EQ(ReceiveByte(test_port), -1);
}

TEST_F(PortTest, CloseRestoresTheSettingsFoundAtOpen)
{
    termios mine = device_settings();
    // Chosen to differ from what an open sets in the input, output, local and control flags, the
    // read limits and the speed, so that a group the close forgets shows up.
    mine.c_iflag = ICRNL | IXON;
    mine.c_oflag = OPOST | ONLCR;
    mine.c_lflag = ICANON | ECHO | ISIG;
    mine.c_cflag = CS7 | CREAD | PARENB;
    mine.c_cc[VMIN] = 3;
    mine.c_cc[VTIME] = 7;
    cfsetispeed(&mine, B9600);
    cfsetospeed(&mine, B9600);
    set_device_settings(mine);
    // Read back instead of comparing with mine, because a pseudo-terminal need not keep every
    // setting it is given.
    termios before = device_settings();

    ASSERT_EQ(open_port(1000), 0);
    // Proves that the open changed something; otherwise a close that restores nothing would pass
    // the last check.
    EXPECT_FALSE(same_settings(device_settings(), before));
    CloseComport(test_port);
    EXPECT_TRUE(same_settings(device_settings(), before));
}

TEST_F(PortTest, ByteReadyTellsWithoutWaiting)
{
    ASSERT_EQ(open_port(10000), 0);
    EXPECT_EQ(ByteReady(test_port), 0) << "no input: returns at once with 0";
    pty.write({0x42});
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(ByteReady(test_port), 1) << "the byte stays until read";
    EXPECT_EQ(ReceiveByte(test_port), 0x42);
    EXPECT_EQ(ByteReady(test_port), 0);
}

TEST_F(PortTest, ClearInputDropsOnlyWhatWasReceived)
{
    // A time-out under a tenth makes the read of the emptied port below return at once.
    ASSERT_EQ(open_port(99), 0);
    pty.write({1, 2, 3, 4});
    ASSERT_TRUE(wait_ready());
    std::this_thread::sleep_for(20ms); // the rest of the four arrive too
    // Sent before the clear, so that a clear reaching the output side as well could lose it.
    std::ignore = SendByte(test_port, 0x77);
    ClearInput(test_port);
    EXPECT_EQ(ByteReady(test_port), 0);
    EXPECT_EQ(ReceiveByte(test_port), -1);
    EXPECT_EQ(pty.read_n(1), Bytes{0x77}) << "output is left alone";
    pty.write({9});
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(ReceiveByte(test_port), 9) << "later input still arrives";
}

TEST_F(PortTest, CprintfSendsTheTextUpToItsTerminator)
{
    ASSERT_EQ(open_port(250), 0);
    cprintf(test_port, "");
    // The percent sign goes out as it stands: the text is sent as bytes, not used as a format. The
    // empty call before it must add nothing to them.
    cprintf(test_port, "AT\r\n%d\x11");
    const char *expected = "AT\r\n%d\x11";
    EXPECT_EQ(pty.read_all(50), Bytes(expected, expected + std::strlen(expected)));
}

TEST_F(PortTest, ModemLinesDoNotDisturbAPortWithout)
{
    // A pseudo-terminal has no modem lines: the requests fail quietly.
    ASSERT_EQ(open_port(250), 0);
    SetDTR(test_port);
    ClrDTR(test_port);
    EXPECT_EQ(IsCTSEnabled(test_port), 0);
    EXPECT_EQ(SendByte(test_port, 0x55), 1);
    EXPECT_EQ(pty.read_n(1), Bytes{0x55});
}

TEST_F(PortTest, CloseOfAPortNotOpenTouchesNoOtherDescriptor)
{
    // A never-opened slot holds 0 (standard input) and must not be closed.
    CloseComport(3);
    // F_GETFD gives -1 for a closed descriptor, so any other result means it is still open.
    EXPECT_NE(fcntl(0, F_GETFD), -1);

    // An open takes the lowest free number, so the port gets this one and, once closed, leaves it
    // to the next open. The ASSERT below confirms the reuse, without which the second close would
    // prove nothing.
    int number = next_descriptor();
    ASSERT_EQ(open_port(250), 0);
    CloseComport(test_port);
    // Another file takes the number the port had; a second close must spare it.
    int other = open("/dev/null", O_RDONLY);
    ASSERT_EQ(other, number);
    CloseComport(test_port);
    EXPECT_NE(fcntl(other, F_GETFD), -1);
    close(other);
}

TEST_F(PortTest, DeviceHeldByAnotherOpenIsRefused)
{
    // A flock lock belongs to the open that took it, so this one stands in the way of the port's
    // own open even within one process.
    int holder = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    // Opens and closes the device a second time, which leaves the holder's lock in place, since
    // that goes only with the holder's own open.
    termios before = device_settings();
    int descriptors = open_descriptor_count();

    testing::internal::CaptureStdout();
    EXPECT_EQ(open_port(250), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("unable to open comport : ") + std::strerror(EWOULDBLOCK) + "\n");
    EXPECT_FALSE(ComportIsOpen(test_port));
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_TRUE(same_settings(device_settings(), before));

    close(holder); // the lock goes with it
    // The same call now succeeds, so the lock alone was the reason for the refusal.
    EXPECT_EQ(open_port(250), 0);
}

namespace {

// Descriptor 0 put on a pseudo-terminal while the holder lives, so that a
// stray call on descriptor 0 shows at its other end.
struct StandardInputOnAPty {
    Pty pty;
    // Saved by the member initialiser, before the constructor body puts the terminal on descriptor
    // 0.
    int saved = dup(0);
    StandardInputOnAPty()
    {
        int slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        // dup2 replaces descriptor 0 in one step, after which the slave's own number is no longer
        // needed.
        dup2(slave, 0);
        close(slave);
    }
    ~StandardInputOnAPty()
    {
        // This runs before the pty member is destroyed, so descriptor 0 is back on the real
        // standard input before the terminal goes.
        dup2(saved, 0);
        close(saved);
    }
};

// False on a time-out, on a poll error and when only a hang-up is reported; with 0 ms it looks
// without waiting.
bool readable_within(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

struct NotOpen : NamedRow {
    int index;
};

// Never opened, opened and closed, and outside the table.
const NotOpen not_open[] = {
    {{"NeverOpened"}, 3},
    {{"OpenedAndClosed"}, test_port},
    {{"BelowTheTable"}, -1},
    {{"PastTheTable"}, 22},
};

struct PortNotOpen : testing::TestWithParam<NotOpen> {};

} // namespace

TEST_P(PortNotOpen, EveryCallFailsAndTouchesNoDescriptor)
{
    StandardInputOnAPty standard_input;
    // A stray read or input flush on descriptor 0 would take this byte, which is looked for again
    // at the end.
    standard_input.pty.write({0x42});
    ASSERT_TRUE(readable_within(0, 2000));

    PtyPort device;
    // Puts test_port in the opened and closed state that one row asks for; in the other rows this
    // device shows whether a call strays to it.
    ASSERT_EQ(device.open_port(), 0);
    CloseComport(test_port);

    int index = GetParam().index;
    unsigned char block[8] = {1, 2, 3};
    EXPECT_FALSE(ComportIsOpen(index));
    // The failure value depends on the call: 0 from SendByte, ByteReady and IsCTSEnabled, -1 from
    // SendBuf, ReceiveByte and PollComport.
    EXPECT_EQ(SendByte(index, 0x55), 0);
    EXPECT_EQ(SendBuf(index, block, 3), -1);
    cprintf(index, "AT");
    EXPECT_EQ(ReceiveByte(index), -1);
    EXPECT_EQ(ByteReady(index), 0);
    EXPECT_EQ(PollComport(index, block, static_cast<int>(sizeof block)), -1);
    EXPECT_EQ(IsCTSEnabled(index), 0);
    ClearInput(index);
    // Called for its effect on the descriptors; its result is not checked here.
    std::ignore = DrainOutput(index);
    SetDTR(index);
    ClrDTR(index);
    EXPECT_TRUE(standard_input.pty.read_all(50).empty()) << "nothing went out on descriptor 0";
    EXPECT_TRUE(device.pty.read_all(50).empty()) << "nor on the closed port";
    // The byte has been waiting since the start, so no time is allowed for it. Without it the read
    // below could block, hence the ASSERT.
    ASSERT_TRUE(readable_within(0, 0)) << "the byte waiting on descriptor 0 was taken";
    unsigned char byte = 0;
    EXPECT_EQ(read(0, &byte, 1), 1);
    EXPECT_EQ(byte, 0x42);
}

INSTANTIATE_TEST_SUITE_P(APort, PortNotOpen, testing::ValuesIn(not_open), row_name);
