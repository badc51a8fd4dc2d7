// Our loader on a Propeller 2, from the host's side: its program through
// the ROM's text, the rate it measures from our sync byte, the image as raw
// bytes, the CRC-32 the chip computed, and the word to start it.
// docs/DEVELOPING.md ("Our loader on a Propeller 2") has the frames.
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/util.h"
#include "p2/stages.h"
#include "serial/request.h"
#include "serial/rs232.h"

namespace {

// The sync: its start bit and seven zero bits hold the line low for eight
// bit times, which the loader times in its own clocks. The quiet line before
// it is longer than the loader wants, so that a chip down to about 11 MHz
// still takes it.
constexpr unsigned char sync_byte = 0x80;
constexpr int quiet_ms = p2_sync_quiet_ms;
// The answer to a sync comes about 1 ms after it (the loader builds its CRC
// table first) and an adapter without low latency holds it up to 16 ms. A
// second sync, after the first wait, finds a loader that was still on
// another rate's bytes and has gone back to measuring. A loader that does
// not answer at all costs the three steps under 300 ms together.
constexpr int first_hello_ms = 25;
constexpr int second_hello_ms = 40;
// The loader ends a load whose bytes stopped coming after about 1.2 s (at
// 20 MHz), and then says how many came.
constexpr int load_gap_ms = 1500;
// What a pseudo-terminal or a driver may still hold when its drain returns,
// whose wire time the answer may take on top.
constexpr int held_bytes = 65536;
constexpr size_t write_size = 16384;

constexpr int frame_size = 12;
using Frame = std::array<unsigned char, frame_size>;
constexpr char prefix[] = "brs";
// Every answer of the loader begins with this.
constexpr char answer_start[] = "b";
constexpr uint32_t protocol_version = 1;

void put_long(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t field(const Frame &f, int at)
{
    return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 |
           uint32_t{f[at + 3]} << 24;
}

// A command: "brs", its letter, the argument and the argument inverted.
Frame command(char letter, uint32_t argument)
{
    Frame f{};
    std::memcpy(f.data(), prefix, 3);
    f[3] = static_cast<unsigned char>(letter);
    put_long(f.data() + 4, argument);
    put_long(f.data() + 8, ~argument);
    return f;
}

enum class Heard { frame, none, port_stopped };

bool answer_head(const unsigned char *p, const char *letters)
{
    return std::memcmp(p, prefix, 3) == 0 && p[3] != 0 &&
           std::strchr(letters, static_cast<char>(p[3])) != nullptr;
}

// The loader's answer with one of these letters, within bound_ms: "brs",
// the letter and two longs. What comes before it is counted in noise.
Heard await_frame(int port, const char *letters, int bound_ms, Frame &out, size_t &noise,
                  const Progress &progress)
{
    std::vector<unsigned char> got;
    int64_t deadline = now_ms() + bound_ms;
    for (;;) {
        size_t start = 0;
        while (start + 4 <= got.size() && !answer_head(got.data() + start, letters))
            start++;
        if (start + frame_size <= got.size()) {
            std::memcpy(out.data(), got.data() + start, frame_size);
            noise += start;
            return Heard::frame;
        }
        // What cannot begin the answer is dropped as it comes.
        noise += start;
        got.erase(got.begin(), got.begin() + static_cast<long>(start));
        int64_t left = deadline - now_ms();
        if (left <= 0)
            return Heard::none;
        unsigned char piece[256];
        std::optional<int> count =
            ReceiveWithin(port, piece, sizeof piece, static_cast<int>(left < 50 ? left : 50));
        if (!count)
            return Heard::port_stopped;
        progress.tick();
        got.insert(got.end(), piece, piece + *count);
    }
}

// Anything the loader sends while the image goes out is no answer: it
// answers only once it has every byte.
bool drop_noise(int port, size_t &noise)
{
    while (ByteReady(port)) {
        unsigned char piece[256];
        std::optional<int> count = ReceiveWithin(port, piece, sizeof piece, 0);
        if (!count)
            return false;
        if (*count == 0)
            break;
        noise += static_cast<size_t>(*count);
    }
    return true;
}

// Waits until what was written has left; what came before that is no
// answer and is counted in noise. False when the port stopped working or
// the bytes did not leave.
bool request_left(int port, size_t &noise)
{
    std::optional<EarlyInput> early = RequestLeft(port, answer_start);
    if (!early)
        return false;
    noise += static_cast<size_t>(early->count);
    return true;
}

// Sends a command, whole, and waits until it has left: an answer can only
// come after that, so what came before is dropped.
bool send_command(int port, const Frame &f)
{
    ClearInput(port);
    size_t noise = 0;
    return SendBuf(port, f.data(), frame_size) == frame_size && request_left(port, noise);
}

enum class Step { answered, silent, fall_back, port_stopped };

// One rate: our sync, twice if need be, and the loader's hello.
Step start_at(int port, int rate, const P2Options &options)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        mdelay(quiet_ms);
        ClearInput(port);
        size_t noise = 0;
        if (SendByte(port, sync_byte) != 1 || !request_left(port, noise))
            return Step::port_stopped;
        Frame hello{};
        // At a low -b the sync and the hello take their own time on the wire.
        int bound = (attempt == 0 ? first_hello_ms : second_hello_ms) +
                    static_cast<int>(wire_ms(1 + frame_size, rate));
        Heard heard = await_frame(port, "H", bound, hello, noise, Progress{});
        if (heard == Heard::port_stopped)
            return Step::port_stopped;
        if (heard == Heard::none)
            continue;
        uint32_t version = field(hello, 4), low = field(hello, 8);
        if (version != protocol_version) {
            if (options.report.diagnose)
                say(options.report, "our loader answered with version %u, not %u\n", version,
                    protocol_version);
            return Step::fall_back;
        }
        if (options.report.diagnose)
            say(options.report,
                "our loader answered at %d Bd: eight bits took %u of its clocks (about "
                "%.1f MHz)\n",
                rate, low, static_cast<double>(low) * rate / 8 / 1e6);
        return Step::answered;
    }
    return Step::silent;
}

