#pragma once
// What changes while a run goes on. The settings stay as the command line
// left them; this is the run's own state, owned by brimsel_main for the
// whole run and handed to each phase in turn, the one place that changes it.
#include "common/report.h"
#include "terminal/pass_through.h"

struct RunState {
    // Where every message of the run goes, with the levels of -v and -d;
    // handed to each protocol with its options.
    Report report;
    // The current port: the 0-based index of the port open for the next
    // download, from the first port search on (the settings' `port` keeps
    // the 1-based number of -p).
    int port = 0;
    // The port kept open for the terminal, -1 for none: set once, after the
    // first download, when -i asked for the terminal.
    int term = -1;
    // The terminal is still wanted: -i, until CTRL+D ends it.
    bool interactive = false;
    // Where the terminal runs (chosen before any port opened), and
    // BRIMSEL_TERM_SECONDS for the pass-through (0: no limit).
    TerminalMode terminal_mode = TerminalMode::screen;
    int term_seconds = 0;
    // 1 when the loader search has just synchronised `port` with the loader
    // (orv_download then sends no sync of its own); never cleared.
    int connected = 0;
};
