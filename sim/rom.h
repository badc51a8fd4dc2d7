#pragma once
// The chip's ROM boot loader, from the chip's side.
#include <cstdint>

namespace sim {

void rom_reset();
// DTR holds the chip in reset: an exchange in progress ends, and the chip
// answers nothing until the handshake of the next one.
void rom_hold();
void rom_byte(uint8_t byte);
// The host closed the line: an exchange with the boot loader ends there; a
// loader or a program that runs keeps running.
void rom_host_closed();

} // namespace sim
