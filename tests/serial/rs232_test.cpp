// The port layer on a real pseudo-terminal: the test plays the device end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "serial/rs232.h"
#include "support/process.h"
#include "support/pty_port.h"
#include "tests/serial/fake_driver.h"

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

namespace {

// The lowest free descriptor number: the one the next open gets.
int next_descriptor()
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
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

} // namespace

TEST_F(PortTest, OpensRawAtTheRateWithTheReadTimeOutInTenths)
{
    struct Case {
        int timeout_ms;
        int vtime;
    };
    for (Case c : {Case{99, 0}, Case{250, 2}, Case{10000, 100}, Case{1, 0}}) {
        ASSERT_EQ(open_port(c.timeout_ms), 0) << c.timeout_ms;
        termios t = device_settings();
        EXPECT_EQ(t.c_cc[VTIME], c.vtime) << c.timeout_ms;
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | CREAD | CLOCAL | CRTSCTS),
                  tcflag_t(CS8 | CREAD | CLOCAL));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP | INPCK), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
        EXPECT_EQ(cfgetispeed(&t), speed_t(B115200));
        CloseComport(test_port);
    }
}

TEST_F(PortTest, ReadWaitsTheTimeOutOnlyWhenItIsATenthOrMore)
{
    // The byte comes 60 ms after the read starts: within 200 ms, after "at once".
    struct Case {
        int timeout_ms;
        int expected;
    };
    for (Case c : {Case{99, -1}, Case{250, 0x5A}}) {
        ASSERT_EQ(open_port(c.timeout_ms), 0);
        std::thread device([&] {
            std::this_thread::sleep_for(60ms);
            pty.write({0x5A});
        });
        EXPECT_EQ(ReceiveByte(test_port), c.expected) << c.timeout_ms;
        device.join();
        if (c.expected == -1) {
            // The byte came after the read had given up; it is still there.
            ASSERT_TRUE(wait_ready());
            EXPECT_EQ(ReceiveByte(test_port), 0x5A);
        }
        CloseComport(test_port);
    }
}

TEST_F(PortTest, EmptyReadGivesUpAfterTheTimeOut)
{
    ASSERT_EQ(open_port(250), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveByte(test_port), -1);
    // It really waited for the chip (VTIME 2), not returned at once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
}

// The rates a port opens at, as the manual lists them.
TEST(PortRates, TheTableHoldsTheRatesTheSystemNames)
{
    const ComportRate rates[] = {
        {50, B50},         {75, B75},         {110, B110},         {134, B134},
        {150, B150},       {200, B200},       {300, B300},         {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    };
    ASSERT_EQ(ComportRates().size(), std::size(rates));
    for (size_t i = 0; i < std::size(rates); i++) {
        EXPECT_EQ(ComportRates()[i].rate, rates[i].rate) << i;
        EXPECT_EQ(ComportRates()[i].speed, rates[i].speed) << rates[i].rate;
    }
}

namespace {

// Next to each rate of the table, below the lowest and above the highest.
std::vector<int> rates_just_outside_the_table()
{
    std::vector<int> outside = {INT_MIN, -115200, 0, 100, 14400, 3000000, INT_MAX};
    for (const ComportRate &r : ComportRates())
        outside.insert(outside.end(), {r.rate - 1, r.rate + 1});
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
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid baudrate\n")
                << rate << " report " << report;
            EXPECT_FALSE(ComportIsOpen(test_port));
            EXPECT_EQ(open_descriptor_count(), descriptors);
        }
    }
    EXPECT_TRUE(same_settings(device_settings(), before)) << "the device was touched";
}

TEST_F(PortTest, AcceptsEveryRateOfTheTable)
{
    for (const ComportRate &r : ComportRates()) {
        ASSERT_EQ(OpenComport(test_port, r.rate, 250, 1), 0) << r.rate;
        termios t = device_settings();
        EXPECT_EQ(cfgetospeed(&t), r.speed) << r.rate;
        EXPECT_EQ(cfgetispeed(&t), r.speed) << r.rate;
        CloseComport(test_port);
    }
}

