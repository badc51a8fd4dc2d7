// The flash's commands, as a W25Q128 takes them: a command byte, for some a
// 24-bit address MSB first, then data in or a reply out for as long as CS
// stays low. Write enable must come before every program and erase, and the
// operation clears it when it ends; while it runs BUSY is set for the part's
// typical time and only the status register is read. Program only clears
// bits, and its bytes wrap within their 256-byte page.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "sim/p2/flash.h"

namespace sim::p2 {

namespace {

constexpr std::uint8_t jedec_id[3] = {0xEF, 0x40, 0x18};
constexpr std::uint8_t device_id = 0x17;
constexpr std::uint32_t address_mask = flash_bytes - 1;

struct Erase {
    std::uint8_t command;
    std::uint32_t size;             // 0: the whole chip
    const char *name;
    double ms;                      // typical time
};
constexpr Erase erases[] = {{0x20, 4096, "4K", 45},        {0x52, 32768, "32K", 120},
                            {0xD8, 65536, "64K", 150},     {0xC7, 0, "chip", 40000},
                            {0x60, 0, "chip", 40000}};
constexpr double program_ms = 0.4;

// Bytes before the reply or the data: the command, its address, a dummy.
std::uint32_t header(std::uint8_t command)
{
    switch (command) {
    case 0x0B:
        return 5;
    case 0x03: case 0x02: case 0x20: case 0x52: case 0xD8: case 0xAB:
        return 4;
    default:
        return 1;
    }
}

bool replies(std::uint8_t command)
{
    switch (command) {
    case 0x03: case 0x0B: case 0x05: case 0x35: case 0x15: case 0x9F: case 0xAB:
        return true;
    default:
        return false;
    }
}

std::uint8_t status(const Flash &f, Clock at)
{
    // WEL stays set until the operation it allowed has ended.
    if (flash_busy(f, at))
        return 0x03;
    return f.wel ? 0x02 : 0x00;
}

std::uint8_t reply_byte(Flash &f, Clock at)
{
    switch (f.command) {
    case 0x03:
    case 0x0B:
        return f.array[f.address++ & address_mask];
    case 0x05:
        return status(f, at);
    case 0x9F:
        return f.replied < 3 ? jedec_id[f.replied] : 0x00;
    case 0xAB:
        return device_id;
    default:
        return 0x00;
    }
}

// The reply's next byte.
std::uint8_t reply(Flash &f, Clock at)
{
    std::uint8_t b = reply_byte(f, at);
    f.replied++;
    return b;
}

void say(const FlashEvent &event, const char *format, ...) __attribute__((format(printf, 2, 3)));

void say(const FlashEvent &event, const char *format, ...)
{
    if (!event)
        return;
    char line[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    event(line);
}

Clock busy_for(Clock at, double hz, double ms)
{
    return at + static_cast<Clock>(ms * 1e-3 * hz);
}

void byte_in(Flash &f, Clock at, std::uint8_t byte)
{
    if (f.count == 0) {
        f.command = byte;
        f.address = 0;
        f.page_bytes = 0;
        f.page.fill(0xFF);
    } else if (f.count < 4) {
        f.address = (f.address << 8) | byte;
    } else if (f.command == 0x02 && f.count >= 4) {
        f.page[(f.address + f.page_bytes) & 0xFF] = byte;
        f.page_bytes++;
    }
    f.count++;
    // A busy or sleeping part hears only the status read, or the wake-up.
    bool heard = flash_busy(f, at) ? f.command == 0x05
                                   : !f.powered_down || f.command == 0xAB;
    if (heard && replies(f.command) && f.count == header(f.command)) {
        f.replied = 0;
        f.out = reply(f, at);
        f.answering = true;
        f.out_bit = 7;
    }
}

void erase(Flash &f, Clock at, double hz, const Erase &e, const FlashEvent &event)
{
    std::uint32_t base = e.size == 0 ? 0 : (f.address & address_mask) & ~(e.size - 1);
    std::uint32_t size = e.size == 0 ? flash_bytes : e.size;
    bool fails = f.fault == FlashFault::erase_fails;
    if (e.size == 0)
        say(event, "flash erase chip");
    else
        say(event, "flash erase %s $%06X", e.name, static_cast<unsigned>(base));
    if (!fails)
        std::fill(f.array.begin() + base, f.array.begin() + base + size, 0xFF);
    else
        say(event, "flash fault erase $%06X", static_cast<unsigned>(base));
    f.busy_until = f.fault == FlashFault::stuck_busy ? never : busy_for(at, hz, e.ms);
}

void program(Flash &f, Clock at, double hz, const FlashEvent &event)
{
    std::uint32_t base = f.address & address_mask & ~0xFFu;
    unsigned n = f.page_bytes > 256 ? 256 : f.page_bytes;
    say(event, "flash program $%06X %u", static_cast<unsigned>(f.address & address_mask), n);
    if (f.fault == FlashFault::program_fails) {
        say(event, "flash fault program $%06X", static_cast<unsigned>(f.address & address_mask));
    } else {
        for (unsigned i = 0; i < 256; i++)
            f.array[base + i] &= f.page[i];
    }
    f.busy_until = f.fault == FlashFault::stuck_busy ? never : busy_for(at, hz, program_ms);
}

// CS rose: a command complete to the byte takes effect.
void finish(Flash &f, Clock at, double hz, const FlashEvent &event)
{
    if (f.count == 0 || f.bits != 0)
        return;
    std::uint8_t c = f.command;
    if (flash_busy(f, at) || (f.powered_down && c != 0xAB))
        return;
    if (c != 0x99)
        f.reset_enabled = c == 0x66;
    for (const Erase &e : erases) {
        if (c != e.command)
            continue;
        if (f.count < header(c))
            return;
        if (!f.wel) {
            say(event, "flash refused erase $%06X: no write enable",
                static_cast<unsigned>(f.address & address_mask));
            return;
        }
        f.wel = false;
        erase(f, at, hz, e, event);
        return;
    }
    switch (c) {
    case 0x06:
        f.wel = true;
        break;
    case 0x04:
        f.wel = false;
        break;
    case 0x02:
        if (f.count <= header(c))
            break;
        if (!f.wel) {
            say(event, "flash refused program $%06X: no write enable",
                static_cast<unsigned>(f.address & address_mask));
            break;
        }
        f.wel = false;
        program(f, at, hz, event);
        break;
    case 0x99:
        if (f.reset_enabled) {
            f.wel = false;
            f.reset_enabled = false;
            say(event, "flash reset");
        }
        break;
    case 0xB9:
        f.powered_down = true;
        break;
    case 0xAB:
        f.powered_down = false;
        break;
    default:
        break;
    }
}

} // namespace

bool flash_busy(const Flash &flash, Clock at)
{
    return at < flash.busy_until;
}

void flash_wires(Flash &f, Clock at, double hz, bool cs, bool clk, bool di,
                 const FlashEvent &event)
{
    bool select = !cs;
    if (select != f.selected) {
        f.selected = select;
        f.clk = clk;
        if (!select) {
            finish(f, at, hz, event);
            f.answering = false;
            f.do_driven = false;
        }
        f.bits = 0;
        f.count = 0;
        f.in = 0;
        return;
    }
    if (!f.selected || clk == f.clk)
        return;
    f.clk = clk;
    if (clk) {
        f.in = static_cast<std::uint8_t>((f.in << 1) | (di ? 1 : 0));
        if (++f.bits == 8) {
            f.bits = 0;
            byte_in(f, at, f.in);
        }
        return;
    }
    if (!f.answering)
        return;
    f.do_driven = true;
    f.do_level = ((f.out >> f.out_bit) & 1) != 0;
    if (--f.out_bit < 0) {
        f.out_bit = 7;
        f.out = reply(f, at);
    }
}

} // namespace sim::p2
