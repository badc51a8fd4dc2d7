#pragma once
// The secondary loader that a boot starts, and the user's program that it
// starts after the end marker.
#include <cstdint>

namespace sim {

// selected: a sync mark for our cpu has already opened the transfer.
void loader_enter(bool selected);
void loader_byte(uint8_t byte);
void program_enter(int delay_ms = 0);
void program_byte(uint8_t byte);

} // namespace sim
