// The probe for a Propeller 2: a reset, Prop_Chk and the chip's answer, at
// the ROM stage's rate and, failing that, at the port's own.
#include "p2/propeller2.h"

#include <cstdio>
#include <cstring>
#include <tuple>

#include "common/clock.h"
#include "serial/rs232.h"

namespace {

constexpr char probe[] = "> Prop_Chk 0 0 0 0\r";
constexpr int probe_length = sizeof probe - 1;
// The answer: CR LF "Prop_Ver " and the revision letter, CR LF.
constexpr char answer_head[] = "\r\nProp_Ver ";
constexpr size_t head_length = sizeof answer_head - 1;
constexpr size_t answer_length = head_length + 3;
// What an answer may take beyond the wire time of the probe and of itself:
// a USB adapter's latency timer at its default, 16 ms, where the driver did
// not take low latency, and a margin. The first margin is short, so that
// the second probe still begins inside the 100 ms in which a board that
// boots from flash listens (about 50 ms after the reset at the usual
// rates, 85 ms at 9,600 Bd); the second has nothing left to wait for.
constexpr int adapter_latency_ms = 16;
constexpr int first_margin_ms = 14;
constexpr int last_margin_ms = 50;

// A stray byte, or a line end, that the line or the ROM put before the
// answer is passed over; this many at most.
constexpr size_t stray_at_most = 16;

enum class Verdict { found, pending, wrong };

bool letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The bytes so far against the answer's form, strictly: each in its place.
Verdict judge(const unsigned char *got, size_t n)
{
    for (size_t i = 0; i < n && i < answer_length; i++) {
        bool fits = i < head_length        ? got[i] == static_cast<unsigned char>(answer_head[i])
                    : i == head_length     ? letter(got[i])
                    : i == head_length + 1 ? got[i] == '\r'
                                           : got[i] == '\n';
        if (!fits)
            return Verdict::wrong;
    }
    return n >= answer_length ? Verdict::found : Verdict::pending;
}

// Where the answer begins among the bytes so far: the first place, within
// the stray bytes allowed, from which they fit its form.
struct Start {
    Verdict verdict;
    size_t at = 0;
};

Start find_start(const unsigned char *got, size_t n)
{
    for (size_t at = 0; at <= n && at <= stray_at_most; at++)
        if (Verdict v = judge(got + at, n - at); v != Verdict::wrong)
            return {v, at};
    return {Verdict::wrong};
}

// Bytes as -d shows them: printable ones as they are, the rest as \xHH.
const char *shown_bytes(const unsigned char *got, size_t n)
{
    static char text[4 * 64 + 1];
    size_t k = 0;
    for (size_t i = 0; i < n && i < 64; i++) {
        if (got[i] >= ' ' && got[i] <= '~' && got[i] != '\\')
            text[k++] = static_cast<char>(got[i]);
        else
            k += static_cast<size_t>(std::snprintf(text + k, 5, "\\x%02X", got[i]));
    }
    text[k] = '\0';
    return text;
}

enum class Probe { found, silent, wrong, port_stopped };

struct ProbeResult {
    Probe what;
    char letter = 0;
    bool heard = true; // anything but silence: a byte came, or the port stopped
};

// One reset, and Prop_Chk twice inside the window unless the first is
// answered. The answers are read as one stream: a late answer to the first
// probe still counts, and two answers are the same. Bytes that are no
// answer fail that probe and are let go; a chip may still answer the next.
ProbeResult probe_once(int port, const P2Options &options, int rate)
{
    bool malformed = false;
    reset_chip(port, options.report, options.reset, p2_probe_pause_ms);
    // What the reset shook loose, or a program that ran, is no answer.
    ClearInput(port);
    unsigned char got[64];
    size_t n = 0;
    int wire = static_cast<int>(wire_ms(probe_length + static_cast<int>(answer_length), rate));
    for (int attempt = 0; attempt < 2; attempt++) {
        if (SendBuf(port, reinterpret_cast<const unsigned char *>(probe), probe_length) !=
            probe_length)
            return {Probe::port_stopped};
        int bound = wire + adapter_latency_ms + (attempt == 0 ? first_margin_ms : last_margin_ms);
        int64_t deadline = now_ms() + bound;
        for (;;) {
            Start start = find_start(got, n);
            if (start.verdict == Verdict::found)
                return {Probe::found, static_cast<char>(got[start.at + head_length])};
            if (start.verdict == Verdict::wrong) {
                if (options.report.diagnose)
                    say(options.report, "not a Propeller 2's answer to Prop_Chk: \"%s\"\n",
                        shown_bytes(got, n));
                malformed = true;
                n = 0;
                break;
            }
            int64_t left = deadline - now_ms();
            if (left <= 0)
                break;
            std::optional<int> count = ReceiveWithin(
                port, got + n, static_cast<int>(sizeof got - n), static_cast<int>(left));
            if (!count)
                return {Probe::port_stopped};
            n += static_cast<size_t>(*count);
        }
        if (options.report.diagnose && attempt == 0 && !malformed)
            say(options.report, "no answer to Prop_Chk within %d ms: sent again\n", bound);
    }
    return {malformed ? Probe::wrong : Probe::silent, 0, malformed || n > 0};
}

} // namespace

std::optional<char> p2_connect(int port, const P2Options &options, bool *silent)
{
    // Until a probe meets a byte, or the port stops: a chip whose ROM does
    // not listen (its boot pins) sends nothing at all.
    if (silent != nullptr)
        *silent = true;
    const int own = ComportOwnRate(port);
    const int rates[] = {p2_rom_stage_rate(options), own};
    int tries = rates[0] == own ? 1 : 2;
    std::optional<char> found;
    for (int i = 0; i < tries && !found; i++) {
        int rate = rates[i];
        int present = ComportRateNow(port);
        // The driver sends what it holds at the rate it was written for.
        if (rate != present && (!DrainOutput(port) || !SetComportRate(port, rate))) {
            if (ComportFailure(port) != PortFailure::working) {
                if (silent != nullptr)
                    *silent = false;
                return std::nullopt;
            }
            if (options.report.diagnose)
                say(options.report, "port %s does not take %d Bd\n", ShortportName(port), rate);
            // A driver that cannot make the rate may have kept another one
            // of its own: the line is set to its own rate again.
            if (!SetComportRate(port, present))
                return std::nullopt;
            continue;
        }
        if (options.report.diagnose)
            say(options.report, "looking for a Propeller 2 on port %s at %d Bd\n",
                ShortportName(port), rate);
        ProbeResult result = probe_once(port, options, rate);
        if (result.heard && silent != nullptr)
            *silent = false;
        if (result.what == Probe::found)
            found = result.letter;
        else if (result.what == Probe::port_stopped)
            break;
        else if (options.report.diagnose)
            say(options.report, "no Propeller 2 answered on port %s at %d Bd\n",
                ShortportName(port), rate);
    }
    if (!found && ComportRateNow(port) != own && ComportFailure(port) == PortFailure::working) {
        // Nothing was found here; the port is closed next, and its close
        // puts its own settings back in any case.
        std::ignore = DrainOutput(port) && SetComportRate(port, own);
    }
    return found;
}
