// brimsel -i where standard input or output is no terminal: the board's
// bytes pass to standard output, the input's to the board, and the run ends
// by CTRL+D, by the program's exit mark (FF 00 N: status N) or by
// BRIMSEL_TERM_SECONDS; in a pipe, and in tmux with one side a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"
#include "tmux.h"

namespace {

const std::string greeting = "Hello from boardsim\r\n";

// True once the file holds the text; false after 5 s.
bool file_comes_to_hold(const std::string &path, const std::string &text)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read_file(path) != text) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct PipeRow : NamedRow {
    std::string say;              // what the program prints after its greeting
    std::string input;            // standard input, which then ends (unless kept open)
    bool keep_open;               // standard input never ends
    std::vector<std::string> env; // the run's own variables
    int status;
    std::string out;              // after the greeting
    std::string err;              // after the load's line
    std::string keys;             // what the board received in program mode
};

const PipeRow pipe_rows[] = {
    {{"TheExitMarkEndsWithItsStatus"}, "done\\r\\n\\xFF\\x00\\x03", "", true, {}, 3, "done\r\n", "",
     ""},
    // An FF is held until the next byte says whether it opened the mark.
    {{"FFsThatOpenNoMarkPass"}, "a\\xFF\\xFFb\\xFF\\x01\\xFF\\x00\\x00", "", true, {}, 0,
     "a\xFF\xFF" "b\xFF\x01", "", ""},
    {{"CtrlDInTheInputEndsAndIsSent"}, "", "ab\x04" "cd", false, {}, 0, "", "", "ab\x04"},
    {{"TheEndOfTheInputAloneEndsNothing"}, "", "xy", false, {"BRIMSEL_TERM_SECONDS=1"}, 1, "",
     "Error: no exit from the program within 1 s (BRIMSEL_TERM_SECONDS)\n", "xy"},
};

struct InAPipe : testing::TestWithParam<PipeRow> {
    TempDir files;
    std::string image = make_image(files / "prog.binary", 1024);
};

TEST_P(InAPipe, PassesTheBytesAndEndsAsAsked)
{
    const PipeRow &row = GetParam();
    std::vector<std::string> options = {"--after-boot", "program"};
    if (!row.say.empty())
        options.insert(options.end(), {"--say", row.say});
    Board board(options);
    RunOptions run = with_env(row.env);
    run.input = row.input;
    run.keep_input_open = row.keep_open;
    run.timeout_ms = 20000;
    RunResult r = brimsel({"-i", "-p", board.path, image}, run);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, greeting + row.out);
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path + " for download\n" +
                         row.err);
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image)) << "the load stands";
    EXPECT_EQ(board.record("keys.bin"), row.keys);
}

INSTANTIATE_TEST_SUITE_P(Runs, InAPipe, testing::ValuesIn(pipe_rows), row_name);

struct TimeRow : NamedRow {
    const char *value;
};

const TimeRow bad_times[] = {
    {{"Zero"}, "0"}, {{"AFraction"}, "1.5"}, {{"OverADay"}, "86401"},
    {{"AUnit"}, "10s"}, {{"ASign"}, "-1"},
};

struct BadTime : testing::TestWithParam<TimeRow> {};

// A value that cannot be used is refused before the board is touched.
TEST_P(BadTime, IsRefusedBeforeAnyPortOpens)
{
    TempDir files;
    std::string image = make_image(files / "prog.binary", 1024);
    const char *value = GetParam().value;
    Board board;
    RunResult r = brimsel({"-i", "-p", board.path, image},
                          with_env({std::string("BRIMSEL_TERM_SECONDS=") + value}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Error: BRIMSEL_TERM_SECONDS=\"") + value +
                         "\" is not a number of seconds: use 1 to 86400\n");
    board.stop();
    EXPECT_EQ(board.events(), std::vector<std::string>{"line in 0 out 0"});
}

INSTANTIATE_TEST_SUITE_P(Values, BadTime, testing::ValuesIn(bad_times), row_name);

class PassThroughInTmux : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 1024);
    Tmux tmux;
    std::string shell_tty = tmux.stty();

    void TearDown() override
    {
        tmux.kill_if_running();
    }
};

// Output into a file, keys from the terminal: they go as they are typed, not
// a line at a time, and CTRL+D is a key like them that ends the run.
TEST_F(PassThroughInTmux, KeysGoAsTypedAndTheOutputIntoAFile)
{
    Board board({"--after-boot", "program", "--echo"});
    std::string out = files / "out.txt";
    tmux.start(std::string(BRIMSEL_PATH) + " -i -p " + board.path + " " + image + " > " + out +
               " 2> " + tmux.dir / "err");
    ASSERT_TRUE(board.wait_for_event("program")) << read_file(tmux.dir / "err");
    tmux.type("ok");
    // Typed without a line's end, and the board has them.
    EXPECT_TRUE(file_comes_to_hold(out, greeting + "ok")) << read_file(out);
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.wait_status(), 0) << read_file(tmux.dir / "err");
    EXPECT_EQ(read_file(out), greeting + "ok");
    EXPECT_EQ(read_file(tmux.dir / "err"),
              "Using Propeller (version 1) on port " + board.path + " for download\n");
    EXPECT_EQ(tmux.stty(), shell_tty);
    board.stop();
    EXPECT_EQ(board.record("keys.bin"), "ok\x04");
}

// Input from nowhere, output on the terminal: the board's text shows as it
// came, and the program's exit mark ends the run with its status.
TEST_F(PassThroughInTmux, TheBoardOnTheTerminalUntilTheExitMark)
{
    Board board({"--after-boot", "program", "--say", "all passed\\r\\n\\xFF\\x00\\x03"});
    tmux.start(std::string(BRIMSEL_PATH) + " -i -p " + board.path + " " + image +
               " < /dev/null 2> " + tmux.dir / "err");
    EXPECT_EQ(tmux.wait_status(), 3) << read_file(tmux.dir / "err");
    EXPECT_TRUE(tmux.wait_for("all passed")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("Hello from boardsim\nall passed\n"), std::string::npos)
        << tmux.screen();
    EXPECT_EQ(tmux.stty(), shell_tty);
}

} // namespace
