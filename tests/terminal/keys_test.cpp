// The bytes each key sends, read on the far end of a pseudo-terminal port.
#include <gtest/gtest.h>

#include <vector>

#include <curses.h>

#include "serial/rs232.h"
#include "support/pty_port.h"
#include "terminal/keys.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct TerminalKeys : ::testing::Test {
    PtyPort port{250};
    Pty &board = port.pty;
    int term = test_port;
    bool interactive = true; // the terminal is wanted until CTRL+D
};

TEST_F(TerminalKeys, KeysSendTheirBytes)
{
    struct Key {
        int code;
        Bytes bytes;
    };
    const Key table[] = {
        {KEY_UP, {27, 'O', 'A'}},    {KEY_DOWN, {27, 'O', 'B'}}, {KEY_RIGHT, {27, 'O', 'C'}},
        {KEY_LEFT, {27, 'O', 'D'}},  {KEY_HOME, {27, 'O', 'w'}}, {KEY_A1, {27, 'O', 'w'}},
        {KEY_END, {27, 'O', 'q'}},   {KEY_C1, {27, 'O', 'q'}},   {KEY_PPAGE, {27, 'O', 'y'}},
        {KEY_A3, {27, 'O', 'y'}},    {KEY_NPAGE, {27, 'O', 's'}}, {KEY_C3, {27, 'O', 's'}},
        {KEY_HELP, {27, 'O', 'p'}},  {'a', {'a'}},               {'\n', {'\n'}},
        {27, {27}},                  {0, {0}},                   {255, {255}},
        {KEY_BACKSPACE, {7}},        {KEY_DC, {74}},             {KEY_F(1), {9}},
        {KEY_B2, {KEY_B2 & 0xFF}},
    };
    for (const Key &k : table) {
        SCOPED_TRACE(k.code);
        send_key(term, k.code, interactive);
        EXPECT_EQ(board.read_n(k.bytes.size()), k.bytes);
        EXPECT_EQ(interactive, 1);
    }
    EXPECT_EQ(board.read_all(50), Bytes{});
}

TEST_F(TerminalKeys, ResizeSendsNothing)
{
    send_key(term, KEY_RESIZE, interactive);
    EXPECT_EQ(board.read_all(100), Bytes{});
    EXPECT_EQ(interactive, 1);
}

TEST_F(TerminalKeys, CtrlDIsSentAndEndsTheTerminal)
{
    send_key(term, 4, interactive);
    EXPECT_EQ(board.read_n(1), Bytes{4});
    EXPECT_EQ(interactive, 0);
}

} // namespace
