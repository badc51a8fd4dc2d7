#pragma once
// The interactive terminal on the port kept open for it.
#include "common/report.h"

// Runs the 24 by 80 terminal on the open port `term`, with the line mode bits
// of -q, while `interactive` holds: CTRL+D clears it. Returns the run's exit
// status: 0 after CTRL+D, 1 when the screen could not be set up or the port
// went away (after the message, through `report`). The port is closed on
// every path.
[[nodiscard]] int interactive_terminal(int term, int mode, bool &interactive,
                                       const Report &report);

// Why the screen cannot run here (standard input or output not a terminal,
// TERM unset or unknown to the terminal database), or null when it can:
// asked before any port is opened, so that a run that cannot show the board
// does not load it.
[[nodiscard]] const char *screen_refusal();
// "Error: cannot start interactive mode: REASON".
void say_screen_refusal(const char *reason, const Report &report = Report{});
