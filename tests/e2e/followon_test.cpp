// brimsel against the simulated board: the files after the first, page by
// page through the secondary loader.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"

namespace {

using Lines = std::vector<std::string>;

// The directory is declared first because image and app are written into it. pages keeps the
// board's page lines, such as "page 1 00000000 FF", in the order they were logged.
class FollowOn : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "loader.binary", 1024);
    std::string app = make_program(files / "app.binary", 6000);

    static Lines pages(const Board &board) { return lines_starting(board.events(), "page"); }
};

// The kinds of line a board can be on: its pseudo-terminal, and boardsim's
// listener for rfc2217:// and for socket://.
struct LineKind : NamedRow {
    const char *listen; // boardsim's --listen, or null for its pseudo-terminal
};
// Port 0 lets the system pick a free one, so that runs side by side do not collide; the tests take
// the resulting address from board.path.
const LineKind line_kinds[] = {
    {{"PseudoTerminal"}, nullptr},
    {{"Rfc2217"}, "rfc2217:127.0.0.1:0"},
    {{"Socket"}, "tcp:127.0.0.1:0"},
};

struct OnEachLine : FollowOn, testing::WithParamInterface<LineKind> {};

// The image and a program after it, on the board's one port: the same
// messages and the same pages, byte for byte, whatever the line.
TEST_P(OnEachLine, TwoFilesLoadOnTheSamePort)
{
    std::vector<std::string> options;
    if (GetParam().listen != nullptr)
        options = {"--listen", GetParam().listen};
    Board board(options);
    RunResult r = brimsel({"-p", board.path, image, app});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared whole, so a warning or a retry on one kind of line fails the test even when the
    // load succeeds.
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path +
                         " for first download\nUsing Secondary Loader on port " + board.path +
                         " for subsequent download\n");
    EXPECT_EQ(r.out, "");
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, image, app));
}

INSTANTIATE_TEST_SUITE_P(Lines, OnEachLine, testing::ValuesIn(line_kinds), row_name);

TEST_F(FollowOn, ThreeFilesWithVerboseDots)
{
    Board board;
    std::string second = make_program(files / "second.bin", 1500);
    RunResult r = brimsel({"-v", "-p", board.path, image, app, second});
    EXPECT_EQ(r.status, 0) << r.err;
    // The number of dots, one a page, comes from the same list as the stored pages compared below,
    // so the two checks cannot drift apart.
    size_t pages_app = plain_page_lines(app).size(), pages_second = plain_page_lines(second).size();
    std::string expected_tail = "Using Secondary Loader on port " + board.path +
                                " for subsequent download\nDownloading Orvanta binary file " +
                                second + "\nLoading Propeller binary " + second + "\n" +
                                std::string(pages_second, '.') + "\n";
    // ASSERT, because with less output the subtraction in the next line would wrap and substr
    // would throw.
    ASSERT_GE(r.err.size(), expected_tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - expected_tail.size()), expected_tail);
    EXPECT_NE(r.err.find(std::string(pages_app, '.') + "\n"), std::string::npos);
    board.stop();
    Lines want = plain_page_lines(app), more = plain_page_lines(second);
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(pages(board), want);
    // One end marker for each file after the image. The extra parentheses keep the macro from
    // taking the comma inside the braces as one between its arguments.
    EXPECT_EQ(lines_starting(board.events(), "end"), (Lines{"end 1", "end 1"}));
}

TEST_F(FollowOn, SecondPortGetsTheProgram)
{
    // The first board takes the image; the second starts with its loader already running, so the
    // pages it logs must have come through the port given to -s.
    Board rom, loader({"--start", "loader"});
    RunResult r = brimsel({"-p", rom.path, "-s", loader.path, image, app});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + rom.path +
                         " for first download\nUsing Secondary Loader on port " + loader.path +
                         " for subsequent download\n");
    loader.stop();
    EXPECT_EQ(pages(loader), plain_page_lines(app));
    // No handshake was asked of the loader before the download.
    EXPECT_TRUE(lines_starting(loader.events(), "connect").empty());
}

// One device under two names (a by-id link and the device node): the second
// name is the port this run already holds, so the files go out through it
// without a second open, which would fail on the run's own lock or, on a
// real board, move the modem lines and reset the chip.
struct Naming : NamedRow {
    bool link_first;
};
const Naming namings[] = {{{"LinkThenPort"}, true}, {{"PortThenLink"}, false}};

