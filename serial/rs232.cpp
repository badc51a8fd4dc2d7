// Raw eight-bit port I/O on the devices and network connections of the port
// table.
#include "serial/rs232.h"
#include "serial/low_latency.h"
#include "serial/network.h"
#include "serial/wait.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <tuple>
#include <type_traits>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace serial;

namespace {

// Slack on top of the wire time before a port that takes no bytes counts as
// stopped: the read time-out, but never less than this, so that a busy host
// or a USB adapter's latency is not taken for a board that stopped reading.
constexpr int least_write_slack_ms = 1000;
// How long a signal's clean-up waits for the output to leave.
constexpr int signal_drain_ms = 200;

// A port that is not open has no descriptor.
constexpr std::array<int, port_count> no_descriptors()
{
    std::array<int, port_count> fds{};
    fds.fill(-1);
    return fds;
}

std::array<int, port_count> Cport = no_descriptors();
bool is_open[port_count];
bool network[port_count]; // a network address (serial/network.cpp), not a device
int read_wait_ms[port_count]; // the read time-out as VTIME holds it
int bits_per_second[port_count];
volatile PortFailure failure[port_count]; // ComportFailure
// The modem lines asserted since the open and not deasserted again: a reset
// pulse that a signal cut short. The open leaves them deasserted.
volatile int raised[port_count];
struct termios old_port_settings[port_count];

static_assert(std::is_same_v<speed_t, unsigned int>, "ComportRate holds a speed_t");

constexpr ComportRate rate_table[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000},
};

[[nodiscard]] bool lookup_rate(int rate, speed_t *constant)
{
    for (const ComportRate &e : rate_table) {
        if (e.rate == rate) {
            *constant = e.speed;
            return true;
        }
    }
    return false;
}

// Why the last open of each port failed (ComportOpenFailure).
OpenFailure open_failure[port_count];

// A step of the open failed, with the errno it left; the descriptor it had
// is closed again.
[[nodiscard]] OpenFailure failed_step(int index, OpenStep step)
{
    OpenFailure why{step, errno, nullptr};
    close(Cport[index]);
    Cport[index] = -1;
    return why;
}

// What a failed open says on stdout, and the one place that says it: a rate
// the port cannot take whatever report is, every other reason when it is set.
void say_open_failure(int index, const OpenFailure &why, int report)
{
    if (why.step == OpenStep::rate)
        std::printf("invalid baudrate\n");
    if (!report)
        return;
    const char *text = why.reason != nullptr ? why.reason : std::strerror(why.error);
    switch (why.step) {
    case OpenStep::index:
        std::printf("illegal comport number\n");
        break;
    case OpenStep::device:
    case OpenStep::lock:
        std::printf("unable to open comport : %s\n", text);
        break;
    case OpenStep::read_settings:
        std::printf("unable to read portsettings : %s\n", text);
        break;
    case OpenStep::adjust_settings:
        std::printf("unable to adjust portsettings : %s\n", text);
        break;
    case OpenStep::connect:
        std::printf("unable to connect to %s : %s\n", ComportName(index), text);
        break;
    case OpenStep::none:
    case OpenStep::rate:
        break;
    }
}

// The descriptor of a port that is open and still working, else -1: every
// transfer on any other port fails at once.
int live_fd(int index)
{
    if (index < 0 || index >= port_count || !is_open[index] ||
        failure[index] != PortFailure::working)
        return -1;
    return Cport[index];
}

void fail(int index, PortFailure why)
{
    if (failure[index] == PortFailure::working)
        failure[index] = why;
}

// DTR ('D') or RTS ('R'): a modem-line request on a device, SET-CONTROL on
// a network port.
void control_line(int index, char line, bool on)
{
    int fd = live_fd(index);
    if (fd < 0)
        return;
    if (network[index]) {
        fail(index, net_control(index, fd, line, on));
        return;
    }
    // Marked before the line goes up and cleared after it is down, so that a
    // signal in between puts it down.
    int bits = line == 'D' ? TIOCM_DTR : TIOCM_RTS;
    if (on)
        raised[index] = raised[index] | bits;
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
    if (!on)
        raised[index] = raised[index] & ~bits;
}

