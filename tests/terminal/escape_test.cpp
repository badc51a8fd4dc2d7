// The escape interpreter on a real curses screen: xterm, 24 by 80, on a
// pseudo-terminal whose other end the test drains.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <curses.h>
#include <sys/ioctl.h>

#include "support/pty.h"
#include "support/rows.h"
#include "terminal/escape.h"

namespace {

// A new fixture is made for each test, so no text, cursor place or half-read sequence passes from
// one table entry to the next. Between calls the interpreter's state lives in escape, which is why
// a sequence may be split over two feeds.
struct TerminalScreen : ::testing::Test {
    Pty pty;
    EscapeInterpreter escape;
    FILE *tty = nullptr;
    SCREEN *screen = nullptr;

    void SetUp() override
    {
        // The size goes on the pty before newterm looks at it. Curses may also take a size from
        // LINES and COLUMNS in the environment, so resize_term fixes 24 by 80 afterwards.
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        ioctl(pty.master, TIOCSWINSZ, &size);
        tty = std::fopen(pty.path.c_str(), "r+");
        ASSERT_NE(tty, nullptr);
        // newterm gives null on failure, where initscr would end the whole test process.
        screen = newterm("xterm", tty, tty);
        ASSERT_NE(screen, nullptr);
        resize_term(24, 80);
        // Without scrollok a line feed on the bottom row would not move the rows up.
        scrollok(stdscr, TRUE);
        escape = EscapeInterpreter{};
    }

    void TearDown() override
    {
        // TearDown runs even when an ASSERT in SetUp failed, hence the null checks. endwin still
        // writes to tty, so the stream is closed after it.
        if (screen != nullptr) {
            endwin();
            delscreen(screen);
        }
        if (tty != nullptr)
            std::fclose(tty);
        pty.read_all(0);
    }

    // Feeds the bytes one by one, as the terminal does; true when any was
    // drawn as ordinary output.
    bool feed(const std::string &bytes)
    {
        bool output = false;
        // The |= calls escape_feed for each byte; a short-circuiting || would stop feeding after
        // the first one drawn.
        for (unsigned char c : bytes)
            output |= escape_feed(escape, stdscr, c);
        pty.read_all(0); // what curses wrote must not fill the pty
        return output;
    }

