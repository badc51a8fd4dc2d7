#pragma once
// The command line: decode_arguments fills the settings once, at start-up.
#include "cli/help.h"
#include "cli/port_names.h"
#include "cli/settings.h"
#include "cli/switches.h"

// 1 when the run is to go on (no option error, at least one file); -1 after
// help, an option error or a command line without files, each having said
// so. option_failed tells an error from help.
[[nodiscard]] int decode_arguments(int argc, char *argv[]);
// Set by decode_arguments when an option error (not help) ended the scan.
extern bool option_failed;
// 1 when every character is a decimal digit (also for ""), else 0.
[[nodiscard]] int alldigits(const char *text);
