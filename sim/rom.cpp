// The chip's ROM boot loader, from the chip's side: after a reset it answers
// each prompt with the next handshake bit and then the version bits, decodes
// the command, the length and the image (three bits to a byte), checks the
// image as the chip does, and answers the acknowledgement prompts. Command 0
// shuts the chip down, 1 loads RAM and runs the image, 2 also programs and
// verifies the EEPROM and then shuts down, 3 does the same and then runs.
#include <array>
#include <cstring>
#include <vector>

#include "sim/chip_ram.h"
#include "sim/board.h"
#include "sim/fault.h"
#include "sim/line.h"
#include "sim/options.h"
#include "sim/record.h"
#include "sim/rom.h"

namespace sim {

namespace {

constexpr uint8_t prompt = 0xF9, bit0 = 0xFE, bit1 = 0xFF, stray_byte = 0x55;

// Long decoding.
enum class Field { command, length, image };
// Acknowledgement stages.
enum Ack { ack_image, ack_program, ack_verify };
constexpr const char *ack_stage_names[] = {"ack-image", "ack-program", "ack-verify"};
constexpr const char *ack_event_names[] = {"image", "program", "verify"};
constexpr Stage ack_fault_stages[] = {Stage::ack_image, Stage::ack_program, Stage::ack_verify};

struct Rom {
    int64_t resets = 0, versions = 0, ack_counts[3] = {0, 0, 0};
    int idle_bit_run = 0;  // consecutive FE/FF bytes while waiting for a reset

    // Handshake and version stages.
    int next_bit = 250;
    int version_bit = 0;
    Effect stage_effect;
    int strays_left = 0;

    // Long decoding.
    Field field = Field::command;
    int long_byte = 0;
    uint32_t long_value = 0;
    uint32_t command = 0, length = 0;
    std::vector<uint8_t> image;
    ChipRam ram{};

