// Telnet and COM-PORT-OPTION from the client's side: option negotiation by
// the rules that keep two ends from answering each other for ever (answer
// only a change, refuse what we did not ask for), and the decoder that takes
// the data out of the stream.
#include "serial/telnet.h"

namespace telnet {

namespace {

// We offer these (WILL) ...
bool we_offer(uint8_t option)
{
    return option == binary || option == suppress_go_ahead || option == com_port;
}

// ... and ask the server for these (DO).
bool we_ask(uint8_t option)
{
    return option == binary || option == suppress_go_ahead;
}

void answer(Client &c, uint8_t verb, uint8_t option)
{
    // The caller keeps three bytes of room free before each input byte.
    c.reply[c.reply_length++] = iac;
    c.reply[c.reply_length++] = verb;
    c.reply[c.reply_length++] = option;
}

// One side of an option (ours, which the server's DO and DONT are about, or
// the server's, which its WILL and WONT are about): `wanted` says whether we
// take it at all, `agree` and `refuse` are our verbs for that side.
void negotiate(Client &c, Option &state, bool wanted, bool yes, uint8_t agree, uint8_t refuse,
               uint8_t option)
{
    if (yes) {
        if (!wanted) {
            answer(c, refuse, option);
        } else if (state != Option::on) {
            // A request of its own (not the answer to ours) is agreed to.
            if (state != Option::asked)
                answer(c, agree, option);
            state = Option::on;
        }
    } else {
        if (state == Option::on)
            answer(c, refuse, option);
        if (state != Option::off || wanted)
            state = Option::refused;
    }
}

// A whole subnegotiation: only the com-port answers mean anything to us.
void subnegotiation(Client &c)
{
    if (c.sub_too_long) {
        c.dropped_subnegotiations++;
        return;
    }
    if (c.sub_length < 2 || c.sub_bytes[0] != com_port)
        return;
    int command = c.sub_bytes[1] - server_offset;
    if (command < 1 || command > 12)
        return;
    uint32_t value = 0;
    for (size_t i = 2; i < c.sub_length && i < 6; i++)
        value = value << 8 | c.sub_bytes[i];
    c.answers[command].seen = true;
    c.answers[command].value = value;
}

void sub_byte(Client &c, uint8_t byte)
{
    if (c.sub_length < subnegotiation_limit)
        c.sub_bytes[c.sub_length++] = byte;
    else
        c.sub_too_long = true;
}

void begin_sub(Client &c)
{
    c.in = Client::In::sub;
    c.sub_length = 0;
    c.sub_too_long = false;
}

// The byte after an IAC outside a subnegotiation.
void command(Client &c, uint8_t byte, uint8_t *data, size_t &data_length)
{
    c.in = Client::In::data;
    if (byte == iac) {
        data[data_length++] = iac;
    } else if (byte >= will && byte <= dont) {
        c.verb = byte;
        c.in = Client::In::option;
    } else if (byte == sb) {
        begin_sub(c);
    }
    // Every other command (NOP, GA, a stray SE, ...) carries nothing for us.
}

} // namespace

size_t client_start(Client &c, uint8_t *out)
{
    size_t n = 0;
    auto request = [&](uint8_t verb, uint8_t option, Option &state) {
        out[n++] = iac;
        out[n++] = verb;
        out[n++] = option;
        state = Option::asked;
    };
    request(will, binary, c.us[binary]);
    request(do_, binary, c.him[binary]);
    request(will, suppress_go_ahead, c.us[suppress_go_ahead]);
    request(do_, suppress_go_ahead, c.him[suppress_go_ahead]);
    request(will, com_port, c.us[com_port]);
    return n;
}

size_t client_feed(Client &c, const uint8_t *in, size_t n, uint8_t *data, size_t &data_length)
{
    data_length = 0;
    size_t taken = 0;
    bool sub_ended = false;
    for (; taken < n && c.reply_length + 3 <= reply_room && !sub_ended; taken++) {
        uint8_t byte = in[taken];
        switch (c.in) {
        case Client::In::data:
            if (byte == iac)
                c.in = Client::In::command;
            else
                data[data_length++] = byte;
            break;
        case Client::In::command:
            command(c, byte, data, data_length);
            break;
        case Client::In::option:
            c.in = Client::In::data;
            if (c.verb == do_ || c.verb == dont)
                negotiate(c, c.us[byte], we_offer(byte), c.verb == do_, will, wont, byte);
            else
                negotiate(c, c.him[byte], we_ask(byte), c.verb == will, do_, dont, byte);
            break;
        case Client::In::sub:
            if (byte == iac)
                c.in = Client::In::sub_command;
            else
                sub_byte(c, byte);
            break;
        case Client::In::sub_command:
            if (byte == iac) {
                c.in = Client::In::sub;
                sub_byte(c, iac);
            } else if (byte == se) {
                c.in = Client::In::data;
                subnegotiation(c);
                sub_ended = true;
            } else {
                // A subnegotiation cut short by another command: what came
                // of it is dropped, the command counts.
                command(c, byte, data, data_length);
            }
            break;
        }
    }
    return taken;
}

size_t client_command(Client &c, uint8_t command_code, uint32_t value, int value_bytes,
                      uint8_t *out)
{
    size_t n = 0;
    out[n++] = iac;
    out[n++] = sb;
    out[n++] = com_port;
    out[n++] = command_code;
    for (int i = value_bytes - 1; i >= 0; i--) {
        uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        out[n++] = byte;
        if (byte == iac)
            out[n++] = iac;
    }
    out[n++] = iac;
    out[n++] = se;
    if (command_code < 13)
        c.answers[command_code] = Client::Answer{};
    return n;
}

size_t escape(const uint8_t *in, size_t n, uint8_t *out)
{
    size_t m = 0;
    for (size_t i = 0; i < n; i++) {
        out[m++] = in[i];
        if (in[i] == iac)
            out[m++] = iac;
    }
    return m;
}

} // namespace telnet
