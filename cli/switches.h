#pragma once
// The switches of the command line as tables: what the scanner reads a
// number or a flag from, and each switch's line of the usage text.
#include <array>
#include <span>

#include "cli/settings.h"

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
    // Its line of the usage text; a "%d" in it is the setting as built in.
    const char *usage;
};
// A switch that only turns a mode on (or, for -l, off).
struct FlagSwitch {
    char letter;
    int Settings::*setting;
    int value;
    const char *confirmation; // with verbose
    const char *usage;
};
// A switch that the scanner reads by code of its own (a port, help, the
// levels, -x): its line of the usage text.
struct OtherSwitch {
    char letter;
    const char *usage;
};
// The tables the scanner reads those switches from.
[[nodiscard]] std::span<const NumberSwitch> number_switch_table();
[[nodiscard]] std::span<const FlagSwitch> flag_switch_table();
[[nodiscard]] std::span<const OtherSwitch> other_switch_table();
