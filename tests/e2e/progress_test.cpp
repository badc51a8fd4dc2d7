// What a person at a terminal sees of a load: brimsel with its standard error
// on a pseudo-terminal against a paced board, the bytes that reached the
// terminal played on a small screen model. The same runs with standard error
// in a file must give exactly what they always gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/text.h"
#include "tmux.h"

namespace {

using Lines = std::vector<std::string>;

// The screen a terminal shows after the bytes: a carriage return goes back to
// the start of the line, a line feed ends it (as the terminal's own output
// processing makes it), anything else is drawn over what is there.
struct Screen {
    Lines lines;
    Lines redrawn;        // each text a line held when the cursor went back over it
    bool controls = false; // bytes other than CR and LF below 0x20 (escapes)
};

std::string trimmed(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

Screen play(const std::string &bytes)
{
    Screen screen;
    std::string line;
    size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            if (!trimmed(line).empty())
                screen.redrawn.push_back(trimmed(line));
            column = 0;
        } else if (c == '\n') {
            screen.lines.push_back(trimmed(line));
            line.clear();
            column = 0;
        } else {
            if (static_cast<unsigned char>(c) < 0x20)
                screen.controls = true;
            if (column < line.size())
                line[column] = c;
            else
                line.push_back(c);
            column++;
        }
    }
    if (!trimmed(line).empty())
        screen.lines.push_back(trimmed(line));
    return screen;
}

// The numbers of the progress lines that begin with the text, in order.
std::vector<long> counts(const Lines &redrawn, const std::string &start)
{
    std::vector<long> numbers;
    for (const std::string &line : redrawn)
        if (line.compare(0, start.size(), start) == 0)
            numbers.push_back(std::stol(line.substr(start.size())));
    return numbers;
}

bool distinct_values(std::vector<long> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    return std::unique(numbers.begin(), numbers.end()) - numbers.begin() >= 2;
}

// The board reads at 460800 Bd: the image takes long enough on the line for
// the progress line to move, and brimsel waits for the backlog that a
// pseudo-terminal holds before it counts the acknowledgement as missing.
const std::vector<std::string> paced = {"--baud", "460800"};
const std::vector<std::string> paced_args = {"-b", "460800", "-t", "1500"};

class Progress : public testing::Test {
  protected:
    // The files by the names a user types, in the working directory.
    TempDir files;
    std::string image = "prog.binary", app = "app.binary";
    RunOptions here;

    void SetUp() override
    {
        here.cwd = files.path;
        make_image(files / image, 16384);
        make_program(files / app, 20480);
    }

    std::map<std::string, std::string> names(const Board &board) const
    {
        return {{"%P", board.path}, {"%I", image}, {"%A", app}};
    }
    std::vector<std::string> command(const std::vector<std::string> &args, const Board &board,
                                     bool with_app, bool pacing = true) const
    {
        std::vector<std::string> argv{BRIMSEL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        if (pacing)
            argv.insert(argv.end(), paced_args.begin(), paced_args.end());
        argv.insert(argv.end(), {"-p", board.path, image});
        if (with_app)
            argv.push_back(app);
        return argv;
    }
};

struct Case : NamedRow {
    std::vector<std::string> board; // boardsim options besides the pacing
    std::vector<std::string> args;  // brimsel options besides the pacing and -p
    bool with_app;
    std::string file_err;           // standard error in a file, as always (%D: a dot a page)
    std::string screen;             // what the terminal shows at the end
};

const std::string verbose_start =
    "Orvanta Brimsel " BRIMSEL_VERSION "\nverbose mode\nusing baudrate 460800\nusing timeout 1500\n"
    "setting port name %P\nusing port %P\nLoading Propeller binary %I\n";
const std::string app_start =
    "Using Propeller (version 1) on port %P for first download\n"
    "Downloading normal binary file %I\n";
const std::string app_middle =
    "Using Secondary Loader on port %P for subsequent download\n"
    "Downloading Orvanta binary file %A\nLoading Propeller binary %A\n";

const Case closing_cases[] = {
    {{"Ram"},
     {},
     {},
     false,
     "Using Propeller (version 1) on port %P for download\n",
     "Using Propeller (version 1) on port %P for download\n"
     "Loaded %I (16384 bytes) into RAM on %P in T s\n"},
    {{"Eeprom"},
     {"--program-ms", "1000", "--verify-ms", "600"},
     {"-e"},
     false,
     "Using Propeller (version 1) on port %P for download\n",
     "Using Propeller (version 1) on port %P for download\n"
     "EEPROM programmed and verified: %I (16384 bytes) on %P in T s\n"},
    // With -v a file gets a dot per page; the terminal gets the line instead.
    {{"ProgramFile"},
     {},
     {"-v"},
     true,
     verbose_start + app_start + app_middle + "%D\n",
     verbose_start + app_start + "Loaded %I (16384 bytes) into RAM on %P in T s\n" +
         app_middle + "Loaded %A (40 pages, 20480 bytes) to cpu 1 on %P in T s\n"},
};

struct ClosingLine : Progress, testing::WithParamInterface<Case> {};

} // namespace

