#pragma once
// The phases of a run, in the order brimsel_main calls them. Each gives the
// exit status with which the run ends, or go_on (no status) when the next
// phase is to run.
#include <optional>

using PhaseResult = std::optional<int>;
inline constexpr std::nullopt_t go_on = std::nullopt;

PhaseResult boot_sequence();
PhaseResult follow_on_downloads();