    // Acknowledgement stages.
    Ack ack = ack_image;
    Nanos ack_ready = 0;
    bool image_good = false;
};
Rom rom;

void go_silent()
{
    board_enter(State::rom_idle);
    rom.idle_bit_run = 0;
}

// Until the next reset the chip answers nothing.
void shut_down()
{
    event("shutdown");
    go_silent();
}

// Enters a stage of the boot loader with the faults asked for this
// occurrence of it.
void enter_stage(const char *name, State next, Stage stage, int64_t occurrence)
{
    stage_begin(name);
    board_enter(next);
    rom.stage_effect = faults_for(stage, occurrence);
    if (rom.stage_effect.hangup)
        hangup();
    rom.strays_left = rom.stage_effect.stray;
}

void version_begin()
{
    rom.version_bit = 0;
    enter_stage("version", State::version, Stage::version, rom.versions++);
}

void answer(uint8_t byte)
{
    Nanos hold = rom.stage_effect.slow_ms ? now() + millis(rom.stage_effect.slow_ms) : 0;
    for (; rom.strays_left > 0; rom.strays_left--)
        send(stray_byte, hold);
    send(byte, hold);
}

void handshake_prompt()
{
    stage_prompt();
    if (rom.stage_effect.silent)
        return;
    int bit = handshake_bit(rom.next_bit) ^ (rom.next_bit == rom.stage_effect.bit ? 1 : 0);
    answer(bit ? bit1 : bit0);
    if (++rom.next_bit == 500)
        version_begin();
}

void version_prompt()
{
    stage_prompt();
    if (rom.stage_effect.silent)
        return;
    bool one = (static_cast<unsigned>(opt.chip_version) >> rom.version_bit) & 1;
    answer(rom.stage_effect.wrong ? stray_byte : one ? bit1 : bit0);
    if (++rom.version_bit == 8) {
        if (!rom.stage_effect.wrong)
            event("version %d", opt.chip_version);
        stage_end();
        if (rom.stage_effect.deaf) {
            event("deaf");
            line_deafen();
        }
        board_enter(State::longs);
        rom.field = Field::command;
        rom.long_byte = 0;
        rom.long_value = 0;
    }
}

void ack_begin(Ack which)
{
    rom.ack = which;
    enter_stage(ack_stage_names[which], State::ack, ack_fault_stages[which],
                rom.ack_counts[which]++);
    int busy_ms = which == ack_program ? opt.program_ms : which == ack_verify ? opt.verify_ms : 0;
    rom.ack_ready = now() + millis(busy_ms) + millis(rom.stage_effect.slow_ms);
}

void ack_prompt()
{
    stage_prompt();
    // Silent, still busy programming, or held back: the prompt is only counted.
    if (rom.stage_effect.silent || now() < rom.ack_ready)
        return;
    if (rom.strays_left > 0) {
        send(stray_byte);
        rom.strays_left--;
        return;
    }
    if (rom.ack == ack_program) {
        event("eeprom programmed");
        record_eeprom(rom.ram.data(), rom.ram.size());
    } else if (rom.ack == ack_verify) {
        event("eeprom verified");
    }
    bool ok = !rom.stage_effect.wrong && (rom.ack != ack_image || rom.image_good);
    send(ok ? bit0 : bit1);
    event("ack %s %s", ack_event_names[rom.ack], ok ? "FE" : "FF");
    stage_end();
    if (!ok)
        go_silent();
    else if (rom.ack == ack_image && rom.command >= 2)
        ack_begin(ack_program);
    else if (rom.ack == ack_program)
        ack_begin(ack_verify);
    else if (rom.command == 2)
        shut_down();
    else
        board_boot();
}

void image_done()
{
    event("image %u", static_cast<unsigned>(rom.length));
    record_ram(rom.image);
    bool sum_ok = fill_chip_ram(rom.ram, rom.image.data(), rom.image.size()) == 0;
    event(sum_ok ? "checksum ok" : "checksum bad");
    rom.image_good = sum_ok || !opt.checksum;
    ack_begin(ack_image);
}

void long_done(uint32_t value)
{
    switch (rom.field) {
    case Field::command:
        rom.command = value;
        event("command %u", static_cast<unsigned>(value));
        if (value == 0)
            shut_down();
        else if (value <= 3)
            rom.field = Field::length;
        else
            go_silent();
        break;
    case Field::length:
        rom.length = value;
        event("length %u", static_cast<unsigned>(value));
        if (value >= 1 && value <= ram_size / 4) {
            rom.field = Field::image;
            rom.image.clear();
        } else {
            go_silent();
        }
        break;
    case Field::image:
        for (int shift = 0; shift < 32; shift += 8)
            rom.image.push_back(static_cast<uint8_t>(value >> shift));
        if (rom.image.size() == rom.length * 4u)
            image_done();
        break;
    }
}

void long_byte_in(uint8_t b)
{
    // Bytes 0..9 carry three bits at positions 0, 3, 6 inside 0x92; byte 10
    // carries bits 30 and 31 at positions 0 and 3 inside 0xF2. Every other
    // bit position is fixed and checked.
    bool last = rom.long_byte == 10;
    uint8_t mask = last ? 0xF6 : 0xB6, fixed = last ? 0xF2 : 0x92;
    if ((b & mask) != fixed) {
        event("bad long");
        go_silent();
        return;
    }
    uint32_t bits = (b & 1u) | ((b >> 3) & 1u) << 1 | (last ? 0u : ((b >> 6) & 1u) << 2);
    rom.long_value |= bits << (3 * rom.long_byte);
    if (!last) {
        rom.long_byte++;
        return;
    }
    uint32_t value = rom.long_value;
    rom.long_byte = 0;
    rom.long_value = 0;
    long_done(value);
}

// The stage of the exchange with a host, for the record; none while the
// chip waits for a reset.
const char *exchange_stage()
{
    switch (board_state()) {
    case State::handshake:
        return "handshake";
    case State::version:
        return "version";
    case State::longs:
        return rom.field == Field::command  ? "command"
               : rom.field == Field::length ? "length"
                                            : "image";
    case State::ack:
        return ack_stage_names[rom.ack];
    default:
        return nullptr;
    }
}

} // namespace

void rom_reset()
{
    // Whatever the chip was doing, it starts afresh: nothing it had queued
    // for the earlier exchange reaches the new one.
    drop_output();
    stage_end();
    event("reset");
    event("handshake ok");
    rom.next_bit = 250;
    enter_stage("handshake", State::handshake, Stage::handshake, rom.resets++);
}

void rom_hold()
{
    stage_end();
    go_silent();
}

void rom_host_closed()
{
    // On a board the next run's reset would end the exchange; until it comes
    // the boot loader does not talk to a host that has gone. A loader or a
    // program goes on, as on a board whose reset line the host does not hold.
    const char *stage = exchange_stage();
    if (stage == nullptr)
        return;
    stage_end();
    event("host closed %s", stage);
    drop_output();
    go_silent();
}

void rom_byte(uint8_t byte)
{
    switch (board_state()) {
    case State::rom_idle:
        // A full run of handshake bits that was not the pattern: a host whose
        // handshake is wrong. The chip would stay silent, and so do we.
        if (byte == bit0 || byte == bit1) {
            if (++rom.idle_bit_run == 250)
                event("handshake bad");
        } else {
            rom.idle_bit_run = 0;
        }
        break;
    case State::handshake:
        if (byte == prompt)
            handshake_prompt();
        break;
    case State::version:
        if (byte == prompt)
            version_prompt();
        break;
    case State::longs:
        long_byte_in(byte);
        break;
    case State::ack:
        if (byte == prompt)
            ack_prompt();
        break;
    case State::p2_rom:
    case State::p2_chip:
    case State::loader:
    case State::program:
        break;
    }
}

} // namespace sim
