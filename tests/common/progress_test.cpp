// The progress line as it reaches a terminal: standard error on a
// pseudo-terminal of a given width, the test reading what was drawn on the
// master. Each case is one transfer's first drawing (drawn at once; later
// ones wait their turn), then the wipe or the closing line.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/progress.h"
#include "common/report.h"
#include "support/pty.h"
#include "support/rows.h"

namespace {

// Standard error on a fresh pseudo-terminal this wide, for as long as it
// lives, with the progress display on.
struct ProgressOnATerminal {
    Pty pty;
    int saved = -1;

    explicit ProgressOnATerminal(int columns)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(pty.master, TIOCSWINSZ, &size);
        int slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        saved = dup(STDERR_FILENO);
        dup2(slave, STDERR_FILENO);
        close(slave);
        progress_init();
    }
    ~ProgressOnATerminal()
    {
        progress_end();
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    ProgressOnATerminal(const ProgressOnATerminal &) = delete;
    ProgressOnATerminal &operator=(const ProgressOnATerminal &) = delete;

    // What reached the terminal since the last call, the times in it as #.#
    // and # (they are whatever the clock said).
    std::string drawn()
    {
        std::vector<unsigned char> bytes = pty.read_all(30);
        std::string text(bytes.begin(), bytes.end());
        text = std::regex_replace(text, std::regex("[0-9]+\\.[0-9] s"), "#.# s");
        return std::regex_replace(text, std::regex("[0-9]+ s left"), "# s left");
    }
};

struct Line : NamedRow {
    int columns;
    const char *label;
    bool pages;                            // progress_pages, else progress_bytes
    long long pages_done, all_pages;       // pages only
    long long bytes, total;
    const char *stage;                     // or null
    std::string shown;                     // the line drawn, after its \r
};

const std::string long_label = "a-rather-long-directory/and-a-file.binary";
const std::string utf8_label = "0123456789\xc3\xa9" "abcdefghij"; // é: two bytes

const Line lines[] = {
    {{"Bytes"}, 80, "loader.binary", false, 0, 0, 4096, 16384, nullptr,
     "loader.binary: 4096 of 16384 bytes (25%), #.# s"},
    {{"PercentCutNotRounded"}, 80, "i", false, 0, 0, 2, 3, nullptr,
     "i: 2 of 3 bytes (66%), #.# s"},
    {{"AllBytes"}, 80, "i", false, 0, 0, 16384, 16384, nullptr,
     "i: 16384 of 16384 bytes (100%), #.# s"},
    {{"NoBytesOfNone"}, 80, "i", false, 0, 0, 0, 0, nullptr, "i: 0 of 0 bytes (100%), #.# s"},
    {{"AStage"}, 80, "i", false, 0, 0, 16384, 16384, "programming EEPROM",
     "i: 16384 of 16384 bytes (100%), #.# s, programming EEPROM"},
    {{"Pages"}, 80, "app.binary", true, 3, 12, 1536, 6000, nullptr,
     "app.binary: page 3 of 12, 1536 of 6000 bytes (25%), #.# s"},
    {{"TheLastPage"}, 80, "app.binary", true, 12, 12, 6000, 6000, nullptr,
     "app.binary: page 12 of 12, 6000 of 6000 bytes (100%), #.# s"},
    {{"NoPagesOfNone"}, 80, "p", true, 0, 0, 0, 0, nullptr,
     "p: page 0 of 0, 0 of 0 bytes (100%), #.# s"},
    {{"NoSizeKnown"}, 80, "p", true, 3, -1, 1536, -1, nullptr, "p: page 3, 1536 bytes, #.# s"},
    {{"AFilePastItsSize"}, 80, "p", true, 14, 12, 7000, 6000, nullptr,
     "p: page 14, 7000 bytes, #.# s"},
    {{"MorePagesThanCounted"}, 80, "p", true, 13, 12, 6000, 6000, nullptr,
     "p: page 13, 6000 bytes, #.# s"},
    {{"APageStage"}, 80, "p", true, 1, 2, 512, 1024, "waiting for the loader",
     "p: page 1 of 2, 512 of 1024 bytes (50%), #.# s, waiting for the loader"},
    // The last column is never used; the label gives way from its front.
    {{"JustFits"}, 48, "loader.binary", false, 0, 0, 4096, 16384, nullptr,
     "loader.binary: 4096 of 16384 bytes (25%), #.# s"},
    {{"OneShort"}, 47, "loader.binary", false, 0, 0, 4096, 16384, nullptr,
     "...er.binary: 4096 of 16384 bytes (25%), #.# s"},
    {{"LongLabel"}, 60, long_label.c_str(), false, 0, 0, 4096, 16384, nullptr,
     "...tory/and-a-file.binary: 4096 of 16384 bytes (25%), #.# s"},
    {{"NeverIntoACharacter"}, 49, utf8_label.c_str(), false, 0, 0, 4096, 16384, nullptr,
     "...abcdefghij: 4096 of 16384 bytes (25%), #.# s"},
    // Too narrow for a label: the numbers, as many as fit.
    {{"NumbersOnly"}, 40, long_label.c_str(), false, 0, 0, 4096, 16384, nullptr,
     "4096 of 16384 bytes (25%), #.# s"},
    {{"TenColumns"}, 10, "i", false, 0, 0, 4096, 16384, nullptr, "4096 of 1"},
    {{"OneColumn"}, 1, "i", false, 0, 0, 4096, 16384, nullptr, "4"},
    {{"WidthUnknownIs80"}, 0, long_label.c_str(), true, 3, 12, 1536, 6000, nullptr,
     "...g-directory/and-a-file.binary: page 3 of 12, 1536 of 6000 bytes (25%), #.# s"},
};

struct Drawn : testing::TestWithParam<Line> {};

TEST_P(Drawn, SaysWhatWasSentOfWhatAndFitsTheWidth)
{
    const Line &l = GetParam();
    ProgressOnATerminal terminal(l.columns);
    ASSERT_TRUE(progress_on());
    progress_start(l.label);
    if (l.stage != nullptr)
        progress_stage(l.stage);
    if (l.pages)
        progress_pages(l.pages_done, l.all_pages, l.bytes, l.total);
    else
        progress_bytes(l.bytes, l.total);
    EXPECT_EQ(terminal.drawn(), "\r" + l.shown);
    progress_end();
    // The wipe: the row blanked as far as the line reached.
    size_t length = l.shown.size();
    EXPECT_EQ(terminal.drawn(), "\r" + std::string(length, ' ') + "\r");
}

INSTANTIATE_TEST_SUITE_P(ProgressLine, Drawn, testing::ValuesIn(lines), row_name);

TEST(ProgressLine, EstimatesTheTimeLeftOnceHalfASecondHasPassed)
{
    ProgressOnATerminal terminal(80);
    progress_start("i");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    progress_bytes(8192, 16384);
    EXPECT_EQ(terminal.drawn(), "\ri: 8192 of 16384 bytes (50%), #.# s, # s left");
}

const std::string image_line = "loader.binary: 16384 of 16384 bytes (100%), #.# s";
const std::string program_line = "app.binary: page 12 of 12, 6000 of 6000 bytes (100%), #.# s";

struct Closing : NamedRow {
    int kind; // 0: image to RAM, 1: image to EEPROM, 2: a program file
    const std::string &line;
    const char *closing;
};

const Closing closings[] = {
    {{"Ram"}, 0, image_line, "Loaded loader.binary (16384 bytes) into RAM on /dev/ttyUSB0 in #.# s\n"},
    {{"Eeprom"}, 1, image_line,
     "EEPROM programmed and verified: loader.binary (16384 bytes) on /dev/ttyUSB0 in #.# s\n"},
    {{"ProgramFile"}, 2, program_line,
     "Loaded app.binary (12 pages, 6000 bytes) to cpu 3 on /dev/ttyUSB0 in #.# s\n"},
};

struct ClosingLine : testing::TestWithParam<Closing> {};

TEST_P(ClosingLine, TakesTheLinesPlace)
{
    const Closing &c = GetParam();
    ProgressOnATerminal terminal(80);
    if (c.kind == 2) {
        progress_start("app.binary");
        progress_pages(12, 12, 6000, 6000);
        progress_done_program("/dev/ttyUSB0", 3);
    } else {
        progress_start("loader.binary");
        progress_bytes(16384, 16384);
        progress_done_image("/dev/ttyUSB0", c.kind == 1);
    }
    EXPECT_EQ(terminal.drawn(),
              "\r" + c.line + "\r" + std::string(c.line.size(), ' ') + "\r" + c.closing);
    progress_end();
    EXPECT_EQ(terminal.drawn(), "") << "the closing line took the line's place";
}

INSTANTIATE_TEST_SUITE_P(ProgressLine, ClosingLine, testing::ValuesIn(closings), row_name);

// A message through the run's report while the line is on show: the line
// goes first, then the message whole; a message that left the cursor inside
// its row keeps that row, and the line comes back on the next.
TEST(ProgressLine, AMessageOfTheRunWipesItAndTheLineComesBackBelow)
{
    ProgressOnATerminal terminal(80);
    const Report run{1, 1, progress_message};
    const std::string shown = "i: 1 of 2 bytes (50%), #.# s";
    progress_start("i");
    progress_bytes(1, 2);
    ASSERT_EQ(terminal.drawn(), "\r" + shown);
    say(run, "Trying %s ... ", "/dev/ttyUSB0");
    EXPECT_EQ(terminal.drawn(),
              "\r" + std::string(shown.size(), ' ') + "\rTrying /dev/ttyUSB0 ... ");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    progress_tick();
    EXPECT_EQ(terminal.drawn(), "\n\r" + shown);
    // A long message is not cut short.
    const std::string name(2000, 'n');
    say(run, "Error: Unable to open file %s\n", name.c_str());
    EXPECT_EQ(terminal.drawn(),
              "\r" + std::string(shown.size(), ' ') + "\rError: Unable to open file " + name + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    progress_tick();
    EXPECT_EQ(terminal.drawn(), "\r" + shown) << "on the row the message left";
}

// Unless standard error is a terminal nothing of it exists.
TEST(ProgressLine, NothingWithoutATerminal)
{
    testing::internal::CaptureStderr();
    progress_init();
    // The run's messages pass as they are, on their own streams.
    const Report run{0, 0, progress_message};
    testing::internal::CaptureStdout();
    say(run, "to %s\n", "stderr");
    say_out(run, "to %s\n", "stdout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
    EXPECT_FALSE(progress_on());
    progress_start("i");
    progress_bytes(1, 2);
    progress_pages(1, 2, 3, 4);
    progress_stage("stage");
    progress_tick();
    progress_done_image("/dev/ttyUSB0", false);
    progress_done_program("/dev/ttyUSB0", 1);
    progress_end();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

} // namespace
