// socket://HOST:PORT: a TCP connection in place of a device, bytes as they
// are; and the connection that rfc2217:// stacks its Telnet filter on.
#include "serial/tcp.h"
#include "serial/refusal.h"
#include "serial/wait.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serial {

namespace {

// Name lookup and connect together, so that an address that does not answer
// ends the open instead of the run.
constexpr int64_t connect_bound_ms = 5000;
// A socket that holds little, as a USB adapter's driver does: a server that
// stops reading shows as a stalled port within a wire time of it.
constexpr int send_buffer = 16384;

// A write on a socket whose connection has closed fails instead of raising
// SIGPIPE, whatever the process does with it.
ssize_t socket_write(int fd, const void *data, size_t count)
{
    return send(fd, data, count, MSG_NOSIGNAL);
}

// The connection's calls: the system's, with that write.
const ComportDriver socket_calls = [] {
    ComportDriver d = system_comport_driver;
    d.write = socket_write;
    return d;
}();

// Splits HOST:PORT (HOST may be [IPv6]). False when the text is not of that
// form.
[[nodiscard]] bool split_address(const char *rest, char *host, size_t host_room, char *service)
{
    const char *colon;
    const char *host_start = rest;
    size_t host_length;
    if (*rest == '[') {
        const char *close = std::strchr(rest, ']');
        if (close == nullptr || close[1] != ':')
            return false;
        host_start = rest + 1;
        host_length = static_cast<size_t>(close - host_start);
        colon = close + 1;
    } else {
        colon = std::strchr(rest, ':');
        if (colon == nullptr)
            return false;
        host_length = static_cast<size_t>(colon - rest);
        if (std::memchr(rest, ']', host_length) != nullptr)
            return false;
    }
    const char *digits = colon + 1;
    size_t digit_count = std::strlen(digits);
    if (host_length == 0 || host_length >= host_room || digit_count == 0 || digit_count > 5)
        return false;
    long number = 0;
    for (const char *p = digits; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
        number = number * 10 + (*p - '0');
    }
    if (number < 1 || number > 65535)
        return false;
    std::memcpy(host, host_start, host_length);
    host[host_length] = '\0';
    std::snprintf(service, 6, "%ld", number);
    return true;
}

// The name lookup, bounded: a resolver that does not answer ends with a
// time-out. 0 and the list, or the lookup's error code.
int look_up(const char *host, const char *service, int64_t bound_ms, addrinfo **found)
{
    // Each lookup has a request of its own, off the stack: one that timed
    // out and could not be cancelled keeps running and writes its result
    // into its request later, so that request is never freed nor used again
    // (a later lookup would take the earlier host's address).
    struct Lookup {
        addrinfo hints{};
        gaicb request{};
        char host[256] = "", service[8] = "";
    };
    auto *l = new Lookup;
    std::snprintf(l->host, sizeof l->host, "%s", host);
    std::snprintf(l->service, sizeof l->service, "%s", service);
    l->hints.ai_family = AF_UNSPEC;
    l->hints.ai_socktype = SOCK_STREAM;
    l->hints.ai_flags = AI_NUMERICSERV;
    l->request.ar_name = l->host;
    l->request.ar_service = l->service;
    l->request.ar_request = &l->hints;
    gaicb *list[] = {&l->request};
    sigevent none{};
    none.sigev_notify = SIGEV_NONE;
    if (int e = getaddrinfo_a(GAI_NOWAIT, list, 1, &none); e != 0) {
        delete l;
        return e;
    }
    int64_t deadline = now_ms() + bound_ms;
    for (;;) {
        int e = gai_error(&l->request);
        if (e != EAI_INPROGRESS) {
            *found = l->request.ar_result;
            delete l;
            return e;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0)
            break;
        timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        const gaicb *waiting[] = {&l->request};
        gai_suspend(waiting, 1, &wait);
    }
    switch (gai_cancel(&l->request)) {
    case EAI_CANCELED:
        delete l;
        break;
    case EAI_ALLDONE:
        if (gai_error(&l->request) == 0 && l->request.ar_result != nullptr)
            freeaddrinfo(l->request.ar_result);
        delete l;
        break;
    default:
        break; // still running: the request is its own from now on
    }
    return EAI_AGAIN;
}

// One address, within the time left. The connected socket, or -1 with errno.
int connect_to(const addrinfo *a, int64_t deadline)
{
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0)
        return -1;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
        return fd;
    int err = errno;
    if (err == EINPROGRESS || err == EINTR) {
        int64_t left = deadline - now_ms();
        if (left > 0 && wait_for(socket_calls, fd, POLLOUT, left)) {
            socklen_t length = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
                err = errno;
            if (err == 0)
                return fd;
        } else {
            err = ETIMEDOUT;
        }
    }
    close(fd);
    errno = err;
    return -1;
}

