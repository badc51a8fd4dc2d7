#pragma once
// One port of the table as the serial layer holds it: a record per port, and
// for each kind of line a table of operations. rs232.cpp answers the public
// calls: it checks the port, hands the work to the port's table, and keeps
// what every kind shares (the failure that sticks, the open's reason and its
// message). The kinds are chosen once at open from the name (backends.cpp):
// a local device (device.cpp), socket:// (tcp.cpp) and rfc2217://, Telnet
// with the COM-PORT-OPTION as a filter over the TCP connection
// (rfc2217.cpp). Nothing outside the backends asks what kind a port is.
#include <cstddef>
#include <cstdint>

#include <linux/serial.h>
#include <termios.h>

#include <string_view>

#include "serial/driver.h"
#include "common/report.h"
#include "serial/request.h"
#include "serial/rs232.h"
#include "serial/telnet.h"

namespace serial {

struct Port;
struct PortOps;

// DTR or RTS.
enum class ControlLine { dtr, rts };

// A backend's own state. A backend keeps its state here, in the record, and
// nowhere else: a signal handler finds every port's through the record.

// The device backend: the driver the port makes its calls through, and the
// line and the driver's flags as they were found, put back at the end.
struct DeviceState {
    const ComportDriver *driver = &system_comport_driver;
    termios found{};
    serial_struct driver_flags{};
    bool flags_changed = false; // we asked the driver for low latency and got it
};

// How bytes cross a TCP connection: as they are (socket://), or through
// Telnet (rfc2217://). decode puts what came off the socket into the
// decoded input (it may answer the server); encode gives the bytes for the
// wire, into room for twice count.
struct Filter {
    PortFailure (*decode)(Port &p, const unsigned char *raw, size_t count);
    size_t (*encode)(const unsigned char *data, size_t count, unsigned char *wire);
};

// What has arrived and is not read yet: at the rates of a serial line, more
// than comes in while an answer is awaited.
constexpr size_t input_room = 16384;

// How a connection's purges go. The first is waited for, so that the host
// learns whether the server answers them; once it has, a purge goes out with
// what follows it (the page frame) and what arrives before its answer is
// dropped as it comes. A server that let data come ahead of an answer not
// waited for may answer late, after a reply has begun: its purges are waited
// for from then on. One that left a purge unanswered is sent none again.
enum class Purges : uint8_t { learning, ahead, waited, unanswered };

// A SET-CONTROL sent whose answer has not come: its value, and when it went.
struct Move {
    uint8_t value = 0;
    int64_t sent_ms = 0;
};
constexpr size_t moves_room = 16;

// Telnet's side of a connection: the client's negotiation, the purges and
// control moves whose answers are still to come, and what -d has said (once
// each).
struct TelnetState {
    telnet::Client client;
    Purges purges = Purges::learning;
    int purges_owed = 0;         // sent, their answers not yet come
    int64_t purge_due_ms = 0;    // by when the last one's answer must come
    bool came_ahead = false;     // data before an answer that was not waited for
    // The moves are not waited for; their answers are matched to them in
    // order, for -d. A server that leaves one unanswered is not asked again.
    bool control_unanswered = false;
    Move moves[moves_room];
    size_t moves_owed = 0;
    unsigned said = 0;
};

constexpr int64_t never_us = INT64_MAX;

// The TCP backend and the filters over it.
struct Connection {
    const Filter *filter = nullptr;
    // Data from the server, decoded, not yet read.
    unsigned char input[input_room] = {};
    size_t start = 0, end = 0;
    bool ended = false; // the server closed (what it sent is still read first)
    int64_t connect_ms = 0; // how long the connect took: a round trip, or more
    // When the far end's line has sent everything we wrote, as far as its
    // rate tells (microseconds of the monotonic clock).
    int64_t wire_free_us = 0;
    // From when what arrives can be the reply to a request that a purge went
    // ahead of: its line has carried the whole request (none is out yet:
    // never). What had arrived by the first look at the socket from then on
    // came earlier: early_raw counts those bytes not yet decoded.
    int64_t reply_from_us = never_us;
    bool looked_since = false;
    size_t early_raw = 0;
    TelnetState rfc2217;
};

// The record. What a signal handler reads is set before open is, and what
// it may see change is volatile.
struct Port {
    const PortOps *ops = nullptr; // the kind of line, chosen at open
    const char *name = nullptr;   // the table entry, for messages
    int fd = -1;
    bool open = false;
    int rate = 0;         // bits per second: the write bounds and the wire times
    int own_rate = 0;     // the rate of the open, which a rate change leaves alone
    int read_wait_ms = 0; // the read time-out as VTIME holds it
    Report report;        // where it says what it says, at the -d level it was opened with
    volatile PortFailure failure = PortFailure::working; // ComportFailure
    // The modem lines (TIOCM_DTR, TIOCM_RTS) asserted since the open and not
    // deasserted again: a reset pulse that a signal cut short. The open
    // leaves them deasserted.
    volatile int raised = 0;
    OpenFailure open_failure; // why the last open failed (ComportOpenFailure)
    DeviceState device;
    Connection net;
};

// The operations of a kind of line. The front calls them only on a port that
// is open and working (open itself aside, and close and abort, which come
// also after a failure), so a backend checks neither.
struct PortOps {
    // Left out of the port search: a network address, never a board's device.
    bool network;
    // Opens the line that address names (the name after the kind's prefix)
    // at p.rate, and calls mark_open once the port counts as open. What
    // failed, or the step none.
    OpenFailure (*open)(Port &p, const char *address);
    // Writes all count bytes, within the write bound (write_slack_ms).
    PortFailure (*write)(Port &p, const unsigned char *data, size_t count);
    // What is waiting, after waiting up to wait_ms for it: the count, 0 when
    // nothing came, -1 when the line has gone (the front marks it hung up).
    int (*read)(Port &p, unsigned char *data, int size, int64_t wait_ms);
    // True when a read would return at once (data, or the line's end); does
    // not wait.
    bool (*ready)(Port &p);
    // Drops what has been received; output is left alone.
    PortFailure (*clear_input)(Port &p);
    // Waits until what was written has left the host; false when it did not
    // within its bound (the front marks the port stalled), or when the line
    // failed, which the backend marks with fail() first (a connection reset).
    bool (*drain)(Port &p);
    // For a request's answer (serial/request.cpp): what has arrived and is
    // not read, in the line's own units (a connection's: its decoded bytes
    // and the raw ones in its socket); what was written and has not left the
    // host (a connection's: what the server has not acknowledged); and
    // reading at most `units` of what arrived, in order, into early.
    size_t (*arrived)(Port &p);
    int (*unsent)(Port &p);
    PortFailure (*take_arrived)(Port &p, size_t units, EarlyInput &early,
                                std::string_view answers);
    PortFailure (*set_control)(Port &p, ControlLine line, bool on);
    bool (*has_control_lines)(const Port &p);
    bool (*cts)(Port &p);
    // Changes the open port's rate at once: true when the line took it (the
    // front then stores it). A failure of the line itself goes to fail().
    bool (*set_rate)(Port &p, int rate);
    // Puts the line back as it was found and closes it, clearing p.open at
    // the point from which a signal's abort must leave the port alone.
    void (*close)(Port &p);
    // What a signal handler does instead of close: only async-signal-safe
    // calls. A device's output gets a short while to leave first; a
    // connection ends at once.
    void (*abort)(Port &p);
};

extern const PortOps device_ops, tcp_ops, rfc2217_ops;
// The port when it is open and still working, else null (rs232.cpp).
[[nodiscard]] Port *live_port(int index);
// A rate that a device's rate change can set (device.cpp's speed constants).
[[nodiscard]] bool device_rate_named(int rate);

// A kind of line: the prefix that names it, and its operations.
struct Kind {
    const char *prefix;
    const PortOps *ops;
};
// The kind a port name chooses (backends.cpp).
[[nodiscard]] const Kind &kind_of(const char *name);

// The driver a device port opened now makes its calls through (driver.cpp).
[[nodiscard]] const ComportDriver &device_driver();

// ---- for the backends, from the front (rs232.cpp) ----

// From here on the port counts as open: every way out, a signal's too, puts
// it back. Leaves DTR deasserted, as every open does.
void mark_open(Port &p);
// The first failure of an open port sticks: every later transfer fails at
// once. PortFailure::working changes nothing.
void fail(Port &p, PortFailure why);
// Slack on top of the wire time before a port that takes no bytes counts as
// stopped (the read time-out, at least a second).
[[nodiscard]] int64_t write_slack_ms(const Port &p);
// How long the port may take to send that many bytes before it counts as
// stopped: their wire time at its rate and the slack.
[[nodiscard]] int64_t port_bound_ms(const Port &p, int64_t bytes);

} // namespace serial
