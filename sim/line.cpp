// The board's end of the serial line: a pseudo-terminal master, an output
// queue with hold-back times, optional pacing to a baud rate, and optionally
// a USB serial adapter's latency on the way to the host.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <fcntl.h>
#include <sys/inotify.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "sim/line.h"
#include "sim/listen.h"
#include "sim/record.h"

namespace sim {

namespace {

// The host's USB serial adapter (--latency): bytes that crossed the wire wait
// in the chip until its latency timer, started by the first byte waiting, runs
// out, or until a full USB packet's 62 data bytes wait; then all of them go.
constexpr size_t usb_packet = 62;

struct Queued {
    uint8_t byte;
    Nanos not_before;
    bool packet_end = false; // the adapter's packet ends after this byte
};

struct Line {
    int host_fd = -1;  // the pseudo-terminal's master, or a network host's connection
    // Our own descriptor of the slave side, held while no host has the line:
    // without any slave descriptor open the master reports a hang-up for as
    // long as the line stays closed. Once a host opens the line (opens_fd
    // tells us) or talks, we let go of it, so that the master's hang-up tells
    // us when the host closes the line, and so that nothing but the host has
    // the device open, as on a real board. The settings we gave the line
    // (raw, no echo) belong to the device and stay either way.
    int slave_fd = -1;
    std::string slave_path;
    // An inotify watch for opens of the slave, and how many of the opens it
    // will report are our own holds.
    int opens_fd = -1;
    int own_opens = 0;

    std::deque<Queued> output;
    Nanos byte_time = 0;   // 10 bit times, 0 without pacing
    Nanos tx_free = 0;     // when the transmitter has sent the last byte
    bool rx_idle = true;   // no input seen since the host last stopped sending
    Nanos rx_clock = 0;    // when the next input byte starts to arrive

    int64_t bytes_in = 0, bytes_out = 0;
    bool reported = false;
    bool deaf = false;