// The loader's rate: the load's, then 2,000,000 Bd, then -b, as far as the
// port takes them and the loader answers. The rate, or nothing after -d
// said why.
std::optional<int> find_rate(int port, const P2Options &options, bool &stopped)
{
    std::vector<int> rates{options.load_rate};
    if (p2_rom_rate < rates.back())
        rates.push_back(p2_rom_rate);
    if (ComportOwnRate(port) < rates.back())
        rates.push_back(ComportOwnRate(port));
    int present = p2_rom_stage_rate(options);
    for (int rate : rates) {
        if (!DrainOutput(port) || !SetComportRate(port, rate)) {
            if (ComportFailure(port) != PortFailure::working) {
                stopped = true;
                return std::nullopt;
            }
            if (options.report.diagnose)
                say(options.report, "port %s does not take %d Bd\n", ShortportName(port), rate);
            if (!SetComportRate(port, present)) {
                stopped = true;
                return std::nullopt;
            }
            continue;
        }
        present = rate;
        switch (start_at(port, rate, options)) {
        case Step::answered:
            return rate;
        case Step::port_stopped:
            stopped = true;
            return std::nullopt;
        case Step::fall_back:
            return std::nullopt;
        case Step::silent:
            if (options.report.diagnose)
                say(options.report, "our loader did not answer at %d Bd\n", rate);
            break;
        }
    }
    return std::nullopt;
}

// "brsL" and the image right behind it, in large writes.
bool send_image(int port, const unsigned char *image, size_t size, size_t padded,
                const Progress &progress, size_t &noise)
{
    ClearInput(port);
    static unsigned char chunk[write_size];
    Frame head = command('L', static_cast<uint32_t>(padded));
    std::memcpy(chunk, head.data(), frame_size);
    size_t in_chunk = frame_size, sent = 0;
    while (sent < padded) {
        size_t n = padded - sent < write_size - in_chunk ? padded - sent : write_size - in_chunk;
        std::memcpy(chunk + in_chunk, image + sent, n);
        in_chunk += n;
        if (SendBuf(port, chunk, static_cast<int>(in_chunk)) != static_cast<int>(in_chunk))
            return false;
        sent += n;
        in_chunk = 0;
        progress.bytes(static_cast<long long>(sent < size ? sent : size),
                       static_cast<long long>(size));
        if (!drop_noise(port, noise))
            return false;
    }
    return request_left(port, noise);
}