TEST_P(ClosingLine, TheLineMovesAndTheLoadEndsWithAClosingLine)
{
    const Case &c = GetParam();
    std::vector<std::string> options = paced;
    options.insert(options.end(), c.board.begin(), c.board.end());
    {
        Board board(options);
        // As a script runs it: standard error into a file.
        RunResult r = run_with_stderr_in(files / "err", command(c.args, board, c.with_app), here);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> filled = names(board);
        filled["%D"] = std::string(plain_page_lines(files / app).size(), '.');
        EXPECT_EQ(r.err, fill(c.file_err, filled));
        EXPECT_EQ(r.out, "");
    }
    Board board(options);
    RunResult r = run_on_terminal(command(c.args, board, c.with_app), false, 80, here);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Screen screen = play(r.err);
    EXPECT_FALSE(screen.controls) << r.err;
    EXPECT_EQ(untimed(screen.lines), lines_of(fill(c.screen, names(board)))) << r.err;

    // The line was drawn again and again as the bytes went out, and never
    // wider than the terminal (which would break the redraw).
    std::vector<long> sent = counts(screen.redrawn, image + ": ");
    EXPECT_TRUE(distinct_values(sent)) << r.err;
    for (long n : sent)
        EXPECT_LE(n, 16384);
    for (const std::string &line : screen.redrawn)
        EXPECT_LT(line.size(), 80u) << line;
    bool stage_seen = false;
    for (const std::string &line : screen.redrawn)
        stage_seen = stage_seen || line.find("programming EEPROM") != std::string::npos;
    EXPECT_EQ(stage_seen, c.args == std::vector<std::string>{"-e"}) << r.err;
    if (c.with_app) {
        EXPECT_TRUE(distinct_values(counts(screen.redrawn, app + ": page "))) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Loads, ClosingLine, testing::ValuesIn(closing_cases), row_name);

namespace {

const Case failed_cases[] = {
    {{"Verification"}, {"--fault", "ack-verify:wrong"}, {"-e"}, false, "",
     "Using Propeller (version 1) on port %P for download\nError verifying EEPROM\n"},
    {{"Image"}, {"--fault", "ack-image:wrong"}, {}, false, "",
     "Using Propeller (version 1) on port %P for download\nError loading program\n"},
    {{"Page"}, {"--fault", "page=0x200@*:silent"}, {"-m", "2", "-n", "0"}, true, "",
     "Using Propeller (version 1) on port %P for first download\n"
     "Loaded %I (16384 bytes) into RAM on %P in T s\n"
     "Using Secondary Loader on port %P for subsequent download\n"
     "Warning: no sync received for addr 00000200 (will retry)\n"
     "Warning: no sync received for addr 00000200 (will retry)\n"
     "Error: too many retries for addr 00000200\n"},
};

struct FailedStage : Progress, testing::WithParamInterface<Case> {};

} // namespace

// The closing line says only what was done: a stage that failed leaves its
// message and no success line, and no trace of the progress line (which
// shows from the first block on, paced or not).
TEST_P(FailedStage, GetsNoClosingLine)
{
    const Case &c = GetParam();
    Board board(c.board);
    RunResult r = run_on_terminal(command(c.args, board, c.with_app, false), false, 80, here);
    EXPECT_EQ(r.status, 1);
    Screen screen = play(r.err);
    EXPECT_EQ(untimed(screen.lines), lines_of(fill(c.screen, names(board)))) << r.err;
    EXPECT_FALSE(screen.redrawn.empty()) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Stages, FailedStage, testing::ValuesIn(failed_cases), row_name);

namespace {

// With -d the prologue's fields go to standard output. When that is the same
// terminal, each of them stands on a line of its own, and the progress line
// is gone from the screen at the end.
TEST_F(Progress, StandardOutputOnTheSameTerminalClearsTheLineToo)
{
    std::string moved = "moved.binary";
    make_program(files / moved, 0x9000,
                                     {"--layout", "3", "--rw-base", "0x7F0", "--rw-ends", "0x9F0",
                                      "--ro-base", "0x1F0", "--ro-ends", "0x3F0"});
    Board board(paced);
    std::vector<std::string> argv = command({"-d"}, board, false);
    argv.push_back(moved);
    RunResult r = run_on_terminal(argv, true, 80, here);
    EXPECT_EQ(r.status, 0) << r.err;
    Lines lines = play(r.err).lines;
    for (const char *line :
         {"file = 36864 bytes", "Descriphering prologue", "seglayout = 00000003",
          "rw_ends   = 000009F0", "ro_beg    = 00000200", "rw_end    = 00000A00"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
            << line << "\n" << r.err;
    for (const std::string &line : lines) {
        EXPECT_NE(line.compare(0, moved.size() + 2, moved + ": "), 0) << line;
        EXPECT_NE(line.compare(0, image.size() + 2, image + ": "), 0) << line;
    }
    Lines shown = untimed(lines);
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        "Loaded " + image + " (16384 bytes) into RAM on " + board.path + " in T s"),
              shown.end());
}

// On a narrow terminal the line is cut to fit, so that it can still be drawn
// over in place; the lines that stay are whole.
TEST_F(Progress, ANarrowTerminalGetsAShortenedLine)
{
    Board board(paced);
    RunResult r = run_on_terminal(command({}, board, false), false, 30, here);
    EXPECT_EQ(r.status, 0) << r.err;
    Screen screen = play(r.err);
    EXPECT_FALSE(screen.redrawn.empty()) << r.err;
    for (const std::string &line : screen.redrawn)
        EXPECT_LT(line.size(), 30u) << line;
    EXPECT_EQ(untimed(screen.lines).back(),
              "Loaded prog.binary (16384 bytes) into RAM on " + board.path + " in T s");
}

// A program file from a pipe has no size to count against: the line counts
// pages and bytes alone, and the closing line gives what went.
TEST_F(Progress, AProgramFromAPipeCountsWithoutATotal)
{
    ASSERT_EQ(mkfifo((files / "pipe.bin").c_str(), 0600), 0);
    Board board(paced);
    std::vector<std::string> argv{"/bin/sh", "-c", "cat app.binary > pipe.bin & exec \"$@\"", "sh"};
    std::vector<std::string> load = command({}, board, false);
    argv.insert(argv.end(), load.begin(), load.end());
    argv.push_back("pipe.bin");
    RunResult r = run_on_terminal(argv, false, 80, here);
    EXPECT_EQ(r.status, 0) << r.err;
    Screen screen = play(r.err);
    EXPECT_EQ(untimed(screen.lines).back(),
              "Loaded pipe.bin (40 pages, 20480 bytes) to cpu 1 on " + board.path + " in T s");
    std::vector<long> pages = counts(screen.redrawn, "pipe.bin: page ");
    EXPECT_TRUE(distinct_values(pages)) << r.err;
    for (const std::string &line : screen.redrawn) {
        if (line.compare(0, 10, "pipe.bin: ") == 0) {
            EXPECT_EQ(line.find(" of "), std::string::npos) << line;
        }
    }
}

// A fatal signal in the middle of the image: its message does not land in
// the line, and nothing of the line stays behind.
TEST_F(Progress, ASignalMessageTakesTheLinesPlace)
{
    make_image(files / "large.binary", 32768);
    Board board({"--baud", "115200"});
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "\"$@\" & pid=$!; sleep 1; kill -TERM $pid; wait $pid", "sh",
                                  BRIMSEL_PATH, "-t", "3000", "-p", board.path, "large.binary"};
    RunResult r = run_on_terminal(argv, false, 80, here);
    EXPECT_EQ(r.status, 1) << r.err;
    Screen screen = play(r.err);
    EXPECT_EQ(screen.lines, (Lines{"Using Propeller (version 1) on port " + board.path +
                                       " for download",
                                   "", "Error: terminated (SIGTERM)"}))
        << r.err;
    EXPECT_FALSE(screen.redrawn.empty()) << "the line was on show when the signal came";
}

// The same in a real terminal emulator, whose terminal processes the line
// ends itself: when the EEPROM load is over, the screen holds the messages
// and the closing line, nothing of the progress line.
TEST_F(Progress, ATerminalEmulatorShowsTheClosingLineAndNothingElse)
{
    Board board({"--baud", "460800", "--program-ms", "1000"});
    Tmux tmux;
    tmux.resize(120, 24); // the lines whole whatever the device's name
    std::string line;
    for (const std::string &arg : command({"-e"}, board, false))
        line += arg + " ";
    tmux.start("sh -c 'cd " + files.path + " && exec " + line + "'");
    ASSERT_EQ(tmux.wait_status(60000), 0) << tmux.screen();
    std::vector<std::string> rows = untimed(tmux.rows());
    auto found = std::find(rows.begin(), rows.end(),
                           "Using Propeller (version 1) on port " + board.path + " for download");
    ASSERT_NE(found, rows.end()) << tmux.screen();
    ASSERT_NE(found + 1, rows.end());
    EXPECT_EQ(found[1], "EEPROM programmed and verified: prog.binary (16384 bytes) on " +
                            board.path + " in T s")
        << tmux.screen();
    for (const std::string &row : rows)
        EXPECT_EQ(row.find("bytes ("), std::string::npos) << tmux.screen();
}

// A terminal made narrower while the line shows: the line is drawn over in
// place at the new width, not pushed down a row at every redraw by padding
// for the old one.
TEST_F(Progress, ATerminalMadeNarrowerKeepsTheLineOnOneRow)
{
    Board board({"--baud", "115200", "--program-ms", "1500"});
    Tmux tmux;
    tmux.resize(120, 24);
    std::string line;
    for (const std::string &arg : command({"-e"}, board, false))
        line += arg + " ";
    // A Propeller 1 alone: a paced board lags the host by the whole
    // pseudo-terminal's buffer, far more than a board behind an adapter, and
    // looking for both chips would pass it by in the quick first look.
    tmux.start("sh -c 'cd " + files.path + " && BRIMSEL_CHIP=p1 exec " + line + "'");
    ASSERT_TRUE(tmux.wait_for("bytes (", 20000)) << tmux.screen();
    tmux.resize(40, 24);
    ASSERT_EQ(tmux.wait_status(60000), 0) << tmux.screen();
    int progress_rows = 0;
    for (const std::string &row : tmux.rows())
        if (row.find(" of 16384 bytes") != std::string::npos)
            progress_rows++;
    // At most the row drawn at the old width, which the terminal keeps.
    EXPECT_LE(progress_rows, 1) << tmux.screen();
}

// Narrower and then wider again during a load: the terminal re-wraps the
// line each time (tmux joins the rows it split), and the closing line must
// still stand alone, with no piece of an older progress line beside it.
TEST_F(Progress, ATerminalMadeNarrowerAndWiderAgainLeavesNoPieces)
{
    Board board({"--baud", "115200"});
    Tmux tmux;
    tmux.resize(120, 24);
    std::string line;
    for (const std::string &arg : command({}, board, false))
        line += arg + " ";
    // A Propeller 1 alone: a paced board lags the host by the whole
    // pseudo-terminal's buffer, far more than a board behind an adapter, and
    // looking for both chips would pass it by in the quick first look.
    tmux.start("sh -c 'cd " + files.path + " && BRIMSEL_CHIP=p1 exec " + line + "'");
    ASSERT_TRUE(tmux.wait_for("bytes (", 20000)) << tmux.screen();
    // Redrawn at 40 columns (the numbers alone then, at the start of a row),
    // then at 120 again while the image still goes.
    tmux.resize(40, 24);
    static const std::regex narrow("^[0-9]+ of 16384 bytes");
    bool redrawn = false;
    for (int i = 0; i < 400 && !redrawn; i++) {
        for (const std::string &row : tmux.rows())
            redrawn = redrawn || std::regex_search(row, narrow);
        if (!redrawn)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(redrawn) << tmux.screen();
    tmux.resize(120, 24);
    ASSERT_EQ(tmux.wait_status(0), -1) << "still loading after the resizes\n" << tmux.screen();
    ASSERT_EQ(tmux.wait_status(60000), 0) << tmux.screen();
    std::vector<std::string> rows = untimed(tmux.rows());
    // The closing line is shorter than the rows joined again.
    std::string done = "Loaded prog.binary (16384 bytes) into RAM on " + board.path + " in T s";
    EXPECT_NE(std::find(rows.begin(), rows.end(), done), rows.end()) << tmux.screen();
    for (const std::string &row : rows)
        EXPECT_EQ(row.find("16384 bytes ("), std::string::npos) << tmux.screen();
}

// Standard output on the same terminal under another name (>/dev/tty): a
// message there still takes the line's place instead of landing beside it.
TEST_F(Progress, StandardOutputOnTheTerminalByAnotherName)
{
    std::string refused = "refused.binary";
    make_program(files / refused, 0x8400, {"--layout", "6"});
    Board board(paced);
    Tmux tmux;
    tmux.resize(120, 24);
    std::vector<std::string> argv = command({}, board, false);
    argv.push_back(refused);
    std::string line;
    for (const std::string &arg : argv)
        line += arg + " ";
    tmux.start("sh -c 'cd " + files.path + " && exec " + line + " >/dev/tty'");
    ASSERT_EQ(tmux.wait_status(60000), 1) << tmux.screen();
    std::vector<std::string> rows = tmux.rows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Binary layout 6 not supported"), rows.end())
        << tmux.screen();
    for (const std::string &row : rows)
        EXPECT_EQ(row.find(refused + ": "), std::string::npos) << tmux.screen();
}

} // namespace