TEST(PortIndex, IllegalIndexIsReportedOnlyWhenAsked)
{
    for (int index : {-1, 22, 1000}) {
        for (int report : {0, 1}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(OpenComport(index, 115200, 250, report), 1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      report ? "illegal comport number\n" : "")
                << index;
        }
    }
}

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
    const Bytes control_bytes = {0x00, 0x03, 0x0A, 0x0D, 0x11, 0x13, 0xFF, 0x1A, 0x04, 0x7F, 0x1C};
    ASSERT_EQ(open_port(250), 0);

    for (unsigned char b : control_bytes)
        EXPECT_EQ(SendByte(test_port, b), 1);
    EXPECT_EQ(SendBuf(test_port, control_bytes.data(), static_cast<int>(control_bytes.size())),
              static_cast<int>(control_bytes.size()));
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
    mine.c_iflag = ICRNL | IXON;
    mine.c_oflag = OPOST | ONLCR;
    mine.c_lflag = ICANON | ECHO | ISIG;
    mine.c_cflag = CS7 | CREAD | PARENB;
    mine.c_cc[VMIN] = 3;
    mine.c_cc[VTIME] = 7;
    cfsetispeed(&mine, B9600);
    cfsetospeed(&mine, B9600);
    set_device_settings(mine);
    termios before = device_settings();

    ASSERT_EQ(open_port(1000), 0);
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
    ASSERT_EQ(open_port(99), 0);
    pty.write({1, 2, 3, 4});
    ASSERT_TRUE(wait_ready());
    std::this_thread::sleep_for(20ms); // the rest of the four arrive too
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

// The open leaves DTR down; a reset pulse raises a line and lowers it again.
// One that a signal cut short is lowered where the settings go back, and a
// port whose lines are as the open left them is not asked anything.
TEST_F(PortTest, ALineLeftRaisedGoesDownWithTheSettings)
{
    struct Case {
        const char *name;
        std::function<void()> moves;
        std::vector<int> lowered; // the lines lowered on the way out, in order
    };
    const Case cases[] = {
        {"pulse done", [] { SetDTR(test_port); ClrDTR(test_port); }, {}},
        {"DTR cut short", [] { SetDTR(test_port); }, {TIOCM_DTR}},
        {"RTS cut short", [] { ClrRTS(test_port); SetRTS(test_port); }, {TIOCM_RTS}},
        {"both cut short", [] { SetDTR(test_port); SetRTS(test_port); }, {TIOCM_DTR, TIOCM_RTS}},
        {"RTS down, DTR up", [] { SetDTR(test_port); SetRTS(test_port); ClrRTS(test_port); },
         {TIOCM_DTR}},
    };
    for (bool from_signal : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (from_signal ? ", from a signal" : ", at close"));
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
    }
}

TEST_F(PortTest, CloseOfAPortNotOpenTouchesNoOtherDescriptor)
{
    // A never-opened slot holds 0 (standard input) and must not be closed.
    CloseComport(3);
    EXPECT_NE(fcntl(0, F_GETFD), -1);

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
    int holder = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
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
    EXPECT_EQ(open_port(250), 0);
}

// ---- the driver's low-latency flag, seen at the requests the layer makes ----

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
TEST_F(LowLatency, APortThatRefusesItWorksAsBefore)
{
    struct Case {
        const char *name;
        Driver driver;
        int flags;
        std::vector<int> sets; // the TIOCSSERIAL requests, by their results
        int error;             // of the first request
    } cases[] = {
        {"pseudo-terminal", Driver::system, 0, {}, ENOTTY},
        {"ENOTTY", Driver::enotty, found_flags, {}, ENOTTY},
        {"EINVAL", Driver::einval, found_flags, {}, EINVAL},
        {"set refused", Driver::read_only, found_flags, {-1}, 0},
        {"already low latency", Driver::flags, found_flags | low_latency, {}, 0},
    };
    const Bytes bytes = {0x00, 0x11, 0x13, 0xF9, 0xFF};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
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
}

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


