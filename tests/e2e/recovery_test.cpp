// A run that ends in the middle of the boot loader's exchange (its reads
// time out, a signal it catches ends it, or it is killed) must not spoil the
// board for the next run: the next run on the same board loads and ends with
// status 0. A signal it catches puts the port back first and says which
// signal it was. A loader that a run started keeps running after that run
// has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <termios.h>

#include "support/board.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/rows.h"

namespace {

using Lines = std::vector<std::string>;

// Where in the exchange a run is cut off.
struct Stage {
    std::vector<std::string> board; // boardsim's options, for both runs
    std::vector<std::string> args;  // brimsel's options for the run that is cut off
    int image_size;                 // of its image
    const char *reached; // the board's event that shows the run is where a signal should cut it
    const char *closed;  // what the board records when the host goes (a prefix)
};

// The handshake stage holds the board's first answer back and uses the old,
// one bit at a time check, so the run is still inside the handshake when the
// signal comes. The image stage paces the board, so a 32 KB image takes
// seconds.
const Stage in_the_handshake{{"--fault", "handshake@0:slow=5000"}, {"-l", "-t", "2000"}, 1024,
                             "fault handshake slow", "host closed handshake"};
const Stage during_the_image{{"--baud", "921600"}, {}, 32768, "length 8192", "host closed image"};
const Stage waiting_for_the_ack{{"--fault", "ack-image@0:slow=5000"}, {"-t", "10000"}, 1024,
                                "fault ack-image slow", "host closed ack-image"};
const Stage while_programming{{"--program-ms", "5000"}, {"-e"}, 1024, "ack image FE",
                              "host closed ack-program"};

class CutOff : public testing::Test {
  protected:
    TempDir files;
    std::string next_image = make_image(files / "next.binary", 1024);

