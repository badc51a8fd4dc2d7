// A run that ends in the middle of the boot loader's exchange (its reads
// time out, or it is interrupted or killed) must not spoil the board for the
// next run: the next run on the same board loads and ends with status 0. A
// loader that a run started keeps running after that run has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"

namespace {

using Lines = std::vector<std::string>;

enum class Cut { timeout, sigint, sigkill };

struct Row : NamedRow {
    std::vector<std::string> board;  // boardsim's options, for both runs
    std::vector<std::string> args;   // brimsel's options for the run that is cut off
    int image_size;                  // of its image
    Cut cut;
    const char *reached;  // the board's event that shows the run is where a signal should cut it
    const char *closed;   // what the board records when the host goes (a prefix)
};

// The handshake rows hold the board's first answer back and use the old,
// one bit at a time check, so the run is still inside the handshake when the
// signal comes. The image rows pace the board, so a 32 KB image takes seconds.
const std::vector<std::string> slow_handshake{"--fault", "handshake@0:slow=5000"};
const std::vector<std::string> paced{"--baud", "921600"};
const std::vector<std::string> slow_ack{"--fault", "ack-image@0:slow=5000"};
const std::vector<std::string> long_programming{"--program-ms", "5000"};

const Row rows[] = {
    {"TimeoutInTheHandshake", {}, {"-t", "50"}, 1024, Cut::timeout, nullptr, "host closed "},
    {"TimeoutWaitingForTheAck", {"--fault", "ack-image@0:slow=600"}, {"-t", "100"}, 1024,
     Cut::timeout, nullptr, "host closed ack-image"},
    {"TimeoutWhileProgramming", {"--program-ms", "6000"}, {"-e"}, 1024, Cut::timeout, nullptr,
     "host closed ack-program"},
    {"SigintInTheHandshake", slow_handshake, {"-l", "-t", "2000"}, 1024, Cut::sigint,
     "fault handshake slow", "host closed handshake"},
    {"SigkillInTheHandshake", slow_handshake, {"-l", "-t", "2000"}, 1024, Cut::sigkill,
     "fault handshake slow", "host closed handshake"},
    {"SigintDuringTheImage", paced, {}, 32768, Cut::sigint, "length 8192", "host closed image"},
    {"SigkillDuringTheImage", paced, {}, 32768, Cut::sigkill, "length 8192", "host closed image"},
    {"SigintWaitingForTheAck", slow_ack, {"-t", "10000"}, 1024, Cut::sigint,
     "fault ack-image slow", "host closed ack-image"},
    {"SigkillWaitingForTheAck", slow_ack, {"-t", "10000"}, 1024, Cut::sigkill,
     "fault ack-image slow", "host closed ack-image"},
    {"SigintWhileProgramming", long_programming, {"-e"}, 1024, Cut::sigint, "ack image FE",
     "host closed ack-program"},
    {"SigkillWhileProgramming", long_programming, {"-e"}, 1024, Cut::sigkill, "ack image FE",
     "host closed ack-program"},
};

class CutOffRun : public testing::TestWithParam<Row> {
  protected:
    TempDir files;
    std::string next_image = make_image(files / "next.binary", 1024);
};

TEST_P(CutOffRun, TheNextRunOnTheSameBoardLoads)
{
    const Row &row = GetParam();
    std::string image = make_image(files / "cut.binary", row.image_size);
    Board board(row.board);
    std::vector<std::string> argv{BRIMSEL_PATH};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.insert(argv.end(), {"-p", board.path, image});
    Background cut(argv);
    if (row.cut != Cut::timeout) {
        ASSERT_TRUE(board.wait_for_event(row.reached));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cut.signal(row.cut == Cut::sigint ? SIGINT : SIGKILL);
    }
    EXPECT_EQ(cut.wait(20000), row.cut == Cut::sigkill ? 128 + SIGKILL : 1) << cut.err();
    // The next run comes once the board has seen the line close, as it does
    // for anyone who starts it by hand or from a script.
    ASSERT_TRUE(board.wait_for_event(row.closed));

    RunResult next = brimsel({"-p", board.path, next_image});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "Using Propeller (version 1) on port " + board.path + " for download\n");
    board.stop();
    EXPECT_TRUE(board.record("ram.bin") == read_file(next_image));
    Lines events = board.events();
    Lines last_boot(std::find(events.rbegin(), events.rend(), "reset").base(), events.end());
    EXPECT_EQ(lines_starting(last_boot, "ack"), Lines{"ack image FE"});
    EXPECT_EQ(lines_starting(last_boot, "loader"), Lines{"loader cpu 1"});
    // The abandoned EEPROM load was never reported as done.
    EXPECT_TRUE(lines_starting(events, "eeprom").empty());
}

INSTANTIATE_TEST_SUITE_P(EveryStage, CutOffRun, testing::ValuesIn(rows),
                         row_name);

// -x after a load: the loader that the load started is still there, whether
// that run ended normally or was killed in the middle of its program file.
TEST(Recovery, XAfterALoadFindsTheLoaderStillRunning)
{
    TempDir files;
    std::string image = make_image(files / "loader.binary", 1024);
    std::string app = make_program(files / "app.binary", 6000);
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed in the pages" : "ended normally");
        Board board(killed ? std::vector<std::string>{"--fault", "page=0x200:silent"}
                           : std::vector<std::string>{});
        if (killed) {
            Background first({BRIMSEL_PATH, "-t", "5000", "-p", board.path, image, app});
            ASSERT_TRUE(board.wait_for_event("fault page=0x200 silent"));
            first.signal(SIGKILL);
            EXPECT_EQ(first.wait(5000), 128 + SIGKILL);
        } else {
            RunResult first = brimsel({"-p", board.path, image});
            EXPECT_EQ(first.status, 0) << first.err;
        }
        RunResult x = brimsel({"-x", "-p", board.path, app});
        EXPECT_EQ(x.status, 0) << x.err;
        board.stop();
        Lines events = board.events();
        EXPECT_EQ(lines_starting(events, "reset").size(), 1u);
        EXPECT_EQ(lines_starting(events, "end"), Lines{"end 1"});
        Lines pages = lines_starting(events, "page");
        Lines want = plain_page_lines(app);
        ASSERT_GE(pages.size(), want.size());
        EXPECT_EQ(Lines(pages.end() - static_cast<std::ptrdiff_t>(want.size()), pages.end()), want);
    }
}

} // namespace