struct SecondName : FollowOn, testing::WithParamInterface<Naming> {};

TEST_P(SecondName, OfTheOpenDeviceUsesThePortAsItIs)
{
    bool link_first = GetParam().link_first;
    std::string link = files / "board";
    Board board({"--link", link});
    // The name given to -p is the primary one in either order, and the messages must use it for
    // both stages although -s gives the other.
    std::string primary = link_first ? link : board.path;
    std::string second = link_first ? board.path : link;
    RunResult r = brimsel({"-p", primary, "-s", second, image, app});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + primary +
                         " for first download\nUsing Secondary Loader on port " + primary +
                         " for subsequent download\n");
    std::string extra = make_program(files / "extra.binary", 1500);
    // Diagnostics name the ports that are opened: 21 for -p, and 20 for a -s port that is a device
    // of its own, as the test with another device below expects. That 20 is absent here shows that
    // no second open took place.
    RunResult d = brimsel({"-d", "-p", primary, "-s", second, image, app, extra});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.err.find("opened port 21\n"), std::string::npos) << d.err;
    EXPECT_EQ(d.err.find("opened port 20\n"), std::string::npos) << "the second name opened";
    board.stop();
    // The board stays up across both runs, so its log holds the app from the first, then the app
    // again and the extra file from the second.
    Lines want = plain_page_lines(app), more = plain_page_lines(app);
    Lines extra_pages = plain_page_lines(extra);
    want.insert(want.end(), more.begin(), more.end());
    want.insert(want.end(), extra_pages.begin(), extra_pages.end());
    EXPECT_EQ(pages(board), want);
}

// One device under two names (a by-id link and the device node), in either
// order.
INSTANTIATE_TEST_SUITE_P(Names, SecondName, testing::ValuesIn(namings), row_name);

// Two names for two devices keep their own ports.
TEST_F(FollowOn, SecondNameOfAnotherDeviceIsOpenedOnItsOwn)
{
    Board rom, loader({"--start", "loader"});
    std::string link = files / "loader";
    // A link again, but to another device: what must decide is the device behind the name, not
    // that the name is a link.
    ASSERT_EQ(symlink(loader.path.c_str(), link.c_str()), 0);
    RunResult r = brimsel({"-d", "-p", rom.path, "-s", link, image, app});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("opened port 20\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Using Secondary Loader on port " + link + " for subsequent download\n"),
              std::string::npos);
    loader.stop();
    EXPECT_EQ(pages(loader), plain_page_lines(app));
}

TEST_F(FollowOn, AutomaticSearchConnectsToTheLoader)
{
    Board board;
    RunResult r = brimsel({"-d", "-a", "21", "-s", board.path, image, app});
    EXPECT_EQ(r.status, 0) << r.err;
    // One unbroken string, so the order counts: the port is opened, page 0 goes out as the
    // question, sync and LRC come back, and only then is the loader taken as found.
    EXPECT_NE(r.err.find("Trying " + board.path + " ... opened port 20\nSending page 00000000\nSync received\n"
                         "LRC received - 0x00\nUsing Secondary Loader on port " + board.path +
                         " for subsequent download\n"),
              std::string::npos)
        << r.err;
    board.stop();
    // The page 0 sent by the search is logged as a connect line and not as a page, which is why
    // the page list below still matches the plain one.
    EXPECT_EQ(lines_starting(board.events(), "connect"), Lines{"connect 1 00"});
    EXPECT_EQ(pages(board), plain_page_lines(app));
}

TEST_F(FollowOn, XmmOnlySendsEveryFileToTheRunningLoader)
{
    // Kept for both runs, so the second also shows that the loader takes more files after an end
    // marker.
    Board board({"--start", "loader"});
    RunResult one = brimsel({"-x", "-p", board.path, app});
    EXPECT_EQ(one.status, 0) << one.err;
    std::string line = "Using Secondary Loader on port " + board.path + " for download\n";
    // The line comes twice for a single file, and below the subsequent line comes twice for two,
    // so the output has one such line more than there are files.
    EXPECT_EQ(one.err, "xmm only mode (boot loader already loaded)\n" + line + line);

    RunResult two = brimsel({"-x", "-p", board.path, app, app});
    EXPECT_EQ(two.status, 0) << two.err;
    std::string first = "Using Secondary Loader on port " + board.path + " for first download\n";
    std::string next = "Using Secondary Loader on port " + board.path + " for subsequent download\n";
    EXPECT_EQ(two.err, "xmm only mode (boot loader already loaded)\n" + first + next + next);
    board.stop();
    EXPECT_EQ(lines_starting(board.events(), "end").size(), 3u);
}