// socket://: bytes as they are.
PortFailure plain_decode(Port &p, const unsigned char *raw, size_t count)
{
    std::memcpy(p.net.input + p.net.end, raw, count);
    p.net.end += count;
    return PortFailure::working;
}

size_t plain_encode(const unsigned char *data, size_t count, unsigned char *wire)
{
    std::memcpy(wire, data, count);
    return count;
}

constexpr Filter plain{plain_decode, plain_encode};

// What arrives next is acknowledged at once instead of with a delayed ACK.
// A server with Nagle's algorithm on (ser2net's default) holds a small write
// while one of its own is unacknowledged: the board's reply, just after the
// purge's answer, would wait for our delayed ACK. The kernel leaves this
// mode by itself, so it is asked for again after every read.
void quick_acknowledgements(int fd)
{
    int one = 1;
    std::ignore = setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one); // an ACK later else
}

// How long the far end's line still takes for what was written, as far as
// its rate tells.
int64_t wire_left_ms(const Port &p)
{
    int64_t left_us = p.net.wire_free_us - now_us();
    return left_us > 0 ? (left_us + 999) / 1000 : 0;
}

// Waits until what was written has left the far end's line, as far as the
// host can tell, and then bound_ms for the server to have taken it: working,
// stalled, or hung_up as soon as the connection is found gone (a reset leaves
// the socket's queue full for good).
PortFailure drain_within(Port &p, int64_t bound_ms)
{
    // The far end's line cannot have sent the bytes before their wire time at
    // the rate, so that is waited first, unless the connection ends in the
    // meantime (the server's end of stream, a reset): the reads find what
    // came before the end, and then the end. The last part of a millisecond
    // is slept to the microsecond: the board's reply comes right behind the
    // bytes. Then the wait is for the server to have taken the bytes, which
    // a server that stops reading never does.
    int64_t left_us = p.net.wire_free_us - now_us();
    if (left_us > 0 && !wait_for(socket_calls, p.fd, POLLRDHUP, left_us / 1000))
        sleep_us(p.net.wire_free_us - now_us());
    return output_acknowledged(socket_calls, p.fd, bound_ms);
}

// After our end of stream: reads and drops what the server still sends until
// its own end, an error, or bound_ms.
void await_end(int fd, int64_t bound_ms)
{
    int64_t deadline = now_ms() + bound_ms;
    unsigned char discard[4096];
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0 || !wait_for(socket_calls, fd, POLLIN, left))
            return;
        ssize_t n = read(fd, discard, sizeof discard);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return;
    }
}

OpenFailure tcp_open(Port &p, const char *address)
{
    OpenFailure why = tcp_connect(p, address, plain);
    if (why.step != OpenStep::none)
        return why;
    if (ended_at_once(p))
        return turned_away(p);
    mark_open(p);
    return why;
}

PortFailure tcp_set_control(Port &, ControlLine, bool)
{
    return PortFailure::working;
}

bool tcp_has_control_lines(const Port &)
{
    return false;
}

bool tcp_cts(Port &)
{
    return false;
}

bool tcp_set_rate(Port &, int)
{
    // Nothing at the far end to tell: the rate is only the host's, for the
    // write bounds and the wire times.
    return true;
}

} // namespace

OpenFailure tcp_connect(Port &p, const char *address, const Filter &filter)
{
    auto failed = [](int error, const char *reason) {
        return OpenFailure{OpenStep::connect, error, reason};
    };
    p.net = Connection{};
    p.net.filter = &filter;
    char host[256], service[8];
    if (!split_address(address, host, sizeof host, service))
        return failed(EINVAL, "not an address of the form HOST:PORT");
    int64_t deadline = now_ms() + connect_bound_ms;
    addrinfo *found = nullptr;
    // The lookup's own text, but the system's where the system failed it.
    if (int e = look_up(host, service, connect_bound_ms, &found); e != 0)
        return e == EAI_SYSTEM ? failed(errno, nullptr) : failed(0, gai_strerror(e));
    int fd = -1;
    int err = EADDRNOTAVAIL;
    for (const addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        int64_t began = now_ms();
        fd = connect_to(a, deadline);
        if (fd < 0)
            err = errno;
        else
            p.net.connect_ms = now_ms() - began;
    }
    freeaddrinfo(found);
    if (fd < 0)
        return failed(err, nullptr);
    // Replies of three bytes go out at once, not when more is written.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    quick_acknowledgements(fd);
    p.fd = fd;
    return OpenFailure{};
}

