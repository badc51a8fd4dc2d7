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

void note(const Port &p, const char *what, bool answered)
{
    if (!p.report.diagnose)
        return;
    if (answered)
        say(p.report, "%s: the server refused %s\n", p.name, what);
    else
        say(p.report, "%s: no answer from the server to %s\n", p.name, what);
}

// A rate the server answered with another, or with 0 (-d).
void note_rate(const Port &p, uint32_t answered, int asked)
{
    if (!p.report.diagnose)
        return;
    if (answered == 0)
        say(p.report, "%s: the server answered the baud rate %d with 0\n", p.name, asked);
    else
        say(p.report, "%s: the server set the baud rate %u instead of %d\n", p.name,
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

// The bit of each line in `said`, and its name for -d.
unsigned line_bit(uint8_t move)
{
    return move == telnet::dtr_on || move == telnet::dtr_off ? said_dtr : said_rts;
}

const char *line_name(uint8_t move)
{
    return line_bit(move) == said_dtr ? "DTR control" : "RTS control";
}

// What -d says of a control move, once a line: the server answered with
// another state, or not at all.
void note_move(Port &p, uint8_t move, bool answered)
{
    TelnetState &t = p.net.rfc2217;
    if (!(t.said & line_bit(move)) && !p.net.ended) {
        note(p, line_name(move), answered);
        t.said |= line_bit(move);
    }
}

// The moves still owed will not be answered: the server is not asked to
// answer again.
void moves_unanswered(Port &p)
{
    TelnetState &t = p.net.rfc2217;
    for (size_t i = 0; i < t.moves_owed; i++)
        note_move(p, t.moves[i].value, false);
    t.moves_owed = 0;
    t.control_unanswered = true;
}

// The purges still owed will not be answered: none is sent again, and what
// comes from now on is read.
void purges_unanswered(Port &p)
{
    TelnetState &t = p.net.rfc2217;
    t.purges_owed = 0;
    t.purges = Purges::unanswered;
    if (!(t.said & said_purge) && !p.net.ended)
        note(p, "PURGE-DATA", false);
    t.said |= said_purge;
}

// Answers that had their time and did not come.
void overdue(Port &p)
{
    TelnetState &t = p.net.rfc2217;
    int64_t now = now_ms();
    if (t.purges_owed > 0 && now >= t.purge_due_ms)
        purges_unanswered(p);
    if (t.moves_owed > 0 && now >= t.moves[0].sent_ms + answer_bound_ms)
        moves_unanswered(p);
}

// The com-port answers the decoder has just seen, each taken once: a
// control move's is matched to the oldest move owed, a purge's counts one
// purge answered.
void take_answers(Port &p)
{
    using namespace telnet;
    TelnetState &t = p.net.rfc2217;
    Client::Answer &control = t.client.answers[set_control];
    if (control.seen && t.moves_owed > 0) {
        uint8_t asked = t.moves[0].value;
        for (size_t i = 1; i < t.moves_owed; i++)
            t.moves[i - 1] = t.moves[i];
        t.moves_owed--;
        if (control.value != asked)
            note_move(p, asked, true);
    }
    control.seen = false;
    Client::Answer &purge = t.client.answers[purge_data];
    if (purge.seen && t.purges_owed > 0 && --t.purges_owed == 0 && t.came_ahead)
        t.purges = Purges::waited;
    purge.seen = false;
}

// Telnet: the data out of the stream into the input; what the decoder
// answers on its own goes to the server at once. While a purge's answer is
// owed, what comes before it is dropped: it was in the server's buffer or on
// its way when the server purged, the same bytes a local flush drops.
// Whether an answer is overdue is judged after the bytes at hand: after a
// long write the answer is often among them, and judged first, the bytes
// ahead of it would be kept as fresh.
PortFailure telnet_decode(Port &p, const unsigned char *raw, size_t count)
{
    Connection &c = p.net;
    TelnetState &t = c.rfc2217;
    telnet::Client &client = t.client;
    // What arrived once the line had carried the whole request behind the
    // purge is the reply to it: the server had the purge before the request
    // (TCP keeps their order), so what it had sent before it purged came
    // earlier. That is kept though the purge's answer comes after it.
    size_t early = c.early_raw < count ? c.early_raw : count;
    c.early_raw -= early;
    for (size_t done = 0; done < count;) {
        size_t data = 0;
        // The decoder stops after each answer, so that this tells the data
        // before a purge's answer from the data after it; and where the
        // early bytes end.
        size_t end = done < early ? early : count;
        done += telnet::client_feed(client, raw + done, end - done, c.input + c.end, data);
        if (t.purges_owed == 0 || done > early)
            c.end += data;
        else if (data > 0 && t.purges == Purges::ahead)
            t.came_ahead = true;
        take_answers(p);
        if (client.reply_length > 0) {
            PortFailure why = send_all(p, client.reply, client.reply_length);
            client.reply_length = 0;
            if (why != PortFailure::working)
                return why;
        }
    }
    overdue(p);
    return PortFailure::working;
}

size_t telnet_encode(const unsigned char *data, size_t count, unsigned char *wire)
{
    return telnet::escape(data, count, wire);
}

constexpr Filter telnet_filter{telnet_decode, telnet_encode};

// The options and the line settings in one send, so that the open costs one
// round trip: a server reads our offer of the COM-PORT-OPTION before the
// settings behind it, and one that refuses the option ignores them.
// Whatever is not confirmed within the bound is said with -d.
[[nodiscard]] PortFailure negotiate(Port &p)
{
    using namespace telnet;
    Client &c = p.net.rfc2217.client;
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
    unsigned char out[128];
    size_t n = client_start(c, out);
    for (const Setting &s : line)
        n += client_command(c, s.command, s.value, s.bytes, out + n);
    if (PortFailure why = send_all(p, out, n); why != PortFailure::working)
        return why;
    auto settled = [&] {
        if (!option_settled(c.us[com_port]))
            return false;
        for (const Setting &s : line)
            if (c.us[com_port] == Option::on && !c.answers[s.command].seen)
                return false;
        return option_settled(c.us[binary]) && option_settled(c.him[binary]) &&
               option_settled(c.us[suppress_go_ahead]) &&
               option_settled(c.him[suppress_go_ahead]);
    };
    if (PortFailure why = take_until(p, negotiation_bound_ms, false, settled);
        why != PortFailure::working)
        return why;

    note_option(p, c.us[binary], "BINARY (from us)");
    note_option(p, c.him[binary], "BINARY (from the server)");
    note_option(p, c.us[suppress_go_ahead], "SUPPRESS-GO-AHEAD (from us)");
    note_option(p, c.him[suppress_go_ahead], "SUPPRESS-GO-AHEAD (from the server)");
    note_option(p, c.us[com_port], "COM-PORT-OPTION");
    for (const Setting &s : line) {
        if (c.us[com_port] != Option::on)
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
    // What has arrived by now goes first, as a local flush drops it; only
    // what comes after the purge has gone can be ahead of its answer. An
    // answer owed may be among it.
    if (PortFailure why = tcp_clear_input(p); why != PortFailure::working)
        return why;
    overdue(p);
    if (!rfc2217_has_control_lines(p) || t.purges == Purges::unanswered)
        return PortFailure::working;
    unsigned char out[16];
    size_t n = client_command(t.client, purge_data, purge_receive, 1, out);
    if (PortFailure why = send_all(p, out, n); why != PortFailure::working)
        return why;
    if (t.purges_owed++ == 0)
        t.came_ahead = false;
    // Nothing can be a reply until the request behind the purge is out.
    p.net.reply_from_us = never_us;
    p.net.looked_since = false;
    t.purge_due_ms = now_ms() + answer_bound_ms;
    // TCP keeps the order, and the server answers the purge when it reads
    // it, before the bytes behind it reach the board: the board's reply to
    // them comes after the answer, and the reads drop what comes before it.
    if (t.purges == Purges::ahead)
        return PortFailure::working;
    if (PortFailure why =
            take_until(p, answer_bound_ms, false, [&] { return t.purges_owed == 0; });
        why != PortFailure::working)
        return why;
    if (t.purges_owed > 0 && !p.net.ended)
        purges_unanswered(p);
    else if (t.purges_owed == 0 && t.purges == Purges::learning)
        t.purges = Purges::ahead;
    t.purges_owed = 0;
    // A move sent before the purge and still owed is not going to be
    // answered: the server answers in order, or it has had its time.
    if (t.moves_owed > 0)
        moves_unanswered(p);
    return t.purges == Purges::unanswered ? tcp_clear_input(p) : PortFailure::working;
}

PortFailure rfc2217_set_control(Port &p, ControlLine line, bool on)
{
    using namespace telnet;
    TelnetState &t = p.net.rfc2217;
    if (!rfc2217_has_control_lines(p))
        return PortFailure::working;
    overdue(p);
    bool dtr = line == ControlLine::dtr;
    uint8_t value = dtr ? (on ? dtr_on : dtr_off) : (on ? rts_on : rts_off);
    // Marked before the line goes up and cleared once its lowering is out,
    // so that a signal in between lowers it (rfc2217_abort).
    int modem_bit = dtr ? TIOCM_DTR : TIOCM_RTS;
    if (on)
        p.raised = p.raised | modem_bit;
    unsigned char out[16];
    size_t n = client_command(t.client, set_control, value, 1, out);
    // Not waited for: the server moves the line when it reads the command,
    // and the pause after it here reaches it with the bytes that follow, so
    // the board sees the same pulse and the same wait after it.
    // A server that falls that far behind is no longer followed.
    if (t.moves_owed == moves_room) {
        t.moves_owed = 0;
        t.control_unanswered = true;
    }
    if (!t.control_unanswered)
        t.moves[t.moves_owed++] = Move{value, now_ms()};
    if (PortFailure why = send_all(p, out, n); why != PortFailure::working)
        return why;
    if (!on)
        p.raised = p.raised & ~modem_bit;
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
    // The server answers with the rate it reports for its line. Another one,
    // or 0, is its report and no refusal: servers answer so that never
    // change the line, and ones whose line took the rate all the same; the
    // board's answer at the rate tells. One left unanswered is taken as
    // set, as at open.
    const Client::Answer &a = c.answers[set_baudrate];
    if (a.seen && a.value != static_cast<uint32_t>(rate))
        note_rate(p, a.value, rate);
    if (!a.seen && !p.net.ended)
        note(p, "the baud rate", false);
    return true;
}

// An answer owed has its time from when the bytes written after its request
// have left: the server may read them in order before it answers, and the
// host reads nothing while it writes.
PortFailure rfc2217_write(Port &p, const unsigned char *data, size_t count)
{
    PortFailure why = tcp_write(p, data, count);
    Connection &c = p.net;
    TelnetState &t = c.rfc2217;
    if (t.purges_owed > 0) {
        t.purge_due_ms = now_ms() + answer_bound_ms;
        c.reply_from_us = c.wire_free_us;
        c.looked_since = false;
        look_at_arrivals(p);
    }
    return why;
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
    .write = rfc2217_write,
    .read = tcp_read,
    .ready = tcp_ready,
    .clear_input = rfc2217_clear_input,
    .drain = tcp_drain,
    .arrived = tcp_arrived,
    .unsent = tcp_unsent,
    .take_arrived = tcp_take_arrived,
    .set_control = rfc2217_set_control,
    .has_control_lines = rfc2217_has_control_lines,
    .cts = rfc2217_cts,
    .set_rate = rfc2217_set_rate,
    .close = rfc2217_close,
    .abort = rfc2217_abort,
};

} // namespace serial