TEST_F(FollowOn, AnotherCpuNumber)
{
    // The tests around this one work with number 1, as in "end 1". Here the board and -c must
    // agree on 5, and the check of what was stored is given 5 as well.
    Board board({"--cpu", "5"});
    RunResult r = brimsel({"-c", "5", "-p", board.path, image, app});
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, image, app, 5));
}

struct Size : NamedRow {
    const char *file;
};
const Size sizes[] = {{{"Empty"}, "empty"}, {{"Small"}, "small"}, {{"Zeros"}, "zeros"},
                      {{"Full"}, "full"}, {{"OneOver"}, "over"}};

struct FileSize : FollowOn, testing::WithParamInterface<Size> {};

TEST_P(FileSize, AtTheEdgesLoads)
{
    // The edges of 512-byte pages: nothing at all, part of a page, the same with zeros only, 32768
    // bytes as 64 whole pages, and 32769 with a single byte in a 65th. The zeros use the count
    // form of string, since a literal would end at its first zero.
    write_file(files / "empty.binary", "");
    write_file(files / "small.binary", std::string(100, '\x5a'));
    write_file(files / "zeros.binary", std::string(100, '\0'));
    make_program(files / "full.binary", 32768);
    make_program(files / "over.binary", 32769);
    Board board;
    std::string file = files / (std::string(GetParam().file) + ".binary");
    RunResult r = brimsel({"-p", board.path, image, file});
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, image, file));
}

INSTANTIATE_TEST_SUITE_P(Programs, FileSize, testing::ValuesIn(sizes), row_name);

TEST_F(FollowOn, LayoutThreeMovesThePagesAfterThePrologue)
{
    // 0x8A00 bytes are 69 pages of 512: 64 below 0x8000, the prologue's page at 0x8000, and the
    // four after it, which are the ones that move.
    std::string moved = make_program(files / "moved.binary", 0x8A00,
                                     {"--layout", "3", "--rw-base", "0x7F0", "--rw-ends", "0x9F0",
                                      "--ro-base", "0x1F0", "--ro-ends", "0x3F0"});
    Board board;
    RunResult r = brimsel({"-p", board.path, image, moved});
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    Lines got = pages(board), plain = plain_page_lines(moved);
    // The low pages and the prologue keep their addresses...
    size_t low = plain.size() - 5;
    // ASSERT, since the ranges and indexes below rely on got having as many lines as plain.
    ASSERT_EQ(got.size(), plain.size());
    EXPECT_EQ(Lines(got.begin(), got.begin() + static_cast<long>(low) + 1),
              Lines(plain.begin(), plain.begin() + static_cast<long>(low) + 1));
    // ...and the file's pages at 0x8200, 0x8400, 0x8600, 0x8800 go to
    // 0x8800, 0x8200, 0x8400, 0x8600.
    const char *addresses[] = {"00008800", "00008200", "00008400", "00008600"};
    // In a line such as "page 1 00000000 FF" the address is the eight characters from index 7.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(got[low + 1 + i].substr(7, 8), addresses[i]);
}

TEST_F(FollowOn, LayoutSixIsRefused)
{
    std::string refused = make_program(files / "six.binary", 0x8400, {"--layout", "6"});
    Board board;
    RunResult r = brimsel({"-p", board.path, image, refused});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Binary layout 6 not supported\n");
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "end").empty());
}

