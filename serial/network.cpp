// Network ports: a TCP connection in place of a device, with Telnet and the
// COM-PORT-OPTION on rfc2217:// for what termios and the modem lines do on a
// local port.
#include "serial/network.h"
#include "common/util.h"
#include "serial/rs232.h"
#include "serial/telnet.h"
#include "serial/wait.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serial {

int net_diagnose = 0;

namespace {

constexpr char rfc2217_prefix[] = "rfc2217://";
constexpr char socket_prefix[] = "socket://";
// Name lookup and connect together, so that an address that does not answer
// ends the open instead of the run.
constexpr int64_t connect_bound_ms = 5000;
// How long the server has to confirm the options and the line settings at
// open; a server that has not answered by then is used all the same.
constexpr int64_t negotiation_bound_ms = 1000;
// How long SET-CONTROL and PURGE-DATA wait for their answers. A server that
// left one unanswered is not waited for again on that connection.
constexpr int64_t answer_bound_ms = 500;
// A socket that holds little, as a USB adapter's driver does: a server that
// stops reading shows as a stalled port within a wire time of it.
constexpr int send_buffer = 16384;

// What has arrived and is not read yet: at the rates of a serial line, more
// than comes in while an answer is awaited.
constexpr size_t input_room = 16384;

// What -d has said on this connection, one bit each, so that it is said once.
enum Said : unsigned { said_dtr = 1, said_rts = 2, said_purge = 4 };

struct NetPort {
    bool telnet = false;
    telnet::Client client;
    // Data from the server, decoded, not yet read.
    unsigned char input[input_room] = {};
    size_t start = 0, end = 0;
    bool ended = false;  // the server closed (what it sent is still read first)
    bool control_unanswered = false, purge_unanswered = false;
    unsigned said = 0;
    int rate = 0;
    const char *name = nullptr;  // the table entry, set at open
    // When the far end's line has sent everything we wrote, as far as its
    // rate tells (microseconds of now_ms() * 1000).
    int64_t wire_free_us = 0;
};

NetPort ports[port_count];

int64_t now_us()
{
    return now_ms() * 1000;
}

// Splits HOST:PORT (HOST may be [IPv6]) after the prefix. False when the
// text is not of that form.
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
    // The request may outlive a lookup that cannot be cancelled, so it is
    // not on the stack; one lookup runs at a time.
    static addrinfo hints;
    static gaicb request;
    static char host_copy[256], service_copy[8];
    std::snprintf(host_copy, sizeof host_copy, "%s", host);
    std::snprintf(service_copy, sizeof service_copy, "%s", service);
    hints = addrinfo{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    request = gaicb{};
    request.ar_name = host_copy;
    request.ar_service = service_copy;
    request.ar_request = &hints;
    gaicb *list[] = {&request};
    sigevent none{};
    none.sigev_notify = SIGEV_NONE;
    if (int e = getaddrinfo_a(GAI_NOWAIT, list, 1, &none); e != 0)
        return e;
    int64_t deadline = now_ms() + bound_ms;
    for (;;) {
        int e = gai_error(&request);
        if (e != EAI_INPROGRESS) {
            *found = request.ar_result;
            return e;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0)
            break;
        timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        const gaicb *waiting[] = {&request};
        gai_suspend(waiting, 1, &wait);
    }
    gai_cancel(&request);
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
        if (left > 0 && wait_for(fd, POLLOUT, left)) {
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

[[nodiscard]] PortFailure send_all(NetPort &p, int fd, const unsigned char *bytes, size_t count)
{
    return write_whole(fd, bytes, count, p.rate, answer_bound_ms, true);
}

// Reads once, after waiting up to wait_ms for something to come, and decodes
// it into the input. 0 (also when nothing came), or a failure. The end of
// the connection is noted in p.ended.
[[nodiscard]] PortFailure take_in(NetPort &p, int fd, int64_t wait_ms)
{
    if (p.ended)
        return PortFailure::working;
    if (p.start > 0) {
        std::memmove(p.input, p.input + p.start, p.end - p.start);
        p.end -= p.start;
        p.start = 0;
    }
    size_t room = input_room - p.end;
    if (room == 0 || !wait_for(fd, POLLIN, wait_ms))
        return PortFailure::working;
    unsigned char raw[input_room];
    ssize_t n = read(fd, raw, room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return PortFailure::working;
    if (n <= 0) {
        p.ended = true;
        return PortFailure::working;
    }
    size_t count = static_cast<size_t>(n);
    if (!p.telnet) {
        std::memcpy(p.input + p.end, raw, count);
        p.end += count;
        return PortFailure::working;
    }
    for (size_t done = 0; done < count;) {
        size_t data = 0;
        done += telnet::client_feed(p.client, raw + done, count - done, p.input + p.end, data);
        p.end += data;
        if (p.client.reply_length > 0) {
            PortFailure why = send_all(p, fd, p.client.reply, p.client.reply_length);
            p.client.reply_length = 0;
            if (why != PortFailure::working)
                return why;
        }
    }
    return PortFailure::working;
}

// Reads and decodes until done() holds or bound_ms have passed; what arrives
// in the meantime stays in the input unless discard is set.
template <typename Done>
[[nodiscard]] PortFailure take_until(NetPort &p, int fd, int64_t bound_ms, bool discard, Done done)
{
    int64_t deadline = now_ms() + bound_ms;
    while (!done() && !p.ended) {
        int64_t left = deadline - now_ms();
        // An answer behind more data than the input holds is not waited for.
        if (left <= 0 || (p.start == 0 && p.end == input_room))
            break;
        if (PortFailure why = take_in(p, fd, left); why != PortFailure::working)
            return why;
        if (discard)
            p.start = p.end = 0;
    }
    return PortFailure::working;
}

void note(const NetPort &p, const char *what, bool answered)
{
    if (!net_diagnose)
        return;
    if (answered)
        std::fprintf(stderr, "%s: the server refused %s\n", p.name, what);
    else
        std::fprintf(stderr, "%s: no answer from the server to %s\n", p.name, what);
}

bool option_settled(telnet::Option o)
{
    return o != telnet::Option::asked;
}

void note_option(const NetPort &p, telnet::Option o, const char *what)
{
    if (o != telnet::Option::on)
        note(p, what, o == telnet::Option::refused);
}

// The options, then the line settings once the server takes com-port
// commands; whatever is not confirmed within the bound is said with -d.
[[nodiscard]] PortFailure negotiate(NetPort &p, int fd)
{
    using namespace telnet;
    Client &c = p.client;
    unsigned char out[128];
    size_t n = client_start(c, out);
    if (PortFailure why = send_all(p, fd, out, n); why != PortFailure::working)
        return why;
    int64_t deadline = now_ms() + negotiation_bound_ms;
    PortFailure why = take_until(p, fd, negotiation_bound_ms, false,
                         [&] { return option_settled(c.us[com_port]); });
    if (why != PortFailure::working)
        return why;
    struct Setting {
        uint8_t command;
        uint32_t value;
        int bytes;
        const char *what;
    };
    const Setting line[] = {
        {set_baudrate, static_cast<uint32_t>(p.rate), 4, "the baud rate"},
        {set_datasize, 8, 1, "8 data bits"},
        {set_parity, parity_none, 1, "no parity"},
        {set_stopsize, stopsize_one, 1, "one stop bit"},
    };
    bool com = c.us[com_port] == Option::on;
    if (com) {
        n = 0;
        for (const Setting &s : line)
            n += client_command(c, s.command, s.value, s.bytes, out + n);
        if ((why = send_all(p, fd, out, n)) != PortFailure::working)
            return why;
    }
    auto settled = [&] {
        for (const Setting &s : line)
            if (com && !c.answers[s.command].seen)
                return false;
        return option_settled(c.us[binary]) && option_settled(c.him[binary]) &&
               option_settled(c.us[suppress_go_ahead]) &&
               option_settled(c.him[suppress_go_ahead]);
    };
    int64_t left = deadline - now_ms();
    if ((why = take_until(p, fd, left > 0 ? left : 0, false, settled)) != PortFailure::working)
        return why;

    note_option(p, c.us[binary], "BINARY (from us)");
    note_option(p, c.him[binary], "BINARY (from the server)");
    note_option(p, c.us[suppress_go_ahead], "SUPPRESS-GO-AHEAD (from us)");
    note_option(p, c.him[suppress_go_ahead], "SUPPRESS-GO-AHEAD (from the server)");
    note_option(p, c.us[com_port], "COM-PORT-OPTION");
    for (const Setting &s : line) {
        if (!com)
            break;
        const Client::Answer &a = c.answers[s.command];
        if (s.command == set_baudrate && a.seen && a.value != s.value) {
            if (net_diagnose)
                std::fprintf(stderr, "%s: the server set the baud rate %u instead of %d\n",
                             p.name, static_cast<unsigned>(a.value), p.rate);
        } else if (!a.seen || a.value != s.value) {
            note(p, s.what, a.seen);
        }
    }
    return PortFailure::working;
}

} // namespace

bool net_name(const char *name)
{
    return std::strncmp(name, rfc2217_prefix, sizeof rfc2217_prefix - 1) == 0 ||
           std::strncmp(name, socket_prefix, sizeof socket_prefix - 1) == 0;
}

std::optional<int> net_open(int index, const char *name, int rate, OpenFailure *failure)
{
    auto failed = [failure](int error, const char *reason) {
        *failure = OpenFailure{OpenStep::connect, error, reason};
        return std::nullopt;
    };
    NetPort &p = ports[index];
    p = NetPort{};
    p.name = name;
    p.rate = rate;
    p.telnet = std::strncmp(name, rfc2217_prefix, sizeof rfc2217_prefix - 1) == 0;
    const char *rest = name + (p.telnet ? sizeof rfc2217_prefix : sizeof socket_prefix) - 1;

    char host[256], service[8];
    if (!split_address(rest, host, sizeof host, service))
        return failed(EINVAL, "not an address of the form HOST:PORT");
    int64_t deadline = now_ms() + connect_bound_ms;
    addrinfo *found = nullptr;
    // The lookup's own text, but the system's where the system failed it.
    if (int e = look_up(host, service, connect_bound_ms, &found); e != 0)
        return e == EAI_SYSTEM ? failed(errno, nullptr) : failed(0, gai_strerror(e));
    int fd = -1;
    int err = EADDRNOTAVAIL;
    for (const addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = connect_to(a, deadline);
        if (fd < 0)
            err = errno;
    }
    freeaddrinfo(found);
    if (fd < 0)
        return failed(err, nullptr);
    // Replies of three bytes go out at once, not when more is written.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    if (p.telnet) {
        PortFailure why = negotiate(p, fd);
        if (why != PortFailure::working || (p.ended && p.start == p.end)) {
            close(fd);
            return failed(ECONNRESET, "the server closed the connection");
        }
    }
    return fd;
}

PortFailure net_write(int index, int fd, const unsigned char *data, int count, int64_t slack_ms)
{
    NetPort &p = ports[index];
    unsigned char wire[4096];
    for (int done = 0; done < count;) {
        size_t n = static_cast<size_t>(count - done) < sizeof wire / 2
                       ? static_cast<size_t>(count - done)
                       : sizeof wire / 2;
        size_t m = p.telnet ? telnet::escape(data + done, n, wire) : n;
        if (!p.telnet)
            std::memcpy(wire, data + done, n);
        PortFailure why = write_whole(fd, wire, m, p.rate, slack_ms, true);
        if (why != PortFailure::working)
            return why;
        done += static_cast<int>(n);
    }
    int64_t t = now_us();
    int64_t rate = p.rate > 0 ? p.rate : 1;
    p.wire_free_us = (p.wire_free_us > t ? p.wire_free_us : t) +
                     static_cast<int64_t>(count) * 10 * 1000000 / rate;
    return PortFailure::working;
}

std::optional<int> net_read(int index, int fd, unsigned char *data, int size, int64_t wait_ms)
{
    NetPort &p = ports[index];
    if (size <= 0)
        return 0;
    int64_t deadline = now_ms() + wait_ms;
    for (;;) {
        if (p.end > p.start) {
            size_t n = p.end - p.start < static_cast<size_t>(size) ? p.end - p.start
                                                                   : static_cast<size_t>(size);
            std::memcpy(data, p.input + p.start, n);
            p.start += n;
            return static_cast<int>(n);
        }
        if (p.ended)
            return std::nullopt;
        int64_t left = deadline - now_ms();
        if (take_in(p, fd, left > 0 ? left : 0) != PortFailure::working)
            return std::nullopt;
        if (p.end == p.start && !p.ended && left <= 0)
            return 0;
    }
}

bool net_ready(int index, int fd)
{
    NetPort &p = ports[index];
    if (p.end == p.start && take_in(p, fd, 0) != PortFailure::working)
        return true;
    return p.end > p.start || p.ended;
}

PortFailure net_clear_input(int index, int fd)
{
    using namespace telnet;
    NetPort &p = ports[index];
    p.start = p.end = 0;
    Client &c = p.client;
    if (p.telnet && c.us[com_port] == Option::on && !p.purge_unanswered) {
        unsigned char out[16];
        size_t n = client_command(c, purge_data, purge_receive, 1, out);
        if (PortFailure why = send_all(p, fd, out, n); why != PortFailure::working)
            return why;
        // What comes before the answer was in the server's buffer or on its
        // way when it purged: the same bytes a local flush drops.
        if (PortFailure why = take_until(p, fd, answer_bound_ms, true,
                                 [&] { return c.answers[purge_data].seen; });
            why != PortFailure::working)
            return why;
        if (!c.answers[purge_data].seen && !p.ended) {
            p.purge_unanswered = true;
            if (!(p.said & said_purge))
                note(p, "PURGE-DATA", false);
            p.said |= said_purge;
        }
    }
    // What has arrived by now, and no more: a board that keeps talking
    // cannot hold the caller here.
    for (int i = 0; i < 16 && !p.ended; i++) {
        if (PortFailure why = take_in(p, fd, 0); why != PortFailure::working)
            return why;
        if (p.end == p.start)
            break;
        p.start = p.end = 0;
    }
    p.start = p.end = 0;
    return PortFailure::working;
}

PortFailure net_control(int index, int fd, char line, bool on)
{
    using namespace telnet;
    NetPort &p = ports[index];
    Client &c = p.client;
    if (!net_has_control_lines(index))
        return PortFailure::working;
    bool dtr = line == 'D';
    uint8_t value = dtr ? (on ? dtr_on : dtr_off) : (on ? rts_on : rts_off);
    unsigned char out[16];
    size_t n = client_command(c, set_control, value, 1, out);
    if (PortFailure why = send_all(p, fd, out, n); why != PortFailure::working)
        return why;
    if (p.control_unanswered)
        return PortFailure::working;
    // Waited for, so that the pause after it starts when the line has moved.
    if (PortFailure why = take_until(p, fd, answer_bound_ms, false,
                             [&] { return c.answers[set_control].seen; });
        why != PortFailure::working)
        return why;
    const Client::Answer &a = c.answers[set_control];
    p.control_unanswered = !a.seen;
    unsigned bit = dtr ? said_dtr : said_rts;
    if ((!a.seen || a.value != value) && !(p.said & bit) && !p.ended) {
        note(p, dtr ? "DTR control" : "RTS control", a.seen);
        p.said |= bit;
    }
    return PortFailure::working;
}

bool net_has_control_lines(int index)
{
    const NetPort &p = ports[index];
    return p.telnet && p.client.us[telnet::com_port] == telnet::Option::on;
}

bool net_drain(int index, int fd, int64_t bound_ms)
{
    // The far end's line cannot have sent the bytes before their wire time at
    // the rate, so that is waited first; then for the server to have taken
    // them (within the bound the caller gives that), which a server that
    // stops reading never does.
    NetPort &p = ports[index];
    int64_t left_us = p.wire_free_us - now_us();
    if (left_us > 0)
        mdelay(static_cast<int>((left_us + 999) / 1000));
    return output_acknowledged(fd, bound_ms);
}

void net_close(int index, int fd, bool failed, int64_t bound_ms)
{
    // Closing with unread input resets the connection, and a server may then
    // drop what it has not yet sent on to the board: the last bytes are
    // given their time and what came in is read away first. What cannot
    // leave (a port that failed, a server that stopped taking bytes) is
    // dropped, as a local port's is.
    ports[index].ended = true;
    if (failed || !net_drain(index, fd, bound_ms)) {
        net_abort(fd);
        return;
    }
    unsigned char discard[4096];
    for (int i = 0; i < 64 && read(fd, discard, sizeof discard) > 0; i++) {
    }
    close(fd);
}

void net_abort(int fd)
{
    linger now{1, 0};
    std::ignore = setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);  // a plain close else
    close(fd);
}

} // namespace serial
