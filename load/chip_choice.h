#pragma once
// Which chip a run looks for, from the environment, as the reset line is:
// BRIMSEL_CHIP (p1: a Propeller 1 only, as runs always were; p2: a
// Propeller 2 only; unset, empty or auto: a Propeller 1 first on each port,
// then a Propeller 2) and, where a Propeller 2 is looked for, BRIMSEL_LOAD_BAUD
// (its load's rate) and BRIMSEL_P2_LOADER (unset, empty or fast: our loader,
// with the ROM's text as the way back; rom: the ROM's text alone). Read
// once, after the command line and before any file or port is opened.
#include <optional>

#include "p2/propeller2.h"

enum class ChipChoice { p1, p2, either };

struct ChipPlan {
    ChipChoice chip = ChipChoice::p1;
    // BRIMSEL_CHIP was set to a value. A run that did not choose keeps a
    // Propeller 1's -d lines as they were before both chips were looked for.
    bool chosen = false;
    int load_rate = 0; // the Propeller 2's load; unused for a Propeller 1
    P2Loader loader = P2Loader::fast;
};

// BRIMSEL_CHIP's value, letter case ignored: null or empty is auto, as when
// it is unset. Nothing for any other value.
[[nodiscard]] std::optional<ChipChoice> parse_chip_choice(const char *value);
// BRIMSEL_LOAD_BAUD's value: null or empty is 3,000,000; else decimal
// digits naming a rate Linux has, up to 4,000,000. Nothing for any other.
[[nodiscard]] std::optional<int> parse_load_rate(const char *value);
// BRIMSEL_P2_LOADER's value, letter case ignored: null, empty or fast is
// ours, rom the ROM's text. Nothing for any other.
[[nodiscard]] std::optional<P2Loader> parse_p2_loader(const char *value);
// The plan from the three values; BRIMSEL_LOAD_BAUD and BRIMSEL_P2_LOADER
// are read only where a Propeller 2 is looked for. Nothing after a message
// that names the value refused (shown safely) and what is taken.
[[nodiscard]] std::optional<ChipPlan> choose_chip(const char *chip, const char *load_rate,
                                                  const char *p2_loader = nullptr);