void say_damaged(const Report &report)
{
    say(report, "Error: the Propeller 2 did not receive the image intact\n");
}

FastLoad load(int port, std::span<const unsigned char> loader, const unsigned char *image,
              size_t size, const P2Options &options, const Progress &progress)
{
    const int diagnose = options.report.diagnose;
    switch (p2_send_text(port, loader.data(), loader.size(), options, Progress{})) {
    case TextAnswer::confirmed:
        break;
    case TextAnswer::refused:
        if (diagnose)
            say(options.report, "the Propeller 2 refused our loader's text\n");
        return FastLoad::fall_back;
    case TextAnswer::none:
        if (diagnose)
            say(options.report, "no answer to our loader's text\n");
        return FastLoad::fall_back;
    case TextAnswer::noisy:
        if (diagnose)
            say(options.report, "the answer to our loader's text cannot be told from noise\n");
        return FastLoad::fall_back;
    case TextAnswer::port_stopped:
        return FastLoad::port_stopped;
    }
    bool stopped = false;
    std::optional<int> rate = find_rate(port, options, stopped);
    if (!rate)
        return stopped ? FastLoad::port_stopped : FastLoad::fall_back;

    size_t padded = (size + 3) / 4 * 4;
    uint32_t crc = p2_crc32(image, padded);
    size_t noise = 0;
    if (!send_image(port, image, size, padded, progress, noise))
        return FastLoad::port_stopped;
    progress.stage("waiting for the chip");
    Frame done{};
    int bound = load_gap_ms + static_cast<int>(wire_ms(held_bytes, *rate)) + options.my_timeout;
    switch (await_frame(port, "D", bound, done, noise, progress)) {
    case Heard::frame:
        break;
    case Heard::none:
        say(options.report, "Error: No response received\n");
        return FastLoad::unanswered;
    case Heard::port_stopped:
        return FastLoad::port_stopped;
    }
    uint32_t count = field(done, 4), chip_crc = field(done, 8);
    if (diagnose)
        say(options.report, "the chip took %u bytes of %zu, CRC-32 %08X (ours %08X)%s\n", count,
            padded, chip_crc, crc, noise != 0 ? ", with other bytes on the line" : "");
    if (count != padded || chip_crc != crc || noise != 0) {
        say_damaged(options.report);
        return FastLoad::damaged;
    }

    if (!send_command(port, command('G', crc)))
        return FastLoad::port_stopped;
    Frame started{};
    noise = 0;
    // Started, or not ("brsN": the loader holds another image): the letter
    // decides.
    int start_bound = static_cast<int>(wire_ms(2 * frame_size, *rate)) + options.my_timeout;
    switch (await_frame(port, "SN", start_bound, started, noise, progress)) {
    case Heard::frame:
        break;
    case Heard::none:
        say(options.report, "Error: No response received\n");
        return FastLoad::unanswered;
    case Heard::port_stopped:
        return FastLoad::port_stopped;
    }
    if (started[3] != 'S' || field(started, 4) != crc || field(started, 8) != padded) {
        say_damaged(options.report);
        return FastLoad::damaged;
    }
    return FastLoad::started;
}

} // namespace

FastLoad p2_fast_download(int port, std::span<const unsigned char> loader,
                          const unsigned char *image, size_t size, const P2Options &options,
                          const Progress &progress)
{
    FastLoad result = load(port, loader, image, size, options, progress);
    // The loaded program talks at -b, and so do the follow-on files; the
    // ROM's text after a fall back starts from there too.
    p2_back_to_own_rate(port, options);
    return result;
}
