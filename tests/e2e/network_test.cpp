// brimsel on network ports against boardsim's listener (--listen) on the
// loopback address: rfc2217:// with the control lines, socket:// without.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <tuple>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/board.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/text.h"
#include "tmux.h"

namespace {

using Lines = std::vector<std::string>;

// The lines of `lines` from `first` on that are among `wanted`, in order.
Lines those_of(const Lines &lines, const Lines &wanted)
{
    Lines found;
    for (const std::string &line : lines)
        if (std::find(wanted.begin(), wanted.end(), line) != wanted.end())
            found.push_back(line);
    return found;
}

// boardsim's two kinds of listener.
struct Kind : NamedRow {
    const char *listen;
};
const Kind kinds[] = {{"Rfc2217", "rfc2217:127.0.0.1:0"}, {"Socket", "tcp:127.0.0.1:0"}};

class OverTheNetwork : public testing::TestWithParam<Kind> {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 2048);
    std::string app = make_program(files / "app.binary", 6000);
    std::vector<std::string> listen(std::vector<std::string> more = {}) const
    {
        more.insert(more.begin(), {"--listen", GetParam().listen});
        return more;
    }
};

TEST_P(OverTheNetwork, RamLoadIsTheSameAsOnALocalPort)
{
    Board board(listen());
    RunResult r = brimsel({"-p", board.path, image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path + " for download\n");
    EXPECT_EQ(r.out, "");
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
    EXPECT_EQ(lines_starting(board.events(), "ack"), Lines{"ack image FE"});
}

TEST_P(OverTheNetwork, EepromLoadProgramsAndVerifies)
{
    Board board(listen());
    RunResult r = brimsel({"-e", "-p", board.path, image});
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    EXPECT_EQ(board.record("eeprom.bin").substr(0, 2048), read_file(image));
    EXPECT_EQ(lines_starting(board.events(), "ack"),
              (Lines{"ack image FE", "ack program FE", "ack verify FE"}));
}

// Pages made of the escape byte: a page of 0xFF, one whose LRC is 0xFF, one
// of FF FE pairs; each must arrive byte for byte, through the loader's escape
// and the Telnet doubling both.
TEST_P(OverTheNetwork, PagesFullOfFFArriveByteForByte)
{
    std::string all_ff(512, '\xFF');
    std::string lrc_ff(512, '\0');
    lrc_ff[0] = '\xFF';
    lrc_ff[511] = '\x00';
    std::string pairs;
    for (int i = 0; i < 256; i++)
        pairs += "\xFF\xFE";
    std::string file = all_ff + lrc_ff + pairs;
    write_file(files / "ff.binary", file);
    Board board(listen());
    RunResult r = brimsel({"-p", board.path, image, files / "ff.binary"});
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    Lines pages = plain_page_lines(files / "ff.binary");
    EXPECT_EQ(pages[1], "page 1 00000200 FF");
    EXPECT_EQ(lines_starting(board.events(), "page"), pages);
    EXPECT_EQ(board.record("pages.bin"), file);
}

// The faults of a board or server that goes away or stops: the message that
// ends the run and its status, as on a local port.
struct FaultRow : NamedRow {
    std::vector<std::string> board;
    std::vector<std::string> options;
    bool big_image;
    const char *message;
    // What the board records of the host's end, when it records it (the
    // boot loader's exchange notes it; a loader that runs does not).
    const char *host_end = nullptr;
};

const FaultRow fault_rows[] = {
    {{"DiesMidPage"}, {"--fault", "page=0x200:hangup"}, {}, false,
     "\nError: lost connection to port %P\n"},
    {{"DiesAtTheAcknowledgement"}, {"--fault", "ack-image:hangup"}, {}, false,
     "\nError: lost connection to port %P\n"},
    // The host's end reaches a board that no longer reads: what cannot
    // leave goes with a reset, not queued behind it.
    {{"StopsReadingTheImage"}, {"--fault", "version:deaf"}, {}, true,
     "\nError: timed out writing to port %P\n", "host closed "},
    {{"StopsReadingThePages"}, {"--start", "loader", "--fault", "frame=0:deaf"},
     {"-x", "-t", "50", "-n", "0", "-m", "500"}, false, "\nError: timed out writing to port %P\n"},
};

// A signal in the middle of the image closes the connection: the board
// sees its host go, the run says why it ended.
TEST_P(OverTheNetwork, AnEndingSignalClosesTheConnection)
{
    std::string big = make_image(files / "big.binary", 32768);
    Board board(listen({"--baud", "38400"}));
    Background run({BRIMSEL_PATH, "-b", "38400", "-p", board.path, big});
    // Once the length is in, the board is in the image. The host's end
    // must reach it at once, not behind the image bytes still queued
    // towards a board that reads at the line's pace.
    ASSERT_TRUE(board.wait_for_event("length 8192", 10000));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(10000), 1);
    EXPECT_TRUE(run.err().ends_with("\nError: terminated (SIGTERM)\n")) << run.err();
    EXPECT_TRUE(board.wait_for_event("host closed image", 10000))
        << testing::PrintToString(board.events());
}