    // Starts brimsel on the board with the stage's options, and once the run
    // is in the stage (when the stage names an event) ends it by the signal.
    std::unique_ptr<Background> start(const Board &board, const Stage &stage, int sig)
    {
        std::string image = make_image(files / "cut.binary", stage.image_size);
        std::vector<std::string> argv{BRIMSEL_PATH};
        argv.insert(argv.end(), stage.args.begin(), stage.args.end());
        argv.insert(argv.end(), {"-p", board.path, image});
        auto run = std::make_unique<Background>(argv);
        if (stage.reached != nullptr) {
            if (!board.wait_for_event(stage.reached)) {
                ADD_FAILURE() << "the run never reached " << stage.reached;
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            run->signal(sig);
        }
        return run;
    }

    // The next run, once the board has seen the line close, as it does for
    // anyone who starts it by hand or from a script.
    void expect_next_run_loads(Board &board, const Stage &stage)
    {
        ASSERT_TRUE(board.wait_for_event(stage.closed));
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
};

// ---- what the run cannot clean up after: its reads time out, or it is killed ----

enum class Cut { timeout, sigkill };

struct Row : NamedRow {
    Stage stage;
    Cut cut;
};

const Row rows[] = {
    {"TimeoutInTheHandshake", {{}, {"-t", "50"}, 1024, nullptr, "host closed "}, Cut::timeout},
    {"TimeoutWaitingForTheAck",
     {{"--fault", "ack-image@0:slow=600"}, {"-t", "100"}, 1024, nullptr, "host closed ack-image"},
     Cut::timeout},
    {"TimeoutWhileProgramming",
     {{"--program-ms", "6000"}, {"-e"}, 1024, nullptr, "host closed ack-program"}, Cut::timeout},
    {"SigkillInTheHandshake", in_the_handshake, Cut::sigkill},
    {"SigkillDuringTheImage", during_the_image, Cut::sigkill},
    {"SigkillWaitingForTheAck", waiting_for_the_ack, Cut::sigkill},
    {"SigkillWhileProgramming", while_programming, Cut::sigkill},
};

class CutOffRun : public CutOff, public testing::WithParamInterface<Row> {};

TEST_P(CutOffRun, TheNextRunOnTheSameBoardLoads)
{
    const Row &row = GetParam();
    Board board(row.stage.board);
    std::unique_ptr<Background> cut = start(board, row.stage, SIGKILL);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->wait(20000), row.cut == Cut::sigkill ? 128 + SIGKILL : 1) << cut->err();
    expect_next_run_loads(board, row.stage);
}

INSTANTIATE_TEST_SUITE_P(EveryStage, CutOffRun, testing::ValuesIn(rows), row_name);

// ---- a signal that the run catches ----

struct SignalRow : NamedRow {
    int signal;
    int status;
    const char *message; // what stands last in standard error
    const Stage *stage = &while_programming;
};

#define ENDED_BY(sig) "\nError: ended by signal " #sig "\n"

// Every ending signal while the EEPROM is programmed, and SIGINT at each
// stage before.
const SignalRow signal_rows[] = {
    {"Int", SIGINT, 1, "\nError: interrupted (SIGINT)\n"},
    {"Term", SIGTERM, 1, "\nError: terminated (SIGTERM)\n"},
    {"Hup", SIGHUP, 1, "\nError: hung up (SIGHUP)\n"},
    {"Quit", SIGQUIT, 1, ENDED_BY(SIGQUIT)},
    {"Usr1", SIGUSR1, 1, ENDED_BY(SIGUSR1)},
    {"Usr2", SIGUSR2, 1, ENDED_BY(SIGUSR2)},
    {"Alrm", SIGALRM, 1, ENDED_BY(SIGALRM)},
    {"Vtalrm", SIGVTALRM, 1, ENDED_BY(SIGVTALRM)},
    {"Prof", SIGPROF, 1, ENDED_BY(SIGPROF)},
    {"Xcpu", SIGXCPU, 1, ENDED_BY(SIGXCPU)},
    {"Xfsz", SIGXFSZ, 1, ENDED_BY(SIGXFSZ)},
    {"Poll", SIGPOLL, 1, ENDED_BY(SIGPOLL)},
    {"Pwr", SIGPWR, 1, ENDED_BY(SIGPWR)},
    {"Stkflt", SIGSTKFLT, 1, ENDED_BY(SIGSTKFLT)},
    {"Rtmin", 0, 1, ENDED_BY(SIGRTMIN)},      // SIGRTMIN, known only at run time
    {"Rtmin5", 5, 1, ENDED_BY(SIGRTMIN+5)},   // SIGRTMIN + 5
    // A signal that reports a fault of the program itself is raised again
    // once the port is back, so that it still ends the process as it would.
    {"Abrt", SIGABRT, 128 + SIGABRT, ENDED_BY(SIGABRT)},
    {"Ill", SIGILL, 128 + SIGILL, ENDED_BY(SIGILL)},
    {"Trap", SIGTRAP, 128 + SIGTRAP, ENDED_BY(SIGTRAP)},
    {"Sys", SIGSYS, 128 + SIGSYS, ENDED_BY(SIGSYS)},
#ifndef __SANITIZE_ADDRESS__
    // (The address sanitizer keeps these for its own reports.)
    {"Segv", SIGSEGV, 128 + SIGSEGV, ENDED_BY(SIGSEGV)},
    {"Bus", SIGBUS, 128 + SIGBUS, ENDED_BY(SIGBUS)},
    {"Fpe", SIGFPE, 128 + SIGFPE, ENDED_BY(SIGFPE)},
#endif
    {"IntInTheHandshake", SIGINT, 1, "\nError: interrupted (SIGINT)\n", &in_the_handshake},
    {"IntDuringTheImage", SIGINT, 1, "\nError: interrupted (SIGINT)\n", &during_the_image},
    {"IntWaitingForTheAck", SIGINT, 1, "\nError: interrupted (SIGINT)\n", &waiting_for_the_ack},
};

class EndingSignal : public CutOff, public testing::WithParamInterface<SignalRow> {};

TEST_P(EndingSignal, PutsThePortBackAndSaysSo)
{
    const SignalRow &row = GetParam();
    int sig = row.signal;
    if (row.name == std::string("Rtmin") || row.name == std::string("Rtmin5"))
        sig = SIGRTMIN + row.signal;
    // No core files from the rows whose signal dumps one.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    Board board(row.stage->board);
    termios before = board.settings();
    std::unique_ptr<Background> run = start(board, *row.stage, sig);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->wait(10000), row.status);
    EXPECT_TRUE(run->err().ends_with(row.message)) << run->err();
    EXPECT_TRUE(same_settings(board.settings(), before));
    expect_next_run_loads(board, *row.stage);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::ValuesIn(signal_rows), row_name);

struct FirstRun : NamedRow {
    bool killed;
};
const FirstRun first_runs[] = {{{"EndedNormally"}, false}, {{"KilledInThePages"}, true}};

struct XAfterALoad : testing::TestWithParam<FirstRun> {};

// -x after a load: the loader that the load started is still there, whether
// that run ended normally or was killed in the middle of its program file.
TEST_P(XAfterALoad, FindsTheLoaderStillRunning)
{
    bool killed = GetParam().killed;
    TempDir files;
    std::string image = make_image(files / "loader.binary", 1024);
    std::string app = make_program(files / "app.binary", 6000);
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

INSTANTIATE_TEST_SUITE_P(Recovery, XAfterALoad, testing::ValuesIn(first_runs), row_name);

} // namespace
