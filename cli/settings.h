#pragma once
// The process-wide settings: filled from the command line by decode_arguments
// (cli/ alone writes them) and read-only from then on. What changes while
// the run goes on (the current port, the terminal's port and whether it is
// still wanted) is the load control's RunState (load/run.h); the protocols
// are handed the few values they use. Each default is written once, here;
// the usage text shows these, whatever the command line set before -h.

#include <climits>

struct Settings {
    int port = 0;             // 1-based port number of -p, 0 = none
    int auto_port = 1;        // 1-based start of the automatic search, 0 = off
    int second_port = -1;     // 0-based port for the follow-on files, -1 = none
    int my_baudrate = 115200;
    int my_timeout = 250;     // read time-out in milliseconds
    int synctime = 100;       // pause between sync reads, milliseconds
    int max_attempts = 5;
    int reset_time = 15;      // reset pulse length (on the line BRIMSEL_RESET names), ms
    int reset_delay = 0;      // pause before the reset, milliseconds
    int interfile_delay = 100; // pause before each follow-on file, milliseconds
    int interpage_delay = 0;  // pause after each page, milliseconds
    int verbose = 0;
    int diagnose = 0;
    int eeprom = 0;
    int interactive = 0;
    int waitmode = 0;
    int xmm_only = 0;
    int double_reset = 0;
    int lfsr_chunking = 1;
    int cpu = 1;
    int mode = 0;             // terminal line mode bits
    int file_count = 0;
    char *file_name[3] = {nullptr, nullptr, nullptr}; // owned copies (strdup)
    // The device paths that -p and -s named for the port table's last entry
    // (slot 0) and the one before it (slot 1); "" where the entry keeps its
    // own. The load control puts them into the table.
    char port_name[2][PATH_MAX] = {};
};

// The settings as decode_arguments left them.
extern const Settings &settings;

inline constexpr Settings built_in_settings{};

// From the project() line of CMakeLists.txt.
inline constexpr const char *brimsel_version = BRIMSEL_VERSION;

// Puts every setting back to its default (for tests and fuzzing; frees the
// stored file names).
void reset_settings();
