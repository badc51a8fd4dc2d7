#pragma once
// The board: one state machine fed one received byte at a time, running the
// ROM boot loader (rom.h), the secondary loader or the user's program
// (loader.h).
#include <cstddef>
#include <cstdint>

namespace sim {

enum class State { rom_idle, handshake, version, longs, ack, loader, program };
// What the board runs now; the boot loader and the loader move it on.
State board_state();
void board_enter(State next);

void board_start();
void board_feed(const uint8_t *bytes, size_t count);
void board_flush();            // at exit: bytes held back are handed on
// The DTR line (rfc2217 SET-CONTROL): asserted, it holds the chip in reset;
// released, the chip starts its boot loader afresh.
void board_dtr(bool on);
void program_input(uint8_t byte);  // --stdin
int handshake_bit(int index);  // bit `index` (0..499) of the handshake sequence

// Closes the line, writes the records and ends the process with status 0
// (boardsim.cpp).
[[noreturn]] void hangup();
[[noreturn]] void finish(int status);

} // namespace sim
