// What every kind of line promises through the port calls, the same rows on
// each: a device (boardsim's pseudo-terminal), an RFC 2217 server and a raw
// TCP server (boardsim's listener). The far end is the same in each row:
// boardsim's program, echoing every byte it is sent, so what the port wrote
// is what it reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "serial/rs232.h"
#include "support/board.h"
#include "support/pty_port.h"
#include "support/rows.h"

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

namespace {

struct Backend : NamedRow {
    std::vector<std::string> listen; // boardsim's options for the line
    bool control_lines;              // the port has DTR and RTS to move
    bool board_hears_the_line;       // the lines and the rate reach the board (its events)
};

const Backend backends[] = {
    {{"Device"}, {}, true, false},
    {{"Rfc2217"}, {"--listen", "rfc2217:127.0.0.1:0"}, true, true},
    {{"Tcp"}, {"--listen", "tcp:127.0.0.1:0"}, false, false},
};

std::vector<std::string> echoing(const Backend &b)
{
    std::vector<std::string> options = {"--start", "program", "--echo", "--greeting", ""};
    options.insert(options.end(), b.listen.begin(), b.listen.end());
    return options;
}

// Every byte value, in ascending runs. The board's program echoes what it
// is sent except where the bytes could open a sync mark (FF 01) or the
// host's handshake (FE and FF bytes, F9 before them): those it holds until
// the next byte tells. Ascending runs never open either, as long as a block
// does not end on F9, FE or FF.
Bytes every_value(size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; i++)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

struct Contract : testing::TestWithParam<Backend> {
    Board board{echoing(GetParam())};
    NamedPort named{board.path};

    void SetUp() override { open(250); }

    void open(int timeout_ms)
    {
        CloseComport(test_port);
        ASSERT_EQ(OpenComport(test_port, 115200, timeout_ms, 1), 0) << board.path;
    }

    // What comes back within the bound, up to n bytes.
    Bytes read_n(size_t n, int bound_ms = 10000)
    {
        Bytes got(n);
        size_t have = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
        while (have < n && std::chrono::steady_clock::now() < deadline) {
            std::optional<int> count = ReceiveWithin(test_port, got.data() + have,
                                                     static_cast<int>(n - have), 100);
            if (!count)
                break;
            have += static_cast<size_t>(*count);
        }
        got.resize(have);
        return got;
    }

    // The board's events about the line, in order.
    std::vector<std::string> line_events()
    {
        std::vector<std::string> lines;
        for (const std::string &e : board.events()) {
            for (const char *word : {"dtr ", "rts ", "baud "})
                if (e.starts_with(word))
                    lines.push_back(e);
        }
        return lines;
    }
};

} // namespace

TEST_P(Contract, WritesArriveWholeAndInOrder)
{
    // Blocks of 1000 end on E7, CF, B7 ...: never a byte the board holds.
    const Bytes bytes = every_value(16 * 1000);
    for (size_t at = 0; at < bytes.size(); at += 1000) {
        auto from = bytes.begin() + static_cast<long>(at);
        Bytes block(from, from + 1000);
        ASSERT_EQ(SendBuf(test_port, block.data(), 1000), 1000) << at;
        ASSERT_EQ(read_n(1000), block) << "the block at " << at;
    }
    EXPECT_EQ(SendByte(test_port, 0x5A), 1);
    EXPECT_EQ(ReceiveByte(test_port), 0x5A);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::working);
}

// Nothing comes: a read waits its time-out (VTIME's tenths) and gives up,
// and the port goes on working.
TEST_P(Contract, ReadsWaitTheirTimeOutThenGiveUp)
{
    unsigned char block[16];
    EXPECT_EQ(ByteReady(test_port), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveByte(test_port), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "it did not wait";
    EXPECT_EQ(PollComport(test_port, block, 16), 0);
    EXPECT_EQ(ReceiveWithin(test_port, block, 16, 0), std::optional<int>(0));
    EXPECT_EQ(ComportFailure(test_port), PortFailure::working);
    EXPECT_EQ(SendByte(test_port, 0x42), 1);
    EXPECT_EQ(ReceiveByte(test_port), 0x42);
}

// The far end goes: what it sent is read, then the port has hung up, and
// every later call fails at once (a read time-out of ten seconds would show).
TEST_P(Contract, AHangUpSticks)
{
    open(10000);
    ASSERT_EQ(SendBuf(test_port, every_value(3).data(), 3), 3);
    ASSERT_EQ(read_n(3), every_value(3));
    board.stop();
    unsigned char block[4];
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ComportFailure(test_port) == PortFailure::working &&
           std::chrono::steady_clock::now() < deadline)
        std::ignore = ReceiveWithin(test_port, block, 4, 100);
    ASSERT_EQ(ComportFailure(test_port), PortFailure::hung_up);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveByte(test_port), -1);
    EXPECT_EQ(PollComport(test_port, block, 4), -1);
    EXPECT_EQ(ReceiveWithin(test_port, block, 4, 5000), std::nullopt);
    EXPECT_EQ(SendByte(test_port, 0x55), 0);
    EXPECT_EQ(SendBuf(test_port, block, 4), -1);
    EXPECT_EQ(ByteReady(test_port), 0);
    EXPECT_FALSE(DrainOutput(test_port));
    EXPECT_EQ(WaitComport(test_port, -1, 5000, nullptr), -1);
    EXPECT_FALSE(SetComportRate(test_port, 2000000));
    ClearInput(test_port);
    SetDTR(test_port);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a call waited";
    EXPECT_EQ(ComportFailure(test_port), PortFailure::hung_up);
    CloseComport(test_port);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::hung_up) << "still known after the close";
}

