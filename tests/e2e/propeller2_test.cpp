// brimsel against boardsim's Propeller 2 (--propeller 2): BRIMSEL_CHIP's
// choices, the first file's sizes, the ROM's answers and faults, what is
// refused before anything is opened, and a Propeller 1 board that auto
// leaves exactly as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/board.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/rows.h"
#include "support/screen.h"
#include "support/text.h"

namespace {

using Lines = std::vector<std::string>;

// These runs are about the ROM's own load; our loader's have a file of
// their own (propeller2_fast_test.cpp).
const char *const by_rom = "BRIMSEL_P2_LOADER=rom";

const char *const found = "Using Propeller 2 (version G) on port %P for download\n";

// What the board's RAM holds after the file's load: the file, and zeros up
// to a whole long.
std::string padded(const std::string &path)
{
    std::string bytes = read_file(path);
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    return bytes;
}

const Lines p2_board = {"--propeller", "2"};

struct LoadRow : NamedRow {
    const char *chip;
    size_t size;
};

class Propeller2Load : public testing::TestWithParam<LoadRow> {
  protected:
    TempDir files;
};

// From the smallest image to the largest the ROM takes, with p2 and with
// auto (which tries a Propeller 1 first where the file could be one's), as
// an unset or empty variable is.
TEST_P(Propeller2Load, TheBoardHoldsTheFile)
{
    const LoadRow &row = GetParam();
    std::string image = make_raw_image(files / "prog.bin", row.size);
    Board board(p2_board);
    termios before = board.settings();
    // No chip named: the variable is unset.
    std::string chip =
        row.chip == nullptr ? "BRIMSEL_CHIP" : std::string("BRIMSEL_CHIP=") + row.chip;
    RunResult r = brimsel({"-p", board.path, image}, with_env({chip, by_rom}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fill(found, board.path));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_settings(board.settings(), before)) << "the rate goes back at the close";
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), padded(image));
    Lines events = board.events();
    EXPECT_EQ(lines_starting(events, "p2 check"), Lines{"p2 check ok 706F7250"});
    // A probe sent again inside the window (a busy machine) shows twice.
    EXPECT_EQ(distinct(lines_starting(events, "p2 command")),
              (Lines{"p2 command Prop_Chk baud 2000000", "p2 command Prop_Txt baud 2000000"}));
}

const LoadRow load_rows[] = {
    {{"p2_a_long"}, "p2", 4},
    {{"p2_a_kilobyte"}, "p2", 1024},
    {{"p2_past_a_propeller_1"}, "p2", 32772},
    {{"p2_the_largest"}, "p2", 507904},
    {{"p2_in_capitals_an_odd_size"}, "P2", 1001},
    {{"auto_a_long"}, "auto", 4},
    {{"auto_a_kilobyte"}, "Auto", 1024},
    {{"auto_past_a_propeller_1"}, "auto", 32772},
    {{"auto_the_largest"}, "auto", 507904},
    {{"unset_a_kilobyte"}, nullptr, 1024},
    {{"empty_past_a_propeller_1"}, "", 32772},
};
INSTANTIATE_TEST_SUITE_P(Sizes, Propeller2Load, testing::ValuesIn(load_rows), row_name);

struct FaultRow : NamedRow {
    Lines board;          // boardsim's options after --propeller 2
    std::string err;      // %P: the port
    int status;
};

class Propeller2Fault : public testing::TestWithParam<FaultRow> {
  protected:
    TempDir files;
    // Large enough that a board that stops reading in the middle backs the
    // line up.
    std::string image = make_raw_image(files / "prog.bin", 507904);
};

// Each way the ROM can answer, or not, with what the user sees; the port's
// settings, rate and all, are back after every one.
TEST_P(Propeller2Fault, EndsWithItsMessage)
{
    const FaultRow &row = GetParam();
    Lines options = p2_board;
    options.insert(options.end(), row.board.begin(), row.board.end());
    Board board(options);
    termios before = board.settings();
    RunResult r = brimsel({"-p", board.path, image}, with_env({"BRIMSEL_CHIP=p2", by_rom}));
    EXPECT_EQ(r.err, fill(row.err, board.path));
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    // A board that hung up has no device left to look at.
    if (board.process->wait(0) == -1) {
        EXPECT_TRUE(same_settings(board.settings(), before));
    }
}

