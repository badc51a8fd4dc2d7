// The whole terminal in tmux at 24 by 80: the test plays the board on a
// pseudo-terminal and the user through send-keys and capture-pane.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "support/pty.h"
#include "support/rows.h"
#include "tmux.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

struct TerminalInTmux : ::testing::Test {
    Pty board;
    Tmux tmux;
    int port = -1; // the test's own hold on the port, to read its settings
    std::string banner;
    std::string shell_tty; // the pane's settings before any run

    void SetUp() override
    {
        port = open(board.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(port, 0);
        // A speed of its own, so that a restored port can be told from a left one.
        termios settings{};
        tcgetattr(port, &settings);
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        tcsetattr(port, TCSANOW, &settings);
        banner = "Entering interactive mode on port " + board.path + " - press CTRL+D to exit";
        shell_tty = tmux.stty();
        ASSERT_FALSE(shell_tty.empty());
    }

    void TearDown() override
    {
        tmux.kill_if_running();
        if (port >= 0)
            close(port);
    }

    void start(const std::string &before = "", const std::string &after = "", int mode = 0)
    {
        tmux.start(before + TERMINAL_DRIVER_PATH " " + board.path + " " + tmux.dir / "result" +
                   " " + std::to_string(mode) + after);
    }

    void start_and_wait()
    {
        start();
        ASSERT_TRUE(tmux.wait_for(banner)) << tmux.screen();
    }

    speed_t port_speed()
    {
        termios settings{};
        tcgetattr(port, &settings);
        return cfgetospeed(&settings);
    }

    // The user's terminal is as it was: main screen, cursor shown, keypad
    // back in normal mode, the same tty settings, and the shell answers.
    void expect_terminal_restored()
    {
        EXPECT_EQ(tmux.pane_format("alternate_on"), "0");
        EXPECT_EQ(tmux.pane_format("cursor_flag"), "1");
        EXPECT_EQ(tmux.pane_format("keypad_cursor_flag"), "0");
        EXPECT_EQ(tmux.stty(), shell_tty);
        tmux.type("echo ok-$((40+2))");
        tmux.keys({"Enter"});
        EXPECT_TRUE(tmux.wait_for("ok-42")) << tmux.screen();
    }
};

TEST_F(TerminalInTmux, ShowsTheBannerAndTheBoardsLines)
{
    start_and_wait();
    board.write(bytes("hello\r\nworld\r\nend"));
    ASSERT_TRUE(tmux.wait_for("end")) << tmux.screen();
    std::vector<std::string> rows = tmux.rows();
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[0], banner);
    EXPECT_EQ(rows[1], "");
    EXPECT_EQ(rows[2], "hello");
    EXPECT_EQ(rows[3], "world");
    EXPECT_EQ(rows[4], "end");
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.wait_status(), 0);
}

// One session, the keys typed in turn, not a row for each: a terminal and a
// tmux started for every key would take ten times the whole session to tell
// no more (the trace names the key that failed).
TEST_F(TerminalInTmux, KeysArriveAsTheKeyTableSays)
{
    struct Key {
        const char *name;
        std::string sent;
    };
    // Enter arrives as LF: the screen runs in nl mode, where the tty turns
    // the CR typed into LF.
    const Key table[] = {
        {"Up", "\x1bOA"},    {"Down", "\x1bOB"},  {"Right", "\x1bOC"}, {"Left", "\x1bOD"},
        {"Home", "\x1bOw"},  {"End", "\x1bOq"},   {"PPage", "\x1bOy"}, {"NPage", "\x1bOs"},
        {"x", "x"},          {"Space", " "},      {"Enter", "\n"},     {"C-a", "\x01"},
    };
    start_and_wait();
    for (const Key &k : table) {
        SCOPED_TRACE(k.name);
        tmux.keys({k.name});
        EXPECT_EQ(board.read_n(k.sent.size()), bytes(k.sent));
    }
    tmux.type("Hi!");
    EXPECT_EQ(board.read_n(3), bytes("Hi!"));
    EXPECT_EQ(board.read_all(100), Bytes{});
    tmux.keys({"C-d"});
    EXPECT_EQ(board.read_n(1), Bytes{4});
}

struct Held : NamedRow {
    std::vector<std::string> keys;
    std::string sent;
};

const Held held_keys[] = {
    {{"ALoneEscape"}, {"Escape"}, "\x1b"},
    {{"EscapeAndALetter"}, {"Escape", "x"}, "\x1bx"},
    {{"TheStartOfAKeyPadSequence"}, {"Escape", "O"}, "\x1bO"},
};

struct HeldKeys : TerminalInTmux, testing::WithParamInterface<Held> {};

