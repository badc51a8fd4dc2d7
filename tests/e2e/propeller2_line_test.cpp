// A Propeller 2 on the line: the ROM stage's rate and the way back to -b,
// the probe once more at -b where the fast rate fails, the files and the
// terminal after the boot, a board that boots from flash behind an RFC 2217
// server, the port search, and a signal in the middle of a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

#include "support/board.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/rows.h"
#include "support/text.h"
#include "tmux.h"

namespace {

using Lines = std::vector<std::string>;

// These runs are about the ROM's own load; our loader's have a file of
// their own (propeller2_fast_test.cpp).
const char *const by_rom = "BRIMSEL_P2_LOADER=rom";

// The records with a probe sent again left out: a board slow to answer on a
// busy machine gets the second Prop_Chk that the window has room for.
Lines without_repeats(Lines lines)
{
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// The lines -d writes about the probes, the times in them left open.
Lines probe_lines(const std::string &err)
{
    Lines found;
    for (const std::string &line : lines_of(err))
        if (line.rfind("looking for", 0) == 0 || line.rfind("no Propeller 2", 0) == 0 ||
            line.rfind("no answer to Prop_Chk", 0) == 0 ||
            line.find(" does not take ") != std::string::npos)
            found.push_back(
                std::regex_replace(line, std::regex("within [0-9]+ ms"), "within T ms"));
    return found;
}

const char *const fast = "looking for a Propeller 2 on port %P at 2000000 Bd";
const char *const again = "no answer to Prop_Chk within T ms: sent again";

struct RateRow : NamedRow {
    Lines board;      // after --propeller 2
    Lines env;        // BRIMSEL_CHIP=p2 and more
    Lines args;       // before -d -p PORT FILE
    bool fake_driver; // brimsel in front of the fake adapter driver
    Lines probes;     // -d's lines of the probes; %P: the port
    Lines commands;   // the board's "p2 command" lines
};

class Propeller2Rate : public testing::TestWithParam<RateRow> {
  protected:
    TempDir files;
    std::string image = make_raw_image(files / "prog.bin", 3000);
};

TEST_P(Propeller2Rate, TheRomStageRunsWhereTheChipAnswers)
{
    const RateRow &row = GetParam();
    Lines options = {"--propeller", "2"};
    options.insert(options.end(), row.board.begin(), row.board.end());
    Board board(options);
    Lines argv = {row.fake_driver ? FAKE_DRIVER_BRIMSEL_PATH : BRIMSEL_PATH};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.insert(argv.end(), {"-d", "-p", board.path, image});
    Lines env = row.env;
    env.push_back(by_rom);
    RunResult r = run(argv, with_env(env));
    EXPECT_EQ(r.status, 0) << r.err;
    Lines probes;
    for (const std::string &line : row.probes)
        probes.push_back(fill(line, board.path));
    Lines said = probe_lines(r.err);
    // A probe sent again inside the window, on a busy machine, is no fault:
    // the line that says so counts only where the row expects it.
    if (std::find(probes.begin(), probes.end(), again) == probes.end())
        std::erase(said, std::string(again));
    EXPECT_EQ(said, probes) << r.err;
    board.stop();
    EXPECT_EQ(without_repeats(lines_starting(board.events(), "p2 command")), row.commands);
    std::string bytes = read_file(image);
    EXPECT_EQ(board.record("ram.bin"), bytes);
}

const RateRow rate_rows[] = {
    {{"at_2000000"}, {}, {"BRIMSEL_CHIP=p2"}, {}, false, {fast},
     {"p2 command Prop_Chk baud 2000000", "p2 command Prop_Txt baud 2000000"}},
    // The chip does not hear the fast rate: once more at -b, after a reset.
    {{"a_chip_that_does_not_hear_it"},
     {"--p2-max-baud", "1000000"},
     {"BRIMSEL_CHIP=p2"},
     {},
     false,
     {fast, again, "no Propeller 2 answered on port %P at 2000000 Bd",
      "looking for a Propeller 2 on port %P at 115200 Bd"},
     {"p2 command Prop_Chk baud 115200", "p2 command Prop_Txt baud 115200"}},
    {{"a_chip_that_does_not_hear_it_at_b_230400"},
     {"--p2-max-baud", "1000000"},
     {"BRIMSEL_CHIP=auto"},
     {"-b", "230400"},
     false,
     {"looking for a Propeller 1 on port %P", fast, again,
      "no Propeller 2 answered on port %P at 2000000 Bd",
      "looking for a Propeller 2 on port %P at 230400 Bd"},
     {"p2 command Prop_Chk baud 230400", "p2 command Prop_Txt baud 230400"}},
    // An adapter that cannot make 2,000,000 Bd (its driver keeps 921600).
    {{"a_port_that_refuses_it"},
     {},
     {"BRIMSEL_CHIP=p2", "BRIMSEL_FAKE_MAX_RATE=921600"},
     {},
     true,
     {"port %P does not take 2000000 Bd", "looking for a Propeller 2 on port %P at 115200 Bd"},
     {"p2 command Prop_Chk baud 115200", "p2 command Prop_Txt baud 115200"}},
    {{"a_rate_of_ones_own"},
     {"--p2-max-baud", "3000000"},
     {"BRIMSEL_CHIP=p2", "BRIMSEL_LOAD_BAUD=1000000"},
     {},
     false,
     {"looking for a Propeller 2 on port %P at 1000000 Bd"},
     {"p2 command Prop_Chk baud 1000000", "p2 command Prop_Txt baud 1000000"}},
    // Above the ROM's documented top only raw bytes go: the ROM's text at
    // 2,000,000 Bd.
    {{"a_rate_above_the_roms_top"},
     {"--p2-max-baud", "3000000"},
     {"BRIMSEL_CHIP=p2", "BRIMSEL_LOAD_BAUD=3000000"},
     {},
     false,
     {fast},
     {"p2 command Prop_Chk baud 2000000", "p2 command Prop_Txt baud 2000000"}},
    // The ROM stage at -b's own rate: no change of rate at all.
    {{"the_rate_of_b"},
     {},
     {"BRIMSEL_CHIP=p2", "BRIMSEL_LOAD_BAUD=115200"},
     {},
     false,
     {"looking for a Propeller 2 on port %P at 115200 Bd"},
     {"p2 command Prop_Chk baud 115200", "p2 command Prop_Txt baud 115200"}},
};
INSTANTIATE_TEST_SUITE_P(Rates, Propeller2Rate, testing::ValuesIn(rate_rows), row_name);

class Propeller2Line : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_raw_image(files / "prog.bin", 5000);
};

// The secondary loader that the image started takes the program files, as
// after a Propeller 1's boot.
TEST_F(Propeller2Line, FollowOnFilesGoToTheLoaderTheImageStarted)
{
    std::string app = make_program(files / "app.binary", 40960,
                                   {"--layout", "3", "--rw-base", "0x5F0", "--rw-ends", "0x1FF0",
                                    "--ro-base", "0x1F0", "--ro-ends", "0x5F0"});
    std::string extra = make_program(files / "extra.binary", 3000);
    Board board({"--propeller", "2"});
    RunResult r = brimsel({"-p", board.path, image, app, extra}, with_env({"BRIMSEL_CHIP=p2", by_rom}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fill("Using Propeller 2 (version G) on port %P for first download\n"
                          "Using Secondary Loader on port %P for subsequent download\n"
                          "Using Secondary Loader on port %P for subsequent download\n",
                          board.path));
    board.stop();
    Lines events = board.events();
    EXPECT_EQ(lines_starting(events, "p2 check"), Lines{"p2 check ok 706F7250"});
    EXPECT_EQ(lines_starting(events, "end"), (Lines{"end 1", "end 1"}));
    std::map<uint32_t, std::string> pages = stored_pages(board);
    for (const auto &[address, page] : pages_of(extra))
        EXPECT_EQ(pages[address], page) << address;
}

// The ROM stage at 2,000,000 Bd, the terminal after it at -b: the loaded
// program's own rate.
TEST_F(Propeller2Line, TheTerminalRunsAtTheRateOfB)
{
    Tmux tmux;
    std::string shell_tty = tmux.stty();
    Board board({"--propeller", "2", "--after-boot", "program"});
    tmux.start("env BRIMSEL_CHIP=p2 " + std::string(by_rom) + " " + std::string(BRIMSEL_PATH) + " -i -b 230400 -p " +
               board.path + " " + image);
    ASSERT_TRUE(tmux.wait_for("Hello from boardsim")) << tmux.screen();
    termios line = board.settings();
    EXPECT_EQ(cfgetospeed(&line), speed_t(B230400));
    EXPECT_EQ(cfgetispeed(&line), speed_t(B230400));
    tmux.type("hi");
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.wait_status(), 0);
    EXPECT_EQ(tmux.stty(), shell_tty);
    board.stop();
    EXPECT_EQ(without_repeats(lines_starting(board.events(), "p2 command")),
              (Lines{"p2 command Prop_Chk baud 2000000", "p2 command Prop_Txt baud 2000000"}));
    EXPECT_EQ(board.record("keys.bin"), "hi\004");
    tmux.kill_if_running();
}

// A board that boots from flash listens 100 ms after a reset. With auto the
// Propeller 1's handshake comes too late for it and meets the program the
// flash started; the reset after it opens a new window, and the probe comes
// inside. The reset goes as SET-CONTROL, the rate as SET-BAUDRATE. The board
// was powered on before the run, as a board on a desk is, and has booted its
// flash already.
TEST_F(Propeller2Line, AFlashBootingBoardBehindAnRfc2217ServerIsCaughtInItsWindow)
{
    for (const char *chip : {"auto", "p2"}) {
        SCOPED_TRACE(chip);
        Board board({"--propeller", "2", "--p2-boot", "flash", "--listen", "rfc2217:127.0.0.1:0"});
        ASSERT_TRUE(board.wait_for_event("p2 flash boot"));
        RunResult r =
            brimsel({"-p", board.path, image}, with_env({std::string("BRIMSEL_CHIP=") + chip, by_rom}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err,
                  fill("Using Propeller 2 (version G) on port %P for download\n", board.path));
        board.stop();
        EXPECT_EQ(board.record("ram.bin"), read_file(image));
        Lines wanted = {"reset by dtr", "p2 flash boot", "baud 2000000", "reset by dtr",
                        "p2 command Prop_Chk baud 2000000", "p2 command Prop_Txt baud 2000000",
                        "p2 check ok 706F7250", "baud 115200"};
        if (std::string(chip) == "p2")
            wanted.erase(wanted.begin(), wanted.begin() + 2); // no handshake, no window missed
        Lines events = board.events();
        auto powered_on = std::find(events.begin(), events.end(), "p2 flash boot");
        ASSERT_NE(powered_on, events.end());
        Lines seen;
        for (auto line = powered_on + 1; line != events.end(); ++line)
            if (std::find(wanted.begin(), wanted.end(), *line) != wanted.end())
                seen.push_back(*line);
        EXPECT_EQ(without_repeats(seen), wanted);
    }
}

// Every port of a search is asked; auto tries a Propeller 1 on it first.
TEST_F(Propeller2Line, TheSearchFindsAPropeller2)
{
    Board board({"--propeller", "2"});
    RunResult r =
        brimsel({"-d", "-a", "20", "-s", board.path, image}, with_env({"BRIMSEL_CHIP=auto", by_rom}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Trying " + board.path +
                         " ... opened port 20\nlooking for a Propeller 1 on "
                         "port " +
                         board.path + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("looking for a Propeller 2 on port " + board.path +
                         " at 2000000 Bd\nUsing Propeller 2 (version G) on port " + board.path +
                         " for download\n"),
              std::string::npos)
        << r.err;
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
}

// A signal in the middle of a load ends the run, and the port gets its
// settings back, its rate among them.
TEST_F(Propeller2Line, ASignalInTheLoadPutsThePortBack)
{
    // 677 KB of text: over three seconds at 2,000,000 Bd.
    std::string big = make_raw_image(files / "big.bin", 507904);
    Board board({"--propeller", "2", "--baud", "115200"});
    termios before = board.settings();
    Background run({BRIMSEL_PATH, "-p", board.path, big}, with_env({"BRIMSEL_CHIP=p2", by_rom}));
    ASSERT_TRUE(board.wait_for_event("p2 command Prop_Txt", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    termios during = board.settings();
    EXPECT_EQ(cfgetospeed(&during), speed_t(B2000000));
    ASSERT_GT(run.pid, 0);
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(10000), 1);
    EXPECT_NE(run.err().find("\nError: terminated (SIGTERM)\n"), std::string::npos) << run.err();
    EXPECT_TRUE(same_settings(board.settings(), before));
}

} // namespace
