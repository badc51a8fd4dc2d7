// --listen: the board's line served over TCP instead of a pseudo-terminal,
// as a serial-to-network bridge serves a real board. With rfc2217 the server
// speaks Telnet with the COM-PORT-OPTION from its own side: it agrees to
// BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION, answers the line settings,
// and takes SET-CONTROL as the board's DTR and RTS lines; tcp carries the
// bytes as they are. One host at a time; the next waits in the backlog.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/board.h"
#include "sim/delay.h"
#include "sim/line.h"
#include "sim/listen.h"
#include "sim/options.h"
#include "sim/record.h"

namespace sim {

namespace {

constexpr uint8_t SE = 240, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255;
constexpr uint8_t BINARY = 0, SGA = 3, COM_PORT = 44;
// A subnegotiation longer than this is no com-port command: dropped whole.
constexpr size_t sub_limit = 32;
// What the board's end holds of the host's bytes, about what a pseudo-
// terminal or an adapter's driver does: a board that stops reading makes the
// host's writes back up soon.
constexpr int receive_buffer = 16384;

// The server's Telnet state for the present host.
enum class In { data, command, option, sub, sub_command };

struct Server {
    int listen_socket = -1;
    bool telnet = false;
    In in = In::data;
    uint8_t verb = 0;
    uint8_t sub[sub_limit] = {};
    size_t sub_length = 0;
    bool sub_too_long = false;
    bool we_do[256] = {}, they_do[256] = {};  // options agreed: ours (WILL), the host's (DO)
    bool dtr = false, rts = false;
    // Bytes for the host that the socket has not taken yet, already in wire
    // form (IAC doubled, answers among them).
    std::string pending;
    // The line settings the host asked for (they only go into the events).
    uint32_t baud_rate = 115200;
    uint8_t data_size = 8, parity = 1, stop_size = 1;
};
Server server;

void reply(std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        server.pending += static_cast<char>(b);
}

void com_port_answer(uint8_t command, const uint8_t *value, size_t length)
{
    reply({IAC, SB, COM_PORT, static_cast<uint8_t>(command + 100)});
    for (size_t i = 0; i < length; i++) {
        server.pending += static_cast<char>(value[i]);
        if (value[i] == IAC)
            server.pending += static_cast<char>(IAC);
    }
    reply({IAC, SE});
}

// The host asks us to do an option (DO) or not (DONT).
void host_asks(bool yes, uint8_t option)
{
    bool ours = option == BINARY || option == SGA;
    if (yes && !ours) {
        reply({IAC, WONT, option});
    } else if (yes != server.we_do[option]) {
        server.we_do[option] = yes;
        reply({IAC, yes ? WILL : WONT, option});
    }
}

// The host offers to do an option (WILL) or stops (WONT).
void host_offers(bool yes, uint8_t option)
{
    bool wanted = option == BINARY || option == SGA || option == COM_PORT;
    if (yes && !wanted) {
        reply({IAC, DONT, option});
    } else if (yes != server.they_do[option]) {
        server.they_do[option] = yes;
        reply({IAC, yes ? DO : DONT, option});
    }
}

void set_line(bool &line, bool on, const char *name)
{
    if (line == on)
        return;
    line = on;
    event("%s %s", name, on ? "on" : "off");
    board_control_lines(server.dtr, server.rts);
}

void control(uint8_t value)
{
    switch (value) {
    case 8: case 9: set_line(server.dtr, value == 8, "dtr"); break;
    case 11: case 12: set_line(server.rts, value == 11, "rts"); break;
    case 7: value = server.dtr ? 8 : 9; break;    // asks for DTR's state
    case 10: value = server.rts ? 11 : 12; break; // asks for RTS's state
    case 0: case 1: value = 1; break;      // flow control: none, and only that
    default: return;                        // not a line this board has
    }
    com_port_answer(5, &value, 1);
}

// A whole com-port command from the host.
void com_port_command()
{
    if (server.sub_too_long) {
        event("subnegotiation too long");
        return;
    }
    if (server.sub_length < 2 || server.sub[0] != COM_PORT)
        return;
    uint8_t command = server.sub[1];
    const uint8_t *value = server.sub + 2;
    size_t length = server.sub_length - 2;
    auto setting = [&](uint8_t &field, const char *name) {
        if (length != 1)
            return;
        if (value[0] != 0 && value[0] != field) {
            field = value[0];
            event("%s %u", name, static_cast<unsigned>(field));
        }
        com_port_answer(command, &field, 1);
    };
    switch (command) {
    case 1: {
        if (length != 4)
            return;
        uint32_t asked = uint32_t{value[0]} << 24 | uint32_t{value[1]} << 16 |
                         uint32_t{value[2]} << 8 | value[3];
        if (asked != 0 && asked != server.baud_rate) {
            server.baud_rate = asked;
            event("baud %u", static_cast<unsigned>(server.baud_rate));
        }
        uint32_t rate = server.baud_rate;
        uint8_t answer[4] = {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                             static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
        com_port_answer(1, answer, 4);
        break;
    }
    case 2: setting(server.data_size, "datasize"); break;
    case 3: setting(server.parity, "parity"); break;
    case 4: setting(server.stop_size, "stopsize"); break;
    case 5:
        if (length == 1)
            control(value[0]);
        break;
    case 12:
        // Nothing the host has not been sent waits here: what the board
        // sends goes to the socket as it leaves the board.
        if (length == 1 && value[0] >= 1 && value[0] <= 3) {
            event("purge %u", static_cast<unsigned>(value[0]));
            com_port_answer(12, value, 1);
        }
        break;
    default:
        break;
    }
}

void sub_byte(uint8_t b)
{
    if (server.sub_length < sub_limit)
        server.sub[server.sub_length++] = b;
    else
        server.sub_too_long = true;
}

// The byte after an IAC outside a subnegotiation; a data FF goes to data.
void command(uint8_t b, uint8_t *data, size_t &count)
{
    server.in = In::data;
    if (b == IAC) {
        data[count++] = IAC;
    } else if (b >= WILL && b <= DONT) {
        server.verb = b;
        server.in = In::option;
    } else if (b == SB) {
        server.in = In::sub;
        server.sub_length = 0;
        server.sub_too_long = false;
    }
}

// Takes the Telnet out of what the host sent: the data stays in buf, its
// count is returned.
size_t decode(uint8_t *buf, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = buf[i];
        switch (server.in) {
        case In::data:
            if (b == IAC)
                server.in = In::command;
            else
                buf[count++] = b;
            break;
        case In::command:
            command(b, buf, count);
            break;
        case In::option:
            server.in = In::data;
            if (server.verb == DO || server.verb == DONT)
                host_asks(server.verb == DO, b);
            else
                host_offers(server.verb == WILL, b);
            break;
        case In::sub:
            if (b == IAC)
                server.in = In::sub_command;
            else
                sub_byte(b);
            break;
        case In::sub_command:
            if (b == IAC) {
                server.in = In::sub;
                sub_byte(IAC);
            } else if (b == SE) {
                server.in = In::data;
                com_port_command();
            } else {
                command(b, buf, count);
            }
            break;
        }
    }
    return count;
}

void host_state_reset()
{
    server.in = In::data;
    server.sub_length = 0;
    std::memset(server.we_do, 0, sizeof server.we_do);
    std::memset(server.they_do, 0, sizeof server.they_do);
    server.dtr = server.rts = false;
    server.pending.clear();
}

void close_host()
{
    line_detach();
    host_state_reset();
}

} // namespace

bool listen_open(const std::string &spec, std::string &url, std::string &error)
{
    size_t colon = spec.find(':');
    std::string kind = spec.substr(0, colon);
    if (colon == std::string::npos || (kind != "rfc2217" && kind != "tcp")) {
        error = "--listen takes rfc2217:HOST:PORT or tcp:HOST:PORT, not '" + spec + "'";
        return false;
    }
    server.telnet = kind == "rfc2217";
    std::string rest = spec.substr(colon + 1), host, port;
    size_t last = rest.rfind(':');
    if (last != std::string::npos) {
        host = rest.substr(0, last);
        port = rest.substr(last + 1);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
        error = "--listen needs HOST:PORT (PORT 0: a free one), not '" + rest + "'";
        return false;
    }
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
        error = "--listen " + spec + ": " + gai_strerror(e);
        return false;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 4) != 0) {
        error = "--listen " + spec + ": " + std::strerror(errno);
        freeaddrinfo(found);
        if (fd >= 0)
            close(fd);
        return false;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    char name[128], service[16];
    getnameinfo(reinterpret_cast<sockaddr *>(&bound), length, name, sizeof name, service,
                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    std::string shown = bound.ss_family == AF_INET6 ? "[" + std::string(name) + "]" : name;
    url = (server.telnet ? "rfc2217://" : "socket://") + shown + ":" + service;
    server.listen_socket = fd;
    return true;
}

bool line_network()
{
    return server.listen_socket >= 0;
}

uint32_t listen_baud()
{
    return server.telnet ? server.baud_rate : 0;
}

bool listen_modem_lines()
{
    return line_network() && server.telnet;
}

int listen_fd()
{
    return server.listen_socket;
}

bool listen_accept()
{
    int fd = accept4(server.listen_socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (opt.net_delay_ms > 0 && (fd = delay_link(fd, opt.net_delay_ms)) < 0)
        return false;
    host_state_reset();
    line_attach(fd);
    note("host connected");
    return true;
}

void listen_drop_host()
{
    // A server lets go of the lines with its host: a board held in reset
    // starts again.
    set_line(server.dtr, false, "dtr");
    set_line(server.rts, false, "rts");
    close_host();
}

void listen_close()
{
    // At the end (also a hangup fault): the lines stay as they were.
    line_flush();
    close_host();
    if (server.listen_socket >= 0)
        close(server.listen_socket);
    server.listen_socket = -1;
}

LineRead line_read(uint8_t *data, size_t allowed)
{
    LineRead r;
    if (line_fd() < 0)
        return r;
    ssize_t n = read(line_fd(), data, allowed);
    if (n > 0) {
        r.raw = static_cast<size_t>(n);
        r.data = server.telnet && line_network() ? decode(data, r.raw) : r.raw;
    } else if (line_network() && allowed > 0 && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
        r.closed = true;
    }
    return r;
}

bool line_flush()
{
    while (!server.pending.empty() && line_fd() >= 0) {
        ssize_t w = write(line_fd(), server.pending.data(), server.pending.size());
        if (w <= 0)
            break;
        server.pending.erase(0, static_cast<size_t>(w));
    }
    return server.pending.empty() || line_fd() < 0;
}

ssize_t line_write(const uint8_t *bytes, size_t n)
{
    if (!line_network())
        return write(line_fd(), bytes, n);
    if (!line_flush())
        return 0;
    for (size_t i = 0; i < n; i++) {
        server.pending += static_cast<char>(bytes[i]);
        if (server.telnet && bytes[i] == IAC)
            server.pending += static_cast<char>(IAC);
    }
    line_flush();
    return static_cast<ssize_t>(n);
}

} // namespace sim
