// Raw eight-bit port I/O on the devices of the port table.
#include "serial/rs232.h"
#include "serial/low_latency.h"
#include "serial/wait.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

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
int read_wait_ms[port_count]; // the read time-out as VTIME holds it
int bits_per_second[port_count];
volatile int failure[port_count]; // ComportFailure
struct termios old_port_settings[port_count];
struct termios new_port_settings;

struct RateEntry {
    int rate;
    speed_t constant;
};

constexpr RateEntry rate_table[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000},
};

bool lookup_rate(int rate, speed_t *constant)
{
    for (const RateEntry &e : rate_table) {
        if (e.rate == rate) {
            *constant = e.constant;
            return true;
        }
    }
    return false;
}

int fail_open(int index, int report, const char *what)
{
    int err = errno;
    close(Cport[index]);
    Cport[index] = -1;
    if (report)
        std::printf("%s : %s\n", what, std::strerror(err));
    return 1;
}

// The descriptor of a port that is open and still working, else -1: every
// transfer on any other port fails at once.
int live_fd(int index)
{
    if (index < 0 || index >= port_count || !is_open[index] || failure[index] != 0)
        return -1;
    return Cport[index];
}

void modem_line(int index, unsigned long request, int bits)
{
    int fd = live_fd(index);
    if (fd >= 0)
        ioctl(fd, request, &bits);
}

void fail(int index, int why)
{
    if (failure[index] == 0)
        failure[index] = why;
}

// How long the port may take to send that many bytes (ten bits each at its
// rate) before it counts as stopped.
int64_t sending_bound_ms(int index, int64_t bytes)
{
    int64_t rate = bits_per_second[index] > 0 ? bits_per_second[index] : 1;
    int64_t wire = (bytes * 10 * 1000 + rate - 1) / rate;
    int slack = read_wait_ms[index] > least_write_slack_ms ? read_wait_ms[index]
                                                           : least_write_slack_ms;
    return wire + slack;
}

// The port as it was found: its line settings and its driver's flags. They
// go back after its last bytes have left at the speed they were written for;
// what cannot leave within the bound is dropped, so that it neither goes out
// garbled at the old speed nor holds the close. Async-signal-safe.
void restore_port(int index, int64_t drain_bound_ms)
{
    int fd = Cport[index];
    if (failure[index] != 0 || !output_sent(fd, drain_bound_ms, bits_per_second[index]))
        tcflush(fd, TCOFLUSH);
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
    if (wait_for(fd, POLLIN, wait_ms) == 0)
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
        fail(index, comport_hung_up);
        return -1;
    }
}

} // namespace

int OpenComport(int index, int baudrate, int timeout_ms, int report)
{
    if (index < 0 || index >= port_count) {
        if (report)
            std::printf("illegal comport number\n");
        return 1;
    }
    speed_t speed;
    if (!lookup_rate(baudrate, &speed)) {
        std::printf("invalid baudrate\n");
        return 1;
    }
    // Non-blocking, so that a line without carrier and without CLOCAL in its
    // present settings cannot hold the open (and with it the port search) for
    // ever; it stays so, since every transfer waits in a poll of its own bound.
    Cport[index] = open(ComportName(index), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (Cport[index] < 0) {
        int err = errno;
        Cport[index] = -1;
        if (report)
            std::printf("unable to open comport : %s\n", std::strerror(err));
        return 1;
    }
    // Another run that holds this device is loading its own board: leave it
    // alone, before any of its settings is read or changed.
    if (flock(Cport[index], LOCK_EX | LOCK_NB) != 0)
        return fail_open(index, report, "unable to open comport");
    if (tcgetattr(Cport[index], &old_port_settings[index]) != 0)
        return fail_open(index, report, "unable to read portsettings");

    std::memset(&new_port_settings, 0, sizeof new_port_settings);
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
        return fail_open(index, report, "unable to adjust portsettings");
    cfsetispeed(&new_port_settings, speed);
    cfsetospeed(&new_port_settings, speed);
    if (tcsetattr(Cport[index], TCSANOW, &new_port_settings) != 0)
        return fail_open(index, report, "unable to adjust portsettings");

    // Reads wait exactly what VTIME says, also on a device that ignores it.
    read_wait_ms[index] = new_port_settings.c_cc[VTIME] * 100;
    bits_per_second[index] = baudrate;
    failure[index] = 0;
    is_open[index] = true;
    ClrDTR(index);
    // Open, so that from here on every way out puts the flags back.
    RequestLowLatency(index, Cport[index]);
    return 0;
}

int ComportIsOpen(int index)
{
    return index >= 0 && index < port_count && is_open[index];
}

int ComportSameDevice(int index, int open_index)
{
    const char *name = ComportName(index);
    struct stat named {}, held {};
    if (name == nullptr || !ComportIsOpen(open_index) || stat(name, &named) != 0 ||
        fstat(Cport[open_index], &held) != 0)
        return 0;
    return S_ISCHR(named.st_mode) && S_ISCHR(held.st_mode) && named.st_rdev == held.st_rdev;
}

int ComportFailure(int index)
{
    return index >= 0 && index < port_count ? failure[index] : comport_working;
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
    // Still open while the output drains: a signal then puts it back too.
    restore_port(index, sending_bound_ms(index, queued_output(Cport[index])));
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
    size_t left = static_cast<size_t>(count);
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n > 0) {
            data += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            fail(index, comport_hung_up);
            return -1;
        }
        // The port holds all it can: it must take the rest within the time
        // the bytes ahead of them and they themselves need on the wire.
        int64_t bound = sending_bound_ms(index, queued_output(fd) + static_cast<int64_t>(left));
        if (wait_for(fd, POLLOUT, bound) == 0) {
            fail(index, comport_stalled);
            return -1;
        }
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
    // A hang-up reads as ready, so that the read that follows finds it out.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && p.revents != 0 ? 1 : 0;
}

void ClearInput(int index)
{
    int fd = live_fd(index);
    if (fd >= 0)
        tcflush(fd, TCIFLUSH);
}

int ReceiveWithin(int index, unsigned char *data, int size, int wait_ms)
{
    if (!ComportIsOpen(index))
        return -1;
    return read_some(index, data, size, wait_ms > 0 ? wait_ms : 0);
}

int DrainOutput(int index)
{
    int fd = live_fd(index);
    if (fd < 0)
        return -1;
    if (output_sent(fd, sending_bound_ms(index, queued_output(fd)), bits_per_second[index]))
        return 0;
    fail(index, comport_stalled);
    return -1;
}

void SetDTR(int index)
{
    modem_line(index, TIOCMBIS, TIOCM_DTR);
}

void ClrDTR(int index)
{
    modem_line(index, TIOCMBIC, TIOCM_DTR);
}

void SetRTS(int index)
{
    modem_line(index, TIOCMBIS, TIOCM_RTS);
}

void ClrRTS(int index)
{
    modem_line(index, TIOCMBIC, TIOCM_RTS);
}

int PollComport(int index, unsigned char *data, int size)
{
    if (!ComportIsOpen(index))
        return -1;
    return read_some(index, data, size, read_wait_ms[index]);
}

int IsCTSEnabled(int index)
{
    int fd = live_fd(index);
    int status = 0;
    if (fd < 0 || ioctl(fd, TIOCMGET, &status) != 0)
        return 0;
    return (status & TIOCM_CTS) ? 1 : 0;
}

void cprintf(int index, const char *text)
{
    SendBuf(index, reinterpret_cast<const unsigned char *>(text),
            static_cast<int>(std::strlen(text)));
}