// Keys that curses holds when a read of the keys returns go out without
// waiting for anything more to happen: a lone ESC and a partial key-pad
// sequence once its escape delay has passed, and whatever came after an ESC
// that opened no sequence. Nothing else is typed or received meanwhile.
TEST_P(HeldKeys, GoOutWithoutAnotherEvent)
{
    const Held &c = GetParam();
    start_and_wait();
    tmux.keys(c.keys);
    // The escape delay is curses' own (a second unless ESCDELAY says).
    EXPECT_EQ(board.read_n(c.sent.size(), 10000), bytes(c.sent));
    tmux.keys({"C-d"});
    EXPECT_EQ(board.read_n(1), Bytes{4});
    EXPECT_EQ(tmux.wait_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldKeys, testing::ValuesIn(held_keys), row_name);

TEST_F(TerminalInTmux, CtrlDEndsAndGivesTheTerminalBack)
{
    start_and_wait();
    board.write(bytes("\x1b[?25h")); // a program that hides the cursor
    tmux.keys({"C-d"});
    EXPECT_EQ(board.read_n(1), Bytes{4});
    EXPECT_EQ(tmux.wait_status(), 0);
    EXPECT_EQ(read_file(tmux.dir / "result"), "0\n");
    EXPECT_EQ(port_speed(), B9600);
    expect_terminal_restored();
}

TEST_F(TerminalInTmux, ALostPortEndsWithTheMessage)
{
    start_and_wait();
    board.hang_up();
    EXPECT_EQ(tmux.wait_status(), 1);
    EXPECT_TRUE(tmux.wait_for("Error: lost connection to port " + board.path)) << tmux.screen();
    expect_terminal_restored();
}

TEST_F(TerminalInTmux, AResizeSendsNothing)
{
    start_and_wait();
    tmux.resize(100, 30);
    EXPECT_EQ(board.read_all(300), Bytes{});
    EXPECT_EQ(tmux.wait_status(0), -1); // still running
    // The screen stays 24 by 80: row 26 is still outside it.
    board.write(bytes("\x1b[26;1Hlow"));
    ASSERT_TRUE(tmux.wait_for("low")) << tmux.screen();
    EXPECT_EQ(tmux.rows().at(2), "low");
    tmux.keys({"C-d"});
    EXPECT_EQ(board.read_n(1), Bytes{4});
    EXPECT_EQ(tmux.wait_status(), 0);
}

// A window made smaller and then 80 by 24 again shows the whole screen once
// more: the banner and the board's lines are not left cut at the smaller
// size. Each time a line from the board is drawn while the window is small,
// before it grows again.
TEST_F(TerminalInTmux, AWindowMadeSmallerAndLargerAgainShowsTheWholeScreen)
{
    // Lines as wide as the screen and down past the shorter windows' rows.
    std::vector<std::string> expected{banner, "", std::string(79, 'w')};
    for (int i = 3; i < 12; i++)
        expected.push_back("line " + std::to_string(i));
    start_and_wait();
    for (size_t i = 2; i < expected.size(); i++)
        board.write(bytes(expected[i] + "\r\n"));
    ASSERT_TRUE(tmux.wait_for(expected.back())) << tmux.screen();
    struct Size {
        int columns, lines;
    };
    for (Size smaller : {Size{40, 24}, Size{80, 10}, Size{30, 6}}) {
        std::string mark = "after " + std::to_string(smaller.columns) + "x" +
                           std::to_string(smaller.lines);
        SCOPED_TRACE(mark);
        tmux.resize(smaller.columns, smaller.lines);
        board.write(bytes(mark + "\r\n"));
        ASSERT_TRUE(tmux.wait_for(mark)) << tmux.screen();
        expected.push_back(mark);
        tmux.resize(80, 24);
        std::vector<std::string> rows;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            rows = tmux.rows();
            rows.resize(expected.size());
            if (rows == expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(rows, expected) << tmux.screen();
    }
    EXPECT_EQ(board.read_all(100), Bytes{}); // the resizes sent nothing
    tmux.keys({"C-d"});
    EXPECT_EQ(board.read_n(1), Bytes{4});
    EXPECT_EQ(tmux.wait_status(), 0);
}

struct NoScreen : NamedRow {
    const char *before, *after, *reason;
};

const NoScreen no_screens[] = {
    {{"UnknownTerminalType"}, "env TERM=nonesuch ", "", "unknown terminal type \"nonesuch\""},
    {{"TermUnset"}, "env -u TERM ", "", "TERM is not set"},
};

struct WithoutAScreen : TerminalInTmux, testing::WithParamInterface<NoScreen> {};

TEST_P(WithoutAScreen, ItSaysWhyAndClosesThePort)
{
    const NoScreen &c = GetParam();
    start(c.before, std::string(c.after) + " 2> " + tmux.dir / "err");
    EXPECT_EQ(tmux.wait_status(), 1);
    EXPECT_EQ(read_file(tmux.dir / "err"),
              std::string("Error: cannot start interactive mode: ") + c.reason + "\n");
    EXPECT_EQ(port_speed(), B9600);
    EXPECT_EQ(tmux.stty(), shell_tty);
}

INSTANTIATE_TEST_SUITE_P(Screens, WithoutAScreen, testing::ValuesIn(no_screens), row_name);

struct Fatal : NamedRow {
    int sig;         // sent to the process, or
    const char *key; // typed
};

const Fatal fatal_signals[] = {
    {{"Sigterm"}, SIGTERM, nullptr},
    {{"Sighup"}, SIGHUP, nullptr},
    {{"CtrlC"}, 0, "C-c"},
};

struct FatalSignal : TerminalInTmux, testing::WithParamInterface<Fatal> {};

TEST_P(FatalSignal, RestoresTheTerminalAndThePort)
{
    const Fatal &c = GetParam();
    start_and_wait();
    board.write(bytes("\x1b[?25h")); // hide the cursor, to see it come back
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tmux.pane_format("cursor_flag") != "0" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(tmux.pane_format("cursor_flag"), "0");
    ASSERT_EQ(port_speed(), B115200);
    if (c.key != nullptr) {
        tmux.keys({c.key});
    } else {
        ASSERT_TRUE(tmux.signal(c.sig));
    }
    EXPECT_EQ(tmux.wait_status(), 1);
    EXPECT_EQ(port_speed(), B9600);
    expect_terminal_restored();
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, testing::ValuesIn(fatal_signals), row_name);

} // namespace
