#pragma once
// The board: one state machine fed one received byte at a time, running its
// chip's ROM (rom.h for a Propeller 1, rom2.h for a Propeller 2), the
// secondary loader or the user's program (loader.h).
#include <cstddef>
#include <cstdint>

#include "sim/clock.h"

namespace sim {

// rom_idle .. ack are a Propeller 1's ROM, p2_rom a Propeller 2's.
// p2_chip: a Propeller 2's own code runs in the chip model (p2_chip.h).
enum class State { rom_idle, handshake, version, longs, ack, p2_rom, p2_chip, loader, program };
// What the board runs now; the boot loader and the loader move it on.
State board_state();
void board_enter(State next);
// The booted image starts: the secondary loader, or with --after-boot
// program the program (its greeting held delay_ms).
void board_boot(int delay_ms = 0);

void board_start();
void board_feed(const uint8_t *bytes, size_t count);
void board_flush();            // at exit: bytes held back are handed on
// The modem lines (rfc2217 SET-CONTROL): asserted, the chip's reset line
// holds it in reset; released, the chip starts its ROM afresh. A Propeller
// 1's reset is on DTR; a Propeller 2 board may have it on either.
void board_control_lines(bool dtr, bool rts);
// The host closed the line.
void board_host_closed();
// Timed work (a Propeller 2's boot windows, bytes held back for a while):
// when it is due (0: none), and doing what is due by t.
Nanos board_wake();
void board_tick(Nanos t);
// How many more received bytes the board takes now (the chip model's line
// holds only a few).
size_t board_room();
void program_input(uint8_t byte);  // --stdin
int handshake_bit(int index);  // bit `index` (0..499) of the handshake sequence

// Closes the line, writes the records and ends the process with status 0
// (boardsim.cpp).
[[noreturn]] void hangup();
[[noreturn]] void finish(int status);

} // namespace sim
