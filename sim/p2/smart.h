#pragma once
// A smart pin cell: its registers and, for the modes the model has (async
// serial transmit and receive), the shifter. The cell knows nothing of the
// other pins: pins.cpp tells it the level of its input and what time it is.
#include <cstdint>

#include "sim/p2/chip_clock.h"

namespace sim::p2 {

enum class Smart : std::uint8_t { plain, async_tx, async_rx, other };

struct SmartCell {
    std::uint32_t mode = 0;         // WRPIN
    std::uint32_t x = 0;            // WXPIN
    std::uint32_t y = 0;            // WYPIN
    std::uint32_t z = 0;            // what RDPIN/RQPIN read
    bool in = false;                // the cell's IN flag (event)

    Smart kind = Smart::plain;
    bool enabled = false;           // DIR high: out of reset
    bool full = false;              // transmit: a word waits in the buffer
    std::uint32_t buffer = 0;
    bool busy = false;              // transmit: a frame is on the line or waiting
    bool line = true;               // transmit: the level it sends, before inversion
    bool receiving = false;         // receive: a frame began
    bool armed = false;             // receive: the line was seen idle, a fall may start
    int bit = 0;                    // the frame's next bit
    std::uint32_t shift = 0;
    Tick next = tick_never;         // when the shifter acts next
};

// The mode's kind from a WRPIN word: S[5:1] %11110 and %11111 are ours.
Smart smart_kind(std::uint32_t mode);
// Clocks per bit (X[31:16] and, when X[31:26] = 0, the 1/64 fraction in
// X[15:10]) and data bits (X[4:0] + 1).
Tick smart_bit_ticks(std::uint32_t x);
unsigned smart_bits(std::uint32_t x);
// The pin drives its line: a smart mode with TT = %x1 (P_OE), or a plain pin
// whose DIR is set (pins.cpp decides that one).
bool smart_drives(const SmartCell &cell);
// Output level on the pin, inversion (M bit 14) applied.
bool smart_output(const SmartCell &cell);
// Where a receiver reads: A[2:0] 0 own pin, 1..3 the next pins up, 5..7 the
// three below (4, the OUT bit, reads the own pin too); A[3] inverts.
unsigned smart_input_pin(const SmartCell &cell, unsigned pin);
bool smart_input_inverted(const SmartCell &cell);

// Reset (DIR low, or a new mode) and release; `level` is the input now.
void smart_reset(SmartCell &cell);
void smart_enable(SmartCell &cell, bool level);
// WYPIN at tick t: the transmitter's buffer; it starts a frame if idle.
void smart_load(SmartCell &cell, Tick t);
// The receiver's input changed at tick t.
void smart_edge(SmartCell &cell, Tick t, bool level);
// The shifter's step due now (cell.next); `level` is the input (receive).
void smart_step(SmartCell &cell, bool level);

} // namespace sim::p2