PortFailure send_all(Port &p, const unsigned char *bytes, size_t count)
{
    return write_whole(socket_calls, p.fd, bytes, count, p.rate, answer_bound_ms);
}

bool send_before_end(Port &p, const unsigned char *bytes, size_t count, int64_t wait_ms)
{
    bool sent = socket_calls.write(p.fd, bytes, count) == static_cast<ssize_t>(count);
    if (sent && wait_ms > 0)
        std::ignore = output_acknowledged(socket_calls, p.fd, wait_ms);
    return sent;
}

void look_at_arrivals(Port &p)
{
    Connection &c = p.net;
    if (c.looked_since)
        return;
    int raw = 0;
    c.early_raw = ioctl(p.fd, FIONREAD, &raw) == 0 && raw > 0 ? static_cast<size_t>(raw) : 0;
    c.looked_since = now_us() >= c.reply_from_us;
}

PortFailure take_in(Port &p, int64_t wait_ms)
{
    Connection &c = p.net;
    if (c.ended)
        return PortFailure::working;
    // A wait that spans the moment from which a reply can come looks at the
    // socket then, so that what comes later is known to be later.
    if (!c.looked_since && c.reply_from_us != never_us) {
        int64_t until_ms = (c.reply_from_us - now_us() + 999) / 1000;
        if (until_ms >= 0 && until_ms < wait_ms)
            wait_ms = until_ms;
    }
    if (c.start > 0) {
        std::memmove(c.input, c.input + c.start, c.end - c.start);
        c.end -= c.start;
        c.start = 0;
    }
    size_t room = input_room - c.end;
    bool came = room > 0 && wait_for(socket_calls, p.fd, POLLIN, wait_ms);
    look_at_arrivals(p);
    if (!came)
        return PortFailure::working;
    // The filter decodes no more than it is given: the room bounds the read.
    unsigned char raw[input_room];
    ssize_t n = read(p.fd, raw, room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return PortFailure::working;
    if (n <= 0) {
        c.ended = true;
        return PortFailure::working;
    }
    quick_acknowledgements(p.fd);
    return c.filter->decode(p, raw, static_cast<size_t>(n));
}

PortFailure tcp_write(Port &p, const unsigned char *data, size_t count)
{
    Connection &c = p.net;
    unsigned char wire[4096];
    for (size_t done = 0; done < count;) {
        size_t n = count - done < sizeof wire / 2 ? count - done : sizeof wire / 2;
        size_t m = c.filter->encode(data + done, n, wire);
        PortFailure why = write_whole(socket_calls, p.fd, wire, m, p.rate, write_slack_ms(p));
        if (why != PortFailure::working)
            return why;
        done += n;
    }
    int64_t t = now_us();
    c.wire_free_us =
        (c.wire_free_us > t ? c.wire_free_us : t) + wire_us(static_cast<int64_t>(count), p.rate);
    return PortFailure::working;
}

int tcp_read(Port &p, unsigned char *data, int size, int64_t wait_ms)
{
    Connection &c = p.net;
    if (size <= 0)
        return 0;
    int64_t deadline = now_ms() + wait_ms;
    for (;;) {
        if (c.end > c.start) {
            size_t n = c.end - c.start < static_cast<size_t>(size) ? c.end - c.start
                                                                   : static_cast<size_t>(size);
            std::memcpy(data, c.input + c.start, n);
            c.start += n;
            return static_cast<int>(n);
        }
        if (c.ended)
            return -1;
        int64_t left = deadline - now_ms();
        if (take_in(p, left > 0 ? left : 0) != PortFailure::working)
            return -1;
        if (c.end == c.start && !c.ended && left <= 0)
            return 0;
    }
}

bool tcp_ready(Port &p)
{
    Connection &c = p.net;
    if (c.end == c.start && take_in(p, 0) != PortFailure::working)
        return true;
    return c.end > c.start || c.ended;
}

PortFailure tcp_clear_input(Port &p)
{
    Connection &c = p.net;
    c.start = c.end = 0;
    // What has arrived by now, and no more: a board that keeps talking
    // cannot hold the caller here.
    for (int i = 0; i < 16 && !c.ended; i++) {
        if (PortFailure why = take_in(p, 0); why != PortFailure::working)
            return why;
        if (c.end == c.start)
            break;
        c.start = c.end = 0;
    }
    c.start = c.end = 0;
    return PortFailure::working;
}

size_t tcp_arrived(Port &p)
{
    int raw = 0;
    if (ioctl(p.fd, FIONREAD, &raw) != 0 || raw < 0)
        raw = 0;
    return p.net.end - p.net.start + static_cast<size_t>(raw);
}

int tcp_unsent(Port &p)
{
    return queued_output(socket_calls, p.fd);
}

PortFailure tcp_take_arrived(Port &p, size_t units, EarlyInput &early, std::string_view answers)
{
    Connection &c = p.net;
    // The decoded bytes first, then exactly as many raw ones as were
    // counted: what came after the count is left in the socket.
    size_t decoded = c.end - c.start < units ? c.end - c.start : units;
    early.add(c.input + c.start, decoded, answers);
    c.start += decoded;
    units -= decoded;
    if (c.start == c.end)
        c.start = c.end = 0;
    while (units > 0 && !c.ended && c.start == c.end) {
        unsigned char raw[4096];
        look_at_arrivals(p);
        ssize_t n = read(p.fd, raw, units < sizeof raw ? units : sizeof raw);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            break;
        if (n <= 0) {
            c.ended = true;
            break;
        }
        units -= static_cast<size_t>(n);
        c.start = c.end = 0;
        if (PortFailure why = c.filter->decode(p, raw, static_cast<size_t>(n));
            why != PortFailure::working)
            return why;
        early.add(c.input, c.end, answers);
        c.start = c.end = 0;
    }
    return PortFailure::working;
}

bool tcp_drain(Port &p)
{
    PortFailure why = drain_within(p, port_bound_ms(p, queued_output(socket_calls, p.fd)));
    fail(p, why);
    return why == PortFailure::working;
}

void tcp_close(Port &p)
{
    // What cannot leave (a port that failed, a server that stopped taking
    // bytes) is dropped with a reset, as a local port's unsent output is.
    int64_t bound = port_bound_ms(p, queued_output(socket_calls, p.fd));
    p.open = false;
    p.net.ended = true;
    if (p.failure != PortFailure::working || drain_within(p, bound) != PortFailure::working) {
        tcp_abort(p);
        return;
    }
    // The server's kernel has acknowledged our last bytes, but the server
    // may not have read them: a close with input unread or still coming
    // would reset the connection, and a server that then gives it up drops
    // what it had not read (the end marker, behind a bridge that takes its
    // time). So our end of stream goes after them, and what the server still
    // sends is read and dropped until its own end, when it has read ours.
    // One that never closes gets the close once the far end's line has had
    // the bytes' wire time (over by now) and the slack a write gives a port
    // that takes nothing: by then it has had all the time a server that
    // reads at all needs, and the run must end. A quiet one gets no reset
    // (our end has reached it, its own side is its business); one that goes
    // on sending gets the reset any closed socket answers bytes with.
    std::ignore = shutdown(p.fd, SHUT_WR); // a connection already gone ends the wait below
    await_end(p.fd, wire_left_ms(p) + write_slack_ms(p));
    close(p.fd);
}

void tcp_abort(Port &p)
{
    linger now{1, 0};
    std::ignore = setsockopt(p.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now); // a plain close else
    close(p.fd);
}

const PortOps tcp_ops = {
    .network = true,
    .open = tcp_open,
    .write = tcp_write,
    .read = tcp_read,
    .ready = tcp_ready,
    .clear_input = tcp_clear_input,
    .drain = tcp_drain,
    .arrived = tcp_arrived,
    .unsent = tcp_unsent,
    .take_arrived = tcp_take_arrived,
    .set_control = tcp_set_control,
    .has_control_lines = tcp_has_control_lines,
    .cts = tcp_cts,
    .set_rate = tcp_set_rate,
    .close = tcp_close,
    .abort = tcp_abort,
};

} // namespace serial
