// Raw eight-bit port I/O on the devices of the port table.
#include "serial/rs232.h"
#include "serial/low_latency.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int port_count = 22;

int Cport[port_count];
bool is_open[port_count];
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

void modem_line(int index, unsigned long request, int bits)
{
    ioctl(Cport[index], request, &bits);
}

// The port as it was found: its line settings and its driver's flags.
// Async-signal-safe.
void restore_port(int index)
{
    tcsetattr(Cport[index], TCSANOW, &old_port_settings[index]);
    RestoreDriverFlags(index, Cport[index]);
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
    // present settings cannot hold the open (and with it the port search) for ever.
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

    // With CLOCAL in force, reads may block again for their VTIME.
    int flags = fcntl(Cport[index], F_GETFL);
    if (flags == -1 || fcntl(Cport[index], F_SETFL, flags & ~O_NONBLOCK) == -1)
        return fail_open(index, report, "unable to adjust portsettings");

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

void CloseComport(int index)
{
    // A stale descriptor number may belong to another port or file by now.
    if (!ComportIsOpen(index))
        return;
    restore_port(index);
    is_open[index] = false;
    close(Cport[index]);
    Cport[index] = -1;
}

void RestoreAllComports()
{
    for (int i = 0; i < port_count; i++) {
        if (is_open[i])
            restore_port(i);
    }
}

int SendByte(int index, unsigned char byte)
{
    return write(Cport[index], &byte, 1) > 0 ? 1 : 0;
}

int SendBuf(int index, const unsigned char *data, int count)
{
    return static_cast<int>(write(Cport[index], data, static_cast<size_t>(count)));
}

int ReceiveByte(int index)
{
    unsigned char byte;
    if (read(Cport[index], &byte, 1) == 1)
        return byte;
    return -1;
}

int ByteReady(int index)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Cport[index], &readable);
    timeval now{0, 0};
    return select(Cport[index] + 1, &readable, nullptr, nullptr, &now) > 0 ? 1 : 0;
}

void ClearInput(int index)
{
    tcflush(Cport[index], TCIFLUSH);
}

void DrainOutput(int index)
{
    tcdrain(Cport[index]);
}

void SetDTR(int index)
{
    modem_line(index, TIOCMBIS, TIOCM_DTR);
}

void ClrDTR(int index)
{
    modem_line(index, TIOCMBIC, TIOCM_DTR);
}

int PollComport(int index, unsigned char *data, int size)
{
    return static_cast<int>(read(Cport[index], data, static_cast<size_t>(size)));
}

int IsCTSEnabled(int index)
{
    int status = 0;
    if (ioctl(Cport[index], TIOCMGET, &status) != 0)
        return 0;
    return (status & TIOCM_CTS) ? 1 : 0;
}

void cprintf(int index, const char *text)
{
    for (; *text != '\0'; text++)
        SendByte(index, static_cast<unsigned char>(*text));
}