const std::string found_s = found;
const FaultRow fault_rows[] = {
    {{"probe_silent"}, {"--fault", "probe@*:silent"}, "No Propeller found on port %P\n", 1},
    // Later than the answer's every bound.
    {{"probe_slow"}, {"--fault", "probe@*:slow=300"}, "No Propeller found on port %P\n", 1},
    {{"probe_wrong"}, {"--fault", "probe@*:wrong"}, "No Propeller found on port %P\n", 1},
    // A malformed answer fails that probe only: the next one is answered.
    {{"probe_wrong_once"},
     {"--fault", "probe:wrong"},
     "Using Propeller 2 (version G) on port %P for download\n",
     0},
    {{"probe_hangup"}, {"--fault", "probe:hangup"}, "No Propeller found on port %P\n", 1},
    // Any letter is a Propeller 2's.
    {{"probe_another_letter"},
     {"--fault", "probe:letter=A"},
     "Using Propeller 2 (version A) on port %P for download\n",
     0},
    // It answers, then reads no more.
    {{"probe_deaf"},
     {"--fault", "probe:deaf"},
     found_s + "\nError: timed out writing to port %P\n",
     1},
    {{"load_silent"}, {"--fault", "load:silent"}, found_s + "Error: No response received\n", 1},
    {{"load_slow_within_the_time_out"}, {"--fault", "load:slow=100"}, found_s, 0},
    {{"load_slower_than_the_time_out"},
     {"--fault", "load:slow=1000"},
     found_s + "Error: No response received\n",
     1},
    {{"load_refused"},
     {"--fault", "load:wrong"},
     found_s + "Error: the Propeller 2 refused the image: its check did not add up\n",
     1},
    {{"load_hangup"},
     {"--fault", "load:hangup"},
     found_s + "\nError: lost connection to port %P\n",
     1},
    {{"load_deaf"},
     {"--fault", "load:deaf"},
     found_s + "\nError: timed out writing to port %P\n",
     1},
};
INSTANTIATE_TEST_SUITE_P(Faults, Propeller2Fault, testing::ValuesIn(fault_rows), row_name);

struct RefusalRow : NamedRow {
    Lines env;
    Lines args; // before the port and the file
    std::string err;
};

class Propeller2Refusal : public testing::TestWithParam<RefusalRow> {
  protected:
    TempDir files;
    std::string image = make_raw_image(files / "prog.bin", 1024);
};

// Refused before any file or port is opened: the board sees nothing.
TEST_P(Propeller2Refusal, OpensNothing)
{
    const RefusalRow &row = GetParam();
    Board board(p2_board);
    Lines args = row.args;
    args.insert(args.end(), {"-p", board.path, files / "missing.bin"});
    RunResult r = brimsel(args, with_env(row.env));
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    board.stop();
    EXPECT_EQ(board.events(), Lines{"line in 0 out 0"});
}

const std::string long_value(300, 'x');
const RefusalRow refusal_rows[] = {
    {{"another_chip"}, {"BRIMSEL_CHIP=p3"}, {},
     "Error: BRIMSEL_CHIP=\"p3\" is not a chip: use p1, p2 or auto\n"},
    {{"a_space_before"}, {"BRIMSEL_CHIP= p2"}, {},
     "Error: BRIMSEL_CHIP=\" p2\" is not a chip: use p1, p2 or auto\n"},
    {{"a_control_sequence"}, {"BRIMSEL_CHIP=p2\033[2J"}, {},
     "Error: BRIMSEL_CHIP=\"p2?[2J\" is not a chip: use p1, p2 or auto\n"},
    {{"a_long_value"}, {"BRIMSEL_CHIP=" + long_value}, {},
     "Error: BRIMSEL_CHIP=\"" + std::string(200, 'x') +
         "...\" is not a chip: use p1, p2 or auto\n"},
    {{"a_rate_linux_does_not_name"}, {"BRIMSEL_CHIP=p2", "BRIMSEL_LOAD_BAUD=2000001"}, {},
     "Error: BRIMSEL_LOAD_BAUD=\"2000001\" is not a rate: use one that Linux names, up to "
     "4000000 (such as 115200, 921600, 2000000 or 3000000)\n"},
    {{"a_rate_above_the_top"}, {"BRIMSEL_CHIP=auto", "BRIMSEL_LOAD_BAUD=4500000"}, {},
     "Error: BRIMSEL_LOAD_BAUD=\"4500000\" is not a rate: use one that Linux names, up to "
     "4000000 (such as 115200, 921600, 2000000 or 3000000)\n"},
    {{"a_rate_that_overflows"}, {"BRIMSEL_CHIP=p2", "BRIMSEL_LOAD_BAUD=99999999999999999999115200"},
     {},
     "Error: BRIMSEL_LOAD_BAUD=\"99999999999999999999115200\" is not a rate: use one that Linux "
     "names, up to 4000000 (such as 115200, 921600, 2000000 or 3000000)\n"},
    {{"a_rate_with_a_sign"}, {"BRIMSEL_CHIP=p2", "BRIMSEL_LOAD_BAUD=+115200"}, {},
     "Error: BRIMSEL_LOAD_BAUD=\"+115200\" is not a rate: use one that Linux names, up to "
     "4000000 (such as 115200, 921600, 2000000 or 3000000)\n"},
    {{"a_rate_with_a_unit"}, {"BRIMSEL_CHIP=p2", "BRIMSEL_LOAD_BAUD=2M"}, {},
     "Error: BRIMSEL_LOAD_BAUD=\"2M\" is not a rate: use one that Linux names, up to "
     "4000000 (such as 115200, 921600, 2000000 or 3000000)\n"},
    {{"a_loader_we_do_not_have"}, {"BRIMSEL_CHIP=p2", "BRIMSEL_P2_LOADER=raw"}, {},
     "Error: BRIMSEL_P2_LOADER=\"raw\" is not a loader: use fast or rom\n"},
    {{"a_loader_with_auto"}, {"BRIMSEL_CHIP=auto", "BRIMSEL_P2_LOADER=rom fast"}, {},
     "Error: BRIMSEL_P2_LOADER=\"rom fast\" is not a loader: use fast or rom\n"},
    // A Propeller 2 has no EEPROM: with p2 that is known before any port.
    {{"eeprom_for_a_propeller_2"}, {"BRIMSEL_CHIP=p2"}, {"-e"},
     "Error: -e is for a Propeller 1: a Propeller 2 has no EEPROM, and its ROM cannot write the "
     "flash\n"},
};
INSTANTIATE_TEST_SUITE_P(Values, Propeller2Refusal, testing::ValuesIn(refusal_rows), row_name);

