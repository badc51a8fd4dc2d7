#pragma once
// The command line: decode_arguments fills the settings once, at start-up.
#include <array>
#include <span>

#include "cli/settings.h"

// 1 when the run is to go on (no option error, at least one file); -1 after
// help, an option error or a command line without files, each having said
// so. option_failed tells an error from help.
[[nodiscard]] int decode_arguments(int argc, char *argv[]);
// Set by decode_arguments when an option error (not help) ended the scan.
extern bool option_failed;
// The usage text, and with verbose the numbered port list, on stderr.
void help(const char *program_name);
// The program's name and version, on stderr.
void print_banner();
// 1 when every character is a decimal digit (also for ""), else 0.
[[nodiscard]] int alldigits(const char *text);
// The path of a port table entry as the command line leaves the table: the
// name -p or -s gave the entry's slot, else the table's own path (null, after
// "illegal comport number", for an index outside it). Its messages name the
// entries by these paths.
[[nodiscard]] const char *decoded_port_path(int index);
// The entry as messages name it (ShortPathName of that path).
[[nodiscard]] const char *shown_port(int index);

// A switch whose value is a plain number with a range.
struct NumberSwitch {
    char letter;
    int Settings::*setting;
    int low, high;
    // Printed when the value lies outside low..high, with bounds[0] and
    // bounds[1] for its "%d" fields (none, one or two of them are used).
    const char *range_message;
    std::array<int, 2> bounds;
    bool range_is_notice;   // the baud rate: a warning, decoding goes on
    bool missing_is_notice; // the delays: a missing value keeps the setting
    const char *confirmation; // with verbose, or null for none
};
// A switch that only turns a mode on (or, for -l, off).
struct FlagSwitch {
    char letter;
    int Settings::*setting;
    int value;
    const char *confirmation; // with verbose
};
// The tables the scanner reads those switches from.
[[nodiscard]] std::span<const NumberSwitch> number_switch_table();
[[nodiscard]] std::span<const FlagSwitch> flag_switch_table();
