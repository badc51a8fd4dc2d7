// The bytes each key sends, read on the far end of a pseudo-terminal port.
#include <gtest/gtest.h>

#include <vector>

#include <curses.h>

#include "serial/rs232.h"
#include "support/pty_port.h"
#include "support/rows.h"
#include "terminal/keys.h"

namespace {

using Bytes = std::vector<unsigned char>;

// port is declared before board, which refers to the pty inside it.
struct TerminalKeys : ::testing::Test {
    PtyPort port{250};
    Pty &board = port.pty;
    int term = test_port;
    bool interactive = true; // the terminal is wanted until CTRL+D
};

struct Key : NamedRow {
    int code;
    Bytes bytes;
};

// Codes above 255 without a sequence of their own go out as their low eight bits: KEY_BACKSPACE is
// 263 and sends 7, KEY_DC is 330 and sends 74.
const Key key_table[] = {
    {{"Up"}, KEY_UP, {27, 'O', 'A'}},
    {{"Down"}, KEY_DOWN, {27, 'O', 'B'}},
    {{"Right"}, KEY_RIGHT, {27, 'O', 'C'}},
    {{"Left"}, KEY_LEFT, {27, 'O', 'D'}},
    {{"Home"}, KEY_HOME, {27, 'O', 'w'}},
    {{"KeypadUpperLeft"}, KEY_A1, {27, 'O', 'w'}},
    {{"End"}, KEY_END, {27, 'O', 'q'}},
    {{"KeypadLowerLeft"}, KEY_C1, {27, 'O', 'q'}},
    {{"PageUp"}, KEY_PPAGE, {27, 'O', 'y'}},
    {{"KeypadUpperRight"}, KEY_A3, {27, 'O', 'y'}},
    {{"PageDown"}, KEY_NPAGE, {27, 'O', 's'}},
    {{"KeypadLowerRight"}, KEY_C3, {27, 'O', 's'}},
    {{"Help"}, KEY_HELP, {27, 'O', 'p'}},
    {{"Letter"}, 'a', {'a'}},
    {{"LineFeed"}, '\n', {'\n'}},
    {{"Escape"}, 27, {27}},
    {{"Nul"}, 0, {0}},
    {{"Byte255"}, 255, {255}},
    {{"BackspaceLowBits"}, KEY_BACKSPACE, {7}},
    {{"DeleteLowBits"}, KEY_DC, {74}},
    {{"F1LowBits"}, KEY_F(1), {9}},
    {{"KeypadCentreLowBits"}, KEY_B2, {KEY_B2 & 0xFF}},
};

struct KeyRow : TerminalKeys, testing::WithParamInterface<Key> {};

TEST_P(KeyRow, SendsItsBytes)
{
    const Key &k = GetParam();
    send_key(term, k.code, interactive);
    // Waits for the expected count first; the short read_all at the end then catches surplus
    // bytes.
    EXPECT_EQ(board.read_n(k.bytes.size()), k.bytes);
    EXPECT_EQ(interactive, 1);
    EXPECT_EQ(board.read_all(50), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyRow, testing::ValuesIn(key_table), row_name);

// KEY_RESIZE needs a case of its own: it is 410 in ncurses, so its low bits would otherwise reach
// the board as byte 154.
TEST_F(TerminalKeys, ResizeSendsNothing)
{
    send_key(term, KEY_RESIZE, interactive);
    EXPECT_EQ(board.read_all(100), Bytes{});
    EXPECT_EQ(interactive, 1);
}

TEST_F(TerminalKeys, CtrlDIsSentAndEndsTheTerminal)
{
    send_key(term, 4, interactive);
    // The braces make a list of one byte with the value 4; Bytes(4) would be four zero bytes.
    EXPECT_EQ(board.read_n(1), Bytes{4});
    EXPECT_EQ(interactive, 0);
}

} // namespace