// Opened and closed again: every call fails and nothing reaches the far end.
TEST_P(Contract, CallsOnAPortNotOpenFail)
{
    CloseComport(test_port);
    unsigned char block[8] = {1, 2, 3};
    EXPECT_FALSE(ComportIsOpen(test_port));
    EXPECT_EQ(SendByte(test_port, 0x55), 0);
    EXPECT_EQ(SendBuf(test_port, block, 3), -1);
    cprintf(test_port, "AT");
    EXPECT_EQ(ReceiveByte(test_port), -1);
    EXPECT_EQ(ByteReady(test_port), 0);
    EXPECT_EQ(PollComport(test_port, block, 8), -1);
    EXPECT_EQ(ReceiveWithin(test_port, block, 8, 0), std::nullopt);
    EXPECT_FALSE(DrainOutput(test_port));
    EXPECT_EQ(WaitComport(test_port, -1, 0, nullptr), -1);
    EXPECT_FALSE(SetComportRate(test_port, 115200));
    EXPECT_FALSE(ComportHasControlLines(test_port));
    EXPECT_EQ(IsCTSEnabled(test_port), 0);
    EXPECT_EQ(ComportReadTimeout(test_port), 0);
    ClearInput(test_port);
    SetDTR(test_port);
    ClrRTS(test_port);
    CloseComport(test_port);
    board.stop();
    EXPECT_EQ(board.record("keys.bin"), "") << "bytes reached the board";
    EXPECT_TRUE(line_events().empty()) << testing::PrintToString(line_events());
}

// What has arrived is dropped, output is left alone, later input arrives.
TEST_P(Contract, ClearInputDropsWhatHasArrived)
{
    ASSERT_EQ(SendBuf(test_port, every_value(4).data(), 4), 4);
    ASSERT_GT(WaitComport(test_port, -1, 5000, nullptr), 0);
    std::this_thread::sleep_for(100ms); // the rest of the four come back too
    ClearInput(test_port);
    EXPECT_EQ(ByteReady(test_port), 0);
    EXPECT_EQ(ReceiveByte(test_port), -1);
    EXPECT_EQ(SendByte(test_port, 0x09), 1);
    EXPECT_EQ(ReceiveByte(test_port), 0x09);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::working);
}

// Drained, the bytes have left the host: they all come back.
TEST_P(Contract, DrainWaitsForTheOutput)
{
    const Bytes bytes = every_value(4000);
    ASSERT_EQ(SendBuf(test_port, bytes.data(), 4000), 4000);
    EXPECT_TRUE(DrainOutput(test_port));
    EXPECT_EQ(read_n(bytes.size()), bytes);
    EXPECT_TRUE(DrainOutput(test_port)) << "nothing left to send";
}

// Where the backend has the lines they move (an RFC 2217 board hears them);
// where it has none, moving them is no failure. No backend here tells CTS.
TEST_P(Contract, ControlLinesWhereTheBackendHasThem)
{
    EXPECT_EQ(ComportHasControlLines(test_port), GetParam().control_lines);
    SetDTR(test_port);
    ClrDTR(test_port);
    SetRTS(test_port);
    ClrRTS(test_port);
    EXPECT_EQ(IsCTSEnabled(test_port), 0);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::working);
    CloseComport(test_port);
    board.stop();
    std::vector<std::string> expected;
    if (GetParam().board_hears_the_line)
        expected = {"dtr on", "dtr off", "rts on", "rts off"};
    EXPECT_EQ(line_events(), expected);
}

// A rate change keeps the port working at the new rate, and back.
TEST_P(Contract, TheRateChangesOnAnOpenPort)
{
    ASSERT_TRUE(SetComportRate(test_port, 2000000));
    ASSERT_EQ(SendBuf(test_port, every_value(64).data(), 64), 64);
    EXPECT_EQ(read_n(64), every_value(64));
    ASSERT_TRUE(SetComportRate(test_port, 115200));
    EXPECT_EQ(SendByte(test_port, 0x33), 1);
    EXPECT_EQ(ReceiveByte(test_port), 0x33);
    CloseComport(test_port);
    board.stop();
    std::vector<std::string> expected;
    if (GetParam().board_hears_the_line)
        expected = {"baud 2000000", "baud 115200"};
    EXPECT_EQ(line_events(), expected);
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, Contract, testing::ValuesIn(backends), row_name);
