// The end of a network connection, through a bridge of the test's own in
// front of boardsim's listener on the loopback address: what the host sent
// last reaches a bridge that takes its time, a reset is a lost connection at
// once, and a signal leaves no line raised at the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "bridge.h"
#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"
#include "tmux.h"

namespace {

using Lines = std::vector<std::string>;

class NetworkEnd : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 2048);
    std::string app = make_program(files / "app.binary", 6000);
    std::string extra = make_program(files / "extra.binary", 3000);
};

// The program that the first file starts talks on, and the bridge reads the
// host's bytes only every 300 ms from then on: the end marker of the last
// file is still unread in the bridge's kernel when the run ends. A host that
// closed with input coming in reset the connection, the bridge's next write
// failed, and it gave up with the end marker unread: status 0, and the last
// program never started.
TEST_F(NetworkEnd, TheLastBytesReachABridgeThatTakesItsTime)
{
    Board board({"--listen", "tcp:127.0.0.1:0"});
    Bridge bridge(board.path, {.slow_after = "Hello from boardsim"});
    RunResult r = brimsel({"-b", "921600", "-p", bridge.url, image, app, extra});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + bridge.url +
                         " for first download\nUsing Secondary Loader on port " + bridge.url +
                         " for subsequent download\nUsing Secondary Loader on port " + bridge.url +
                         " for subsequent download\n");
    EXPECT_TRUE(bridge.wait_finished(10000));
    EXPECT_FALSE(bridge.host_reset());
    board.stop();
    Lines events = board.events();
    EXPECT_EQ(lines_starting(events, "end"), (Lines{"end 1", "end 1"}));
    EXPECT_EQ(lines_starting(events, "program"), (Lines{"program", "program"}));
}

// CTRL+D's byte is the last the terminal sends: it must reach the board too.
TEST_F(NetworkEnd, TheTerminalsLastKeyReachesABridgeThatTakesItsTime)
{
    Board board({"--listen", "tcp:127.0.0.1:0", "--after-boot", "program"});
    Bridge bridge(board.path, {.slow_after = "Hello from boardsim"});
    Tmux tmux;
    tmux.start(std::string(BRIMSEL_PATH) + " -i -p " + bridge.url + " " + image);
    ASSERT_TRUE(tmux.wait_for("Hello from boardsim")) << tmux.screen();
    tmux.type("ok");
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.wait_status(), 0);
    EXPECT_TRUE(bridge.wait_finished(10000));
    board.stop();
    EXPECT_EQ(board.record("keys.bin"), "ok\004");
}

// A server that never closes its side after the host's end: the host reads
// what it still sends for the slack a write gets (a second here), then
// closes, and the run ends as it would have. By then the server has had the
// host's last bytes and its end long enough to read them, and a quiet one
// gets no reset at the close (one that goes on sending gets the reset any
// closed socket answers bytes with).
TEST_F(NetworkEnd, AServerThatNeverClosesGetsEverythingAndNoReset)
{
    Board board({"--listen", "tcp:127.0.0.1:0"});
    BridgeFault fault;
    fault.never_closes = true;
    Bridge bridge(board.path, fault);
    RunResult r = brimsel({"-p", bridge.url, image, app}, with_timeout(30000));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(bridge.wait_host_ended(1000));
    // Time for a reset to come, if one were sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bridge.host_reset());
    board.stop();
    EXPECT_EQ(lines_starting(board.events(), "end"), Lines{"end 1"});
}

// A bridge that stops reading after a thousand bytes of the host's, so that
// what the host sends next stays unacknowledged, and then resets the
// connection: while the host drains its last write (the image fits the
// socket's buffers) or while it still writes (it does not). At -b 19200 the
// image's wire time and then the write bound for the bytes that stay
// unacknowledged (-t 10000: ten seconds more) hold a drain that waits them
// out for half a minute before it says anything; the run must end well
// within the test's bound after the reset instead.
struct ResetRow : NamedRow {
    const char *listen;
    int image_size;
};
const ResetRow reset_rows[] = {
    {"SocketWhileDraining", "tcp:127.0.0.1:0", 8192},
    {"Rfc2217WhileDraining", "rfc2217:127.0.0.1:0", 8192},
    {"SocketWhileWriting", "tcp:127.0.0.1:0", 32768},
    {"Rfc2217WhileWriting", "rfc2217:127.0.0.1:0", 32768},
};

class ResetConnection : public testing::TestWithParam<ResetRow> {
  protected:
    TempDir files;
};