int64_t write_slack_ms(int index)
{
    return read_wait_ms[index] > least_write_slack_ms ? read_wait_ms[index]
                                                      : least_write_slack_ms;
}

// How long the port may take to send that many bytes (ten bits each at its
// rate) before it counts as stopped.
int64_t port_bound_ms(int index, int64_t bytes)
{
    return sending_bound_ms(bytes, bits_per_second[index], write_slack_ms(index));
}

// From here on the port counts as open, with reads that wait exactly what
// VTIME (or, on a network port, the same tenths) says.
void mark_open(int index, int timeout_ms, int baudrate)
{
    read_wait_ms[index] = static_cast<cc_t>(timeout_ms / 100) * 100;
    bits_per_second[index] = baudrate;
    failure[index] = PortFailure::working;
    raised[index] = 0;
    is_open[index] = true;
    ClrDTR(index);
}

// The port as it was found: its line settings and its driver's flags. They
// go back after its last bytes have left at the speed they were written for;
// what cannot leave within the bound is dropped, so that it neither goes out
// garbled at the old speed nor holds the close. Async-signal-safe.
void restore_port(int index, int64_t drain_bound_ms)
{
    int fd = Cport[index];
    if (network[index]) {
        // From a signal: the connection ends with the process.
        net_abort(fd);
        return;
    }
    if (failure[index] != PortFailure::working ||
        !output_sent(fd, drain_bound_ms, bits_per_second[index]))
        tcflush(fd, TCOFLUSH);
    // A line left asserted would hold a board whose reset follows it
    // directly in reset after the run, where the close does not drop it.
    // Through the same calls as every other move of the lines.
    if (raised[index] & TIOCM_DTR)
        ClrDTR(index);
    if (raised[index] & TIOCM_RTS)
        ClrRTS(index);
    tcsetattr(fd, TCSANOW, &old_port_settings[index]);
    RestoreDriverFlags(index, fd);
}

// Reads what is waiting, after waiting up to wait_ms for it: the count read,
// 0 when nothing came, -1 when the port does not work.
int read_some(int index, unsigned char *data, int size, int wait_ms)
{
    int fd = live_fd(index);
    if (fd < 0 || size < 0)
        return -1;
    if (network[index]) {
        std::optional<int> n = net_read(index, fd, data, size, wait_ms);
        if (!n) {
            fail(index, PortFailure::hung_up);
            return -1;
        }
        return *n;
    }
    if (!wait_for(fd, POLLIN, wait_ms))
        return 0;
    for (;;) {
        ssize_t n = read(fd, data, static_cast<size_t>(size));
        if (n > 0 || size == 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        // Ready, yet nothing to read, or a read error: the device has gone.
        fail(index, PortFailure::hung_up);
        return -1;
    }
}

// Opens an entry's device (or connection) and sets it up: what failed, or
// the step none when the port is open.
[[nodiscard]] OpenFailure open_port(int index, int baudrate, int timeout_ms)
{
    speed_t speed;
    if (!lookup_rate(baudrate, &speed))
        return OpenFailure{OpenStep::rate};
    const char *name = ComportName(index);
    network[index] = net_name(name);
    if (network[index]) {
        OpenFailure why;
        std::optional<int> fd = net_open(index, name, baudrate, &why);
        Cport[index] = fd.value_or(-1);
        if (!fd)
            return why;
        mark_open(index, timeout_ms, baudrate);
        return OpenFailure{};
    }
    // Non-blocking, so that a line without carrier and without CLOCAL in its
    // present settings cannot hold the open (and with it the port search) for
    // ever; it stays so, since every transfer waits in a poll of its own bound.
    Cport[index] = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (Cport[index] < 0) {
        OpenFailure why{OpenStep::device, errno};
        Cport[index] = -1;
        return why;
    }
    // Another run that holds this device is loading its own board: leave it
    // alone, before any of its settings is read or changed.
    if (flock(Cport[index], LOCK_EX | LOCK_NB) != 0)
        return failed_step(index, OpenStep::lock);
    if (tcgetattr(Cport[index], &old_port_settings[index]) != 0)
        return failed_step(index, OpenStep::read_settings);

    // Built afresh for each open, from nothing: no flag of the device's own
    // settings survives.
    termios new_port_settings{};
    new_port_settings.c_cflag = CS8 | CREAD | CLOCAL;
    new_port_settings.c_iflag = IGNBRK;
    new_port_settings.c_oflag = 0;
    new_port_settings.c_lflag = 0;
    new_port_settings.c_cc[VMIN] = 0;
    new_port_settings.c_cc[VTIME] = static_cast<cc_t>(timeout_ms / 100);

    // The zero speed hangs the line up first.
    cfsetispeed(&new_port_settings, B0);
    cfsetospeed(&new_port_settings, B0);
    if (tcsetattr(Cport[index], TCSANOW, &new_port_settings) != 0)
        return failed_step(index, OpenStep::adjust_settings);
    cfsetispeed(&new_port_settings, speed);
    cfsetospeed(&new_port_settings, speed);
    if (tcsetattr(Cport[index], TCSANOW, &new_port_settings) != 0)
        return failed_step(index, OpenStep::adjust_settings);

    mark_open(index, timeout_ms, baudrate);
    // Open, so that from here on every way out puts the flags back.
    RequestLowLatency(index, Cport[index]);
    return OpenFailure{};
}

} // namespace

