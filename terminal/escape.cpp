// The escape interpreter: eleven states, two numeric parameters. The switch
// over the states has no default, so the compiler names any state left
// unhandled.
#include "terminal/escape.h"

#include <climits>
#include <cstdint>


namespace {

constexpr int ESC = 27;
constexpr int CR = 13;
constexpr int LF = 10;

using State = EscapeState;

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

bool plain(int mode, WINDOW *win, int byte)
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
}

} // namespace

bool escape_feed(EscapeInterpreter &escape, WINDOW *win, int byte)
{
    State &state = escape.state;
    int &first = escape.first;
    int &second = escape.second;
    State was = state;
    state = State::text; // every sequence ends in plain text unless a case below goes on
    switch (was) {
    case State::text:
        if (byte == ESC) {
            state = State::escape;
            return false;
        }
        return plain(escape.mode, win, byte);
    case State::escape:
        if (byte == '[')
            state = State::bracket;
        else if (byte == 'c') {
            wclear(win);
            done(win);
        } else {
            draw(win, ESC);
            draw(win, byte);
        }
        break;
    case State::bracket:
        if (byte == '?')
            state = State::query;
        else if (byte == '2') {
            first = 2;
            second = 0;
            state = State::two;
        } else if (is_digit(byte)) {
            first = byte - '0';
            second = 0;
            state = State::number;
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
    case State::two:
        if (byte == 'J') {
            wclrtobot(win);
            done(win);
        } else if (byte == '5') {
            first = 25;
            state = State::two_five;
        } else if (byte == ';') {
            state = State::semicolon;
        } else if (is_digit(byte)) {
            first = add_digit(first, byte);
            state = State::two;
        } else {
            // The digits after the 2 are not shown.
            draw_unknown(win, "[2");
            draw(win, byte);
        }
        break;
    case State::number:
        if (byte == ';') {
            state = State::semicolon;
        } else if (is_digit(byte)) {
            first = add_digit(first, byte);
            state = State::number;
        } else {
            draw_unknown(win, "[");
            wprintw(win, "%d", first);
            draw(win, byte);
        }
        break;
    case State::two_five:
        if (byte == ';') {
            first = 25;
            state = State::semicolon;
        } else if (byte == 'h') {
            curs_set(0);
            done(win);
        } else if (byte == 'l') {
            curs_set(1);
            done(win);
        } else if (is_digit(byte)) {
            first = add_digit(first, byte);
            state = State::number;
        } else {
            draw_unknown(win, "[25");
            draw(win, byte);
        }
        break;
    case State::semicolon:
        if (is_digit(byte)) {
            second = byte - '0';
            state = State::second_number;
        } else {
            draw_unknown(win, "[");
            wprintw(win, "%d;", first);
            draw(win, byte);
        }
        break;
    case State::second_number:
        if (is_digit(byte)) {
            second = add_digit(second, byte);
            state = State::second_number;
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
    case State::query:
        if (byte == '2') {
            state = State::query_two;
        } else {
            draw_unknown(win, "[?");
            draw(win, byte);
        }
        break;
    case State::query_two:
        if (byte == '5') {
            state = State::query_two_five;
        } else {
            draw_unknown(win, "[?2");
            draw(win, byte);
        }
        break;
    case State::query_two_five:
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