    // The text of a row, trailing blanks cut; the cursor is left alone.
    std::string row(int y)
    {
        // mvwinch moves the cursor to the cell it reads, so the place is saved and put back. The
        // cursor checks that follow expect_rows depend on this.
        int cy = getcury(stdscr), cx = getcurx(stdscr);
        std::string text;
        for (int x = 0; x < 80; x++)
            text += static_cast<char>(mvwinch(stdscr, y, x) & A_CHARTEXT);
        wmove(stdscr, cy, cx);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    // Rows past the end of the list must be blank, so an empty list asks for an empty screen.
    void expect_rows(const std::vector<std::string> &rows)
    {
        for (int y = 0; y < 24; y++) {
            size_t i = static_cast<size_t>(y);
            EXPECT_EQ(row(y), i < rows.size() ? rows[i] : "") << "row " << y;
        }
    }
};

struct Case : NamedRow {
    // Bits that add up: 1 drops CR, 2 drops LF, 4 draws CR as LF, 8 draws LF as CR. Dropping comes
    // first, so 5 loses its CRs. With 12, ab CR cd LF X puts cd on the next row, then the LF
    // returns to its start and X overwrites the c, giving Xd.
    int mode;
    std::vector<std::string> feeds; // fed in turn, as separate passes
    std::vector<std::string> rows;  // the screen afterwards from row 0 (the rest blank)
    // Counted from 0, while the sequences count from 1: ESC[10;5H ends at y 9, x 4.
    int y, x;                       // the cursor afterwards
    bool output;                    // the last feed drew ordinary output
};

// A refused sequence is drawn with ESC as ^[, two columns wide, and does not count as ordinary
// output: ESC[7m fills five columns and leaves x at 5. A parameter too big for an int stops at
// 2147483647, so ^[[, ten digits and X end at x 14. The literal before "c" is closed early because
// \x1bc would be read as one longer hex escape.
const Case cases[] = {
    {{"ESC2JClearsFromTheCursorDown"}, 0,
     {"AAAA\r\nBBBB\r\nCCCC", "\x1b[2;3H\x1b[2J"}, {"AAAA", "BB"}, 1, 2, false},
    {{"ESCHESC2JClearsItAll"}, 0, {"AAAA\r\nBBBB", "\x1b[H\x1b[2J"}, {}, 0, 0, false},
    {{"ESCCClearsItAll"}, 0, {"AAAA\r\nBBBB", "\x1b" "c"}, {}, 0, 0, false},
    {{"ESCKClearsToTheEndOfTheLine"}, 0, {"AAAA\r\nBBBB", "\x1b[1;3H\x1b[K"},
     {"AA", "BBBB"}, 0, 2, false},
    {{"ESCHGoesHome"}, 0, {"AAAA\r\nBB", "\x1b[H"}, {"AAAA", "BB"}, 0, 0, false},
    {{"ESC105HPositions"}, 0, {"\x1b[10;5H"}, {}, 9, 4, false},
    {{"ESC05HIsDrawn"}, 0, {"\x1b[0;5H"}, {"^[[0;5H"}, 0, 7, false},
    {{"ESC253HIsOutsideTheWindow"}, 0, {"\x1b[6;6H", "\x1b[25;3H"}, {}, 5, 5, false},
    {{"ESC23XDropsTheDigitsAfter2"}, 0, {"\x1b[23X"}, {"^[[2X"}, 0, 5, false},
    {{"A5After2Makes25WhateverCameBetween"}, 0, {"\x1b[215X"}, {"^[[25X"}, 0, 6, false},
    {{"ESC255HGoesOnAsANumber"}, 0, {"\x1b[255H"}, {"^[[255H"}, 0, 7, false},
    {{"ESC12XDropsTheSecondParameter"}, 0, {"\x1b[1;2X"}, {"^[[1;X"}, 0, 6, false},
    {{"ESC7MIsDrawn"}, 0, {"\x1b[7m"}, {"^[[7m"}, 0, 5, false},
    {{"EveryUnknownFormIsDrawnAsRead"}, 0,
     {"\x1bx|\x1b[x|\x1b[?x|\x1b[?2x|\x1b[?25x|\x1b[3;x|\x1b[2;x|\x1b[25x"},
     {"^[x|^[[x|^[[?x|^[[?2x|^[[?25x|^[[3;x|^[[2;x|^[[25x"}, 0, 50, true},
    {{"ASequenceSplitBetweenPasses"}, 0, {"abc\x1b", "[H"}, {"abc"}, 0, 0, false},
    {{"AHugeParameterSaturates"}, 0, {"\x1b[99999999999999999999X"}, {"^[[2147483647X"}, 0, 14,
     false},
    {{"AHugeSecondParameterSaturates"}, 0, {"\x1b[0;99999999999999999999H"},
     {"^[[0;2147483647H"}, 0, 16, false},
    {{"AHugePositionIsRefused"}, 0, {"\x1b[3;3H", "\x1b[99999999999;99999999999H"}, {}, 2, 2,
     false},
    {{"CRLFKeepsEachLine"}, 0, {"ab\r\ncd\r\n"}, {"ab", "cd"}, 2, 0, true},
    {{"LFAloneStartsTheNextLine"}, 0, {"ab\ncd"}, {"ab", "cd"}, 1, 2, true},
    {{"CRAloneReturns"}, 0, {"abc\rX"}, {"Xbc"}, 0, 1, true},
    {{"Mode1DropsCR"}, 1, {"ab\rcd", "\r"}, {"abcd"}, 0, 4, false},
    {{"Mode2DropsLF"}, 2, {"ab\ncd", "\n"}, {"abcd"}, 0, 4, false},
    {{"Mode4DrawsCRAsLF"}, 4, {"ab\rcd\r"}, {"ab", "cd"}, 2, 0, true},
    {{"Mode5DropsCRBeforeTranslating"}, 5, {"ab\rcd", "\r"}, {"abcd"}, 0, 4, false},
    {{"Mode8DrawsLFAsCR"}, 8, {"abc\nX"}, {"Xbc"}, 0, 1, true},
    {{"Mode10DropsLFBeforeTranslating"}, 10, {"ab\ncd", "\n"}, {"abcd"}, 0, 4, false},
    {{"Mode12TranslatesOnce"}, 12, {"ab\rcd\nX"}, {"ab", "Xd"}, 1, 1, true},
};

struct Sequence : TerminalScreen, testing::WithParamInterface<Case> {};

TEST_P(Sequence, IsInterpretedAsTheTableSays)
{
    const Case &c = GetParam();
    escape = EscapeInterpreter{c.mode};
    // Overwritten by each feed, not gathered: the lone CR in Mode1DropsCR must give false although
    // the feed before it drew text.
    bool output = false;
    for (const std::string &bytes : c.feeds)
        output = feed(bytes);
    expect_rows(c.rows);
    EXPECT_EQ(getcury(stdscr), c.y);
    EXPECT_EQ(getcurx(stdscr), c.x);
    EXPECT_EQ(output, c.output);
}

INSTANTIATE_TEST_SUITE_P(TerminalScreen, Sequence, testing::ValuesIn(cases), row_name);

TEST_F(TerminalScreen, LineFeedAtTheBottomScrolls)
{
    // ESC[24;1H goes to the bottom row, y 23. The line feed there scrolls by one: top leaves the
    // screen and last moves up to y 22, below 22 blank rows.
    feed("top\r\n\x1b[24;1Hlast\r\n");
    std::vector<std::string> rows(22, "");
    rows.push_back("last");
    expect_rows(rows);
    EXPECT_EQ(getcury(stdscr), 23);
    EXPECT_EQ(getcurx(stdscr), 0);
}

struct Visibility : NamedRow {
    const char *bytes;
    int visible;
};

const Visibility visibilities[] = {{{"Hide"}, "\x1b[25h", 0},
                                   {{"HidePrivate"}, "\x1b[?25h", 0},
                                   {{"Show"}, "\x1b[25l", 1},
                                   {{"ShowPrivate"}, "\x1b[?25l", 1}};

struct Cursor : TerminalScreen, testing::WithParamInterface<Visibility> {};

TEST_P(Cursor, SequencesHideWithHAndShowWithL)
{
    const Visibility &v = GetParam();
    // curs_set gives ERR when the terminal lacks the state asked for; the check of the old state
    // below would then prove nothing.
    ASSERT_NE(curs_set(v.visible ? 0 : 1), ERR); // start from the opposite
    EXPECT_FALSE(feed(v.bytes));
    EXPECT_EQ(curs_set(1), v.visible); // curs_set tells the state it leaves
    expect_rows({});
}

INSTANTIATE_TEST_SUITE_P(TerminalScreen, Cursor, testing::ValuesIn(visibilities), row_name);

} // namespace
