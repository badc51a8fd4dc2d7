// The pins as a small event machine in chip time. Nothing here runs by
// itself: each call first brings the pins up to the clock it names, doing in
// order what fell due meanwhile (DIR and OUT reaching the pins, the host's
// frame edges on P63, smart pin shifters, the host reading P62), and after
// each change tells whoever listens to a pin that changed: the flash on
// P59..P61, the host on P62, a smart receiver on its input.
#include <cstdarg>
#include <cstdio>

#include "sim/p2/pins.h"

namespace sim::p2 {

namespace {

constexpr unsigned pin_do = 58, pin_di = 59, pin_clk = 60, pin_cs = 61, pin_tx = 62;
constexpr unsigned pin_rx = 63;
constexpr Clock pin_delay = 3;  // DIR/OUT reach the pin, and IN is registered, 3 clocks away

constexpr std::uint64_t bit(unsigned pin)
{
    return std::uint64_t{1} << pin;
}

bool level_of(const Pins &p, unsigned pin)
{
    return ((p.level >> pin) & 1) != 0;
}

template <typename F> void each(std::uint64_t mask, F f)
{
    while (mask != 0) {
        unsigned pin = static_cast<unsigned>(__builtin_ctzll(mask));
        mask &= mask - 1;
        f(pin);
    }
}

void say(const Pins &p, const char *format, ...) __attribute__((format(printf, 2, 3)));

void say(const Pins &p, const char *format, ...)
{
    if (!p.event)
        return;
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    p.event(line);
}

// What is on a pin that nothing on the chip drives: the host's TX on P63,
// the flash's DO while it answers, the board's pull-ups on CS (so a floating
// CS leaves the flash deselected) and on the adapter's RX input (P62).
std::uint64_t outside(const Pins &p)
{
    std::uint64_t v = bit(pin_cs) | bit(pin_tx);
    if (p.host.level)
        v |= bit(pin_rx);
    if (p.flash.do_driven ? p.flash.do_level : false)
        v |= bit(pin_do);
    return v;
}

std::uint64_t levels(const Pins &p)
{
    std::uint64_t smart_drive = 0, smart_high = 0;
    each(p.smart, [&](unsigned pin) {
        const SmartCell &cell = p.cell[pin];
        if (smart_drives(cell)) {
            smart_drive |= bit(pin);
            if (smart_output(cell))
                smart_high |= bit(pin);
        }
    });
    // A smart pin's DIR holds the cell in reset or lets it run; it does not
    // drive the pin.
    std::uint64_t plain = p.pin_dir & ~p.smart;
    std::uint64_t driven = plain | smart_drive;
    return (plain & p.pin_out) | smart_high | (~driven & outside(p));
}

bool input_of(const Pins &p, unsigned pin)
{
    const SmartCell &cell = p.cell[pin];
    return level_of(p, smart_input_pin(cell, pin)) != smart_input_inverted(cell);
}

// Hands every pin change on until nothing changes more (the flash answers a
// clock edge at once on DO).
void settle(Pins &p, Clock at)
{
    for (int round = 0; round < 4; round++) {
        std::uint64_t now_level = levels(p);
        std::uint64_t changed = now_level ^ p.level;
        if (changed == 0)
            return;
        p.level = now_level;
        Tick t = ticks(at);
        if (changed & (bit(pin_cs) | bit(pin_clk) | bit(pin_di)))
            flash_wires(p.flash, at, p.hz, level_of(p, pin_cs), level_of(p, pin_clk),
                        level_of(p, pin_di), p.event);
        if (changed & bit(pin_tx))
            host_edge(p.host, t, level_of(p, pin_tx), p.hz);
        each(p.smart, [&](unsigned pin) {
            if (p.cell[pin].kind == Smart::async_rx && (changed & bit(smart_input_pin(p.cell[pin], pin))))
                smart_edge(p.cell[pin], t, input_of(p, pin));
        });
    }
}

void find_due(Pins &p)
{
    Clock due = p.delayed.empty() ? never : p.delayed.front().at;
    auto sooner = [&due](Tick t) {
        Clock c = clock_at(t);
        if (c < due)
            due = c;
    };
    sooner(p.host.next);
    sooner(p.host.read_next);
    each(p.smart, [&](unsigned pin) { sooner(p.cell[pin].next); });
    p.due = due;
}

// A smart pin's DIR changed: low resets the cell, high lets it run. The
// cell hears DIR at the instruction's clock, so that a WYPIN straight after
// DIRH is taken.
void smart_dir(Pins &p, std::uint64_t changed)
{
    each(changed & p.smart, [&](unsigned pin) {
        SmartCell &cell = p.cell[pin];
        if ((p.cell_dir >> pin) & 1) {
            smart_enable(cell, input_of(p, pin));
        } else {
            smart_reset(cell);
            cell.in = false;
        }
    });
}

// Everything due at clock `at`.
void step(Pins &p, Clock at)
{
    Tick t = ticks(at);
    while (!p.delayed.empty() && p.delayed.front().at <= at) {
        p.pin_dir = p.delayed.front().dir;
        p.pin_out = p.delayed.front().out;
        p.delayed.pop_front();
    }
    if (p.host.next <= t)
        host_send_step(p.host, p.hz);
    each(p.smart, [&](unsigned pin) {
        if (p.cell[pin].next <= t)
            smart_step(p.cell[pin], input_of(p, pin));
    });
    if (p.host.read_next <= t)
        host_read_step(p.host, level_of(p, pin_tx));
    settle(p, at);
    find_due(p);
}

void advance(Pins &p, Clock t)
{
    if (t <= p.now && p.due > p.now)
        return;
    while (p.due <= t) {
        Clock at = p.due > p.now ? p.due : p.now;
        p.now = at;
        step(p, at);
    }
    if (t > p.now)
        p.now = t;
}

// A change a call made: brought into the pins at once.
void changed_now(Pins &p)
{
    settle(p, p.now);
    find_due(p);
}

void set_dir_out(Pins &p, Clock t)
{
    advance(p, t);
    std::uint64_t dir = 0, out = 0;
    for (unsigned c = 0; c < 8; ++c) {
        dir |= p.dir[c];
        out |= p.out[c];
    }
    std::uint64_t changed = p.cell_dir ^ dir;
    p.cell_dir = dir;
    smart_dir(p, changed);
    Clock at = (t > p.now ? t : p.now) + pin_delay;
    if (!p.delayed.empty() && p.delayed.back().at > at)
        at = p.delayed.back().at;
    p.delayed.push_back({at, dir, out});
    if (at < p.due)
        p.due = at;
}

const char *kind_name(Smart kind)
{
    switch (kind) {
    case Smart::async_tx:
        return "async tx";
    case Smart::async_rx:
        return "async rx";
    case Smart::other:
        return "not modelled";
    default:
        return "plain";
    }
}

template <typename F> void each_pin(unsigned pins, F f)
{
    unsigned first = pins & 63, more = (pins >> 6) & 31;
    for (unsigned i = 0; i <= more; i++)
        f((first + i) & 63);
}

} // namespace

void pins_dir(Pins &pins, Clock t, int cog, std::uint64_t dir)
{
    pins.dir[static_cast<unsigned>(cog) & 7] = dir;
    set_dir_out(pins, t);
}

void pins_out(Pins &pins, Clock t, int cog, std::uint64_t out)
{
    pins.out[static_cast<unsigned>(cog) & 7] = out;
    set_dir_out(pins, t);
}

std::uint64_t pins_in(Pins &pins, Clock t)
{
    advance(pins, t > pin_delay ? t - pin_delay : 0);
    std::uint64_t flags = 0;
    each(pins.smart, [&](unsigned pin) {
        if (pins.cell[pin].in)
            flags |= bit(pin);
    });
    return (pins.level & ~pins.smart) | flags;
}

void pins_wrpin(Pins &pins, Clock t, unsigned pin, std::uint32_t mode)
{
    advance(pins, t);
    each_pin(pin, [&](unsigned n) {
        SmartCell &cell = pins.cell[n];
        Smart kind = smart_kind(mode);
        if (mode != cell.mode)
            say(pins, "pin %u mode $%08X %s", n, static_cast<unsigned>(mode), kind_name(kind));
        cell.mode = mode;
        cell.kind = kind;
        cell.in = false;
        smart_reset(cell);
        // A mode the model does not have leaves the pin plain.
        bool ours = kind == Smart::async_tx || kind == Smart::async_rx;
        pins.smart = ours ? pins.smart | bit(n) : pins.smart & ~bit(n);
        if (ours && ((pins.cell_dir >> n) & 1))
            smart_enable(cell, input_of(pins, n));
    });
    changed_now(pins);
}

void pins_wxpin(Pins &pins, Clock t, unsigned pin, std::uint32_t x)
{
    advance(pins, t);
    each_pin(pin, [&](unsigned n) {
        SmartCell &cell = pins.cell[n];
        if (x != cell.x && (cell.kind == Smart::async_tx || cell.kind == Smart::async_rx))
            say(pins, "pin %u x $%08X", n, static_cast<unsigned>(x));
        cell.x = x;
        cell.in = false;
    });
    changed_now(pins);
}

void pins_wypin(Pins &pins, Clock t, unsigned pin, std::uint32_t y)
{
    advance(pins, t);
    each_pin(pin, [&](unsigned n) {
        SmartCell &cell = pins.cell[n];
        cell.y = y;
        cell.in = false;
        smart_load(cell, ticks(pins.now));
    });
    changed_now(pins);
}

std::uint32_t pins_rdpin(Pins &pins, Clock t, unsigned pin, bool ack, bool &c)
{
    advance(pins, t);
    SmartCell &cell = pins.cell[pin & 63];
    c = cell.kind == Smart::async_tx && cell.busy;
    if (ack)
        cell.in = false;
    return cell.kind == Smart::async_tx ? cell.y : cell.z;
}

void pins_akpin(Pins &pins, Clock t, unsigned pin)
{
    advance(pins, t);
    each_pin(pin, [&](unsigned n) { pins.cell[n].in = false; });
}

Clock pins_next_change(Pins &pins, Clock t)
{
    advance(pins, t);
    return pins.due;
}

void pins_clear_smart(Pins &pins, Clock t)
{
    advance(pins, t);
    for (SmartCell &cell : pins.cell)
        cell = SmartCell{};
    pins.smart = 0;
    changed_now(pins);
}

void pins_clock(Pins &pins, Clock t, double hz)
{
    advance(pins, t);
    pins.hz = hz;
}

void pins_host_byte(Pins &pins, Clock t, std::uint8_t byte)
{
    advance(pins, t);
    host_queue(pins.host, ticks(pins.now), pins.hz, byte);
    changed_now(pins);
}

void pins_host_rate(Pins &pins, Clock t, std::int64_t baud)
{
    advance(pins, t);
    pins.host.baud = baud;
}

std::string pins_host_take(Pins &pins)
{
    std::string bytes;
    bytes.swap(pins.host.out);
    return bytes;
}

std::size_t pins_host_waiting(const Pins &pins)
{
    return pins.host.waiting.size();
}

} // namespace sim::p2
