#pragma once
// The Propeller 2 that runs code (sim/p2/), as the board plays it: the host's
// bytes go to P63 and what the chip sends on P62 goes to the host, with the
// chip's clock held to the wall clock. The ROM (rom2.cpp) starts it: an
// image loaded by Prop_Txt or Prop_Hex with --after-boot run, its flash boot
// with --p2-flash; --p2-run starts it with no ROM.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/clock.h"

namespace sim {

// At start, before the line opens: the flash's content (--p2-flash), the
// --p2-run file; a file that cannot be used ends boardsim with status 2.
void p2chip_init();
bool p2chip_has_flash();      // --p2-flash was given
// The image in hub RAM from $00000 and cog 0 running it from there.
void p2chip_run_image(const std::vector<uint8_t> &image);
void p2chip_run_file();       // --p2-run
// The ROM's flash boot through the SPI pins: false (and nothing runs) when
// the first 1 KB's longs do not add up to "Prop".
bool p2chip_flash_boot();
// A reset: the program ends; the flash keeps what it holds.
void p2chip_stop();
void p2chip_byte(uint8_t byte);
// How many more of the host's bytes it takes now: the host's UART holds
// what the chip's pin has not yet had.
size_t p2chip_room();
Nanos p2chip_wake();
void p2chip_tick(Nanos t);
// At exit: hub.bin and flash.bin into the records.
void p2chip_records();

} // namespace sim
