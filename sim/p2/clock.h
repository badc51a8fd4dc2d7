#pragma once
// The clock generator, as HUBSET sets it: RCFAST, RCSLOW, the crystal (XI)
// and the PLL on it, with the rules for switching between them, and HUBSET's
// other words (the reboot, the generator's seed).
#include <cstdint>

#include "sim/p2/chip.h"

namespace sim::p2 {

// The frequency a clock word selects on this chip, 0 for none (XI off,
// or the PLL off or without input).
double clock_hz(const Chip &chip, std::uint32_t word);
// HUBSET `word` at clock t by cog `cog`. False for a word the model does not
// have (the cog stops there); a reboot or a stopped clock stops every cog.
bool hubset(Chip &chip, Clock t, int cog, std::uint32_t word);

} // namespace sim::p2