INSTANTIATE_TEST_SUITE_P(Listener, OverTheNetwork, testing::ValuesIn(kinds),
                         row_name);

class ServerFault : public testing::TestWithParam<std::tuple<Kind, FaultRow>> {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 2048);
    std::string app = make_program(files / "app.binary", 6000);
};


TEST_P(ServerFault, AServerThatGoesAwayOrStopsEndsTheRun)
{
    const auto &[kind, row] = GetParam();
    std::string big = make_image(files / "big.binary", 32768);
    std::vector<std::string> options = row.board;
    options.insert(options.begin(), {"--listen", kind.listen});
    Board board(options);
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"-p", board.path});
    if (std::find(args.begin(), args.end(), "-x") == args.end())
        args.push_back(row.big_image ? big : image);
    args.push_back(app);
    RunResult r = brimsel(args, with_timeout(60000));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(fill(row.message, board.path))) << r.err;
    if (row.host_end != nullptr) {
        EXPECT_TRUE(board.wait_for_event(row.host_end, 5000))
            << testing::PrintToString(board.events());
    }
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "end").empty());
}

INSTANTIATE_TEST_SUITE_P(Listener, ServerFault,
                         testing::Combine(testing::ValuesIn(kinds), testing::ValuesIn(fault_rows)),
                         pair_name);

class NetworkPorts : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 2048);
};

struct Resets : NamedRow {
    bool twice;
};
const Resets resets[] = {{{"Once"}, false}, {{"DoubleReset"}, true}};

struct Rfc2217Reset : NetworkPorts, testing::WithParamInterface<Resets> {};

// The reset goes to the board as a DTR pulse through SET-CONTROL, once per
// reset (-z makes two), before the handshake bytes arrive.
TEST_P(Rfc2217Reset, IsADtrPulseAtTheBoard)
{
    const Lines pulse{"dtr on", "dtr off", "reset by dtr", "reset"};
    bool twice = GetParam().twice;
    Board board({"--listen", "rfc2217:127.0.0.1:0"});
    std::vector<std::string> args{"-p", board.path, image};
    if (twice)
        args.insert(args.begin(), "-z");
    RunResult r = brimsel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    Lines expected = pulse;
    if (twice)
        expected.insert(expected.begin(), {"dtr on", "dtr off", "reset by dtr"});
    EXPECT_EQ(those_of(board.events(), pulse), expected);
    EXPECT_EQ(lines_starting(board.events(), "baud"), Lines{});  // 115200, as it was
}

INSTANTIATE_TEST_SUITE_P(Resets, Rfc2217Reset, testing::ValuesIn(resets), row_name);