struct FaultCase : NamedRow {
    const char *fault;
    std::string warning; // empty: absorbed without a retry
};
// WrongLrc's text stops at 0x because the values after it depend on the page's contents. OtherCpu
// expects the same warning as Silent: a reply under another CPU number does not count as a sync.
const FaultCase page_faults[] = {
    {{"Silent"}, "page=0x200:silent", "Warning: no sync received for addr 00000200 (will retry)\nRetry 1\n"},
    {{"NoLrc"}, "page=0x200:nolrc", "Warning: no LRC received for addr 00000200 (will retry)\nRetry 1\n"},
    {{"WrongLrc"}, "page=0x200:wrong", "Warning: incorrect LRC for addr 00000200 - expected 0x"},
    {{"OtherCpu"}, "page=0x200:othercpu", "Warning: no sync received for addr 00000200 (will retry)\nRetry 1\n"},
    {{"Slow"}, "page=0x200:slow=1500", "Warning: no sync received for addr 00000200 (will retry)\nRetry 1\n"},
    {{"Stray"}, "page=0x200:stray=2", ""},
};

struct PageFault : FollowOn, testing::WithParamInterface<FaultCase> {};

// Each kind of bad page reply costs an attempt, and the load still completes
// with every page stored. A page whose reply came late was stored by its first
// frame and is stored again by the retry, so pages may be stored more than
// once: what counts is that each got there.
TEST_P(PageFault, CostsARetryAndTheLoadCompletes)
{
    const FaultCase &c = GetParam();
    Board board({"--fault", c.fault});
    // One fault costs one attempt, which -m 3 leaves room for.
    RunResult r = brimsel({"-v", "-m", "3", "-n", "10", "-p", board.path, image, app});
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.warning.empty())
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    else
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    board.stop();
    EXPECT_EQ(distinct(pages(board)), plain_page_lines(app));
}

INSTANTIATE_TEST_SUITE_P(Faults, PageFault, testing::ValuesIn(page_faults), row_name);

TEST_F(FollowOn, TooManyRetriesFailTheRun)
{
    // With @* the fault lasts, so -m 2 gives two warnings and then the error. They are searched
    // for as one string, so nothing may stand between them.
    Board board({"--fault", "page=0x200@*:silent"});
    RunResult r = brimsel({"-m", "2", "-n", "0", "-p", board.path, image, app});
    EXPECT_EQ(r.status, 1);
    std::string warning = "Warning: no sync received for addr 00000200 (will retry)\n";
    EXPECT_NE(r.err.find(warning + warning + "Error: too many retries for addr 00000200\n"),
              std::string::npos)
        << r.err;
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "end").empty());
}

TEST_F(FollowOn, PageWhoseCheckByteIsFF)
{
    // One byte 0xFF and the rest zero: the reply's LRC goes out escaped.
    std::string page(512, '\0');
    // Zeros add nothing to the check byte, so this one byte makes it 0xFF wherever in the page it
    // stands; the page line expected below ends in FF for that reason.
    page[7] = '\xff';
    write_file(files / "ff.binary", page);
    Board board;
    RunResult r = brimsel({"-p", board.path, image, files / "ff.binary"});
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    EXPECT_EQ(pages(board), Lines{"page 1 00000000 FF"});
}

TEST_F(FollowOn, BoardThatHangsUpMidwayFailsTheRun)
{
    // 0x600 is the fourth page, so the hang-up comes with part of the file already sent. The bound
    // of 30 s makes a run that goes on waiting show up as timed_out.
    Board board({"--fault", "page=0x600:hangup"});
    RunResult r = brimsel({"-p", board.path, image, app}, {.env = {}, .input = {}, .keep_input_open = false, .cwd = {}, .timeout_ms = 30000, .closed = {}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find("\nError: lost connection to port " + board.path + "\n"),
              std::string::npos)
        << r.err;
}

TEST_F(FollowOn, UnreadableProgramFileFails)
{
    // A directory can be opened for reading but not read, so the message says read and not open.
    // The name is passed without .binary and reported with it.
    mkdir((files / "adir.binary").c_str(), 0700);
    Board board;
    RunResult r = brimsel({"-p", board.path, image, files / "adir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Unable to read file " + files / "adir.binary" + "\n"),
              std::string::npos)
        << r.err;
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "end").empty());
}

enum class Unloadable { missing, directory, huge, second_of_two };
struct UnloadableFile : NamedRow {
    Unloadable kind;
};
const UnloadableFile unloadable[] = {
    {{"Missing"}, Unloadable::missing},
    {{"Directory"}, Unloadable::directory},
    {{"LargerThanThePagesReach"}, Unloadable::huge},
    {{"TheLastOfTwo"}, Unloadable::second_of_two},
};

