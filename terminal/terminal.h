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
