// brimsel against boards and surroundings that misbehave: replies that come
// late, a board that stops reading, a device that ignores the read time-out,
// a line that goes away, closed standard descriptors, a reader that leaves,
// and program files past the reach of the page addresses (signals at each
// stage are in recovery_test.cpp). What must
// hold: every run ends, with the status and the message that the fault calls
// for, and the board holds exactly what it acknowledged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "support/board.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/rows.h"

namespace {

using Lines = std::vector<std::string>;

// A first image in a directory of its own, for a test or a table of them.
template <typename Base>
class WithImage : public Base {
  protected:
    TempDir files;
    std::string image = make_image(files / "loader.binary", 1024);
};

using Resilience = WithImage<testing::Test>;

// ---- a late page reply ----

// The reply to the first frame of page 0x200 comes late by the delay; the
// first frame of 0x2E00 is answered with a wrong LRC and not stored. All pages
// have one LRC, so a reply counted for the wrong frame would confirm any page.
// With the default settings a silent attempt waits 1.7 s and a page has five,
// so the delays fall in the first attempt, in each retry, and after the last.
struct LateRow : NamedRow {
    int delay_ms;
    int status;
};

const LateRow late_rows[] = {
    {"InTime", 800, 0},
    {"DuringTheFirstRetry", 3000, 0},
    {"DuringTheSecondRetry", 4200, 0},
    {"DuringTheThirdRetry", 5900, 0},
    {"DuringTheLastRetry", 7600, 0},
    {"AfterTheLastRetry", 9500, 1},
};

using LateReply = WithImage<testing::TestWithParam<LateRow>>;

TEST_P(LateReply, CountsOnlyForItsOwnFrame)
{
    const LateRow &row = GetParam();
    std::string app = files / "same.binary";
    std::string data(0x3200, '\0');
    for (size_t n = 0; n < data.size() / 512; n++) {
        data[512 * n] = data[512 * n + 1] = static_cast<char>(n + 1);
        data[512 * n + 2] = 0x5A;
    }
    write_file(app, data);
    Board board({"--fault", "page=0x200:slow=" + std::to_string(row.delay_ms), "--fault",
                 "page=0x2E00:wrong"});
    RunResult r = brimsel({"-p", board.path, image, app}, with_timeout(60000));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, row.status) << r.err;
    board.stop();
    if (row.status != 0) {
        EXPECT_NE(r.err.find("Error: too many retries for addr 00000200\n"), std::string::npos)
            << r.err;
        EXPECT_TRUE(lines_starting(board.events(), "end").empty());
        return;
    }
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    int wrong = 0;
    for (const std::string &line : lines_of(r.err)) {
        if (line.find("Warning") == std::string::npos)
            continue;
        if (line == "Warning: incorrect LRC for addr 00002e00 - expected 0x5a, received 0x5b "
                    "(will retry)")
            wrong++;
        else
            EXPECT_EQ(line, "Warning: no sync received for addr 00000200 (will retry)");
    }
    EXPECT_EQ(wrong, 1) << r.err;
    EXPECT_TRUE(stored_pages(board) == pages_of(app)) << "a page is missing or wrong";
    EXPECT_EQ(lines_starting(board.events(), "end"), Lines{"end 1"});
}

INSTANTIATE_TEST_SUITE_P(Delays, LateReply, testing::ValuesIn(late_rows), row_name);

// ---- page addresses have 24 bits ----

enum class Reach { sparse, high, endless };

struct ReachRow : NamedRow {
    Reach file;
};

const ReachRow reach_rows[] = {
    {{"DataAt16MB"}, Reach::sparse},
    {{"PrologueMovesAPagePast"}, Reach::high},
    {{"AFileThatNeverEnds"}, Reach::endless},
};

class PastThe24BitAddresses : public WithImage<testing::TestWithParam<ReachRow>> {};

