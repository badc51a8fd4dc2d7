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
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path +
                         " for first download\nUsing Secondary Loader on port " + board.path +
                         " for subsequent download\n");
    std::vector<FlagCall> got = calls();
    EXPECT_EQ(got.size(), 3u) << "one open, one close";
    expect_asked_and_put_back(got);
    board.stop();
    EXPECT_EQ(lines_starting(board.events(), "page"), plain_page_lines(app));
}

// Whatever the driver answers, a user sees the same run as without it.
TEST_F(Adapter, EveryDriverLoadsWithTheSameMessages)
{
    const std::vector<std::string> args = {"-v", "-p", "", image, app};
    std::string plain;
    {
        Board board;
        std::vector<std::string> a = args;
        a[2] = board.path;
        RunResult r = brimsel(a);
        ASSERT_EQ(r.status, 0) << r.err;
        plain = r.err;
        size_t at;
        while ((at = plain.find(board.path)) != std::string::npos)
            plain.replace(at, board.path.size(), "PORT");
    }
    for (const char *name : {"system", "enotty", "einval", "read_only", "flags"}) {
        SCOPED_TRACE(name);
        Board board;
        std::vector<std::string> a = args;
        a[2] = board.path;
        RunResult r = run(with_driver(a), driver(name));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        std::string err = r.err;
        size_t at;
        while ((at = err.find(board.path)) != std::string::npos)
            err.replace(at, board.path.size(), "PORT");
        EXPECT_EQ(err, plain);
        std::vector<FlagCall> got = calls();
        ASSERT_FALSE(got.empty());
        size_t sets = 0;
        for (const FlagCall &c : got)
            sets += static_cast<size_t>(c.set);
        EXPECT_EQ(sets, std::string(name) == "flags" ? 2u : std::string(name) == "read_only" ? 1u : 0u);
        board.stop();
        EXPECT_EQ(lines_starting(board.events(), "page"), plain_page_lines(app));
    }
}

// boardsim's model of an adapter left at the FTDI default, which holds every
// reply: both handshake styles still load everything.
TEST_F(Adapter, LoadsThroughAnAdapterThatHoldsTheReplies)
{
    for (bool old_style : {false, true}) {
        SCOPED_TRACE(old_style ? "-l" : "new style");
        Board board({"--latency", "16"});
        std::vector<std::string> args = {"-p", board.path, image, app};
        if (old_style)
            args.insert(args.begin(), "-l");
        RunResult r = brimsel(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path +
                             " for first download\nUsing Secondary Loader on port " + board.path +
                             " for subsequent download\n");
        board.stop();
        EXPECT_EQ(board.record("ram.bin"), read_file(image));
        EXPECT_EQ(lines_starting(board.events(), "page"), plain_page_lines(app));
    }
}

TEST_F(Adapter, AFailedRunPutsTheFlagsBack)
{
    struct Case {
        const char *fault;
        std::vector<std::string> options;
        const char *message;
    } cases[] = {
        {"handshake:silent", {}, "No Propeller found on port"},
        {"ack-image:wrong", {}, "Error loading program\n"},
        {"page=0x200@*:silent", {"-m", "2", "-n", "0"}, "Error: too many retries for addr 00000200\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Board board({"--fault", c.fault});
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-p", board.path, image, app});
        RunResult r = run(with_driver(args), driver("flags"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        expect_asked_and_put_back(calls());
    }
}

TEST_F(Adapter, ASignalPutsTheFlagsBack)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Board board({"--program-ms", "5000"});
        Background run(with_driver({"-e", "-p", board.path, image}), driver("flags"));
        ASSERT_TRUE(board.wait_for_event("command 3"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.signal(sig);
        EXPECT_EQ(run.wait(5000), 1);
        EXPECT_NE(run.err().find("\nError: "), std::string::npos) << run.err();
        std::vector<FlagCall> got = calls();
        EXPECT_EQ(got.size(), 3u);
        expect_asked_and_put_back(got);
    }
}

} // namespace
