// brimsel -i against the simulated board, in a real terminal emulator (tmux at
// 24 by 80): the loaded program's output on the screen, the keys at the board,
// and the user's terminal as it was afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/pty.h"
#include "tmux.h"

namespace {

class InteractiveRun : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 1024);
    std::string app = make_program(files / "app.binary", 3000);
    Tmux tmux;
    std::string shell_tty = tmux.stty();

    std::string banner(const Board &board)
    {
        return "Entering interactive mode on port " + board.path + " - press CTRL+D to exit";
    }

    // What a run that loads both files on the board's port writes.
    static std::string both_files_loaded(const Board &board)
    {
        return "Using Propeller (version 1) on port " + board.path +
               " for first download\nUsing Secondary Loader on port " + board.path +
               " for subsequent download\n";
    }

    void TearDown() override
    {
        tmux.kill_if_running();
    }
};

TEST_F(InteractiveRun, ShowsTheProgramAndSendsTheKeys)
{
    Board board({"--after-boot", "program", "--say", "first line\r\nsecond line\r\n"});
    tmux.start(std::string(BRIMSEL_PATH) + " -i -p " + board.path + " " + image);
    ASSERT_TRUE(tmux.wait_for(banner(board))) << tmux.screen();
    ASSERT_TRUE(tmux.wait_for("second line")) << tmux.screen();
    std::vector<std::string> rows = tmux.rows();
    EXPECT_EQ(rows[0], banner(board));
    EXPECT_EQ(rows[2], "Hello from boardsim");
    EXPECT_EQ(rows[3], "first line");
    EXPECT_EQ(rows[4], "second line");

    tmux.keys({"Up", "Down", "Right", "Left", "Home", "End", "PPage", "NPage"});
    tmux.type("hi");
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.wait_status(), 0);
    // The full screen has gone, and what the board printed stays in view.
    EXPECT_EQ(tmux.pane_format("alternate_on"), "0");
    std::string after = tmux.screen();
    EXPECT_NE(after.find(banner(board) + "\n\nHello from boardsim\nfirst line\nsecond line\n"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("Exiting interactive mode"), std::string::npos) << after;
    board.stop();
    EXPECT_EQ(board.record("keys.bin"),
              "\033OA\033OB\033OC\033OD\033Ow\033Oq\033Oy\033Oshi\004");
    EXPECT_EQ(tmux.stty(), shell_tty) << "the shell's terminal is as it was";
}

TEST_F(InteractiveRun, AResizeSendsNothing)
{
    Board board({"--after-boot", "program"});
    tmux.start(std::string(BRIMSEL_PATH) + " -i -p " + board.path + " " + image);
    ASSERT_TRUE(tmux.wait_for("Hello from boardsim")) << tmux.screen();
    tmux.resize(100, 30);
    tmux.resize(80, 24);
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.wait_status(), 0);
    board.stop();
    EXPECT_EQ(board.record("keys.bin"), "\004");
}

TEST_F(InteractiveRun, ABoardThatGoesAwayEndsTheRunWithAnError)
{
    Board board({"--after-boot", "program"});
    tmux.start(std::string(BRIMSEL_PATH) + " -i -p " + board.path + " " + image + " 2> " +
               tmux.dir / "err");
    ASSERT_TRUE(tmux.wait_for("Hello from boardsim")) << tmux.screen();
    board.stop();
    EXPECT_EQ(tmux.wait_status(), 1);
    EXPECT_NE(read_file(tmux.dir / "err").find("\nError: lost connection to port " + board.path +
                                               "\n"),
              std::string::npos);
    EXPECT_EQ(tmux.stty(), shell_tty);
}

struct Ending : NamedRow {
    std::string key; // typed, or empty to send the signal
    int sig;
    const char *message;
};

const Ending endings[] = {
    {{"CtrlC"}, "C-c", 0, "Error: interrupted (SIGINT)"},
    {{"CtrlBackslash"}, "C-\\", 0, "Error: ended by signal SIGQUIT"},
    {{"Sigterm"}, "", SIGTERM, "Error: terminated (SIGTERM)"},
    {{"Sighup"}, "", SIGHUP, "Error: hung up (SIGHUP)"},
    {{"Sigusr1"}, "", SIGUSR1, "Error: ended by signal SIGUSR1"},
    {{"Sigalrm"}, "", SIGALRM, "Error: ended by signal SIGALRM"},
};

struct SignalInTheTerminal : InteractiveRun, testing::WithParamInterface<Ending> {};

// CTRL+C, CTRL+\ and the other signals that end a process give the user the
// shell's terminal back, out of the full screen, and the board's port its
// settings; then they say what ended the run, on the screen given back.
TEST_P(SignalInTheTerminal, GivesTheTerminalAndThePortBack)
{
    const Ending &c = GetParam();
    Board board({"--after-boot", "program"});
    termios before = board.settings();
    tmux.start(std::string(BRIMSEL_PATH) + " -i -p " + board.path + " " + image);
    ASSERT_TRUE(tmux.wait_for("Hello from boardsim")) << tmux.screen();
    if (c.sig == 0) {
        tmux.keys({c.key});
    } else {
        ASSERT_TRUE(tmux.signal(c.sig));
    }
    EXPECT_EQ(tmux.wait_status(), 1);
    EXPECT_EQ(tmux.pane_format("alternate_on"), "0");
    std::vector<std::string> rows = tmux.rows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), c.message), rows.end()) << tmux.screen();
    EXPECT_EQ(tmux.stty(), shell_tty);
    EXPECT_TRUE(same_settings(board.settings(), before));
}

INSTANTIATE_TEST_SUITE_P(Endings, SignalInTheTerminal, testing::ValuesIn(endings), row_name);

// The follow-on search reaches the terminal port while it is still open: a
// port before it that cannot be opened must not hide the loader found there.
TEST_F(InteractiveRun, SearchFindsTheLoaderOnTheTerminalPort)
{
    Board board;
    tmux.start(std::string(BRIMSEL_PATH) + " -i -a 20 -s " + board.path + " " + image + " " +
               app + " 2> " + tmux.dir / "err");
    ASSERT_TRUE(tmux.wait_for(banner(board))) << tmux.screen() << read_file(tmux.dir / "err");
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.wait_status(), 0);
    EXPECT_EQ(read_file(tmux.dir / "err"), both_files_loaded(board));
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, image, app));
}

// The second port is a link to the terminal port: one device, held once, used
// for the program file and then for the terminal.
TEST_F(InteractiveRun, SecondPortNamingTheTerminalPortsDevice)
{
    std::string link = files / "board";
    Board board({"--link", link});
    tmux.start(std::string(BRIMSEL_PATH) + " -i -p " + board.path + " -s " + link + " " + image +
               " " + app + " 2> " + tmux.dir / "err");
    ASSERT_TRUE(tmux.wait_for(banner(board))) << tmux.screen() << read_file(tmux.dir / "err");
    ASSERT_TRUE(tmux.wait_for("Hello from boardsim")) << tmux.screen();
    tmux.type("ok");
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.wait_status(), 0);
    EXPECT_EQ(read_file(tmux.dir / "err"), both_files_loaded(board));
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, image, app));
    EXPECT_EQ(board.record("keys.bin"), "ok\004");
    EXPECT_EQ(tmux.stty(), shell_tty);
}

} // namespace