struct BeforeTheReset : FollowOn, testing::WithParamInterface<UnloadableFile> {};

// A follow-on file that cannot be loaded is found before the board is
// reset: the same message and status, and the board never sees a byte.
TEST_P(BeforeTheReset, AFollowOnFileThatCannotLoadIsFound)
{
    std::vector<std::string> args;
    std::string err;
    switch (GetParam().kind) {
    case Unloadable::missing:
        args = {files / "gone"};
        err = "Error: Unable to open file " + files / "gone.binary" + "\n";
        break;
    case Unloadable::directory:
        mkdir((files / "adir.binary").c_str(), 0700);
        args = {files / "adir"};
        err = "Error: Unable to read file " + files / "adir.binary" + "\n";
        break;
    // The braces give huge and fd a scope of their own; without them the next case label would
    // jump past their initialisation, which C++ does not allow.
    case Unloadable::huge: {
        std::string huge = files / "huge.binary";
        int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // 0x1000001 is 16777217, one byte more than the 16777216 that 24 bits can address.
        // ftruncate makes a sparse file, so the size takes up next to no disk space.
        ASSERT_EQ(ftruncate(fd, 0x1000001), 0);
        close(fd);
        args = {huge};
        err = "Error: " + huge + " is larger than 16777216 bytes, more than 24-bit page "
              "addresses reach\n";
        break;
    }
    case Unloadable::second_of_two:
        // The app can be loaded, so the bad file is found in time only if the whole list is
        // checked before the reset.
        args = {app, files / "gone.binary"};
        err = "Error: Unable to open file " + files / "gone.binary" + "\n";
        break;
    }
    Board board;
    std::vector<std::string> argv{"-p", board.path, image};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = brimsel(argv);
    EXPECT_EQ(r.status, 1);
    // Compared whole: a line such as "Using Propeller" ahead of the error would show that the
    // board had already been spoken to.
    EXPECT_EQ(r.err, err);
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "reset").empty());
    EXPECT_TRUE(lines_starting(board.events(), "prompts").empty());
}

INSTANTIATE_TEST_SUITE_P(Files, BeforeTheReset, testing::ValuesIn(unloadable), row_name);

TEST_F(FollowOn, WaitModeWaitsForALine)
{
    Board board;
    // The input line has text in it, so the wait must accept more than a bare ENTER.
    RunResult r = brimsel({"-w", "-p", board.path, image, app}, {.env = {}, .input = "go on\n", .keep_input_open = false, .cwd = {}, .timeout_ms = 60000, .closed = {}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nWaiting before loading next file - press ENTER to proceed ...\n"),
              std::string::npos);
    board.stop();
    EXPECT_EQ(pages(board), plain_page_lines(app));
}

TEST_F(FollowOn, WaitModeAtEndOfInputStopsTheRun)
{
    Board board;
    // The input stops without a line end, and keep_input_open is false, so the wait meets the end
    // of input. The characters before it must not pass for ENTER: no page may reach the board.
    RunResult r = brimsel({"-w", "-p", board.path, image, app}, {.env = {}, .input = "no line end", .keep_input_open = false, .cwd = {}, .timeout_ms = 60000, .closed = {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("press ENTER to proceed ...\nError: no input while waiting for ENTER\n"),
              std::string::npos)
        << r.err;
    board.stop();
    EXPECT_TRUE(pages(board).empty());
}

TEST_F(FollowOn, DelaysAndDiagnostics)
{
    Board board;
    RunResult r = brimsel({"-d", "-k", "5", "-f", "300", "-p", board.path, image, app});
    EXPECT_EQ(r.status, 0) << r.err;
    // -f 300 must add at least 300 ms, so 0.3 s is a floor. No upper limit is checked, since a
    // busy machine may take longer.
    EXPECT_GE(r.seconds, 0.3);
    for (const std::string &line : plain_page_lines(app))
        EXPECT_NE(r.err.find("Sending page " + line.substr(7, 8) + "\n"), std::string::npos) << line;
    EXPECT_NE(r.err.find("Skipping null "), std::string::npos);
    // Progress dots begin a line, so a line end followed by a dot would give them away.
    EXPECT_EQ(r.err.find("\n."), std::string::npos) << "no dots with diagnostics";
    EXPECT_NE(r.out.find("file = 6000 bytes\n"), std::string::npos);
}

} // namespace