    Nanos latency = 0;             // the adapter's timer; 0: no adapter
    std::deque<uint8_t> adapter;   // crossed the wire, not yet with the host
    size_t released = 0;           // how many at its front the adapter let go
    Nanos held_since = 0;          // when the first byte still held arrived
};
Line line;

// A paced byte reaches the far end one byte time after the line became free
// for it; unpaced, as soon as its hold-back time has passed.
Nanos wire_due(Nanos free_at, const Queued &q)
{
    return line.byte_time ? std::max(free_at, q.not_before) + line.byte_time : q.not_before;
}

size_t held()
{
    return line.adapter.size() - line.released;
}

void adapter_take(const Queued &q, Nanos arrived)
{
    if (held() > 0 && arrived >= line.held_since + line.latency)
        line.released = line.adapter.size();
    if (held() == 0)
        line.held_since = arrived;
    line.adapter.push_back(q.byte);
    if (held() >= usb_packet || q.packet_end)
        line.released = line.adapter.size();
}

// pump_output with the adapter between the wire and the host: the wire runs
// on while the host is not reading, the adapter keeps what it has.
Nanos pump_through_adapter(Nanos t, bool &blocked)
{
    while (!line.output.empty() && wire_due(line.tx_free, line.output.front()) <= t) {
        line.tx_free = wire_due(line.tx_free, line.output.front());
        adapter_take(line.output.front(), line.tx_free);
        line.output.pop_front();
    }
    if (held() > 0 && t >= line.held_since + line.latency)
        line.released = line.adapter.size();
    if (line.released > 0) {
        uint8_t chunk[4096];
        size_t n = std::min(line.released, sizeof chunk);
        std::copy_n(line.adapter.begin(), n, chunk);
        ssize_t w = line_write(chunk, n);
        size_t written = w > 0 ? static_cast<size_t>(w) : 0;
        blocked = written < n;
        line.bytes_out += static_cast<int64_t>(written);
        line.adapter.erase(line.adapter.begin(),
                           line.adapter.begin() + static_cast<std::ptrdiff_t>(written));
        line.released -= written;
    }
    if (line.released > 0)
        return t;
    Nanos next = held() > 0 ? line.held_since + line.latency : 0;
    if (!line.output.empty()) {
        Nanos d = wire_due(line.tx_free, line.output.front());
        next = next ? std::min(next, d) : d;
    }
    return next;
}

} // namespace

bool line_open(std::string &device, std::string &error)
{
    line.host_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (line.host_fd < 0 || grantpt(line.host_fd) != 0 || unlockpt(line.host_fd) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char *name = ptsname(line.host_fd);
    if (name == nullptr) {
        error = "cannot name the pseudo-terminal";
        return false;
    }
    device = line.slave_path = name;
    if (!line_hold(error))
        return false;
    termios raw{};
    if (tcgetattr(line.slave_fd, &raw) != 0) {
        error = device + ": " + std::strerror(errno);
        return false;
    }
    cfmakeraw(&raw);
    tcsetattr(line.slave_fd, TCSANOW, &raw);
    fcntl(line.host_fd, F_SETFL, fcntl(line.host_fd, F_GETFL) | O_NONBLOCK);
    // Without the watch a host's first byte still ends our hold.
    line.opens_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (line.opens_fd >= 0 && inotify_add_watch(line.opens_fd, name, IN_OPEN) < 0) {
        close(line.opens_fd);
        line.opens_fd = -1;
    }
    return true;
}

void line_close()
{
    if (line_network())
        listen_close();
    if (line.host_fd >= 0)
        close(line.host_fd);
    if (line.slave_fd >= 0)
        close(line.slave_fd);
    if (line.opens_fd >= 0)
        close(line.opens_fd);
    line.host_fd = line.slave_fd = line.opens_fd = -1;
    line.output.clear();
    line.adapter.clear();
    line.released = 0;
}

int line_fd()
{
    return line.host_fd;
}

void line_attach(int fd)
{
    line.host_fd = fd;
}

void line_detach()
{
    if (line.host_fd >= 0)
        close(line.host_fd);
    line.host_fd = -1;
}

void line_latency(int ms)
{
    line.latency = millis(ms);
}

bool line_hold(std::string &error)
{
    if (line.slave_fd < 0) {
        line.slave_fd = open(line.slave_path.c_str(), O_RDWR | O_NOCTTY);
        if (line.slave_fd >= 0 && line.opens_fd >= 0)
            line.own_opens++;
    }
    if (line.slave_fd < 0)
        error = line.slave_path + ": " + std::strerror(errno);
    return line.slave_fd >= 0;
}

int line_opens_fd()
{
    return line.opens_fd;
}

void line_opens_seen()
{
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(line.opens_fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // Lost events: someone opened the line, and our count is void.
            if (e->mask & IN_Q_OVERFLOW)
                line.own_opens = 0;
            else if (line.own_opens > 0) {
                line.own_opens--;
                continue;
            }
            line_host_arrived();
        }
    }
}

void line_host_arrived()
{
    if (line.slave_fd >= 0)
        close(line.slave_fd);
    line.slave_fd = -1;
}

void drop_output()
{
    line.output.clear();
    // What the adapter still holds was sent before the reset or close too.
    line.adapter.clear();
    line.released = 0;
    // With the host gone, what it had not read is ours to drop as well, as
    // a real port drops its input when it is closed.
    if (line.slave_fd >= 0)
        tcflush(line.slave_fd, TCIFLUSH);
}

void line_pacing(int64_t baud)
{
    line.byte_time = baud > 0 ? 10 * INT64_C(1000000000) / baud : 0;
}

void send(uint8_t byte, Nanos not_before)
{
    // A byte cannot start to leave before it was queued.
    line.output.push_back({byte, std::max(not_before, now()), false});
}

void send(const std::string &bytes, Nanos not_before)
{
    for (char c : bytes)
        send(static_cast<uint8_t>(c), not_before);
}

void packet_end()
{
    if (!line.output.empty())
        line.output.back().packet_end = true;
}

Nanos pump_output(Nanos t, bool &blocked)
{
    blocked = false;
    if (line.host_fd < 0) {
        // No host on the network port: what the board sends is lost, as on
        // a line that nobody listens to.
        line.output.clear();
        line.adapter.clear();
        line.released = 0;
        return 0;
    }
    if (!line_flush()) {
        blocked = true;
        return t;
    }
    if (line.latency > 0)
        return pump_through_adapter(t, blocked);
    uint8_t chunk[4096];
    Nanos done[sizeof chunk];
    size_t n = 0;
    Nanos free_at = line.tx_free;
    while (n < line.output.size() && n < sizeof chunk) {
        Nanos d = wire_due(free_at, line.output[n]);
        if (d > t)
            break;
        free_at = done[n] = d;
        chunk[n] = line.output[n].byte;
        n++;
    }
    if (n > 0) {
        ssize_t w = line_write(chunk, n);
        size_t written = w > 0 ? static_cast<size_t>(w) : 0;
        blocked = written < n;
        if (written > 0)
            line.tx_free = done[written - 1];
        line.bytes_out += static_cast<int64_t>(written);
        line.output.erase(line.output.begin(),
                          line.output.begin() + static_cast<std::ptrdiff_t>(written));
    }
    if (line.output.empty())
        return 0;
    return blocked ? t : wire_due(line.tx_free, line.output.front());
}

int64_t line_rate()
{
    if (line_network())
        return listen_baud();
    return line.host_fd >= 0 ? device_rate(line.host_fd) : 0;
}

bool pacing()
{
    return line.byte_time != 0;
}

bool input_idle()
{
    return line.rx_idle;
}

void input_started(Nanos t)
{
    // The first byte of a burst starts to arrive when we notice it.
    if (line.rx_idle) {
        line.rx_idle = false;
        line.rx_clock = t;
    }
}

size_t input_allowance(Nanos t)
{
    if (!line.byte_time)
        return 4096;
    if (line.rx_idle)
        return 0;
    Nanos arrived = (t - line.rx_clock) / line.byte_time;
    return arrived > 0 ? static_cast<size_t>(std::min<Nanos>(arrived, 4096)) : 0;
}

Nanos input_next()
{
    return line.rx_clock + line.byte_time;
}

void input_consumed(size_t count, size_t allowed)
{
    if (!line.byte_time)
        return;
    line.rx_clock += static_cast<Nanos>(count) * line.byte_time;
    if (count < allowed)
        line.rx_idle = true;  // caught up with the host
}

void line_deafen()
{
    line.deaf = true;
}

bool line_deaf()
{
    return line.deaf;
}

void line_count_in(size_t count)
{
    line.bytes_in += static_cast<int64_t>(count);
}

void line_report()
{
    if (line.reported)
        return;
    line.reported = true;
    event("line in %lld out %lld", static_cast<long long>(line.bytes_in),
          static_cast<long long>(line.bytes_out));
}

} // namespace sim
