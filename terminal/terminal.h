#pragma once
// The interactive terminal on the port kept open for it.

// Runs the 24 by 80 terminal on port `term` until CTRL+D. Returns the run's
// exit status: 0 after CTRL+D, 1 when the screen could not be set up or the
// port went away (after the message). The port is closed on every path.
int interactive_terminal();
