// The Propeller 2 ROM's text, a character at a time. '>' is the chip's
// autobaud character and is never parsed, so it may stand anywhere, even
// inside a value. A run of separators (TAB LF CR space '=') counts as one,
// and a value ends at one. Outside a command every byte that does not spell
// a command's name is passed over; inside, any character that does not
// belong where it stands ends the command without a word.
#include <array>
#include <cstring>

#include "sim/p2_text.h"

namespace sim {

namespace {

constexpr std::array<const char *, 4> names = {"Prop_Chk", "Prop_Clk", "Prop_Hex", "Prop_Txt"};
constexpr size_t name_length = 8;
constexpr int pin_fields = 4;

enum class At {
    outside,  // between commands: a name may be spelled
    gap,      // separators before the next field (after the name: at least one)
    field,    // the digits of a field
    data,     // Prop_Hex's values or Prop_Txt's base64
};

struct Text {
    At at = At::outside;
    char spelled[name_length] = {};  // outside: the start of a name read so far
    size_t spelled_length = 0;
    int prompt = 0;                  // outside: 1 after '>', 2 after "> "
    P2Command command = P2Command::chk;
    bool separated = false;          // gap: a separator came
    int field = 0;                   // the field being read
    uint32_t fields[pin_fields + 1] = {};
    uint32_t value = 0;              // Prop_Hex: the value being read
    bool in_value = false;
    BitPacker packer;                // Prop_Txt
};
Text text;

int hex_digit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int field_count()
{
    return text.command == P2Command::clk ? pin_fields + 1 : pin_fields;
}

P2Step token(P2Token t)
{
    P2Step s;
    s.token = t;
    return s;
}

P2Step abort_command()
{
    p2_text_reset();
    return token(P2Token::aborted);
}

// Outside a command: the name spelled so far grows, or starts again. No name
// holds a 'P' past its first letter, so a 'P' that breaks a name begins the
// next one and nothing is missed.
P2Step outside(uint8_t c)
{
    int prompt = text.prompt;
    text.prompt = prompt == 1 && c == ' ' ? 2 : 0;
    if (prompt == 2 && (c == 0x04 || c == 0x1B)) {
        text.spelled_length = 0;
        return token(c == 0x04 ? P2Token::monitor : P2Token::forth);
    }
    text.spelled[text.spelled_length++] = static_cast<char>(c);
    for (size_t i = 0; i < names.size(); i++) {
        if (std::strncmp(names[i], text.spelled, text.spelled_length) != 0)
            continue;
        if (text.spelled_length < name_length)
            return {};
        p2_text_begin(static_cast<P2Command>(i));
        return token(P2Token::command);
    }
    text.spelled_length = 0;
    if (c == 'P')
        text.spelled[text.spelled_length++] = 'P';
    return {};
}

// A field ended at a separator.
P2Step field_done()
{
    text.at = At::gap;
    text.separated = true;
    if (++text.field < field_count())
        return {};
    if (text.command == P2Command::hex || text.command == P2Command::txt) {
        text.at = At::data;
        text.in_value = false;
        text.packer = {};
    } else {
        text.at = At::outside;
        text.spelled_length = 0;
    }
    return token(P2Token::fields);
}

P2Step data(uint8_t c)
{
    P2Step s;
    bool end = c == '~' || c == '?';
    if (text.command == P2Command::hex) {
        int d = hex_digit(c);
        if (d >= 0) {
            text.value = text.value << 4 | static_cast<uint32_t>(d);
            text.in_value = true;
            return s;
        }
        if (!end && !p2_separator(c))
            return abort_command();
        // Only the low 8 bits of each value are kept.
        if (text.in_value) {
            s.has_byte = true;
            s.byte = static_cast<uint8_t>(text.value);
        }
        text.value = 0;
        text.in_value = false;
    } else {
        int d = base64_digit(c);
        if (d >= 0) {
            s.has_byte = text.packer.push(static_cast<unsigned>(d), s.byte);
            return s;
        }
        if (!end && !p2_separator(c))
            return abort_command();
    }
    if (end) {
        s.token = c == '~' ? P2Token::run : P2Token::check;
        p2_text_reset();
    }
    return s;
}

} // namespace

const char *p2_command_name(P2Command command)
{
    return names[static_cast<size_t>(command)];
}

void p2_text_reset()
{
    // The command ended stays named, for the chip's records.
    P2Command last = text.command;
    text = Text{};
    text.command = last;
}

void p2_text_begin(P2Command command)
{
    text = Text{};
    text.command = command;
    text.at = At::gap;
}

bool p2_text_busy()
{
    return text.at != At::outside || text.spelled_length > 0;
}

P2Command p2_text_command()
{
    return text.command;
}

uint32_t p2_text_field(int index)
{
    return text.fields[index];
}

P2Step p2_text_byte(uint8_t c)
{
    if (c == '>') {
        if (text.at == At::outside)
            text.prompt = 1;
        return token(P2Token::autobaud);
    }
    switch (text.at) {
    case At::outside:
        return outside(c);
    case At::gap:
        if (p2_separator(c)) {
            text.separated = true;
            return {};
        }
        if (!text.separated || hex_digit(c) < 0)
            return abort_command();
        text.at = At::field;
        text.fields[text.field] = 0;
        [[fallthrough]];
    case At::field: {
        int d = hex_digit(c);
        if (d >= 0) {
            uint32_t &f = text.fields[text.field];
            f = f << 4 | static_cast<uint32_t>(d);
            return {};
        }
        if (!p2_separator(c))
            return abort_command();
        return field_done();
    }
    case At::data:
        return data(c);
    }
    return {};
}

bool p2_separator(uint8_t c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=';
}

int base64_digit(uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool BitPacker::push(unsigned six, uint8_t &byte)
{
    bits = (bits << 6 | (six & 0x3F)) & 0x3FFF;  // never more than 13 bits wait
    count += 6;
    if (count < 8)
        return false;
    count -= 8;
    byte = static_cast<uint8_t>(bits >> count);
    bits &= (1u << count) - 1;
    return true;
}

uint32_t long_sum(const uint8_t *data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; i++)
        sum += static_cast<uint32_t>(data[i]) << (8 * (i % 4));
    return sum;
}

} // namespace sim
