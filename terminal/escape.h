#pragma once
// The receive side of the terminal: a small interpreter that turns the bytes
// a board prints into drawing on a curses window. It understands clear screen,
// clear to end of line and of screen, cursor home and position and cursor
// visibility; any other escape sequence is drawn literally. The line mode bits
// of -q act on received CR and LF.
#include <curses.h>

// Where the interpreter stands within a sequence. The states keep their
// numbers (0 plain text to 10 ESC [ ? 2 5).
enum class EscapeState {
    text = 0,            // plain text
    escape = 1,          // ESC
    bracket = 2,         // ESC [
    two = 3,             // ESC [ 2 (more digits)
    number = 4,          // ESC [ other number
    two_five = 5,        // ESC [ 2 5
    semicolon = 6,       // ESC [ number ;
    second_number = 7,   // ESC [ number ; digits
    query = 8,           // ESC [ ?
    query_two = 9,       // ESC [ ? 2
    query_two_five = 10, // ESC [ ? 2 5
};

// The interpreter of one terminal: its line mode bits, and the sequence in
// progress with its two numeric parameters. A fresh one is at the start: no
// sequence in progress, both parameters 0.
struct EscapeInterpreter {
    int mode = 0; // -q: 1 drops CR, 2 drops LF, 4 draws CR as LF, 8 LF as CR
    EscapeState state = EscapeState::text;
    int first = 0;
    int second = 0;
};

// Feeds one received byte (0 to 255). The interpreter's state lives on between
// calls, so a sequence may arrive in pieces. True when the byte was drawn as
// ordinary output (the caller then refreshes); sequences refresh by themselves.
[[nodiscard]] bool escape_feed(EscapeInterpreter &escape, WINDOW *win, int byte);