namespace {

// Descriptor 0 put on a pseudo-terminal while the holder lives, so that a
// stray call on descriptor 0 shows at its other end.
struct StandardInputOnAPty {
    Pty pty;
    int saved = dup(0);
    StandardInputOnAPty()
    {
        int slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        dup2(slave, 0);
        close(slave);
    }
    ~StandardInputOnAPty()
    {
        dup2(saved, 0);
        close(saved);
    }
};

bool readable_within(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

// Runs the action in a child process and gives its exit status, or -1 when it
// had not ended after the bound (it is then killed): a call that never
// returns cannot hold the suite.
int in_child(const std::function<int()> &action, int bound_ms = 20000)
{
    pid_t child = fork();
    if (child == 0)
        _exit(action());
    if (child < 0)
        return -2;
    for (int waited = 0; waited < bound_ms; waited += 10) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

} // namespace

TEST(PortNotOpen, EveryCallFailsAndTouchesNoDescriptor)
{
    StandardInputOnAPty standard_input;
    standard_input.pty.write({0x42});
    ASSERT_TRUE(readable_within(0, 2000));

    PtyPort device;
    ASSERT_EQ(device.open_port(), 0);
    CloseComport(test_port);

    // Never opened, opened and closed, and outside the table.
    for (int index : {3, test_port, -1, 22}) {
        SCOPED_TRACE(index);
        unsigned char block[8] = {1, 2, 3};
        EXPECT_FALSE(ComportIsOpen(index));
        EXPECT_EQ(SendByte(index, 0x55), 0);
        EXPECT_EQ(SendBuf(index, block, 3), -1);
        cprintf(index, "AT");
        EXPECT_EQ(ReceiveByte(index), -1);
        EXPECT_EQ(ByteReady(index), 0);
        EXPECT_EQ(PollComport(index, block, static_cast<int>(sizeof block)), -1);
        EXPECT_EQ(IsCTSEnabled(index), 0);
        ClearInput(index);
        std::ignore = DrainOutput(index);
        SetDTR(index);
        ClrDTR(index);
    }
    EXPECT_TRUE(standard_input.pty.read_all(50).empty()) << "nothing went out on descriptor 0";
    EXPECT_TRUE(device.pty.read_all(50).empty()) << "nor on the closed port";
    ASSERT_TRUE(readable_within(0, 0)) << "the byte waiting on descriptor 0 was taken";
    unsigned char byte = 0;
    EXPECT_EQ(read(0, &byte, 1), 1);
    EXPECT_EQ(byte, 0x42);
}

// A signal that the process survives cuts into a write or a wait; a line
// that the device end drains slowly takes a block in parts. Neither may cost
// a byte, nor count a byte as sent that was not.
TEST_F(PortTest, WritesAreWholeThroughSignalsAndAFullLine)
{
    struct sigaction action {}, previous {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0); // no SA_RESTART
    ASSERT_EQ(open_port(250), 0);

    Bytes block(100000);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<unsigned char>(i * 31 + (i >> 9));
    const Bytes tail = {0x00, 0xFF, 0x11, 0x13, 0x7E};
    Bytes expected = block;
    expected.insert(expected.end(), tail.begin(), tail.end());

    std::atomic<bool> done{false};
    pthread_t writer = pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(300us);
        }
    });
    Bytes got;
    std::thread device([&] {
        while (got.size() < expected.size()) {
            std::this_thread::sleep_for(2ms);
            Bytes part = pty.read_n(std::min<size_t>(2048, expected.size() - got.size()), 5000);
            if (part.empty())
                break;
            got.insert(got.end(), part.begin(), part.end());
        }
    });

    EXPECT_EQ(SendBuf(test_port, block.data(), static_cast<int>(block.size())),
              static_cast<int>(block.size()));
    for (unsigned char b : tail)
        EXPECT_EQ(SendByte(test_port, b), 1);
    device.join();
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the bytes arrived changed or out of order";
}

// The master end of a pseudo-terminal takes the port settings, but its reads
// wait for data whatever VTIME says, like some USB serial drivers: the read
// time-out must hold there too.
TEST(PortRead, ADeviceThatIgnoresVtimeStillTimesOut)
{
    for (int timeout_ms : {99, 250, 1000}) {
        SCOPED_TRACE(timeout_ms);
        int status = in_child([timeout_ms] {
            std::ignore = SetComportName("/dev/ptmx", 0);
            // Every master end opens through the one node, which an open port
            // locks: another test on it holds it for a while.
            for (int tries = 0; OpenComport(test_port, 115200, timeout_ms, 0) != 0; tries++) {
                if (tries == 100)
                    return 2;
                std::this_thread::sleep_for(100ms);
            }
            unsigned char block[4];
            bool nothing = ReceiveByte(test_port) == -1 &&
                           PollComport(test_port, block, static_cast<int>(sizeof block)) <= 0;
            CloseComport(test_port);
            return nothing ? 0 : 3;
        });
        EXPECT_EQ(status, 0) << "-1: the read never returned";
    }
}

