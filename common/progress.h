#pragma once
// Progress for a person at a terminal. While a transfer runs, one line on
// standard error is drawn over in place (at most ten times a second); when
// the transfer has succeeded, a closing line takes its place. Unless standard
// error is a terminal none of this exists: every call below does nothing and
// the program's output stays byte for byte what scripts expect.
//
// Messages reach the terminal through progress_message, the writer of the
// run's Report: it wipes a line on show first, and notes where the message
// left the cursor, so that the line comes back on a row of its own.
#include <cstddef>

#include "common/report.h"

// Turns the display on when standard error is a terminal. Called once, at the
// start of the run, before anything is written.
void progress_init();
// True while the display is on: the -v dots are left out then.
[[nodiscard]] bool progress_on();

// A transfer begins: the clock starts, the line is named (the file).
void progress_start(const char *label);
// The file turned out to have another name (the one that was opened).
void progress_rename(const char *label);
// The image: bytes sent of the total.
void progress_bytes(long long sent, long long total);
// A program file: pages done of all (-1: not known), bytes done of the file's
// size (-1: not known).
void progress_pages(long long pages, long long all_pages, long long bytes, long long size);
// What the transfer waits for now, a constant text ("programming EEPROM").
void progress_stage(const char *stage);
// Draws again when it is due, so that the time moves during a wait.
void progress_tick();

// Closing lines, to be written only once the transfer has succeeded: the
// image that went to a port (and with eeprom: was programmed and verified),
// a program file that went to a cpu through a port.
void progress_done_image(const char *port_name, bool eeprom);
void progress_done_program(const char *port_name, int cpu);

// Before another program takes the terminal (the interactive screen) and at
// the end of the run: the line goes, and the display is off.
void progress_end();
// The run's messages, as its Report writes them (common/report.h): a line on
// show goes first, so that no message lands inside it.
void progress_message(Stream stream, const char *text, size_t size);
// Wipes a line on show with async-signal-safe calls only (a fatal signal's
// message must not be written into it).
void progress_wipe_from_signal();