TEST_P(ResetConnection, IsALostConnectionAtOnce)
{
    const ResetRow &row = GetParam();
    std::string image = make_image(files / "prog.binary", row.image_size);
    Board board({"--listen", row.listen});
    BridgeFault fault;
    fault.reset_after = 1000;
    Bridge bridge(board.path, fault);
    Background run({BRIMSEL_PATH, "-b", "19200", "-t", "10000", "-p", bridge.url, image});
    ASSERT_TRUE(bridge.wait_reset(30000));
    EXPECT_EQ(run.wait(15000), 1) << "still running after the reset";
    EXPECT_TRUE(run.err().ends_with("\nError: lost connection to port " + bridge.url + "\n"))
        << run.err();
}

INSTANTIATE_TEST_SUITE_P(Bridge, ResetConnection, testing::ValuesIn(reset_rows), row_name);

// The com-port commands SET-CONTROL in what the host sent, their values in
// order (8 DTR on, 9 off, 11 RTS on, 12 off).
std::vector<int> set_controls(const std::string &wire)
{
    std::vector<int> values;
    const std::string command = "\xFF\xFA\x2C\x05";
    for (size_t i = 0; i + 6 < wire.size(); i++) {
        if (wire[i] == '\xFF' && wire[i + 1] == '\xFF') {
            i++; // a data byte 0xFF
            continue;
        }
        if (wire.compare(i, 4, command) == 0 && wire[i + 5] == '\xFF' && wire[i + 6] == '\xF0')
            values.push_back(static_cast<unsigned char>(wire[i + 4]));
    }
    return values;
}

// A signal in the middle of the reset pulse: the line is lowered at the
// server before the connection goes, as on a local port.
struct PulseRow : NamedRow {
    const char *line;
    const char *raised; // the board's event once the pulse is under way
};
const PulseRow pulse_rows[] = {
    {"Dtr", "dtr", "dtr on"},
    {"Rts", "rts", "rts on"},
    {"DtrAndRts", "dtr+rts", "rts on"},
};

class SignalMidPulse : public testing::TestWithParam<PulseRow> {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 2048);
};

TEST_P(SignalMidPulse, LowersTheRaisedLinesAtTheServer)
{
    const PulseRow &row = GetParam();
    Board board({"--listen", "rfc2217:127.0.0.1:0"});
    Bridge bridge(board.path);
    RunOptions options;
    options.env = {std::string("BRIMSEL_RESET=") + row.line};
    Background run({BRIMSEL_PATH, "-u", "10000", "-p", bridge.url, image}, options);
    ASSERT_TRUE(board.wait_for_event(row.raised, 10000));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(10000), 1);
    EXPECT_TRUE(run.err().ends_with("\nError: terminated (SIGTERM)\n")) << run.err();
    ASSERT_TRUE(bridge.wait_finished(10000));
    std::vector<int> moves = set_controls(bridge.host_bytes());
    std::string line = row.line;
    struct Pair {
        bool raised;
        int on, off;
    } pairs[] = {{line != "rts", 8, 9}, {line != "dtr", 11, 12}};
    for (const Pair &pair : pairs) {
        auto last = std::find_if(moves.rbegin(), moves.rend(),
                                 [&](int v) { return v == pair.on || v == pair.off; });
        if (pair.raised) {
            ASSERT_NE(last, moves.rend()) << testing::PrintToString(moves);
            EXPECT_EQ(*last, pair.off) << testing::PrintToString(moves);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Line, SignalMidPulse, testing::ValuesIn(pulse_rows), row_name);

// A link that stops passing the Propeller 2's text on after 2,000 bytes and
// puts a '.' on the line: the chip never had the '?', so the '.' that came
// while the text was still going out is no answer, and there is none.
TEST_F(NetworkEnd, ADotWhileThePropeller2TextGoesOutIsNoAnswer)
{
    Board board({"--propeller", "2", "--listen", "tcp:127.0.0.1:0"});
    BridgeFault fault;
    fault.cut_after = 2000;
    fault.cut_says = ".";
    Bridge bridge(board.path, fault);
    std::string text_image = make_raw_image(files / "prog.bin", 30000);
    RunResult r =
        brimsel({"-p", bridge.url, text_image}, with_env({"BRIMSEL_CHIP=p2", "BRIMSEL_P2_LOADER=rom"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nError: No response received\n")) << r.err;
    board.stop();
    EXPECT_EQ(lines_starting(board.events(), "p2 check"), Lines{});
}

} // namespace