// A read time-out of ten seconds: a call that waited for it would show.
TEST_F(PortTest, AHungUpPortFailsEveryLaterCallAtOnce)
{
    ASSERT_EQ(open_port(10000), 0);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::working);
    pty.hang_up();
    EXPECT_EQ(ReceiveByte(test_port), -1);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::hung_up);
    unsigned char block[4];
    EXPECT_EQ(SendByte(test_port, 0x55), 0);
    EXPECT_EQ(SendBuf(test_port, block, 4), -1);
    EXPECT_EQ(ByteReady(test_port), 0);
    EXPECT_EQ(PollComport(test_port, block, 4), -1);
    EXPECT_FALSE(DrainOutput(test_port));
    CloseComport(test_port);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::hung_up) << "still known after the close";
}

// No one reads the device end: the write fails once the port has had the time
// the bytes need on the wire and more, and the close does not wait for them.
TEST_F(PortTest, APortThatTakesNoBytesFailsTheWrite)
{
    termios before = device_settings();
    ASSERT_EQ(open_port(250), 0);
    Bytes block(32 * 1024, 0x55); // more than a pseudo-terminal holds
    EXPECT_EQ(SendBuf(test_port, block.data(), static_cast<int>(block.size())), -1);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::stalled);
    EXPECT_EQ(SendByte(test_port, 0x01), 0);
    CloseComport(test_port);
    EXPECT_TRUE(same_settings(device_settings(), before));
    // Opened again, the port works as new.
    ASSERT_EQ(open_port(250), 0);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::working);
}

// The settings go back once the device has what was written, not before; on
// a pseudo-terminal that is at once, and nothing written is lost on the way.
TEST_F(PortTest, CloseGivesTheLastBytesTheirTimeAndLosesNone)
{
    termios before = device_settings();
    ASSERT_EQ(open_port(250), 0);
    Bytes block(4096);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(SendBuf(test_port, block.data(), static_cast<int>(block.size())),
              static_cast<int>(block.size()));
    CloseComport(test_port);
    EXPECT_TRUE(same_settings(device_settings(), before));
    EXPECT_EQ(pty.read_n(block.size()), block);
}

namespace {

volatile sig_atomic_t caught_signal = 0;

void note_signal(int sig)
{
    caught_signal = sig;
}

} // namespace

// What the terminal waits on: the port, one more descriptor, a signal. Each
// wait is bounded here; the terminal's has no time-out.
TEST_F(PortTest, WaitComportWakesForThePortTheOtherDescriptorOrTheEnd)
{
    ASSERT_EQ(open_port(250), 0);
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    EXPECT_EQ(WaitComport(test_port, keys[0], 50, nullptr), 0) << "nothing came";

    pty.write({0x42});
    EXPECT_EQ(WaitComport(test_port, keys[0], 5000, nullptr), comport_wait_port);
    EXPECT_EQ(ReceiveByte(test_port), 0x42);

    ASSERT_EQ(write(keys[1], "k", 1), 1);
    EXPECT_EQ(WaitComport(test_port, keys[0], 5000, nullptr), comport_wait_other);
    char key;
    ASSERT_EQ(read(keys[0], &key, 1), 1);
    EXPECT_EQ(WaitComport(test_port, -1, 50, nullptr), 0) << "no other descriptor";

    // A keyboard that has gone stays readable, and says so.
    close(keys[1]);
    EXPECT_EQ(WaitComport(test_port, keys[0], 5000, nullptr),
              comport_wait_other | comport_wait_other_gone);
    close(keys[0]);

    // The device goes: the port is readable, the read finds out why.
    pty.hang_up();
    EXPECT_EQ(WaitComport(test_port, -1, 5000, nullptr), comport_wait_port);
    unsigned char block[4];
    EXPECT_EQ(PollComport(test_port, block, 4), -1);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::hung_up);
    EXPECT_EQ(WaitComport(test_port, -1, 5000, nullptr), -1) << "a port that does not work";
}

// A signal blocked until the wait and let in there is not lost when it comes
// just before: the wait takes it at once.
TEST_F(PortTest, WaitComportTakesASignalThatCameJustBefore)
{
    ASSERT_EQ(open_port(250), 0);
    struct sigaction action {}, previous {};
    action.sa_handler = note_signal;
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    sigset_t only, outside, waiting;
    sigemptyset(&only);
    sigaddset(&only, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only, &outside), 0);
    waiting = outside;
    sigdelset(&waiting, SIGUSR2);

    caught_signal = 0;
    raise(SIGUSR2);
    EXPECT_EQ(caught_signal, 0) << "blocked outside the wait";
    EXPECT_EQ(WaitComport(test_port, -1, 10000, &waiting), 0);
    EXPECT_EQ(caught_signal, SIGUSR2) << "taken in the wait, not after it";

    pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    sigaction(SIGUSR2, &previous, nullptr);
}
