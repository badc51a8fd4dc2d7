// The device backend: a local serial device (or a pseudo-terminal) through
// termios, flock, the modem-line requests and the driver's flags.
#include "serial/low_latency.h"
#include "serial/port.h"
#include "serial/rates.h"
#include "serial/wait.h"

#include <cerrno>
#include <cstdint>
#include <tuple>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace serial {

namespace {

// How long a signal's clean-up waits for the output to leave.
constexpr int signal_drain_ms = 200;

[[nodiscard]] bool speed_for(int rate, speed_t *constant)
{
    for (const ComportRate &e : linux_rates) {
        if (e.rate == rate) {
            *constant = e.speed;
            return true;
        }
    }
    return false;
}

// A step of the open failed, with the errno it left; the descriptor it had
// is closed again.
[[nodiscard]] OpenFailure failed_step(Port &p, OpenStep step)
{
    OpenFailure why{step, errno, nullptr};
    p.device.driver->close(p.fd);
    p.fd = -1;
    return why;
}

[[nodiscard]] PortFailure device_control(Port &p, ControlLine line, bool on)
{
    // Marked before the line goes up and cleared after it is down, so that a
    // signal in between puts it down.
    int bits = line == ControlLine::dtr ? TIOCM_DTR : TIOCM_RTS;
    if (on)
        p.raised = p.raised | bits;
    p.device.driver->ioctl(p.fd, on ? TIOCMBIS : TIOCMBIC, &bits);
    if (!on)
        p.raised = p.raised & ~bits;
    // A device without modem lines (a pseudo-terminal) refuses the request:
    // the line then has nothing to move.
    return PortFailure::working;
}

// The port as it was found: its line settings and its driver's flags. They
// go back after its last bytes have left at the speed they were written for;
// what cannot leave within the bound is dropped, so that it neither goes out
// garbled at the old speed nor holds the close. Async-signal-safe.
void restore_port(Port &p, int64_t drain_bound_ms)
{
    const ComportDriver &d = *p.device.driver;
    bool working = p.failure == PortFailure::working;
    if (!working || !output_sent(d, p.fd, drain_bound_ms, p.rate))
        d.tcflush(p.fd, TCOFLUSH);
    // A line left asserted would hold a board whose reset follows it
    // directly in reset after the run, where the close does not drop it.
    // Through the same call as every other move of the lines, and as those,
    // only on a port that still works.
    if (working && (p.raised & TIOCM_DTR))
        std::ignore = device_control(p, ControlLine::dtr, false);
    if (working && (p.raised & TIOCM_RTS))
        std::ignore = device_control(p, ControlLine::rts, false);
    d.tcsetattr(p.fd, TCSANOW, &p.device.found);
    RestoreDriverFlags(p);
}

OpenFailure device_open(Port &p, const char *path)
{
    speed_t speed;
    // The open's rates are all among these.
    if (!speed_for(p.rate, &speed))
        return OpenFailure{OpenStep::rate};
    p.device.driver = &device_driver();
    const ComportDriver &d = *p.device.driver;
    // Non-blocking, so that a line without carrier and without CLOCAL in its
    // present settings cannot hold the open (and with it the port search) for
    // ever; it stays so, since every transfer waits in a poll of its own bound.
    p.fd = d.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (p.fd < 0) {
        OpenFailure why{OpenStep::device, errno};
        p.fd = -1;
        return why;
    }
    // Another run that holds this device is loading its own board: leave it
    // alone, before any of its settings is read or changed.
    if (d.flock(p.fd, LOCK_EX | LOCK_NB) != 0)
        return failed_step(p, OpenStep::lock);
    if (d.tcgetattr(p.fd, &p.device.found) != 0)
        return failed_step(p, OpenStep::read_settings);

    // Built afresh for each open, from nothing: no flag of the device's own
    // settings survives.
    termios settings{};
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    settings.c_iflag = IGNBRK;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = static_cast<cc_t>(p.read_wait_ms / 100);

    // The zero speed hangs the line up first.
    cfsetispeed(&settings, B0);
    cfsetospeed(&settings, B0);
    if (d.tcsetattr(p.fd, TCSANOW, &settings) != 0)
        return failed_step(p, OpenStep::adjust_settings);
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (d.tcsetattr(p.fd, TCSANOW, &settings) != 0)
        return failed_step(p, OpenStep::adjust_settings);

    mark_open(p);
    // Open, so that from here on every way out puts the flags back.
    RequestLowLatency(p);
    return OpenFailure{};
}

PortFailure device_write(Port &p, const unsigned char *data, size_t count)
{
    return write_whole(*p.device.driver, p.fd, data, count, p.rate, write_slack_ms(p));
}

int device_read(Port &p, unsigned char *data, int size, int64_t wait_ms)
{
    const ComportDriver &d = *p.device.driver;
    if (!wait_for(d, p.fd, POLLIN, wait_ms))
        return 0;
    for (;;) {
        ssize_t n = d.read(p.fd, data, static_cast<size_t>(size));
        if (n > 0 || size == 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        // Ready, yet nothing to read, or a read error: the device has gone.
        return -1;
    }
}

bool device_ready(Port &p)
{
    // A hang-up reads as ready, so that the read that follows finds it out.
    pollfd fds{p.fd, POLLIN, 0};
    return p.device.driver->poll(&fds, 1, 0) > 0 && fds.revents != 0;
}

PortFailure device_clear_input(Port &p)
{
    p.device.driver->tcflush(p.fd, TCIFLUSH);
    return PortFailure::working;
}

bool device_drain(Port &p)
{
    const ComportDriver &d = *p.device.driver;
    return output_sent(d, p.fd, port_bound_ms(p, queued_output(d, p.fd)), p.rate);
}

size_t device_arrived(Port &p)
{
    int count = 0;
    return p.device.driver->ioctl(p.fd, TIOCINQ, &count) == 0 && count > 0
               ? static_cast<size_t>(count)
               : 0;
}

int device_unsent(Port &p)
{
    return queued_output(*p.device.driver, p.fd);
}

PortFailure device_take_arrived(Port &p, size_t units, EarlyInput &early,
                                std::string_view answers)
{
    unsigned char got[4096];
    while (units > 0) {
        int n = device_read(p, got, static_cast<int>(units < sizeof got ? units : sizeof got), 0);
        if (n < 0)
            return PortFailure::hung_up;
        if (n == 0)
            break;
        early.add(got, static_cast<size_t>(n), answers);
        units -= static_cast<size_t>(n);
    }
    return PortFailure::working;
}

bool device_has_control_lines(const Port &)
{
    return true;
}

bool device_cts(Port &p)
{
    int status = 0;
    return p.device.driver->ioctl(p.fd, TIOCMGET, &status) == 0 && (status & TIOCM_CTS) != 0;
}

bool device_set_rate(Port &p, int rate)
{
    // At once: what is still queued goes out at the new rate, so a caller
    // drains first. A driver that cannot make the rate may take the request
    // and keep another: the speed read back tells.
    // A refused rate leaves the line at the one it had.
    const ComportDriver &d = *p.device.driver;
    speed_t speed;
    termios settings{};
    if (!speed_for(rate, &speed) || d.tcgetattr(p.fd, &settings) != 0)
        return false;
    const termios before = settings;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (d.tcsetattr(p.fd, TCSANOW, &settings) == 0 && d.tcgetattr(p.fd, &settings) == 0 &&
        cfgetospeed(&settings) == speed && cfgetispeed(&settings) == speed)
        return true;
    d.tcsetattr(p.fd, TCSANOW, &before);
    return false;
}

void device_close(Port &p)
{
    // Still open while the output drains: a signal then puts it back too.
    restore_port(p, port_bound_ms(p, queued_output(*p.device.driver, p.fd)));
    p.open = false;
    p.device.driver->close(p.fd);
    p.fd = -1;
}

void device_abort(Port &p)
{
    restore_port(p, signal_drain_ms);
}

} // namespace

bool device_rate_named(int rate)
{
    speed_t unused;
    return speed_for(rate, &unused);
}

const PortOps device_ops = {
    .network = false,
    .open = device_open,
    .write = device_write,
    .read = device_read,
    .ready = device_ready,
    .clear_input = device_clear_input,
    .drain = device_drain,
    .arrived = device_arrived,
    .unsent = device_unsent,
    .take_arrived = device_take_arrived,
    .set_control = device_control,
    .has_control_lines = device_has_control_lines,
    .cts = device_cts,
    .set_rate = device_set_rate,
    .close = device_close,
    .abort = device_abort,
};

} // namespace serial
