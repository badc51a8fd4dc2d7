#pragma once
// The client's side of Telnet with the COM-PORT-OPTION of RFC 2217, as bytes
// in and bytes out: no descriptor, no clock. The network port feeds it what
// the server sent and writes what it hands back; everything from the server
// is untrusted, so every buffer here has its bound and the decoder keeps its
// place across reads of any size.
#include <cstddef>
#include <cstdint>

namespace telnet {

// Commands.
constexpr uint8_t se = 240, sb = 250, will = 251, wont = 252, do_ = 253, dont = 254, iac = 255;
// The options we use.
constexpr uint8_t binary = 0, suppress_go_ahead = 3, com_port = 44;
// COM-PORT-OPTION commands from the client; the server answers each with the
// same command plus 100.
constexpr uint8_t set_baudrate = 1, set_datasize = 2, set_parity = 3, set_stopsize = 4,
                  set_control = 5, purge_data = 12;
constexpr uint8_t server_offset = 100;
constexpr uint8_t parity_none = 1, stopsize_one = 1, purge_receive = 1;
constexpr uint8_t dtr_on = 8, dtr_off = 9, rts_on = 11, rts_off = 12;

// A server's subnegotiation longer than this is dropped whole (a com-port
// answer is at most six bytes).
constexpr size_t subnegotiation_limit = 32;
// Room for what the decoder answers on its own before the caller sends it.
constexpr size_t reply_room = 64;

// Where one option stands on one side of the connection.
enum class Option : uint8_t { off, asked, on, refused };

struct Client {
    // The decoder's place in the stream.
    enum class In : uint8_t { data, command, option, sub, sub_command } in = In::data;
    uint8_t verb = 0;
    uint8_t sub_bytes[subnegotiation_limit] = {};
    size_t sub_length = 0;
    bool sub_too_long = false;

    // us: what we do (WILL/WONT), him: what the server does (DO/DONT asked
    // of it by us), one entry per option code.
    Option us[256] = {};
    Option him[256] = {};

    // The server's latest answer to each com-port command (index: the
    // client's command, 1..12) since it was last asked.
    struct Answer {
        bool seen = false;
        uint32_t value = 0;
    };
    Answer answers[13] = {};

    unsigned dropped_subnegotiations = 0;  // too long, and thrown away

    // Negotiation answers waiting to be sent.
    uint8_t reply[reply_room] = {};
    size_t reply_length = 0;
};

// A fresh connection: the client asks for BINARY both ways, SUPPRESS-GO-AHEAD
// both ways and offers COM-PORT-OPTION. Writes the requests to out (room for
// 15 bytes) and gives their length.
size_t client_start(Client &c, uint8_t *out);
// Takes bytes the server sent: the data among them goes to data (room for n
// bytes), its count to data_length; answers to the server's requests go to
// c.reply. Returns how many input bytes were taken: fewer than n when the
// reply room is nearly full, so that the caller sends c.reply and goes on, and
// right after a whole subnegotiation, so that the caller knows which data came
// before a com-port answer and which after it.
size_t client_feed(Client &c, const uint8_t *in, size_t n, uint8_t *data, size_t &data_length);
// A com-port command with a value of value_bytes (1 or 4, most significant
// first), IAC doubled inside; out needs room for 16 bytes. Clears the
// command's answer, so that the next one seen is the server's reply to it.
size_t client_command(Client &c, uint8_t command, uint32_t value, int value_bytes, uint8_t *out);
// Data for the wire: every IAC doubled. out needs room for 2 * n bytes.
size_t escape(const uint8_t *in, size_t n, uint8_t *out);

} // namespace telnet