TEST_P(PastThe24BitAddresses, AProgramFileIsRefused)
{
    // Data at 16 MB in a sparse file.
    std::string sparse = files / "sparse.binary";
    {
        int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "\x5a", 1, 0x1000000), 1);
        close(fd);
    }
    // A read-write part said to start at 0x00FFFFF0: the page after the
    // prologue would go to 0x01008000, and its top byte into the cpu number.
    std::string high = make_program(files / "high.binary", 0x8600,
                                    {"--layout", "3", "--rw-base", "0x00FFFFF0", "--rw-ends",
                                     "0x01000400", "--ro-base", "0x1F0", "--ro-ends", "0x3F0"});
    // A file that never ends.
    std::string endless = files / "zero.binary";
    ASSERT_EQ(symlink("/dev/zero", endless.c_str()), 0);

    std::string file, err;
    Lines want_pages; // what the board stores before the refusal
    switch (GetParam().file) {
    case Reach::sparse:
        file = sparse;
        err = "Error: " + sparse + " is larger than 16777216 bytes, more than 24-bit page "
              "addresses reach\n";
        break;
    case Reach::high:
        file = high;
        err = "Error: page address 01008000 does not fit in 24 bits\n";
        want_pages = plain_page_lines(high);
        want_pages.resize(want_pages.size() - 2); // without the pages after the prologue
        break;
    case Reach::endless:
        file = endless;
        err = "Error: page address 01000000 does not fit in 24 bits\n";
        break;
    }
    Board board;
    RunResult r = brimsel({"-p", board.path, image, file}, with_timeout(110000));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(err)) << r.err.substr(0, 2000);
    board.stop();
    Lines events = board.events();
    EXPECT_TRUE(lines_starting(events, "end").empty());
    Lines pages = lines_starting(events, "page");
    if (file == endless) {
        // Every page from 0x8000 up to the last one that fits, each once.
        EXPECT_EQ(pages.size(), (0x1000000u - 0x8000u) / 512u);
        EXPECT_EQ(pages.empty() ? "" : pages.back(), "page 1 00FFFE00 00");
    } else {
        EXPECT_EQ(pages, want_pages);
    }
    if (file == sparse) {
        EXPECT_TRUE(lines_starting(events, "sync").empty()) << "nothing at all was sent";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PastThe24BitAddresses, testing::ValuesIn(reach_rows), row_name);

// ---- closed standard descriptors ----

struct ClosedRow : NamedRow {
    std::vector<int> closed;
    std::vector<std::string> options;
};

const ClosedRow closed_rows[] = {
    {"StandardError", {2}, {"-v"}},
    {"StandardOutput", {1}, {"-d"}},
    {"AllThree", {0, 1, 2}, {"-v", "-d"}},
};

class ClosedDescriptors : public WithImage<testing::TestWithParam<ClosedRow>> {
  protected:
    std::string app = make_program(files / "app.binary", 6000);
};

// A port must never become descriptor 0, 1 or 2, where the messages meant for
// the user would go onto the line.
TEST_P(ClosedDescriptors, MessagesNeverReachTheLine)
{
    const ClosedRow &row = GetParam();
    Board board;
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"-p", board.path, image, app});
    RunOptions options = with_timeout(30000);
    options.closed = row.closed;
    RunResult r = brimsel(args, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    Lines events = board.events();
    EXPECT_TRUE(holds_image_and_program(board, image, app)) << "each page once";
    EXPECT_TRUE(lines_starting(events, "bad").empty());
    EXPECT_EQ(lines_starting(events, "sync"), Lines{"sync 1"});
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedDescriptors, testing::ValuesIn(closed_rows),
                         row_name);

// ---- a reader that leaves ----

struct ReaderRow : NamedRow {
    const char *pipeline; // "$@" is brimsel with its arguments
    std::vector<std::string> options;
};

const ReaderRow reader_rows[] = {
    {"OfStandardError", "\"$@\" 2>&1 | grep -m1 -q 'Loading ...'", {"-v"}},
    {"OfStandardOutput", "\"$@\" 2>/dev/null | head -c 1 >/dev/null", {"-d"}},
};

class ReaderThatLeaves : public WithImage<testing::TestWithParam<ReaderRow>> {
  protected:
    std::string app = make_program(files / "app.binary", 40960);
};

// Messages that find no reader are lost; the load is not.
TEST_P(ReaderThatLeaves, DoesNotCutTheLoadShort)
{
    const ReaderRow &row = GetParam();
    Board board;
    termios before = board.settings();
    std::vector<std::string> argv{"/bin/bash", "-c",
                                  std::string(row.pipeline) + "; echo \"${PIPESTATUS[0]}\"",
                                  "bash", BRIMSEL_PATH};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    argv.insert(argv.end(), {"-p", board.path, image, app});
    RunResult r = run(argv, with_timeout(30000));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "0\n") << "brimsel's own status";
    EXPECT_TRUE(same_settings(board.settings(), before));
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, image, app));
}

INSTANTIATE_TEST_SUITE_P(Pipes, ReaderThatLeaves, testing::ValuesIn(reader_rows),
                         row_name);

// ---- the line: a board that stops reading, reads without a time-out, a
// board that goes away, a line that takes bytes slowly ----

struct LineRow : NamedRow {
    std::vector<std::string> board;   // boardsim options
    std::vector<std::string> options; // brimsel's, before -p
    bool big_image;                   // a 32 KB first file
    int status;
    const char *message;              // what stands last in standard error; %P the port
};

const LineRow stalled_rows[] = {
    // The image backs up behind a board that stopped after the version.
    {"ImageToADeafBoard", {"--fault", "version:deaf"}, {}, true, 1,
     "\nError: timed out writing to port %P\n"},
    // Retries with no wait at all pile up frames behind a deaf loader.
    {"PagesToADeafLoader", {"--start", "loader", "--fault", "frame=0:deaf"},
     {"-x", "-t", "50", "-n", "0", "-m", "500"}, false, 1,
     "\nError: timed out writing to port %P\n"},
};

