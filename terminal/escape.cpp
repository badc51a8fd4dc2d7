// The escape interpreter: eleven states, two numeric parameters.
//
//  0  plain text              6  ESC [ number ;
//  1  ESC                     7  ESC [ number ; digits
//  2  ESC [                   8  ESC [ ?
//  3  ESC [ 2 (more digits)   9  ESC [ ? 2
//  4  ESC [ other number     10  ESC [ ? 2 5
//  5  ESC [ 2 5
#include "terminal/escape.h"

#include <climits>
#include <cstdint>

#include "cli/settings.h"

namespace {

constexpr int ESC = 27;
constexpr int CR = 13;
constexpr int LF = 10;

int state = 0;
int first = 0;
int second = 0;

bool is_digit(int byte)
{
    return byte >= '0' && byte <= '9';
}

// value * 10 + digit, held at INT_MAX when a board sends more digits than an
// int holds, rather than overflowing.
int add_digit(int value, int byte)
{
    int64_t next = int64_t{value} * 10 + (byte - '0');
    return next > INT_MAX ? INT_MAX : static_cast<int>(next);
}

// waddch of a line feed clears the rest of the line before it moves down,
// which would erase every line a board ends with CR LF as soon as it is drawn.
// A line feed of the text therefore only moves to the start of the next line.
void new_line(WINDOW *win)
{
    int y = getcury(win);
    if (y >= getmaxy(win) - 1) {
        scroll(win);
        wmove(win, y, 0);
    } else {
        wmove(win, y + 1, 0);
    }
}

void draw(WINDOW *win, int byte)
{
    waddch(win, static_cast<chtype>(byte));
}

// The bytes of a sequence that is not understood: ESC, then the given text.
void draw_unknown(WINDOW *win, const char *text)
{
    draw(win, ESC);
    for (; *text != '\0'; text++)
        draw(win, static_cast<unsigned char>(*text));
}

bool plain(WINDOW *win, int byte)
{
    if ((byte == CR && (mode & 1)) || (byte == LF && (mode & 2)))
        return false;
    if (byte == CR && (mode & 4))
        byte = LF;
    else if (byte == LF && (mode & 8))
        byte = CR;
    if (byte == LF)
        new_line(win);
    else
        draw(win, byte);
    return true;
}

void done(WINDOW *win)
{
    wrefresh(win);
    state = 0;
}

} // namespace

void escape_reset()
{
    state = 0;
    first = 0;
    second = 0;
}

bool escape_feed(WINDOW *win, int byte)
{
    int was = state;
    state = 0; // every sequence ends in state 0 unless a case below goes on
    switch (was) {
    case 0:
        if (byte == ESC) {
            state = 1;
            return false;
        }
        return plain(win, byte);
    case 1:
        if (byte == '[')
            state = 2;
        else if (byte == 'c') {
            wclear(win);
            done(win);
        } else {
            draw(win, ESC);
            draw(win, byte);
        }
        break;
    case 2:
        if (byte == '?')
            state = 8;
        else if (byte == '2') {
            first = 2;
            second = 0;
            state = 3;
        } else if (is_digit(byte)) {
            first = byte - '0';
            second = 0;
            state = 4;
        } else if (byte == 'H') {
            wmove(win, 0, 0);
            done(win);
        } else if (byte == 'K') {
            wclrtoeol(win);
            done(win);
        } else {
            draw_unknown(win, "[");
            draw(win, byte);
        }
        break;
    case 3:
        if (byte == 'J') {
            wclrtobot(win);
            done(win);
        } else if (byte == '5') {
            first = 25;
            state = 5;
        } else if (byte == ';') {
            state = 6;
        } else if (is_digit(byte)) {
            first = add_digit(first, byte);
            state = 3;
        } else {
            // The digits after the 2 are not shown.
            draw_unknown(win, "[2");
            draw(win, byte);
        }
        break;
    case 4:
        if (byte == ';') {
            state = 6;
        } else if (is_digit(byte)) {
            first = add_digit(first, byte);
            state = 4;
        } else {
            draw_unknown(win, "[");
            wprintw(win, "%d", first);
            draw(win, byte);
        }
        break;
    case 5:
        if (byte == ';') {
            first = 25;
            state = 6;
        } else if (byte == 'h') {
            curs_set(0);
            done(win);
        } else if (byte == 'l') {
            curs_set(1);
            done(win);
        } else if (is_digit(byte)) {
            first = add_digit(first, byte);
            state = 4;
        } else {
            draw_unknown(win, "[25");
            draw(win, byte);
        }
        break;
    case 6:
        if (is_digit(byte)) {
            second = byte - '0';
            state = 7;
        } else {
            draw_unknown(win, "[");
            wprintw(win, "%d;", first);
            draw(win, byte);
        }
        break;
    case 7:
        if (is_digit(byte)) {
            second = add_digit(second, byte);
            state = 7;
        } else if (byte == 'H' && first >= 1 && second >= 1) {
            // A position outside the window is refused by wmove: the cursor stays.
            wmove(win, first - 1, second - 1);
            done(win);
        } else if (byte == 'H') {
            draw_unknown(win, "[");
            wprintw(win, "%d;%d", first, second);
            draw(win, byte);
        } else {
            // The second parameter is not shown.
            draw_unknown(win, "[");
            wprintw(win, "%d;", first);
            draw(win, byte);
        }
        break;
    case 8:
        if (byte == '2') {
            state = 9;
        } else {
            draw_unknown(win, "[?");
            draw(win, byte);
        }
        break;
    case 9:
        if (byte == '5') {
            state = 10;
        } else {
            draw_unknown(win, "[?2");
            draw(win, byte);
        }
        break;
    default: // 10
        if (byte == 'h') {
            curs_set(0);
            done(win);
        } else if (byte == 'l') {
            curs_set(1);
            done(win);
        } else {
            draw_unknown(win, "[?25");
            draw(win, byte);
        }
        break;
    }
    return false;
}
