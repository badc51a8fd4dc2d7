#pragma once
// The process-wide settings: filled from the command line by decode_arguments,
// read by every other module. The load control later changes only port, term
// and interactive.

extern int port;            // 1-based from the command line; later the 0-based current port
extern int auto_port;       // 1-based start of the automatic search, 0 = off
extern int second_port;     // 0-based port for the follow-on files, -1 = none
extern int term;            // 0-based port kept for the terminal, -1 = none
extern int my_baudrate;
extern int my_timeout;      // read time-out in milliseconds
extern int synctime;        // pause between sync reads, milliseconds
extern int max_attempts;
extern int reset_time;      // DTR pulse length, milliseconds
extern int reset_delay;     // pause before the reset, milliseconds
extern int interfile_delay; // pause before each follow-on file, milliseconds
extern int interpage_delay; // pause after each page, milliseconds
extern int verbose;
extern int diagnose;
extern int eeprom;
extern int interactive;
extern int waitmode;
extern int xmm_only;
extern int double_reset;
extern int lfsr_chunking;
extern int cpu;
extern int mode;            // terminal line mode bits
extern int file_count;
extern char *file_name[3];

// Set by decode_arguments when an option error (not help) ended the scan.
extern int option_failed;

inline constexpr const char *brimsel_version = "3.12";

// The built-in defaults of the numeric settings (the usage text shows these,
// whatever the command line set before -h).
namespace defaults {
inline constexpr int baudrate = 115200;
inline constexpr int timeout = 250;
inline constexpr int synctime = 100;
inline constexpr int max_attempts = 5;
inline constexpr int reset_time = 15;
inline constexpr int reset_delay = 0;
inline constexpr int interfile_delay = 100;
inline constexpr int interpage_delay = 0;
inline constexpr int cpu = 1;
} // namespace defaults

// Puts every setting back to its default (for tests and fuzzing; frees the
// stored file names).
void reset_settings();
