#pragma once
// A Propeller 2's ROM, from the chip's side: the serial loader's commands
// (read by p2_text.h), autobaud, the boot windows, the check, and the boot
// of what was loaded.
#include <cstddef>
#include <cstdint>

#include "sim/clock.h"

namespace sim {

void rom2_start();   // power-up: the ROM runs and its window opens
void rom2_reset();   // the reset line released: the same, recorded as a reset
void rom2_hold();    // the reset line asserted: nothing runs or is heard
void rom2_byte(uint8_t byte);
// The host closed the line: a command in progress ends there, and the ROM
// waits for a reset.
void rom2_host_closed();

// Without a reset line (a pseudo-terminal, tcp) a '>' and Prop_Chk, with
// separators between them, count as a reset in any state: rom2_resets
// steps the matcher with each byte received and says when it completes;
// rom2_probe_reset is that reset, followed by its Prop_Chk.
bool rom2_resets(uint8_t byte);
void rom2_probe_reset();
// The bytes just received that may still turn out to be such a reset, held
// back from the program for a short while only (0 once it has passed), and
// when that while ends (0: nothing is held).
size_t rom2_pending(Nanos t);
Nanos rom2_pending_until();

// The boot windows: when the open one closes (0: none to wait for), and
// closing it by t (the flash boot, or the serial loader stops).
Nanos rom2_wake();
void rom2_tick(Nanos t);

} // namespace sim
