// The async serial smart pin modes. A transmitter takes the word from its
// buffer when its shifter is free (IN rises then, so the next word may be
// written while this one goes out) and sends a start bit, the data bits LSB
// first and a stop bit; it is busy until the last stop bit ends with the
// buffer empty. A receiver waits for its line to be high, then for a fall,
// checks the start bit half a bit later, samples every bit one bit apart and
// puts the word MSB-justified in Z, raising IN; it has no buffer beyond Z,
// so a word not read in time is overwritten by the next.
#include "sim/p2/smart.h"

namespace sim::p2 {

Smart smart_kind(std::uint32_t mode)
{
    switch ((mode >> 1) & 0x1F) {
    case 0:
        return Smart::plain;
    case 0x1E:
        return Smart::async_tx;
    case 0x1F:
        return Smart::async_rx;
    default:
        return Smart::other;
    }
}

Tick smart_bit_ticks(std::uint32_t x)
{
    Tick t = (x >> 26) == 0 ? Tick{x >> 10} : Tick{x >> 16} * ticks_per_clock;
    // A period below one clock cannot be shifted; the cell runs at its fastest.
    return t < ticks_per_clock ? ticks_per_clock : t;
}

unsigned smart_bits(std::uint32_t x)
{
    return (x & 0x1F) + 1;
}

bool smart_drives(const SmartCell &cell)
{
    return (cell.mode & 0x40) != 0;
}

bool smart_output(const SmartCell &cell)
{
    bool level = cell.kind == Smart::async_tx ? cell.line : false;
    return (cell.mode & 0x4000) != 0 ? !level : level;
}

unsigned smart_input_pin(const SmartCell &cell, unsigned pin)
{
    static constexpr int offset[8] = {0, 1, 2, 3, 0, -3, -2, -1};
    return static_cast<unsigned>(static_cast<int>(pin) + offset[(cell.mode >> 28) & 7]) & 63;
}

bool smart_input_inverted(const SmartCell &cell)
{
    return (cell.mode >> 31) != 0;
}

namespace {

// The transmitter's shifter takes the buffered word at tick t.
void take(SmartCell &cell, Tick t)
{
    unsigned bits = smart_bits(cell.x);
    cell.shift = bits >= 32 ? cell.buffer : cell.buffer & ((1u << bits) - 1);
    cell.full = false;
    cell.in = true;
    cell.busy = true;
    cell.bit = 0;
    cell.line = false;
    cell.next = t + smart_bit_ticks(cell.x);
}

void transmit_step(SmartCell &cell)
{
    int bits = static_cast<int>(smart_bits(cell.x));
    Tick now = cell.next;
    cell.bit++;
    if (cell.bit <= bits) {
        cell.line = ((cell.shift >> (cell.bit - 1)) & 1) != 0;
    } else if (cell.bit == bits + 1) {
        cell.line = true;
    } else {
        // The stop bit is done: the next word goes out at once.
        if (cell.full) {
            take(cell, now);
            return;
        }
        cell.busy = false;
        cell.next = tick_never;
        return;
    }
    cell.next = now + smart_bit_ticks(cell.x);
}

void receive_step(SmartCell &cell, bool level)
{
    Tick period = smart_bit_ticks(cell.x);
    if (cell.bit < 0) {
        // The start bit must still be low half a bit in, or it was a glitch.
        if (level) {
            cell.receiving = false;
            cell.armed = true;
            cell.next = tick_never;
            return;
        }
        cell.bit = 0;
        cell.next += period;
        return;
    }
    unsigned bits = smart_bits(cell.x);
    cell.shift = (cell.shift >> 1) | (level ? 0x80000000u : 0);
    if (static_cast<unsigned>(++cell.bit) < bits) {
        cell.next += period;
        return;
    }
    cell.z = cell.shift;
    cell.in = true;
    cell.receiving = false;
    cell.armed = level;
    cell.next = tick_never;
}

} // namespace

void smart_reset(SmartCell &cell)
{
    cell.enabled = false;
    cell.full = false;
    cell.busy = false;
    cell.line = true;
    cell.receiving = false;
    cell.armed = false;
    cell.next = tick_never;
}

void smart_enable(SmartCell &cell, bool level)
{
    cell.enabled = true;
    cell.armed = level;
}

void smart_load(SmartCell &cell, Tick t)
{
    if (cell.kind != Smart::async_tx || !cell.enabled)
        return;
    cell.buffer = cell.y;
    cell.full = true;
    cell.busy = true;
    if (cell.next == tick_never)
        take(cell, t);
}

void smart_edge(SmartCell &cell, Tick t, bool level)
{
    if (cell.kind != Smart::async_rx || !cell.enabled)
        return;
    if (level) {
        cell.armed = true;
        return;
    }
    if (!cell.armed || cell.receiving)
        return;
    cell.receiving = true;
    cell.armed = false;
    cell.bit = -1;
    cell.shift = 0;
    cell.next = t + smart_bit_ticks(cell.x) / 2;
}

void smart_step(SmartCell &cell, bool level)
{
    if (cell.kind == Smart::async_tx)
        transmit_step(cell);
    else if (cell.kind == Smart::async_rx)
        receive_step(cell, level);
    else
        cell.next = tick_never;
}

} // namespace sim::p2
