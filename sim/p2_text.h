#pragma once
// The Propeller 2 ROM's text, read a character at a time as the chip reads
// it: the four commands with their hexadecimal fields, Prop_Hex's bytes and
// Prop_Txt's base64, and what ends them. The chip (rom2.h) acts on the steps.
#include <cstddef>
#include <cstdint>

namespace sim {

enum class P2Command { chk, clk, hex, txt };
const char *p2_command_name(P2Command command);  // "Prop_Chk", ...

enum class P2Token {
    none,      // nothing to act on: a separator, a digit, a byte outside any command
    autobaud,  // '>': the chip measures the rate; the parser passes over it
    command,   // a command's name was read
    fields,    // its pin fields are in (Prop_Clk: and its mode); Chk and Clk are complete
    run,       // '~' ended the data
    check,     // '?' ended the data
    aborted,   // a character that does not belong there ended the command
    monitor,   // "> " and CTRL+D outside a command: the debug monitor
    forth,     // "> " and ESC outside a command: the built-in Forth
};

struct P2Step {
    P2Token token = P2Token::none;
    bool has_byte = false;  // a data byte came complete, before the token
    uint8_t byte = 0;
};

// Outside any command, as after a reset or when the chip ends the command
// itself (pins that do not match, too much data).
void p2_text_reset();
// As if the command's name had just been read.
void p2_text_begin(P2Command command);
P2Step p2_text_byte(uint8_t c);
// A command, or the start of a name, is in progress.
bool p2_text_busy();
// The command in progress, or the one that ended last.
P2Command p2_text_command();
// The pin fields: 0 INA mask, 1 INA value, 2 INB mask, 3 INB value; 4 is
// Prop_Clk's mode.
uint32_t p2_text_field(int index);

// TAB LF CR space and '=': a run of them is one separator.
bool p2_separator(uint8_t c);

// Standard base64 (A-Z a-z 0-9 + /): the digit's six bits, or -1.
int base64_digit(uint8_t c);
// Bits packed as they arrive, the first one received the highest: six go
// in, and each time eight are there a byte comes out.
struct BitPacker {
    uint32_t bits = 0;
    int count = 0;
    [[nodiscard]] bool push(unsigned six, uint8_t &byte);
};
// The sum, modulo 2^32, of the data as little-endian longs; a short last
// long counts as if padded with zeros.
uint32_t long_sum(const uint8_t *data, size_t size);
// What the sum of a good load's longs is: the text "Prop".
constexpr uint32_t p2_check_sum = 0x706F7250;

} // namespace sim
