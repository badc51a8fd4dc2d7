// Raw eight-bit port I/O on the port table: each call checks its port and
// hands the work to the table of operations of the port's kind of line
// (serial/port.h); what every kind shares is kept here.
#include "serial/rs232.h"
#include "serial/port.h"
#include "serial/rates.h"
#include "serial/wait.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <tuple>
#include <type_traits>

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>

using namespace serial;

namespace {

// Slack on top of the wire time before a port that takes no bytes counts as
// stopped: the read time-out, but never less than this, so that a busy host
// or a USB adapter's latency is not taken for a board that stopped reading.
constexpr int least_write_slack_ms = 1000;

Port ports[port_count];


static_assert(std::is_same_v<speed_t, unsigned int>, "ComportRate holds a speed_t");

[[nodiscard]] bool listed_rate(int rate)
{
    for (const ComportRate &e : open_rates) {
        if (e.rate == rate)
            return true;
    }
    return false;
}

// What a failed open says on stdout, and the one place that says it: a rate
// the port cannot take whatever report is, every other reason when it is set.
void say_open_failure(int index, const OpenFailure &why, int report, const Report &messages)
{
    if (why.step == OpenStep::rate)
        say_out(messages, "invalid baudrate\n");
    if (!report)
        return;
    const char *text = why.reason != nullptr ? why.reason : std::strerror(why.error);
    switch (why.step) {
    case OpenStep::index:
        say_out(messages, "illegal comport number\n");
        break;
    case OpenStep::device:
    case OpenStep::lock:
        say_out(messages, "unable to open comport : %s\n", text);
        break;
    case OpenStep::read_settings:
        say_out(messages, "unable to read portsettings : %s\n", text);
        break;
    case OpenStep::adjust_settings:
        say_out(messages, "unable to adjust portsettings : %s\n", text);
        break;
    case OpenStep::connect:
        say_out(messages, "unable to connect to %s : %s\n", ComportName(index), text);
        break;
    case OpenStep::turned_away:
        say_out(messages, "unable to connect to %s : %s (\"%s\")\n", ComportName(index), text,
                why.words);
        break;
    case OpenStep::none:
    case OpenStep::rate:
        break;
    }
}

// The port when it is open and still working, else null: every transfer on
// any other port fails at once.
Port *live(int index)
{
    if (index < 0 || index >= port_count)
        return nullptr;
    Port &p = ports[index];
    return p.open && p.failure == PortFailure::working ? &p : nullptr;
}

} // namespace

Port *serial::live_port(int index)
{
    return live(index);
}

namespace {

void control_line(int index, ControlLine line, bool on)
{
    if (Port *p = live(index))
        fail(*p, p->ops->set_control(*p, line, on));
}

// Reads what is waiting, after waiting up to wait_ms for it: the count read,
// 0 when nothing came, -1 when the port does not work.
int read_some(int index, unsigned char *data, int size, int64_t wait_ms)
{
    Port *p = live(index);
    if (p == nullptr || size < 0)
        return -1;
    int count = p->ops->read(*p, data, size, wait_ms);
    if (count < 0)
        fail(*p, PortFailure::hung_up);
    return count;
}

// Chooses the port's kind of line from its name and opens it: what failed,
// or the step none when the port is open.
[[nodiscard]] OpenFailure open_port(Port &p, int index, int baudrate, int timeout_ms,
                                    const Report &messages)
{
    if (!listed_rate(baudrate))
        return OpenFailure{OpenStep::rate};
    const char *name = ComportName(index);
    const Kind &kind = kind_of(name);
    p.ops = kind.ops;
    p.name = name;
    p.fd = -1;
    p.rate = baudrate;
    p.own_rate = baudrate;
    p.read_wait_ms = static_cast<cc_t>(timeout_ms / 100) * 100;
    p.report = messages;
    return p.ops->open(p, name + std::strlen(kind.prefix));
}

} // namespace

namespace serial {

void mark_open(Port &p)
{
    p.failure = PortFailure::working;
    p.raised = 0;
    p.open = true;
    fail(p, p.ops->set_control(p, ControlLine::dtr, false));
}

void fail(Port &p, PortFailure why)
{
    if (p.failure == PortFailure::working)
        p.failure = why;
}

int64_t write_slack_ms(const Port &p)
{
    return p.read_wait_ms > least_write_slack_ms ? p.read_wait_ms : least_write_slack_ms;
}

int64_t port_bound_ms(const Port &p, int64_t bytes)
{
    return sending_bound_ms(bytes, p.rate, write_slack_ms(p));
}

} // namespace serial

std::span<const ComportRate> ComportRates()
{
    return open_rates;
}

int OpenComport(int index, int baudrate, int timeout_ms, int report, const Report &messages)
{
    if (index < 0 || index >= port_count) {
        say_open_failure(index, OpenFailure{OpenStep::index}, report, messages);
        return 1;
    }
    Port &p = ports[index];
    OpenFailure why = open_port(p, index, baudrate, timeout_ms, messages);
    p.open_failure = why;
    say_open_failure(index, why, report, messages);
    return why.step == OpenStep::none ? 0 : 1;
}

