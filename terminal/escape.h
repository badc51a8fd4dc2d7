#pragma once
// The receive side of the terminal: a small interpreter that turns the bytes
// a board prints into drawing on a curses window. It understands clear screen,
// clear to end of line and of screen, cursor home and position and cursor
// visibility; any other escape sequence is drawn literally. The line mode bits
// given at the reset act on received CR and LF.
#include <curses.h>

// Back to the start: no sequence in progress, both parameters 0, and the
// line mode bits (-q) that received CR and LF go through.
void escape_reset(int mode);

// Feeds one received byte (0 to 255). The interpreter's state lives on between
// calls, so a sequence may arrive in pieces. True when the byte was drawn as
// ordinary output (the caller then refreshes); sequences refresh by themselves.
bool escape_feed(WINDOW *win, int byte);