std::span<const ComportRate> ComportRates()
{
    return rate_table;
}

int OpenComport(int index, int baudrate, int timeout_ms, int report)
{
    if (index < 0 || index >= port_count) {
        say_open_failure(index, OpenFailure{OpenStep::index}, report);
        return 1;
    }
    OpenFailure why = open_port(index, baudrate, timeout_ms);
    open_failure[index] = why;
    say_open_failure(index, why, report);
    return why.step == OpenStep::none ? 0 : 1;
}

OpenFailure ComportOpenFailure(int index)
{
    if (index < 0 || index >= port_count)
        return OpenFailure{OpenStep::index};
    return open_failure[index];
}

bool ComportIsOpen(int index)
{
    return index >= 0 && index < port_count && is_open[index];
}

bool ComportSameDevice(int index, int open_index)
{
    const char *name = ComportName(index);
    struct stat named {}, held {};
    if (name == nullptr || !ComportIsOpen(open_index) || stat(name, &named) != 0 ||
        fstat(Cport[open_index], &held) != 0)
        return false;
    return S_ISCHR(named.st_mode) && S_ISCHR(held.st_mode) && named.st_rdev == held.st_rdev;
}

PortFailure ComportFailure(int index)
{
    return index >= 0 && index < port_count ? failure[index] : PortFailure::working;
}

int ComportReadTimeout(int index)
{
    return ComportIsOpen(index) ? read_wait_ms[index] : 0;
}

void CloseComport(int index)
{
    // A stale descriptor number may belong to another port or file by now.
    if (!ComportIsOpen(index))
        return;
    int64_t bound = port_bound_ms(index, queued_output(Cport[index]));
    if (network[index]) {
        is_open[index] = false;
        net_close(index, Cport[index], failure[index] != PortFailure::working, bound);
        Cport[index] = -1;
        return;
    }
    // Still open while the output drains: a signal then puts it back too.
    restore_port(index, bound);
    is_open[index] = false;
    close(Cport[index]);
    Cport[index] = -1;
}

void RestoreAllComports()
{
    for (int i = 0; i < port_count; i++) {
        if (is_open[i])
            restore_port(i, signal_drain_ms);
    }
}

int SendBuf(int index, const unsigned char *data, int count)
{
    int fd = live_fd(index);
    if (fd < 0 || count < 0)
        return -1;
    PortFailure why = network[index]
                          ? net_write(index, fd, data, count, write_slack_ms(index))
                          : write_whole(fd, data, static_cast<size_t>(count),
                                        bits_per_second[index], write_slack_ms(index));
    if (why != PortFailure::working) {
        fail(index, why);
        return -1;
    }
    return count;
}

