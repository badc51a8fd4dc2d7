// The Telnet decoder of network ports on what a server might send: the
// first byte picks how reads cut the rest, which is fed through a client
// that has made its opening requests. Whatever comes, the decoder stays
// within its buffers and gives out no more data than it took in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "serial/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t piece = data[0] % 17 + 1;
    static telnet::Client client;
    client = telnet::Client{};
    uint8_t opening[32];
    telnet::client_start(client, opening);
    uint8_t out[64];
    for (std::size_t at = 1; at < size;) {
        std::size_t n = size - at < piece ? size - at : piece;
        std::size_t got = 0;
        std::size_t taken = telnet::client_feed(client, data + at, n, out, got);
        if (got > taken || taken > n || client.reply_length > telnet::reply_room ||
            client.sub_length > telnet::subnegotiation_limit)
            std::abort();
        // A caller sends the answers, which frees their room; a feed that
        // took nothing with the room free would never end.
        if (taken == 0 && client.reply_length == 0)
            std::abort();
        client.reply_length = 0;
        at += taken;
    }
    // What the port sends from the same bytes: a command and the data.
    uint8_t wire[2 * 64];
    std::size_t n = size - 1 < 64 ? size - 1 : 64;
    if (telnet::escape(data + 1, n, wire) > 2 * n)
        std::abort();
    uint32_t value = 0;
    for (std::size_t i = 1; i < size && i < 5; i++)
        value = value << 8 | data[i];
    if (telnet::client_command(client, telnet::set_baudrate, value, 4, out) > 16)
        std::abort();
    return 0;
}
