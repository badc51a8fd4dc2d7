// When the line misbehaves, on a real pseudo-terminal: signals in the middle
// of a write, a line that drains slowly, a device that ignores VTIME, a
// hang-up, a port that takes no bytes, and the terminal's wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "serial/rs232.h"
#include "support/rows.h"
#include "tests/serial/port_fixture.h"

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

namespace {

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
    for (unsigned char b : tail)
        expected.push_back(b);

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
namespace {

struct IgnoredVtime : NamedRow {
    int timeout_ms;
};

const IgnoredVtime ignored_vtimes[] = {
    {{"UnderATenth"}, 99}, {{"TwoTenths"}, 250}, {{"ASecond"}, 1000}};

struct PortRead : testing::TestWithParam<IgnoredVtime> {};

} // namespace

TEST_P(PortRead, ADeviceThatIgnoresVtimeStillTimesOut)
{
    int timeout_ms = GetParam().timeout_ms;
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

INSTANTIATE_TEST_SUITE_P(AReadTimeOut, PortRead, testing::ValuesIn(ignored_vtimes), row_name);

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