// With -d: the line settings, no complaint from a server that took them all,
// and on socket:// the note at each reset (a double one too) that none can
// be sent.
TEST_F(NetworkPorts, DiagnosticsSayWhatThePortCannotDo)
{
    Board rfc({"--listen", "rfc2217:127.0.0.1:0"});
    RunResult r = brimsel({"-d", "-b", "230400", "-p", rfc.path, image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("the server"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no reset can be sent"), std::string::npos) << r.err;
    rfc.stop();
    EXPECT_EQ(lines_starting(rfc.events(), "baud"), Lines{"baud 230400"});

    Board raw({"--listen", "tcp:127.0.0.1:0"});
    r = brimsel({"-d", "-z", "-p", raw.path, image});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string note = "no reset can be sent on port " + raw.path + ": it has no control lines\n";
    size_t first = r.err.find(note);
    EXPECT_NE(first, std::string::npos) << r.err;
    // Once for the reset, however many pulses -z makes of it.
    EXPECT_EQ(r.err.find(note, first + 1), std::string::npos) << "one at each reset: " << r.err;
    raw.stop();
    EXPECT_TRUE(lines_starting(raw.events(), "dtr").empty());
}

// A listening socket on the loopback address whose thread takes one
// connection and reads everything, answering nothing: no Telnet, no board.
struct SilentServer {
    int fd = -1, port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    SilentServer()
    {
        fd = loopback_socket(4, &port);
        thread = std::thread([this] {
            int conn = -1;
            while (!stop) {
                pollfd p{conn >= 0 ? conn : fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                if (conn < 0) {
                    conn = accept(fd, nullptr, nullptr);
                    continue;
                }
                char buffer[4096];
                if (read(conn, buffer, sizeof buffer) <= 0)
                    break;
            }
            if (conn >= 0)
                close(conn);
        });
    }
    ~SilentServer()
    {
        stop = true;
        thread.join();
        close(fd);
    }
};

TEST_F(NetworkPorts, AServerThatNeverNegotiatesIsUsedAndTheRunSaysNoPropeller)
{
    SilentServer server;
    std::string port = "rfc2217://127.0.0.1:" + std::to_string(server.port);
    RunResult r = brimsel({"-d", "-p", port, image}, with_timeout(30000));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    for (const char *what : {"BINARY (from us)", "BINARY (from the server)",
                             "SUPPRESS-GO-AHEAD (from us)", "SUPPRESS-GO-AHEAD (from the server)",
                             "COM-PORT-OPTION"})
        EXPECT_NE(r.err.find(port + ": no answer from the server to " + what + "\n"),
                  std::string::npos)
            << what << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with("No Propeller found on port " + port + "\n")) << r.err;
}

struct Scheme : NamedRow {
    const char *scheme;
};
const Scheme schemes[] = {{{"Rfc2217"}, "rfc2217"}, {{"Socket"}, "socket"}};

struct RefusedConnection : NetworkPorts, testing::WithParamInterface<Scheme> {};

TEST_P(RefusedConnection, SaysWhereAndWhy)
{
    // A port that was just free and has nobody listening now.
    int free = free_loopback_port();
    std::string port = std::string(GetParam().scheme) + "://127.0.0.1:" + std::to_string(free);
    RunResult r = brimsel({"-p", port, image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "unable to connect to " + port + " : Connection refused\n");
    EXPECT_EQ(r.err, "Error: Unable to initialize Propeller - check connections\n");
}

INSTANTIATE_TEST_SUITE_P(Schemes, RefusedConnection, testing::ValuesIn(schemes), row_name);

// The terminal over the network: the program's output on the screen, the
// keys at the board, CTRL+D ends it.
TEST_F(NetworkPorts, TheTerminalWorksOverRfc2217)
{
    Board board({"--listen", "rfc2217:127.0.0.1:0", "--after-boot", "program", "--say",
                 "over the network\r\n"});
    Tmux tmux;
    tmux.start(std::string(BRIMSEL_PATH) + " -i -p " + board.path + " " + image);
    ASSERT_TRUE(tmux.wait_for("over the network")) << tmux.screen();
    tmux.type("ok");
    tmux.keys({"Up", "C-d"});
    EXPECT_EQ(tmux.wait_status(), 0);
    board.stop();
    EXPECT_EQ(board.record("keys.bin"), "ok\033OA\004");
}

// The port search stays on this machine: a network port named by -s is not
// tried, and nothing connects to it.
TEST_F(NetworkPorts, TheSearchLeavesNetworkPortsOut)
{
    Board board({"--listen", "rfc2217:127.0.0.1:0"});
    RunResult r = brimsel({"-d", "-a", "21", "-s", board.path, image}, with_timeout(30000));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("Trying " + board.path), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("No Propeller found on any port\n")) << r.err;
    board.stop();
    EXPECT_EQ(board.events(), Lines{"line in 0 out 0"});
}

} // namespace