class Propeller2Choice : public testing::Test {
  protected:
    TempDir files;
};

// With auto, -e on a board that turns out to be a Propeller 2 is refused
// before any byte of the image goes.
TEST_F(Propeller2Choice, EepromIsRefusedOnceAPropeller2Answers)
{
    std::string image = make_raw_image(files / "prog.bin", 1024);
    Board board(p2_board);
    RunResult r = brimsel({"-e", "-p", board.path, image}, with_env({"BRIMSEL_CHIP=auto", by_rom}));
    EXPECT_EQ(r.err, fill(found_s + "Error: -e is for a Propeller 1: a Propeller 2 has no EEPROM, "
                                    "and its ROM cannot write the flash\n",
                          board.path));
    EXPECT_EQ(r.status, 1);
    board.stop();
    EXPECT_EQ(distinct(lines_starting(board.events(), "p2 command")),
              Lines{"p2 command Prop_Chk baud 2000000"});
}

// With auto, a file that no Propeller 1 takes is probed for a Propeller 2
// only; where none answers, the run says what a Propeller 1 run says of it.
TEST_F(Propeller2Choice, AFileOnlyAPropeller2TakesEndsAsForAPropeller1WhereNoneAnswers)
{
    struct {
        size_t size;
        std::string err;
    } cases[] = {
        {32772, "Error: %F is larger than 32768 bytes - this is too large to load as the first "
                "file\n"},
        {1001,
         "Error: %F length (1001) is not a multiple of 4, - check it is a Propeller binary\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string image = make_raw_image(files / "prog.bin", c.size);
        Board board; // a Propeller 1
        RunResult r = brimsel({"-p", board.path, image}, with_env({"BRIMSEL_CHIP=auto", by_rom}));
        EXPECT_EQ(r.err, fill(c.err, {{"%F", image}}));
        EXPECT_EQ(r.status, 1);
        RunResult p1 = brimsel({"-p", board.path, image});
        EXPECT_EQ(p1.err, r.err) << "as a Propeller 1 run says it";
        board.stop();
        // No handshake: only the probes went.
        EXPECT_EQ(lines_starting(board.events(), "reset"), Lines{});
    }
    // A file too large for either chip names the larger limit, before any port.
    std::string huge = make_raw_image(files / "huge.bin", 507905);
    RunResult r =
        brimsel({"-p", "/dev/brimsel-no-such-port", huge}, with_env({"BRIMSEL_CHIP=auto", by_rom}));
    EXPECT_EQ(r.err, "Error: " + huge +
                         " is larger than 507904 bytes - this is too large to load as the first "
                         "file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// A Propeller 1 board under every choice that includes it, unset and empty
// (auto) among them: the same bytes on the wire each way, the same records
// and the same messages as a run that asks for a Propeller 1 alone.
TEST_F(Propeller2Choice, APropeller1BoardSeesTodaysRunUnderEveryChoiceThatIncludesIt)
{
    std::string image = make_image(files / "prog.binary", 2048);
    std::string app = make_program(files / "app.binary", 3000);
    auto run_on_board = [&](const Lines &variables, Lines &events) {
        Board board;
        RunResult r = brimsel({"-p", board.path, image, app}, with_env(variables));
        std::string err = r.err;
        // The port's name differs from board to board.
        for (size_t at; (at = err.find(board.path)) != std::string::npos;)
            err.replace(at, board.path.size(), "%P");
        board.stop();
        events = board.events();
        EXPECT_EQ(r.status, 0) << r.err;
        return err + "status " + std::to_string(r.status);
    };
    Lines today_events;
    std::string today = run_on_board({"BRIMSEL_CHIP=p1"}, today_events);
    ASSERT_FALSE(lines_starting(today_events, "line").empty());
    // A Propeller 1 run does not read BRIMSEL_LOAD_BAUD or BRIMSEL_P2_LOADER
    // at all.
    const Lines choices[] = {{"BRIMSEL_CHIP"},
                             {"BRIMSEL_CHIP="},
                             {"BRIMSEL_CHIP=auto"},
                             {"BRIMSEL_CHIP=p1", "BRIMSEL_P2_LOADER=raw"},
                             {"BRIMSEL_CHIP", "BRIMSEL_LOAD_BAUD=921600"},
                             {"BRIMSEL_CHIP=p1", "BRIMSEL_LOAD_BAUD=1234"},
                             {"BRIMSEL_CHIP=P1"}};
    for (const Lines &choice : choices) {
        SCOPED_TRACE(choice[0] + (choice.size() > 1 ? " " + choice[1] : ""));
        Lines events;
        EXPECT_EQ(run_on_board(choice, events), today);
        EXPECT_EQ(events, today_events);
    }
}

// A Propeller 1 whose first answer comes later than a chip on a local line
// gives it (a radio link, say): auto's first look passes it by, no
// Propeller 2 answers, and the second look, with the whole read wait, finds
// it. A run for a Propeller 1 alone waits the whole read wait at once.
struct LateRow : NamedRow {
    const char *chip;
    int resets;
};

class LateAnswer : public testing::TestWithParam<LateRow> {
  protected:
    TempDir files;
};

TEST_P(LateAnswer, IsFoundAtTheWholeReadWait)
{
    const LateRow &row = GetParam();
    std::string image = make_image(files / "prog.binary", 2048);
    Board board({"--fault", "handshake@0:slow=100"});
    RunResult r =
        brimsel({"-p", board.path, image}, with_env({std::string("BRIMSEL_CHIP=") + row.chip}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fill("Using Propeller (version 1) on port %P for download\n", board.path));
    board.stop();
    Lines events = board.events();
    EXPECT_EQ(lines_starting(events, "reset").size(), static_cast<size_t>(row.resets));
    EXPECT_EQ(lines_starting(events, "ack image"), Lines{"ack image FE"});
}

const LateRow late_rows[] = {{{"auto"}, "auto", 2}, {{"p1"}, "p1", 1}};
INSTANTIATE_TEST_SUITE_P(Rows, LateAnswer, testing::ValuesIn(late_rows), row_name);

// Standard descriptors the caller left closed take no part in a load.
TEST_F(Propeller2Choice, ClosedStandardDescriptorsDoNotMeetThePort)
{
    std::string image = make_raw_image(files / "prog.bin", 1024);
    Board board(p2_board);
    RunOptions o = with_env({"BRIMSEL_CHIP=p2", by_rom});
    o.closed = {0, 1, 2};
    RunResult r = brimsel({"-p", board.path, image}, o);
    EXPECT_EQ(r.status, 0);
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), padded(image));
    EXPECT_EQ(lines_starting(board.events(), "p2 check"), Lines{"p2 check ok 706F7250"});
}

// At a terminal, the progress line and the closing line of a Propeller 1's
// load, and the hints after a missing answer.
TEST_F(Propeller2Choice, AtATerminalTheLoadShowsAsAPropeller1s)
{
    std::string image = make_raw_image(files / "prog.bin", 40000);
    {
        Board board(p2_board);
        RunResult r = run_on_terminal({BRIMSEL_PATH, "-p", board.path, image}, false, 200,
                                      with_env({"BRIMSEL_CHIP=p2", by_rom}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(untimed(shown_lines(r.err)),
                  lines_of(fill(found_s + "Loaded %F (40000 bytes) into RAM on %P in T s\n",
                                {{"%F", image}, {"%P", board.path}})));
    }
    Board board({"--propeller", "2", "--fault", "load:silent"});
    RunResult r = run_on_terminal({BRIMSEL_PATH, "-p", board.path, image}, false, 200,
                                  with_env({"BRIMSEL_CHIP=p2", by_rom}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(untimed(shown_lines(r.err)),
              lines_of(fill(found_s + "Error: No response received\n"
                                      "Hint: the chip on %P did not acknowledge the image within "
                                      "-t 250 ms after its last byte left.\n"
                                      "Hint: a slow or buffered line (a USB adapter, a "
                                      "pseudo-terminal) wants a longer -t, such as -t 1000.\n",
                            board.path)));
}

// Unless BRIMSEL_P2_LOADER=rom asks for the ROM's text, our loader goes
// first. On a board whose chip runs no program (boardsim's scripted loader
// takes what the ROM started) it never answers, and the ROM's text loads the
// image after a reset; -d says why.
TEST(Propeller2WayBack, OurLoaderThatNeverAnswersLeavesTheImageToTheRom)
{
    TempDir files;
    std::string image = make_raw_image(files / "prog.bin", 5000);
    Board board({"--propeller", "2"});
    RunResult r = brimsel({"-d", "-p", board.path, image}, with_env({"BRIMSEL_CHIP=p2"}));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *said : {"our loader did not answer at 3000000 Bd\n",
                             "our loader did not answer at 2000000 Bd\n",
                             "our loader did not answer at 115200 Bd\n",
                             "our loader did not take the image: a reset, and the ROM's text\n"})
        EXPECT_NE(r.err.find(said), std::string::npos) << said << r.err;
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
    EXPECT_EQ(lines_starting(board.events(), "p2 command"),
              (Lines{"p2 command Prop_Chk baud 2000000", "p2 command Prop_Txt baud 2000000",
                     "p2 command Prop_Chk baud 2000000", "p2 command Prop_Txt baud 2000000"}));
}

// An ELF file as a Propeller 2 compiler writes it: a header, two program
// headers, and the segments' bytes; the second segment holds more than its
// bytes (zeros follow).
std::string elf_file(uint32_t second_address)
{
    std::string f(0x100, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            f[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint32_t v) {
        f[at] = static_cast<char>(v);
        f[at + 1] = static_cast<char>(v >> 8);
    };
    f.replace(0, 4, "\x7F" "ELF");
    f[4] = 1, f[5] = 1, f[6] = 1;
    put32(0x1C, 52); // the program headers
    put16(0x2A, 32);
    put16(0x2C, 2);
    const uint32_t headers[2][6] = {{1, 0xC0, 0, 0, 8, 8}, {1, 0xC8, second_address, second_address, 4, 12}};
    for (size_t h = 0; h < 2; h++)
        for (size_t k = 0; k < 6; k++)
            put32(52 + h * 32 + k * 4, headers[h][k]);
    f.replace(0xC0, 12, "PROGRAM!DATA");
    return f;
}

TEST_F(Propeller2Choice, AnElfFileLoadsItsSegmentsAtTheirAddresses)
{
    std::string elf = files / "small.elf";
    write_file(elf, elf_file(0x10));
    Board board(p2_board);
    RunResult r = brimsel({"-p", board.path, elf}, with_env({"BRIMSEL_CHIP", by_rom}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fill(found, board.path));
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), std::string("PROGRAM!") + std::string(8, '\0') + "DATA" +
                                           std::string(8, '\0'));
}

TEST_F(Propeller2Choice, AnElfFileIsRefusedBeforeAnyPortOpens)
{
    std::string elf = files / "small.elf";
    write_file(elf, elf_file(0x10));
    std::string outside = files / "outside.elf";
    write_file(outside, elf_file(507900));
    Board board;
    RunResult p1 = brimsel({"-p", board.path, elf}, with_env({"BRIMSEL_CHIP=p1"}));
    EXPECT_EQ(p1.status, 1);
    EXPECT_EQ(p1.err, "Error: " + elf + " is an ELF file, not a Propeller binary: objcopy -O binary " +
                          elf + " prog.binary makes one\n");
    RunResult far = brimsel({"-p", board.path, outside}, with_env({"BRIMSEL_CHIP=p2"}));
    EXPECT_EQ(far.status, 1);
    EXPECT_EQ(far.err, "Error: " + outside +
                           ": segment 1 (0x7BFFC to 0x7C008) lies outside the hub RAM a load may "
                           "fill (0 to 0x7C000)\n");
    board.stop();
    EXPECT_EQ(board.events(), Lines{"line in 0 out 0"});
}

} // namespace
