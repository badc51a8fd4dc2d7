#pragma once
// The terminal where there is no screen to draw on (-i with standard input
// or standard output not a terminal: a pipe, a file, a CI job's log): the
// board's bytes go to standard output as they come, standard input's bytes
// to the board, with nothing added to either.
#include "common/report.h"
#include <optional>

// The three bytes a board's program sends to end the run with status N:
// 0xFF 0x00 N. They are not passed on.
constexpr unsigned char exit_mark[2] = {0xFF, 0x00};

// Where -i runs: on the screen when standard input and output are both
// terminals, else passing the bytes through.
enum class TerminalMode { screen, pass_through };
[[nodiscard]] TerminalMode terminal_mode();

// BRIMSEL_TERM_SECONDS's value: null or empty is 0 (no limit); else decimal
// digits from 1 to 86400. Nothing for any other.
constexpr int most_term_seconds = 86400;
[[nodiscard]] std::optional<int> parse_term_seconds(const char *value);

// Passes bytes between the open port `term` and the standard descriptors
// until one of: CTRL+D (4) in the input, sent first (status 0); the exit
// mark and its N from the board (status N); the port's loss (status 1, after
// the serial layer's message); `seconds` > 0 passed (status 1, "Error: no
// exit from the program ..."); standard output refusing the bytes (status 1).
// The end of standard input alone ends nothing. A terminal on standard input
// gives its keys as they are typed (no line editing) and gets its settings
// back on every way out. The port is closed on every path.
[[nodiscard]] int pass_through(int term, int seconds, const Report &report = Report{});