OpenFailure ComportOpenFailure(int index)
{
    if (index < 0 || index >= port_count)
        return OpenFailure{OpenStep::index};
    return ports[index].open_failure;
}

bool ComportIsOpen(int index)
{
    return index >= 0 && index < port_count && ports[index].open;
}

bool ComportSameDevice(int index, int open_index)
{
    const char *name = ComportName(index);
    struct stat named {}, held {};
    if (name == nullptr || !ComportIsOpen(open_index) || stat(name, &named) != 0 ||
        fstat(ports[open_index].fd, &held) != 0)
        return false;
    return S_ISCHR(named.st_mode) && S_ISCHR(held.st_mode) && named.st_rdev == held.st_rdev;
}

PortFailure ComportFailure(int index)
{
    return index >= 0 && index < port_count ? ports[index].failure : PortFailure::working;
}

int ComportReadTimeout(int index)
{
    return ComportIsOpen(index) ? ports[index].read_wait_ms : 0;
}

int ComportRateNow(int index)
{
    return ComportIsOpen(index) ? ports[index].rate : 0;
}

int ComportOwnRate(int index)
{
    return ComportIsOpen(index) ? ports[index].own_rate : 0;
}

void CloseComport(int index)
{
    // A stale descriptor number may belong to another port or file by now.
    if (!ComportIsOpen(index))
        return;
    Port &p = ports[index];
    p.ops->close(p);
    p.open = false;
    p.fd = -1;
}

void RestoreAllComports()
{
    for (Port &p : ports) {
        if (p.open)
            p.ops->abort(p);
    }
}

int SendBuf(int index, const unsigned char *data, int count)
{
    Port *p = live(index);
    if (p == nullptr || count < 0)
        return -1;
    PortFailure why = p->ops->write(*p, data, static_cast<size_t>(count));
    if (why != PortFailure::working) {
        fail(*p, why);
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
    if (ComportIsOpen(index) && read_some(index, &byte, 1, ports[index].read_wait_ms) == 1)
        return byte;
    return -1;
}

int ByteReady(int index)
{
    Port *p = live(index);
    return p != nullptr && p->ops->ready(*p) ? 1 : 0;
}

void ClearInput(int index)
{
    if (Port *p = live(index))
        fail(*p, p->ops->clear_input(*p));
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
    Port *p = live(index);
    if (p == nullptr)
        return false;
    if (p->ops->drain(*p))
        return true;
    fail(*p, PortFailure::stalled);
    return false;
}

bool ComportRateNamed(int rate)
{
    return device_rate_named(rate);
}

bool SetComportRate(int index, int rate)
{
    Port *p = live(index);
    if (p == nullptr || rate <= 0 || !p->ops->set_rate(*p, rate))
        return false;
    p->rate = rate;
    return true;
}

void SetDTR(int index)
{
    control_line(index, ControlLine::dtr, true);
}

void ClrDTR(int index)
{
    control_line(index, ControlLine::dtr, false);
}

void SetRTS(int index)
{
    control_line(index, ControlLine::rts, true);
}

void ClrRTS(int index)
{
    control_line(index, ControlLine::rts, false);
}

bool ComportHasControlLines(int index)
{
    return ComportIsOpen(index) && ports[index].ops->has_control_lines(ports[index]);
}

bool ComportIsNetwork(int index)
{
    return index >= 0 && index < port_count && kind_of(ComportName(index)).ops->network;
}

int PollComport(int index, unsigned char *data, int size)
{
    if (!ComportIsOpen(index))
        return -1;
    return read_some(index, data, size, ports[index].read_wait_ms);
}

int WaitComport(int index, int other_fd, int timeout_ms, const sigset_t *let_in)
{
    Port *p = live(index);
    if (p == nullptr)
        return -1;
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        // The port's backend may hold input that its descriptor no longer
        // shows (a network port's decoded bytes), and a descriptor that woke
        // may have brought nothing to read (Telnet commands alone): the
        // backend tells, before the wait and after the descriptor woke.
        if (p->ops->ready(*p))
            return comport_wait_port;
        timespec limit{};
        if (timeout_ms >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0)
                return 0;
            limit = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        }
        pollfd fds[2] = {{p->fd, POLLIN, 0}, {other_fd, POLLIN, 0}};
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
        if (fds[0].revents != 0 && p->ops->ready(*p))
            what |= comport_wait_port;
        if (what != 0)
            return what;
    }
}

int IsCTSEnabled(int index)
{
    Port *p = live(index);
    return p != nullptr && p->ops->cts(*p) ? 1 : 0;
}

void cprintf(int index, const char *text)
{
    // As every transfer, a failure shows in ComportFailure.
    std::ignore = SendBuf(index, reinterpret_cast<const unsigned char *>(text),
                          static_cast<int>(std::strlen(text)));
}
