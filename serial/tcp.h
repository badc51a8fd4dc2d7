#pragma once
// The TCP connection under the network backends: socket://HOST:PORT uses it
// with bytes as they are, rfc2217:// with the Telnet filter over it. The
// socket is the port's descriptor; the decoded input and the rest of the
// connection's state are the record's Connection (serial/port.h).
#include <cstddef>
#include <cstdint>

#include "serial/port.h"
#include "serial/wait.h"

namespace serial {

// How long a command of a backend over TCP waits for its answer, and the
// bound of its own bytes' write.
constexpr int64_t answer_bound_ms = 500;

// Connects to HOST:PORT (HOST may be [IPv6]) within a bound, name lookup
// included, with the filter for the bytes. The socket is p.fd; the port is
// not marked open. The failure: step connect, the errno of the failure or 0
// when the name was not found, and the text where errno has none.
[[nodiscard]] OpenFailure tcp_connect(Port &p, const char *address, const Filter &filter);
// Sends bytes of the backend's own (a command, an answer), bounded as such.
[[nodiscard]] PortFailure send_all(Port &p, const unsigned char *bytes, size_t count);
// Sends bytes of the backend's own with one write that waits for nothing,
// then gives them up to wait_ms to be acknowledged: what must reach the
// server before the connection goes, from a signal's abort too
// (async-signal-safe). True when the write took them all.
[[nodiscard]] bool send_before_end(Port &p, const unsigned char *bytes, size_t count,
                                   int64_t wait_ms);
// Notes, unless it has since the reply could come, how many bytes wait in
// the socket: the ones that came before (Connection's early_raw).
void look_at_arrivals(Port &p);
// Reads once, after waiting up to wait_ms for something to come, and decodes
// it into the input. Working (also when nothing came), or a failure. The end
// of the connection is noted in p.net.ended.
[[nodiscard]] PortFailure take_in(Port &p, int64_t wait_ms);

// Reads and decodes until done() holds or bound_ms have passed; what arrives
// in the meantime stays in the input unless discard is set.
template <typename Done>
[[nodiscard]] PortFailure take_until(Port &p, int64_t bound_ms, bool discard, Done done)
{
    Connection &c = p.net;
    int64_t deadline = now_ms() + bound_ms;
    while (!done() && !c.ended) {
        int64_t left = deadline - now_ms();
        // An answer behind more data than the input holds is not waited for.
        if (left <= 0 || (c.start == 0 && c.end == input_room))
            break;
        if (PortFailure why = take_in(p, left); why != PortFailure::working)
            return why;
        if (discard)
            c.start = c.end = 0;
    }
    return PortFailure::working;
}

// The operations that every backend over TCP shares (tcp_ops holds them).
[[nodiscard]] PortFailure tcp_write(Port &p, const unsigned char *data, size_t count);
[[nodiscard]] int tcp_read(Port &p, unsigned char *data, int size, int64_t wait_ms);
[[nodiscard]] bool tcp_ready(Port &p);
// Discards what has arrived, and no more.
[[nodiscard]] PortFailure tcp_clear_input(Port &p);
// Waits until what was written has left the far end's line at the rate (as
// far as the host can tell: the socket has sent it and its wire time is
// over); false when the socket did not within its bound, or at once when the
// connection is gone (the port is then marked hung up).
[[nodiscard]] bool tcp_drain(Port &p);
[[nodiscard]] size_t tcp_arrived(Port &p);
[[nodiscard]] int tcp_unsent(Port &p);
[[nodiscard]] PortFailure tcp_take_arrived(Port &p, size_t units, EarlyInput &early,
                                           std::string_view answers);
// Lets the last bytes reach the far end, then ends our side and reads what
// the server still sends until it closes its own, within a bound, and
// closes; what cannot leave (the port failed, or the server stopped taking
// bytes) goes with a reset.
void tcp_close(Port &p);
// Ends the connection at once, from a signal: what the server has not taken
// is dropped with it (a reset), as a local port's unsent output is, and the
// server sees the end now, not after the bytes still queued towards it.
// Async-signal-safe.
void tcp_abort(Port &p);

} // namespace serial
