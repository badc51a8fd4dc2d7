#pragma once
// --listen: the board's line over TCP instead of a pseudo-terminal, one host
// at a time, with the Telnet server side of RFC 2217 (or bytes as they are).
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace sim {

// Binds and listens; url is what a host names the board by
// (rfc2217://HOST:PORT or socket://HOST:PORT, with the port bound).
bool listen_open(const std::string &spec, std::string &url, std::string &error);
bool line_network();
// The rate an rfc2217 host asked for last (115200 until it asks); 0 with
// tcp, which carries no line settings.
uint32_t listen_baud();
// The host has modem lines to reset the board with (rfc2217's SET-CONTROL).
bool listen_modem_lines();
int listen_fd();
// Takes the waiting host: its connection becomes the line's. False when none.
bool listen_accept();
// The host has gone: its connection is closed, the next may come.
void listen_drop_host();
void listen_close();
// One read of what the host sent: raw bytes read (for pacing), data bytes
// among them (Telnet taken out), and whether the connection ended.
struct LineRead {
    size_t raw = 0, data = 0;
    bool closed = false;
};
LineRead line_read(uint8_t *data, size_t allowed);
// Writes to the host (IAC doubled with rfc2217): the count taken, which may
// sit in a short queue of the server's until the socket takes it.
ssize_t line_write(const uint8_t *bytes, size_t n);
// Hands that queue to the socket: true when it is empty.
bool line_flush();

} // namespace sim
