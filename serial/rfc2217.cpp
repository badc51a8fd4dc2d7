// rfc2217://HOST:PORT: a Telnet server with the COM-PORT-OPTION (ser2net, a
// serial-to-network bridge), as a filter over the TCP connection: the line
// settings, the modem lines and the purge that termios and the modem-line
// requests do on a local port.
#include "serial/refusal.h"
#include "serial/tcp.h"
#include "serial/telnet.h"

#include <cstdio>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace serial {

namespace {

// How long the server has to confirm the options and the line settings at
// open; a server that has not answered by then is used all the same.
constexpr int64_t negotiation_bound_ms = 1000;
// How long a signal's clean-up gives the lowering of a raised line to reach
// the server, as a local port's gives its output.
constexpr int64_t signal_lowering_ms = 200;

// What -d has said on this connection, one bit each, so that it is said once.
enum Said : unsigned { said_dtr = 1, said_rts = 2, said_purge = 4 };

// Telnet: the data out of the stream into the input; what the decoder
// answers on its own goes to the server at once.
PortFailure telnet_decode(Port &p, const unsigned char *raw, size_t count)
{
    Connection &c = p.net;
    telnet::Client &client = c.rfc2217.client;
    for (size_t done = 0; done < count;) {
        size_t data = 0;
        done += telnet::client_feed(client, raw + done, count - done, c.input + c.end, data);
        c.end += data;
        if (client.reply_length > 0) {
            PortFailure why = send_all(p, client.reply, client.reply_length);
            client.reply_length = 0;
            if (why != PortFailure::working)
                return why;
        }
    }
    return PortFailure::working;
}

size_t telnet_encode(const unsigned char *data, size_t count, unsigned char *wire)
{
    return telnet::escape(data, count, wire);
}

constexpr Filter telnet_filter{telnet_decode, telnet_encode};

void note(const Port &p, const char *what, bool answered)
{
    if (!p.diagnose)
        return;
    if (answered)
        std::fprintf(stderr, "%s: the server refused %s\n", p.name, what);
    else
        std::fprintf(stderr, "%s: no answer from the server to %s\n", p.name, what);
}

// A rate the server answered with another (-d).
void note_rate(const Port &p, uint32_t answered, int asked)
{
    if (p.diagnose)
        std::fprintf(stderr, "%s: the server set the baud rate %u instead of %d\n", p.name,
                     static_cast<unsigned>(answered), asked);
}

bool option_settled(telnet::Option o)
{
    return o != telnet::Option::asked;
}

void note_option(const Port &p, telnet::Option o, const char *what)
{
    if (o != telnet::Option::on)
        note(p, what, o == telnet::Option::refused);
}

// The options, then the line settings once the server takes com-port
// commands; whatever is not confirmed within the bound is said with -d.
[[nodiscard]] PortFailure negotiate(Port &p)
{
    using namespace telnet;
    Client &c = p.net.rfc2217.client;
    unsigned char out[128];
    size_t n = client_start(c, out);
    if (PortFailure why = send_all(p, out, n); why != PortFailure::working)
        return why;
    int64_t deadline = now_ms() + negotiation_bound_ms;
    PortFailure why = take_until(p, negotiation_bound_ms, false,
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
        if ((why = send_all(p, out, n)) != PortFailure::working)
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
    if ((why = take_until(p, left > 0 ? left : 0, false, settled)) != PortFailure::working)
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
        if (s.command == set_baudrate && a.seen && a.value != s.value)
            note_rate(p, a.value, p.rate);
        else if (!a.seen || a.value != s.value)
            note(p, s.what, a.seen);
    }
    return PortFailure::working;
}

OpenFailure rfc2217_open(Port &p, const char *address)
{
    OpenFailure why = tcp_connect(p, address, telnet_filter);
    if (why.step != OpenStep::none)
        return why;
    // A server that ended the connection before the line was set up turned
    // it away (or went), whatever it sent: that is no port to use.
    if (negotiate(p) != PortFailure::working || p.net.ended)
        return turned_away(p);
    mark_open(p);
    return OpenFailure{};
}

bool rfc2217_has_control_lines(const Port &p)
{
    return p.net.rfc2217.client.us[telnet::com_port] == telnet::Option::on;
}

PortFailure rfc2217_clear_input(Port &p)
{
    using namespace telnet;
    TelnetState &t = p.net.rfc2217;
    Client &c = t.client;
    p.net.start = p.net.end = 0;
    if (rfc2217_has_control_lines(p) && !t.purge_unanswered) {
        unsigned char out[16];
        size_t n = client_command(c, purge_data, purge_receive, 1, out);
        if (PortFailure why = send_all(p, out, n); why != PortFailure::working)
            return why;
        // What comes before the answer was in the server's buffer or on its
        // way when it purged: the same bytes a local flush drops.
        if (PortFailure why = take_until(p, answer_bound_ms, true,
                                         [&] { return c.answers[purge_data].seen; });
            why != PortFailure::working)
            return why;
        if (!c.answers[purge_data].seen && !p.net.ended) {
            t.purge_unanswered = true;
            if (!(t.said & said_purge))
                note(p, "PURGE-DATA", false);
            t.said |= said_purge;
        }
    }
    return tcp_clear_input(p);
}

PortFailure rfc2217_set_control(Port &p, ControlLine line, bool on)
{
    using namespace telnet;
    TelnetState &t = p.net.rfc2217;
    Client &c = t.client;
    if (!rfc2217_has_control_lines(p))
        return PortFailure::working;
    bool dtr = line == ControlLine::dtr;
    uint8_t value = dtr ? (on ? dtr_on : dtr_off) : (on ? rts_on : rts_off);
    // Marked before the line goes up and cleared once its lowering is out,
    // so that a signal in between lowers it (rfc2217_abort).
    int modem_bit = dtr ? TIOCM_DTR : TIOCM_RTS;
    if (on)
        p.raised = p.raised | modem_bit;
    unsigned char out[16];
    size_t n = client_command(c, set_control, value, 1, out);
    if (PortFailure why = send_all(p, out, n); why != PortFailure::working)
        return why;
    if (!on)
        p.raised = p.raised & ~modem_bit;
    if (t.control_unanswered)
        return PortFailure::working;
    // Waited for, so that the pause after it starts when the line has moved.
    if (PortFailure why = take_until(p, answer_bound_ms, false,
                                     [&] { return c.answers[set_control].seen; });
        why != PortFailure::working)
        return why;
    const Client::Answer &a = c.answers[set_control];
    t.control_unanswered = !a.seen;
    unsigned bit = dtr ? said_dtr : said_rts;
    if ((!a.seen || a.value != value) && !(t.said & bit) && !p.net.ended) {
        note(p, dtr ? "DTR control" : "RTS control", a.seen);
        t.said |= bit;
    }
    return PortFailure::working;
}

bool rfc2217_set_rate(Port &p, int rate)
{
    using namespace telnet;
    Client &c = p.net.rfc2217.client;
    // A server without the COM-PORT-OPTION is asked nothing, as at open: the
    // rate is then only the host's.
    if (!rfc2217_has_control_lines(p))
        return true;
    unsigned char out[16];
    size_t n = client_command(c, set_baudrate, static_cast<uint32_t>(rate), 4, out);
    PortFailure why = send_all(p, out, n);
    if (why == PortFailure::working)
        why = take_until(p, answer_bound_ms, false, [&] { return c.answers[set_baudrate].seen; });
    if (why != PortFailure::working) {
        fail(p, why);
        return false;
    }
    // The server answers with the rate its line now has: another one is a
    // refusal. One left unanswered is taken as set, as at open.
    const Client::Answer &a = c.answers[set_baudrate];
    if (a.seen && a.value != static_cast<uint32_t>(rate)) {
        note_rate(p, a.value, rate);
        return false;
    }
    if (!a.seen && !p.net.ended)
        note(p, "the baud rate", false);
    return true;
}

bool rfc2217_cts(Port &)
{
    return false;
}

// Sends the lowering of each line that a reset pulse left raised, in one
// write that waits for nothing, and gives it up to wait_ms to reach the
// server: a signal's abort sends it too.
void lower_raised_lines(Port &p, int64_t wait_ms)
{
    using namespace telnet;
    if (p.failure != PortFailure::working || p.raised == 0)
        return;
    Client &c = p.net.rfc2217.client;
    unsigned char out[32];
    size_t n = 0;
    if (p.raised & TIOCM_DTR)
        n += client_command(c, set_control, dtr_off, 1, out + n);
    if (p.raised & TIOCM_RTS)
        n += client_command(c, set_control, rts_off, 1, out + n);
    if (send_before_end(p, out, n, wait_ms))
        p.raised = 0;
}

// A line left raised would hold a board whose reset follows it in reset
// after the run, as on a local port: it goes down first, and the close lets
// it reach the server with the rest.
void rfc2217_close(Port &p)
{
    lower_raised_lines(p, 0);
    tcp_close(p);
}

// A signal in the middle of a reset pulse: the lowering goes before the
// reset, which would drop it if it were still queued, so it gets a short
// while to be acknowledged first.
void rfc2217_abort(Port &p)
{
    lower_raised_lines(p, signal_lowering_ms);
    tcp_abort(p);
}

} // namespace

const PortOps rfc2217_ops = {
    .network = true,
    .open = rfc2217_open,
    .write = tcp_write,
    .read = tcp_read,
    .ready = tcp_ready,
    .clear_input = rfc2217_clear_input,
    .drain = tcp_drain,
    .set_control = rfc2217_set_control,
    .has_control_lines = rfc2217_has_control_lines,
    .cts = rfc2217_cts,
    .set_rate = rfc2217_set_rate,
    .close = rfc2217_close,
    .abort = rfc2217_abort,
};

} // namespace serial
