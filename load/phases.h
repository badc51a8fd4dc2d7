#pragma once
// The phases of a run, in the order brimsel_main calls them. Each gives the
// exit status with which the run ends, or go_on (no status) when the next
// phase is to run, and leaves in `run` what the next one starts from.
#include <optional>

#include "load/chip_choice.h"
#include "load/run.h"

using PhaseResult = std::optional<int>;
inline constexpr std::nullopt_t go_on = std::nullopt;

[[nodiscard]] PhaseResult boot_sequence(RunState &run, const ChipPlan &plan);
[[nodiscard]] PhaseResult follow_on_downloads(RunState &run);

// "Using Secondary Loader on port ... for <which>download", which the boot
// says with "first " and the follow-on downloads with "subsequent " when
// there is more than one file.
void announce_loader(const Report &report, int port, const char *which);
