// What a person at a terminal is left with: a closing line that names the
// file that was loaded (not the name as typed), and after CTRL+C in the
// middle of a load a clean screen with the message at the start of a line.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/screen.h"
#include "support/text.h"
#include "tmux.h"

namespace {

struct Named : NamedRow {
    std::vector<std::string> files;
    std::vector<std::string> closing; // %P: the port, %T: the toolchain's folder
};

const Named named_files[] = {
    {{"ExtensionAdded"}, {"prog", "app"},
     {"Loaded prog.binary (4096 bytes) into RAM on %P in T s",
      "Loaded app.binary (6 pages, 3000 bytes) to cpu 1 on %P in T s"}},
    {{"FoundInTheToolchain"}, {"loader"},
     {"Loaded %T/bin/loader.binary (4096 bytes) into RAM on %P in T s"}},
};

struct ClosingLine : testing::TestWithParam<Named> {};

// A name typed without its extension, and a first file found only in the
// toolchain's bin directory: the closing line names the file opened. In a
// file, standard error is what it always was.
TEST_P(ClosingLine, NamesTheFileThatWasLoaded)
{
    const Named &c = GetParam();
    TempDir files, toolchain;
    ASSERT_EQ(mkdir((toolchain / "bin").c_str(), 0755), 0);
    make_image(files / "prog.binary", 4096);
    make_image(toolchain / "bin/loader.binary", 4096);
    make_program(files / "app.binary", 3000);
    RunOptions here;
    here.cwd = files.path;
    here.env = {"LCCDIR=" + toolchain.path};
    Board board;
    std::vector<std::string> argv{BRIMSEL_PATH, "-p", board.path};
    argv.insert(argv.end(), c.files.begin(), c.files.end());
    RunResult r = run_on_terminal(argv, false, 200, here);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> closing;
    for (const std::string &line : untimed(shown_lines(r.err)))
        if (line.compare(0, 7, "Loaded ") == 0)
            closing.push_back(line);
    std::vector<std::string> expected;
    for (const std::string &line : c.closing)
        expected.push_back(fill(line, {{"%P", board.path}, {"%T", toolchain.path}}));
    EXPECT_EQ(closing, expected) << r.err;

    Board quiet;
    argv[2] = quiet.path;
    r = run_with_stderr_in(files / "err", argv, here);
    EXPECT_EQ(r.status, 0);
    std::string want = c.files.size() == 1
                           ? "Using Propeller (version 1) on port " + quiet.path +
                                 " for download\n"
                           : "Using Propeller (version 1) on port " + quiet.path +
                                 " for first download\nUsing Secondary Loader on port " +
                                 quiet.path + " for subsequent download\n";
    EXPECT_EQ(r.err, want);
}

INSTANTIATE_TEST_SUITE_P(Files, ClosingLine, testing::ValuesIn(named_files), row_name);

// A paced image going out under a shell in tmux, with the shell's terminal
// settings as they were before.
struct Interrupt : testing::Test {
    TempDir files;
    Board board{{"--baud", "115200"}};
    Tmux tmux;
    std::string shell_tty;

    void SetUp() override
    {
        make_image(files / "large.binary", 32768);
        tmux.resize(120, 24);
        shell_tty = tmux.stty();
        tmux.start("sh -c 'cd " + files.path + " && exec " + BRIMSEL_PATH + " -t 3000 -p " +
                   board.path + " large.binary'");
    }
};

// CTRL+C typed while a paced image goes out: the terminal echoes no ^C into
// the line, the line is gone, the message starts a row of its own at column
// 0, and the shell's terminal settings are as they were.
TEST_F(Interrupt, CtrlCLeavesACleanLineAndTheTerminalAsItWas)
{
    ASSERT_TRUE(tmux.wait_for("bytes (", 20000)) << tmux.screen();
    tmux.keys({"C-c"});
    ASSERT_EQ(tmux.wait_status(20000), 1) << tmux.screen();
    std::vector<std::string> rows = tmux.rows();
    auto message = std::find_if(rows.begin(), rows.end(), [](const std::string &row) {
        return row.find("Error: interrupted (SIGINT)") != std::string::npos;
    });
    ASSERT_NE(message, rows.end()) << tmux.screen();
    EXPECT_EQ(*message, "Error: interrupted (SIGINT)") << tmux.screen();
    for (const std::string &row : rows) {
        EXPECT_EQ(row.find("^C"), std::string::npos) << tmux.screen();
        EXPECT_EQ(row.find("bytes ("), std::string::npos) << tmux.screen();
    }
    EXPECT_EQ(tmux.stty(), shell_tty) << "control keys echo again";
}

// CTRL+Z in the middle of the load: while it is stopped the shell has its
// terminal as it was (the echo of control keys on), and after fg a CTRL+C
// still leaves no ^C behind.
TEST_F(Interrupt, CtrlZHandsTheShellItsTerminalAndFgGoesOn)
{
    int pid = tmux.pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(tmux.wait_for("bytes (", 20000)) << tmux.screen();
    tmux.keys({"C-z"});
    ASSERT_TRUE(tmux.wait_for("Stopped", 10000)) << tmux.screen();
    EXPECT_EQ(tmux.stty(), shell_tty) << "the shell's settings while the load is stopped";
    tmux.type("fg");
    tmux.keys({"Enter"});
    // Going on: the line moves again.
    std::string before = tmux.screen();
    for (int i = 0; i < 200 && tmux.screen() == before; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tmux.keys({"C-c"});
    // The shell went on with its list when the job stopped, so the status
    // file is no guide: wait until the program is gone.
    for (int i = 0; i < 400 && kill(pid, 0) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(kill(pid, 0), 0) << tmux.screen();
    ASSERT_TRUE(tmux.wait_for("Error: interrupted (SIGINT)", 5000)) << tmux.screen();
    for (const std::string &row : tmux.rows())
        EXPECT_EQ(row.find("^C"), std::string::npos) << tmux.screen();
    EXPECT_EQ(tmux.stty(), shell_tty);
}

} // namespace
