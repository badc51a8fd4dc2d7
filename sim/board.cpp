// Where received bytes go. A pseudo-terminal has no DTR, so a reset is
// recognised by its bytes: for a Propeller 1 the host's 250 handshake bits,
// found by a sliding matcher in every state; for a Propeller 2 a '>' and
// Prop_Chk (rom2.cpp). While the board runs the loader or the user's
// program, bytes that may still turn out to be part of a reset (or, in the
// program, of a sync mark) are held back, so that a reset leaves no trace in
// the keys, the echo or the loader's log. Which ROM the chip has is chosen
// once, at start: the board asks it through a table.
#include <algorithm>
#include <array>
#include <deque>

#include "sim/board.h"
#include "sim/line.h"
#include "sim/loader.h"
#include "sim/options.h"
#include "sim/p2_chip.h"
#include "sim/record.h"
#include "sim/rom.h"
#include "sim/rom2.h"

namespace sim {

namespace {

constexpr std::array<uint8_t, 500> make_sequence()
{
    // An 8-bit shift register seeded with 'P'; each step yields its low bit
    // and feeds back the xor of bits 7, 5, 4 and 1.
    std::array<uint8_t, 500> bits{};
    unsigned reg = 0x50;
    for (uint8_t &b : bits) {
        b = reg & 1;
        unsigned feedback = ((reg >> 7) ^ (reg >> 5) ^ (reg >> 4) ^ (reg >> 1)) & 1;
        reg = ((reg << 1) & 0xFF) | feedback;
    }
    return bits;
}
constexpr std::array<uint8_t, 500> sequence = make_sequence();

constexpr int pattern_length = 250;

constexpr uint8_t pattern(int i)
{
    return sequence[static_cast<size_t>(i)] ? 0xFF : 0xFE;
}

// Knuth-Morris-Pratt fall-back table, so that a near miss never hides a real
// reset that starts inside it.
constexpr std::array<int, pattern_length> make_fallback()
{
    std::array<int, pattern_length> fall{};
    int k = 0;
    for (int i = 1; i < pattern_length; i++) {
        while (k > 0 && pattern(i) != pattern(k))
            k = fall[static_cast<size_t>(k - 1)];
        if (pattern(i) == pattern(k))
            k++;
        fall[static_cast<size_t>(i)] = k;
    }
    return fall;
}
constexpr std::array<int, pattern_length> fallback = make_fallback();

struct Board {
    State state = State::rom_idle;
    int matched = 0;             // bytes of the pattern seen just now
    bool reset_held = false;     // the reset line asserted: the chip is held in reset
    bool dtr = false;            // the control lines as the host set them last
    std::deque<uint8_t> held;    // received in loader or program state, not yet handed on
};
Board board;

bool p1_resets(uint8_t byte)
{
    while (board.matched > 0 && pattern(board.matched) != byte)
        board.matched = fallback[static_cast<size_t>(board.matched - 1)];
    if (pattern(board.matched) == byte)
        board.matched++;
    if (board.matched < pattern_length)
        return false;
    board.matched = 0;
    return true;
}

// The held bytes at the end that may still be a Propeller 1's reset.
size_t p1_keep()
{
    if (board.state == State::loader) {
        // A well-formed loader stream matches at most the pattern's first two
        // bytes (FE, then FF which is always followed by 00 or a cpu): hold
        // only from the third, so loader traffic is never delayed.
        return board.matched >= 3 ? static_cast<size_t>(board.matched) : 0;
    }
    size_t keep = static_cast<size_t>(board.matched);
    // The host's prompt byte comes right before its handshake bits.
    if (board.held.size() > keep && board.held[board.held.size() - 1 - keep] == 0xF9)
        keep++;
    return keep;
}

// A Propeller 2's: none in the loader, whose traffic must flow (a reset
// still ends it); in the program, only for a while, since a person types
// its first characters.
size_t p2_keep()
{
    return board.state == State::program ? rom2_pending(now()) : 0;
}

void p1_start()
{
    board.state = State::rom_idle;
}

// A Propeller 1 whose reset line lets go waits for the handshake.
void p1_release() {}

Nanos no_wake()
{
    return 0;
}

void no_tick(Nanos) {}

// What the board asks of its chip's ROM.
struct Rom {
    bool reset_on_rts;             // RTS, not only DTR, may hold the chip in reset
    void (*start)();               // the power-up
    bool (*resets)(uint8_t byte);  // the byte completes a reset recognised by its bytes
    void (*reset)();               // that reset
    void (*hold)();                // the reset line asserted
    void (*release)();             // the reset line released
    void (*byte)(uint8_t byte);    // a byte in the ROM's states
    void (*host_closed)();
    size_t (*keep)();              // held bytes that may still be a reset
    Nanos (*held_until)();         // when they are no longer held (0: for good)
    Nanos (*wake)();               // the ROM's timed work
    void (*tick)(Nanos t);
};

constexpr Rom propeller1{.reset_on_rts = false,
                         .start = p1_start,
                         .resets = p1_resets,
                         .reset = rom_reset,
                         .hold = rom_hold,
                         .release = p1_release,
                         .byte = rom_byte,
                         .host_closed = rom_host_closed,
                         .keep = p1_keep,
                         .held_until = no_wake,
                         .wake = no_wake,
                         .tick = no_tick};
constexpr Rom propeller2{.reset_on_rts = true,
                         .start = rom2_start,
                         .resets = rom2_resets,
                         .reset = rom2_probe_reset,
                         .hold = rom2_hold,
                         .release = rom2_reset,
                         .byte = rom2_byte,
                         .host_closed = rom2_host_closed,
                         .keep = p2_keep,
                         .held_until = rom2_pending_until,
                         .wake = rom2_wake,
                         .tick = rom2_tick};
const Rom *chip = &propeller1;

// How many of the held bytes must stay held for now.
size_t keep_count(bool all)
{
    if (all || (board.state != State::loader && board.state != State::program))
        return 0;
    size_t keep = std::min(chip->keep(), board.held.size());
    // An FF may open a sync mark.
    if (board.state == State::program && keep == 0 && !board.held.empty() &&
        board.held.back() == 0xFF)
        keep = 1;
    return keep;
}

void release(bool all)
{
    for (;;) {
        size_t n = board.held.size();
        if (board.state == State::program && n >= 2 && board.held[n - 2] == 0xFF &&
            board.held[n - 1] == static_cast<uint8_t>(opt.cpu)) {
            // A sync mark for our cpu: the loader takes over again.
            for (size_t i = 0; i + 2 < n; i++)
                program_byte(board.held[i]);
            board.held.clear();
            event("sync %d", opt.cpu);
            loader_enter(true);
            continue;
        }
        if (board.held.size() <= keep_count(all))
            return;
        uint8_t byte = board.held.front();
        board.held.pop_front();
        if (board.state == State::loader)
            loader_byte(byte);
        else if (board.state == State::program)
            program_byte(byte);
        else
            chip->byte(byte);
    }
}

} // namespace

State board_state()
{
    return board.state;
}

void board_enter(State next)
{
    board.state = next;
}

int handshake_bit(int index)
{
    return sequence[static_cast<size_t>(index)];
}

void board_boot(int delay_ms)
{
    if (opt.boot_to_program) {
        program_enter(delay_ms);
    } else {
        event("loader cpu %d", opt.cpu);
        loader_enter(false);
    }
}

void board_start()
{
    chip = opt.propeller == 2 ? &propeller2 : &propeller1;
    if (!opt.p2_run_file.empty()) {
        p2chip_run_file();
        return;
    }
    switch (opt.start) {
    case Start::rom:
        chip->start();
        break;
    case Start::loader:
        event("loader cpu %d", opt.cpu);
        loader_enter(false);
        break;
    case Start::program:
        program_enter();
        break;
    }
}

void board_feed(const uint8_t *bytes, size_t count)
{
    // Bytes after the point where the board stopped listening were never heard.
    for (size_t i = 0; i < count && !line_deaf() && !board.reset_held; i++) {
        uint8_t byte = bytes[i];
        if (chip->resets(byte)) {
            board.held.clear();
            chip->reset();
            continue;
        }
        if (board.state == State::loader || board.state == State::program) {
            board.held.push_back(byte);
            release(false);
        } else if (board.state == State::p2_chip) {
            p2chip_byte(byte);
        } else {
            chip->byte(byte);
        }
    }
}

void board_control_lines(bool dtr, bool rts)
{
    bool held = dtr || (chip->reset_on_rts && rts);
    if (held == board.reset_held) {
        board.dtr = dtr;
        return;
    }
    if (held) {
        // Held in reset: nothing runs, nothing it had queued goes out, and
        // nothing sent to it now is heard.
        board.held.clear();
        board.matched = 0;
        drop_output();
        chip->hold();
        board.reset_held = true;
    } else {
        board.reset_held = false;
        event("reset by %s", board.dtr ? "dtr" : "rts");
        chip->release();
    }
    board.dtr = dtr;
}

void board_host_closed()
{
    chip->host_closed();
}

Nanos board_wake()
{
    if (board.state == State::p2_chip)
        return p2chip_wake();
    if (board.state != State::loader && board.state != State::program)
        return chip->wake();
    // Bytes held for a while only are handed on when their time is up.
    return !board.held.empty() && chip->keep() > 0 ? chip->held_until() : 0;
}

void board_tick(Nanos t)
{
    if (board.state == State::p2_chip)
        p2chip_tick(t);
    else if (board.state != State::loader && board.state != State::program)
        chip->tick(t);
    else if (!board.held.empty())
        release(false);
}

size_t board_room()
{
    return board.state == State::p2_chip ? p2chip_room() : ~size_t{0};
}

void board_flush()
{
    release(true);
}

void program_input(uint8_t byte)
{
    if (board.state == State::program)
        send(byte);
}

} // namespace sim
