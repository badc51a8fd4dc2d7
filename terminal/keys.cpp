// Keys typed in the terminal, as bytes for the board.
#include "terminal/keys.h"

#include <tuple>

#include <curses.h>

#include "serial/rs232.h"

namespace {

constexpr unsigned char ESC = 27;
constexpr int CTRL_D = 4;

// The cursor and key-pad keys, sent the way a VT100 in application mode sends
// them: ESC O and a letter.
struct KeySequence {
    int key;
    char letter;
};

constexpr KeySequence key_table[] = {
    {KEY_UP, 'A'},    {KEY_DOWN, 'B'}, {KEY_RIGHT, 'C'}, {KEY_LEFT, 'D'},
    {KEY_HOME, 'w'},  {KEY_A1, 'w'},   {KEY_END, 'q'},   {KEY_C1, 'q'},
    {KEY_PPAGE, 'y'}, {KEY_A3, 'y'},   {KEY_NPAGE, 's'}, {KEY_C3, 's'},
    {KEY_HELP, 'p'},
};

} // namespace

// A key that does not go out stops the port (ComportFailure), and the
// terminal's loop finds that: the results are not looked at here.
void send_key(int term, int key, bool &interactive)
{
    // A resize is the window's business, not the board's.
    if (key == KEY_RESIZE)
        return;
    for (const KeySequence &k : key_table) {
        if (k.key == key) {
            std::ignore = SendByte(term, ESC);
            std::ignore = SendByte(term, 'O');
            std::ignore = SendByte(term, static_cast<unsigned char>(k.letter));
            return;
        }
    }
    std::ignore = SendByte(term, static_cast<unsigned char>(key & 0xFF));
    if (key == CTRL_D)
        interactive = false;
}
