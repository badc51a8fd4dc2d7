#pragma once
// Which chip a run looks for, from the environment, as the reset line is:
// BRIMSEL_CHIP (p1: a Propeller 1 only, as runs always were; p2: a
// Propeller 2 only; unset, empty or auto: a Propeller 1 first on each port,
// then a Propeller 2) and, where a Propeller 2 is looked for, BRIMSEL_LOAD_BAUD
// (its load's rate) and BRIMSEL_P2_LOADER (unset, empty or fast: our loader,
// with the ROM's text as the way back; rom: the ROM's text alone). Read
// once, after the command line and before any file or port is opened.
#include <optional>
#include <vector>

#include "common/report.h"
#include "load/chips.h"
#include "p2/propeller2.h"

// The rows of the chip table a run tries on each port, in order.
using ChipChoice = std::vector<const ChipRow *>;

struct ChipPlan {
    ChipChoice rows;
    // BRIMSEL_CHIP was set to a value. A run that did not choose keeps a
    // Propeller 1's -d lines as they were before both chips were looked for.
    bool chosen = false;
    int load_rate = 0; // the Propeller 2's load; unused by the other rows
    P2Loader loader = P2Loader::fast; // which program takes a Propeller 2's image
};

// BRIMSEL_CHIP's value, letter case ignored, as the rows to try: null or
// empty is auto, as when it is unset. Nothing for any other value.
[[nodiscard]] std::optional<ChipChoice> parse_chip_choice(const char *value);
// BRIMSEL_LOAD_BAUD's value: null or empty is 3,000,000; else decimal
// digits naming a rate Linux has, up to 4,000,000. Nothing for any other.
[[nodiscard]] std::optional<int> parse_load_rate(const char *value);
// BRIMSEL_P2_LOADER's value, letter case ignored: null, empty or fast is
// ours, rom the ROM's text. Nothing for any other.
[[nodiscard]] std::optional<P2Loader> parse_p2_loader(const char *value);
// The plan from the three values; BRIMSEL_LOAD_BAUD and BRIMSEL_P2_LOADER
// are read only where a row that uses them is tried. Nothing after a message
// that names the value refused (shown safely) and what is taken.
[[nodiscard]] std::optional<ChipPlan> choose_chip(const Report &report, const char *chip,
                                                  const char *load_rate,
                                                  const char *p2_loader = nullptr);
