#pragma once
// Ports that are network addresses: rfc2217://HOST:PORT, a Telnet server with
// the COM-PORT-OPTION (ser2net, a serial-to-network bridge), and
// socket://HOST:PORT, bytes as they are. The port layer keeps the socket in
// its descriptor table and calls these where a device would get termios and
// modem-line requests; everything above it sees a port like any other. Each
// call returns a failure reason of rs232.h (PortFailure::working when none)
// where one can arise.
#include <cstdint>
#include <optional>

#include "serial/rs232.h"

namespace serial {

// True for a name that begins with one of the two prefixes.
[[nodiscard]] bool net_name(const char *name);
// Connects within a bound and, for rfc2217://, negotiates the options and
// sets rate, 8 data bits, no parity, one stop bit. The socket; or nothing,
// with the reason in *failure (step connect, the errno of the failure or 0
// when the name was not found, and the text where errno has none).
[[nodiscard]] std::optional<int> net_open(int index, const char *name, int rate,
                                          OpenFailure *failure);
// Sends everything (IAC doubled for rfc2217://), each write bounded as a
// local port's.
[[nodiscard]] PortFailure net_write(int index, int fd, const unsigned char *data, int count,
                                    int64_t slack_ms);
// Data waiting or arriving within wait_ms: the count, 0 when none came;
// nothing once the server has closed and everything it sent has been read.
[[nodiscard]] std::optional<int> net_read(int index, int fd, unsigned char *data, int size,
                                          int64_t wait_ms);
// True when a read would return at once (data, or the end of the connection).
[[nodiscard]] bool net_ready(int index, int fd);
// Discards what has arrived; rfc2217:// first has the server purge its own
// receive buffer and discards up to its answer.
[[nodiscard]] PortFailure net_clear_input(int index, int fd);
// SET-CONTROL for DTR (line 'D') or RTS ('R'); nothing on socket://.
[[nodiscard]] PortFailure net_control(int index, int fd, char line, bool on);
// True when the port can move DTR and RTS at the far end.
[[nodiscard]] bool net_has_control_lines(int index);
// Waits until what was written has left the far end's line at the rate (as
// far as the host can tell: the socket has sent it and its wire time is
// over), within bound_ms for the socket; false when the socket did not.
[[nodiscard]] bool net_drain(int index, int fd, int64_t bound_ms);
// Lets the last bytes reach the far end, then closes; what cannot leave (the
// port failed, or the server stopped taking bytes) goes with a reset.
void net_close(int index, int fd, bool failed, int64_t bound_ms);
// Ends the connection at once, from a signal: what the server has not taken
// is dropped with it (a reset), as a local port's unsent output is, and the
// server sees the end now, not after the bytes still queued towards it.
// Async-signal-safe.
void net_abort(int fd);

// -d: what the server refused or left unanswered goes to stderr.
extern int net_diagnose;

} // namespace serial
