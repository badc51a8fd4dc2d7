#pragma once
// Which chip a run looks for, from the environment, as the reset line is:
// BRIMSEL_CHIP (p1: a Propeller 1 only, as runs always were; p2: a
// Propeller 2 only; unset, empty or auto: a Propeller 1 first on each port,
// then a Propeller 2) and, where a Propeller 2 is looked for, BRIMSEL_LOAD_BAUD
// (its ROM stage's rate). Read once, after the command line and before any
// file or port is opened.
#include <optional>

enum class ChipChoice { p1, p2, either };

struct ChipPlan {
    ChipChoice chip = ChipChoice::p1;
    // BRIMSEL_CHIP was set to a value. A run that did not choose keeps a
    // Propeller 1's -d lines as they were before both chips were looked for.
    bool chosen = false;
    int load_rate = 0; // the Propeller 2's ROM stage; unused for a Propeller 1
};

// BRIMSEL_CHIP's value, letter case ignored: null or empty is auto, as when
// it is unset. Nothing for any other value.
[[nodiscard]] std::optional<ChipChoice> parse_chip_choice(const char *value);
// BRIMSEL_LOAD_BAUD's value: null or empty is 2,000,000; else decimal
// digits naming a rate Linux has, up to 4,000,000. Nothing for any other.
[[nodiscard]] std::optional<int> parse_load_rate(const char *value);
// The plan from both values; BRIMSEL_LOAD_BAUD is read only where a
// Propeller 2 is looked for. Nothing after a message that names the value
// refused (shown safely) and what is taken.
[[nodiscard]] std::optional<ChipPlan> choose_chip(const char *chip, const char *load_rate);
