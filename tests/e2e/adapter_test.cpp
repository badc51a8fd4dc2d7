// brimsel as a whole in front of a USB serial adapter's driver (the fake
// driver of tests/serial, on the board's pseudo-terminal): the low-latency
// flag is asked for when the port opens and the flags found are put back
// however the run ends; a driver that refuses changes nothing a user sees.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <linux/serial.h>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"
#include "tests/serial/fake_driver.h"

namespace {

constexpr int found_flags = ASYNC_SKIP_TEST | ASYNC_CALLOUT_NOHUP;

class Adapter : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 1024);
    std::string app = make_program(files / "app.binary", 3000);
    std::string log = files / "flags.log";

    RunOptions driver(const std::string &name, int flags = found_flags)
    {
        RunOptions options;
        options.env = {"BRIMSEL_FAKE_DRIVER=" + name, "BRIMSEL_FAKE_FLAGS=" + std::to_string(flags),
                       "BRIMSEL_FAKE_LOG=" + log};
        return options;
    }

    static std::vector<std::string> with_driver(std::vector<std::string> args)
    {
        args.insert(args.begin(), FAKE_DRIVER_BRIMSEL_PATH);
        return args;
    }

    static std::string both_files_loaded(const Board &board)
    {
        return "Using Propeller (version 1) on port " + board.path +
               " for first download\nUsing Secondary Loader on port " + board.path +
               " for subsequent download\n";
    }

    std::vector<FlagCall> calls()
    {
        std::vector<FlagCall> got = read_flag_log(log);
        std::remove(log.c_str());
        return got;
    }
};

// The flags read and low latency asked for when the port opened, and the
// flags found put back, on the same descriptor, as the run's last request.
void expect_asked_and_put_back(const std::vector<FlagCall> &calls)
{
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].set, 0);
    EXPECT_EQ(calls[0].flags, found_flags);
    EXPECT_EQ(calls[1].set, 1);
    EXPECT_EQ(calls[1].flags, found_flags | ASYNC_LOW_LATENCY);
    EXPECT_EQ(calls[1].result, 0);
    EXPECT_EQ(calls.back().set, 1);
    EXPECT_EQ(calls.back().flags, found_flags);
    EXPECT_EQ(calls.back().result, 0);
    EXPECT_EQ(calls.back().fd, calls[1].fd);
}

TEST_F(Adapter, ALoadAsksForLowLatencyAndPutsTheFlagsBack)
{
    Board board;
    RunResult r = run(with_driver({"-p", board.path, image, app}), driver("flags"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, both_files_loaded(board));
    std::vector<FlagCall> got = calls();
    EXPECT_EQ(got.size(), 3u) << "one open, one close";
    expect_asked_and_put_back(got);
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, image, app));
}

// The messages of a run with the board's own path taken out.
std::string without_path(std::string text, const std::string &path)
{
    for (size_t at; (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), "PORT");
    return text;
}

// Whatever the driver answers, a user sees the same run as without it. One
// loop, not rows: every driver is held against the one run without it.
TEST_F(Adapter, EveryDriverLoadsWithTheSameMessages)
{
    auto args = [&](const Board &board) {
        return std::vector<std::string>{"-v", "-p", board.path, image, app};
    };
    std::string plain;
    {
        Board board;
        RunResult r = brimsel(args(board));
        ASSERT_EQ(r.status, 0) << r.err;
        plain = without_path(r.err, board.path);
    }
    struct Case {
        const char *driver;
        size_t sets; // flag requests made
    } cases[] = {{"system", 0}, {"enotty", 0}, {"einval", 0}, {"read_only", 1}, {"flags", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.driver);
        Board board;
        RunResult r = run(with_driver(args(board)), driver(c.driver));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(without_path(r.err, board.path), plain);
        std::vector<FlagCall> got = calls();
        ASSERT_FALSE(got.empty());
        size_t sets = 0;
        for (const FlagCall &call : got)
            sets += static_cast<size_t>(call.set);
        EXPECT_EQ(sets, c.sets);
        board.stop();
        EXPECT_TRUE(holds_image_and_program(board, image, app));
    }
}

struct Style : NamedRow {
    bool old_style;
};
const Style styles[] = {{{"NewStyle"}, false}, {{"OldStyle"}, true}};

struct HoldingAdapter : Adapter, testing::WithParamInterface<Style> {};

// boardsim's model of an adapter left at the FTDI default, which holds every
// reply: both handshake styles still load everything.
TEST_P(HoldingAdapter, LoadsEverythingThroughIt)
{
    Board board({"--latency", "16"});
    std::vector<std::string> args = {"-p", board.path, image, app};
    if (GetParam().old_style)
        args.insert(args.begin(), "-l");
    RunResult r = brimsel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, both_files_loaded(board));
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, image, app));
}

INSTANTIATE_TEST_SUITE_P(Handshakes, HoldingAdapter, testing::ValuesIn(styles), row_name);

struct FailedCase : NamedRow {
    const char *fault;
    std::vector<std::string> options;
    const char *message;
};

const FailedCase failed_runs[] = {
    {{"NoChip"}, "handshake@*:silent", {}, "No Propeller found on port"},
    {{"ImageRefused"}, "ack-image:wrong", {}, "Error loading program\n"},
    {{"PageRetries"}, "page=0x200@*:silent", {"-m", "2", "-n", "0"}, "Error: too many retries for addr 00000200\n"},
};

struct FailedRun : Adapter, testing::WithParamInterface<FailedCase> {};

TEST_P(FailedRun, PutsTheFlagsBack)
{
    const FailedCase &c = GetParam();
    Board board({"--fault", c.fault});
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-p", board.path, image, app});
    RunResult r = run(with_driver(args), driver("flags"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    expect_asked_and_put_back(calls());
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedRun, testing::ValuesIn(failed_runs), row_name);

struct Ender : NamedRow {
    int sig;
};
const Ender enders[] = {{{"Int"}, SIGINT}, {{"Term"}, SIGTERM}, {{"Hup"}, SIGHUP}};

struct EndingSignalOnAdapter : Adapter, testing::WithParamInterface<Ender> {};

TEST_P(EndingSignalOnAdapter, PutsTheFlagsBack)
{
    Board board({"--program-ms", "5000"});
    Background run(with_driver({"-e", "-p", board.path, image}), driver("flags"));
    ASSERT_TRUE(board.wait_for_event("command 3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.signal(GetParam().sig);
    EXPECT_EQ(run.wait(5000), 1);
    EXPECT_NE(run.err().find("\nError: "), std::string::npos) << run.err();
    std::vector<FlagCall> got = calls();
    EXPECT_EQ(got.size(), 3u);
    expect_asked_and_put_back(got);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalOnAdapter, testing::ValuesIn(enders), row_name);

} // namespace