int SendByte(int index, unsigned char byte)
{
    return SendBuf(index, &byte, 1) == 1 ? 1 : 0;
}

int ReceiveByte(int index)
{
    unsigned char byte;
    if (ComportIsOpen(index) && read_some(index, &byte, 1, read_wait_ms[index]) == 1)
        return byte;
    return -1;
}

int ByteReady(int index)
{
    int fd = live_fd(index);
    if (fd < 0)
        return 0;
    if (network[index])
        return net_ready(index, fd) ? 1 : 0;
    // A hang-up reads as ready, so that the read that follows finds it out.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && p.revents != 0 ? 1 : 0;
}

void ClearInput(int index)
{
    int fd = live_fd(index);
    if (fd >= 0 && network[index])
        fail(index, net_clear_input(index, fd));
    else if (fd >= 0)
        tcflush(fd, TCIFLUSH);
}

std::optional<int> ReceiveWithin(int index, unsigned char *data, int size, int wait_ms)
{
    if (!ComportIsOpen(index))
        return std::nullopt;
    int count = read_some(index, data, size, wait_ms > 0 ? wait_ms : 0);
    if (count < 0)
        return std::nullopt;
    return count;
}

bool DrainOutput(int index)
{
    int fd = live_fd(index);
    if (fd < 0)
        return false;
    int64_t bound = port_bound_ms(index, queued_output(fd));
    if (network[index] ? net_drain(index, fd, bound)
                       : output_sent(fd, bound, bits_per_second[index]))
        return true;
    fail(index, PortFailure::stalled);
    return false;
}

void SetDTR(int index)
{
    control_line(index, 'D', true);
}

void ClrDTR(int index)
{
    control_line(index, 'D', false);
}

void SetRTS(int index)
{
    control_line(index, 'R', true);
}

void ClrRTS(int index)
{
    control_line(index, 'R', false);
}

bool ComportHasControlLines(int index)
{
    if (!ComportIsOpen(index))
        return false;
    return network[index] ? net_has_control_lines(index) : true;
}

bool ComportIsNetwork(int index)
{
    return index >= 0 && index < port_count && net_name(ComportName(index));
}

void SetComportDiagnostics(int level)
{
    net_diagnose = level;
}

int PollComport(int index, unsigned char *data, int size)
{
    if (!ComportIsOpen(index))
        return -1;
    return read_some(index, data, size, read_wait_ms[index]);
}

int WaitComport(int index, int other_fd, int timeout_ms, const sigset_t *let_in)
{
    int fd = live_fd(index);
    if (fd < 0)
        return -1;
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        // A network port's input is decoded here, from its socket into its
        // buffer: bytes may wait there with the socket empty, and a socket
        // that brought Telnet commands alone has nothing to read.
        if (network[index] && net_ready(index, fd))
            return comport_wait_port;
        timespec limit{};
        if (timeout_ms >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0)
                return 0;
            limit = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {other_fd, POLLIN, 0}};
        int ready = ppoll(fds, other_fd >= 0 ? 2 : 1, timeout_ms >= 0 ? &limit : nullptr, let_in);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            return 0;
        // Whatever else went wrong, the caller looks at both.
        if (ready < 0)
            return comport_wait_port | comport_wait_other;
        int what = 0;
        if (other_fd >= 0 && fds[1].revents != 0)
            what |= comport_wait_other;
        if (other_fd >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)))
            what |= comport_wait_other_gone;
        if (!network[index] && fds[0].revents != 0)
            what |= comport_wait_port;
        if (what != 0)
            return what;
    }
}

int IsCTSEnabled(int index)
{
    int fd = live_fd(index);
    int status = 0;
    if (fd < 0 || network[index] || ioctl(fd, TIOCMGET, &status) != 0)
        return 0;
    return (status & TIOCM_CTS) ? 1 : 0;
}

void cprintf(int index, const char *text)
{
    // As every transfer, a failure shows in ComportFailure.
    std::ignore = SendBuf(index, reinterpret_cast<const unsigned char *>(text),
                          static_cast<int>(std::strlen(text)));
}
