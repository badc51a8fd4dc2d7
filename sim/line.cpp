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
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "sim/sim.h"

namespace sim {

int master_fd = -1;

namespace {

// Our own descriptor of the slave side, held while no host is talking:
// without any slave descriptor open the master reports a hang-up for as long
// as the line stays closed. Once a host talks we let go of it, so that the
// master's hang-up tells us when the host closes the line. The settings we
// gave the line (raw, no echo) belong to the device and stay either way.
int slave_fd = -1;
std::string slave_path;

struct Queued {
    uint8_t byte;
    Nanos not_before;
    bool packet_end = false; // the adapter's packet ends after this byte
};
std::deque<Queued> output;

Nanos byte_time = 0;   // 10 bit times, 0 without pacing
Nanos tx_free = 0;     // when the transmitter has sent the last byte
bool rx_idle = true;   // no input seen since the host last stopped sending
Nanos rx_clock = 0;    // when the next input byte starts to arrive

int64_t bytes_in = 0, bytes_out = 0;
bool reported = false;
bool deaf = false;

// The host's USB serial adapter (--latency): bytes that crossed the wire wait
// in the chip until its latency timer, started by the first byte waiting, runs
// out, or until a full USB packet's 62 data bytes wait; then all of them go.
constexpr size_t usb_packet = 62;
Nanos latency = 0;             // 0: no adapter
std::deque<uint8_t> adapter;   // crossed the wire, not yet with the host
size_t released = 0;           // how many at its front the adapter let go
Nanos held_since = 0;          // when the first byte still held arrived

// A paced byte reaches the far end one byte time after the line became free
// for it; unpaced, as soon as its hold-back time has passed.
Nanos wire_due(Nanos free_at, const Queued &q)
{
    return byte_time ? std::max(free_at, q.not_before) + byte_time : q.not_before;
}

size_t held()
{
    return adapter.size() - released;
}

void adapter_take(const Queued &q, Nanos arrived)
{
    if (held() > 0 && arrived >= held_since + latency)
        released = adapter.size();
    if (held() == 0)
        held_since = arrived;
    adapter.push_back(q.byte);
    if (held() >= usb_packet || q.packet_end)
        released = adapter.size();
}

// pump_output with the adapter between the wire and the host: the wire runs
// on while the host is not reading, the adapter keeps what it has.
Nanos pump_through_adapter(Nanos t, bool &blocked)
{
    while (!output.empty() && wire_due(tx_free, output.front()) <= t) {
        tx_free = wire_due(tx_free, output.front());
        adapter_take(output.front(), tx_free);
        output.pop_front();
    }
    if (held() > 0 && t >= held_since + latency)
        released = adapter.size();
    if (released > 0) {
        uint8_t chunk[4096];
        size_t n = std::min(released, sizeof chunk);
        std::copy_n(adapter.begin(), n, chunk);
        ssize_t w = line_write(chunk, n);
        size_t written = w > 0 ? static_cast<size_t>(w) : 0;
        blocked = written < n;
        bytes_out += static_cast<int64_t>(written);
        adapter.erase(adapter.begin(), adapter.begin() + static_cast<std::ptrdiff_t>(written));
        released -= written;
    }
    if (released > 0)
        return t;
    Nanos next = held() > 0 ? held_since + latency : 0;
    if (!output.empty()) {
        Nanos d = wire_due(tx_free, output.front());
        next = next ? std::min(next, d) : d;
    }
    return next;
}

} // namespace

Nanos now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanos>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool line_open(std::string &device, std::string &error)
{
    master_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_fd < 0 || grantpt(master_fd) != 0 || unlockpt(master_fd) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char *name = ptsname(master_fd);
    if (name == nullptr) {
        error = "cannot name the pseudo-terminal";
        return false;
    }
    device = slave_path = name;
    if (!line_hold(error))
        return false;
    termios raw{};
    if (tcgetattr(slave_fd, &raw) != 0) {
        error = device + ": " + std::strerror(errno);
        return false;
    }
    cfmakeraw(&raw);
    tcsetattr(slave_fd, TCSANOW, &raw);
    fcntl(master_fd, F_SETFL, fcntl(master_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

void line_close()
{
    if (line_network())
        listen_close();
    if (master_fd >= 0)
        close(master_fd);
    if (slave_fd >= 0)
        close(slave_fd);
    master_fd = slave_fd = -1;
    output.clear();
    adapter.clear();
    released = 0;
}

void line_latency(int ms)
{
    latency = millis(ms);
}

bool line_hold(std::string &error)
{
    if (slave_fd < 0)
        slave_fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    if (slave_fd < 0)
        error = slave_path + ": " + std::strerror(errno);
    return slave_fd >= 0;
}

void line_host_talking()
{
    if (slave_fd >= 0)
        close(slave_fd);
    slave_fd = -1;
}

void drop_output()
{
    output.clear();
    // What the adapter still holds was sent before the reset or close too.
    adapter.clear();
    released = 0;
    // With the host gone, what it had not read is ours to drop as well, as
    // a real port drops its input when it is closed.
    if (slave_fd >= 0)
        tcflush(slave_fd, TCIFLUSH);
}

void line_pacing(int64_t baud)
{
    byte_time = baud > 0 ? 10 * INT64_C(1000000000) / baud : 0;
}

void send(uint8_t byte, Nanos not_before)
{
    // A byte cannot start to leave before it was queued.
    output.push_back({byte, std::max(not_before, now()), false});
}

void send(const std::string &bytes, Nanos not_before)
{
    for (char c : bytes)
        send(static_cast<uint8_t>(c), not_before);
}

void packet_end()
{
    if (!output.empty())
        output.back().packet_end = true;
}

Nanos pump_output(Nanos t, bool &blocked)
{
    blocked = false;
    if (master_fd < 0) {
        // No host on the network port: what the board sends is lost, as on
        // a line that nobody listens to.
        output.clear();
        adapter.clear();
        released = 0;
        return 0;
    }
    if (!line_flush()) {
        blocked = true;
        return t;
    }
    if (latency > 0)
        return pump_through_adapter(t, blocked);
    uint8_t chunk[4096];
    Nanos done[sizeof chunk];
    size_t n = 0;
    Nanos free_at = tx_free;
    while (n < output.size() && n < sizeof chunk) {
        Nanos d = wire_due(free_at, output[n]);
        if (d > t)
            break;
        free_at = done[n] = d;
        chunk[n] = output[n].byte;
        n++;
    }
    if (n > 0) {
        ssize_t w = line_write(chunk, n);
        size_t written = w > 0 ? static_cast<size_t>(w) : 0;
        blocked = written < n;
        if (written > 0)
            tx_free = done[written - 1];
        bytes_out += static_cast<int64_t>(written);
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(written));
    }
    if (output.empty())
        return 0;
    return blocked ? t : wire_due(tx_free, output.front());
}

bool pacing()
{
    return byte_time != 0;
}

bool input_idle()
{
    return rx_idle;
}

void input_started(Nanos t)
{
    // The first byte of a burst starts to arrive when we notice it.
    if (rx_idle) {
        rx_idle = false;
        rx_clock = t;
    }
}

size_t input_allowance(Nanos t)
{
    if (!byte_time)
        return 4096;
    if (rx_idle)
        return 0;
    Nanos arrived = (t - rx_clock) / byte_time;
    return arrived > 0 ? static_cast<size_t>(std::min<Nanos>(arrived, 4096)) : 0;
}

Nanos input_next()
{
    return rx_clock + byte_time;
}

void input_consumed(size_t count, size_t allowed)
{
    if (!byte_time)
        return;
    rx_clock += static_cast<Nanos>(count) * byte_time;
    if (count < allowed)
        rx_idle = true;  // caught up with the host
}

void line_deafen()
{
    deaf = true;
}

bool line_deaf()
{
    return deaf;
}

void line_count_in(size_t count)
{
    bytes_in += static_cast<int64_t>(count);
}

void line_report()
{
    if (reported)
        return;
    reported = true;
    event("line in %lld out %lld", static_cast<long long>(bytes_in),
          static_cast<long long>(bytes_out));
}

} // namespace sim
