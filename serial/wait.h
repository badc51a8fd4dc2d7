#pragma once
// The serial layer's bounded waits and whole writes on a descriptor; its
// own, not for callers of the port layer. Each call goes through the driver
// given: a device port's (serial/driver.h), or a connection's own calls.
#include <cstddef>
#include <cstdint>

#include "common/clock.h"
#include "serial/driver.h"
#include "serial/rs232.h"

namespace serial {

// Waits up to ms for the events on the descriptor: true when they (or a
// hang-up or an error, for the transfer to find out) came, false when the
// time passed. A signal we survive does not cut the wait short.
[[nodiscard]] bool wait_for(const ComportDriver &d, int fd, short events, int64_t ms);
// Bytes written and not yet sent by the driver.
[[nodiscard]] int queued_output(const ComportDriver &d, int fd);
// Waits at most bound_ms for the driver to send what it holds, then for the
// transmitter to empty (bounded by the drivers once nothing is queued). True
// when everything has left. It looks again when the bytes it saw should have
// left at the line's rate, so that it returns close to when they did. Only
// async-signal-safe calls: a signal's clean-up uses it too.
[[nodiscard]] bool output_sent(const ComportDriver &d, int fd, int64_t bound_ms,
                               int64_t bits_per_second);
// Waits at most bound_ms for a socket's peer to acknowledge all that was
// written to it: working when it has, stalled when it has not, hung_up as soon
// as the connection is gone. A socket's queue is what the peer has not
// acknowledged, and it falls all at once when the acknowledgement comes (which
// a peer that answers holds back to go with its answer), not byte by byte at a
// line's rate as a driver's: so this looks again every 100 microseconds for
// the first 20 ms, when an answer comes, then every millisecond. A reset
// leaves the queue as it was for good, so the wait also ends on the error or
// hang-up that poll reports (a reset's SO_ERROR among them).
// Async-signal-safe.
[[nodiscard]] PortFailure output_acknowledged(const ComportDriver &d, int fd, int64_t bound_ms);
// How long a port at rate may take to send that many bytes (ten bits each)
// before it counts as stopped: their wire time plus slack_ms.
[[nodiscard]] int64_t sending_bound_ms(int64_t bytes, int rate, int64_t slack_ms);
// Writes all count bytes, resumed after partial writes and signals; whenever
// the descriptor takes nothing, it must take more within the sending bound of
// what it holds and what is left. PortFailure::working, or the failure.
[[nodiscard]] PortFailure write_whole(const ComportDriver &d, int fd, const unsigned char *data,
                                      size_t count, int rate, int64_t slack_ms);

} // namespace serial