const LineRow lost_rows[] = {
    {"DuringThePages", {"--fault", "page=0x200:hangup"}, {}, false, 1,
     "\nError: lost connection to port %P\n"},
    {"DuringXmmPages", {"--start", "loader", "--fault", "page=0x600:hangup"}, {"-x"}, false, 1,
     "\nError: lost connection to port %P\n"},
    {"AtTheImageAcknowledgement", {"--fault", "ack-image:hangup"}, {}, false, 1,
     "\nError: lost connection to port %P\n"},
    {"WhileProgrammingTheEeprom", {"--fault", "ack-program:hangup"}, {"-e"}, false, 1,
     "\nError: lost connection to port %P\n"},
    {"WhileVerifyingTheEeprom", {"--fault", "ack-verify:hangup"}, {"-e"}, false, 1,
     "\nError: lost connection to port %P\n"},
};

// A line that takes the bytes in small parts, as fast as the board reads them.
const LineRow paced_rows[] = {
    {"ImageAndPages", {"--baud", "460800"}, {}, true, 0, ""},
};

class Line : public testing::TestWithParam<LineRow> {
  protected:
    TempDir files;
    std::string app = make_program(files / "app.binary", 6000);
};

TEST_P(Line, EndsAsTheFaultDecides)
{
    const LineRow &row = GetParam();
    std::string image = make_image(files / "loader.binary", row.big_image ? 32768 : 1024);
    Board board(row.board);
    termios before = board.settings();
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"-p", board.path});
    bool xmm = std::find(args.begin(), args.end(), "-x") != args.end();
    if (!xmm)
        args.push_back(image);
    args.push_back(app);
    RunResult r = brimsel(args, with_timeout(30000));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, row.status) << r.err;
    std::string message = row.message;
    if (message.find("%P") != std::string::npos)
        message.replace(message.find("%P"), 2, board.path);
    EXPECT_TRUE(r.err.ends_with(message)) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    // A board that stopped reading is still there: its device has its
    // settings back.
    if (std::string(row.name).find("Deaf") != std::string::npos) {
        EXPECT_TRUE(same_settings(board.settings(), before));
    }
    board.stop();
    Lines events = board.events();
    if (row.status == 0) {
        EXPECT_TRUE(holds_image_and_program(board, image, app));
        return;
    }
    // Nothing was taken for done that was not, and no retry was announced for
    // a line that is gone.
    std::string faults;
    for (const std::string &option : row.board)
        faults += option + " ";
    EXPECT_TRUE(lines_starting(events, "end").empty());
    EXPECT_EQ(r.err.find("Error: too many retries"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error: No response received"), std::string::npos) << r.err;
    if (faults.find("hangup") != std::string::npos) {
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        return;
    }
    if (faults.find("version:deaf") != std::string::npos) {
        EXPECT_TRUE(lines_starting(events, "command").empty());
    }
    if (faults.find("frame=0:deaf") != std::string::npos) {
        EXPECT_TRUE(lines_starting(events, "page").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(StoppedBoard, Line, testing::ValuesIn(stalled_rows), row_name);
INSTANTIATE_TEST_SUITE_P(LostPort, Line, testing::ValuesIn(lost_rows), row_name);
INSTANTIATE_TEST_SUITE_P(PacedLine, Line, testing::ValuesIn(paced_rows), row_name);

// A device whose reads wait for data whatever VTIME says: the master end of
// a pseudo-terminal (some USB serial drivers behave alike). No one answers
// there, and the run must end as with any port where no Propeller answers.
//
// One loop, not rows: every master end opens through the one node
// /dev/ptmx, which a run locks, so rows side by side would only wait for
// each other (and a search would pass the locked node over).
TEST_F(Resilience, ADeviceThatIgnoresTheReadTimeOutEndsTheRun)
{
    struct Case {
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {{"-p", "/dev/ptmx"}, "No Propeller found on port /dev/ptmx\n"},
        {{"-t", "50", "-p", "/dev/ptmx"}, "No Propeller found on port /dev/ptmx\n"},
        {{"-t", "1000", "-p", "/dev/ptmx"}, "No Propeller found on port /dev/ptmx\n"},
        {{"-a", "21", "-s", "/dev/ptmx"}, "No Propeller found on any port\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> args = c.options;
        args.push_back(image);
        // Another test on the node passes the port over for a while.
        RunResult r;
        for (int tries = 0; tries < 20; tries++) {
            r = brimsel(args, with_timeout(20000));
            if (r.out.find("Resource temporarily unavailable") == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    }
}

} // namespace
