// The simulated board a case runs against, the line between it and brimsel,
// and the floor that the line and the protocol's waits allow.
#include "bench/bench.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

// ---- the board ----
Board start_board(const std::string &dir, int baud, const std::vector<std::string> &extra,
                  const std::string &input)
{
    Board b;
    b.record = dir + "/board";
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        die("pipe: %s", std::strerror(errno));
    Spawn s;
    s.argv = {BOARDSIM_PATH, "--record", b.record};
    if (baud > 0) {
        s.argv.push_back("--baud");
        s.argv.push_back(std::to_string(baud));
    }
    s.argv.insert(s.argv.end(), extra.begin(), extra.end());
    s.in = input;
    s.out_fd = pipe_fds[1];
    s.err = dir + "/board.err";
    s.fine_timers = true;
    b.pid = spawn(s);
    close(pipe_fds[1]);
    std::string line;
    int64_t deadline = now_ns() + INT64_C(5000000000);
    while (line.find('\n') == std::string::npos && now_ns() < deadline) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    if (line.find('\n') == std::string::npos)
        die("boardsim did not start: %s", read_file(s.err).c_str());
    b.device = line.substr(0, line.find('\n'));
    return b;
}

std::vector<std::string> stop_board(const Board &b, Result &r)
{
    end_process(b.pid, SIGTERM);
    std::vector<std::string> events = lines_of(read_file(b.record + "/events.log"));
    for (const std::string &e : events) {
        long long in = 0, out = 0;
        if (std::sscanf(e.c_str(), "line in %lld out %lld", &in, &out) == 2) {
            r.bytes_in = in;
            r.bytes_out = out;
        }
        if (e == (r.c != nullptr && r.c->p2 ? "p2 reset" : "reset"))
            r.resets++;
        if (e.rfind("page ", 0) == 0)
            r.pages++;
    }
    return events;
}

// ---- the line ----
long long pty_capacity()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        die("cannot open a pseudo-terminal: %s", std::strerror(errno));
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0)
        die("cannot open the pseudo-terminal's slave: %s", std::strerror(errno));
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    char chunk[64];
    std::memset(chunk, 0x55, sizeof chunk);
    long long total = 0;
    for (;;) {
        ssize_t n = write(slave, chunk, sizeof chunk);
        if (n <= 0)
            break;
        total += n;
    }
    close(slave);
    close(master);
    return total;
}

long long capacity = 0;

double byte_time(int baud)
{
    return baud > 0 ? 10.0 / baud : 0.0;
}

double backlog_s(int baud)
{
    return static_cast<double>(capacity) * byte_time(baud);
}

// A paced first image is acknowledged only after the backlog has crossed,
// so the image stage's poll budget (-t / 50 polls, 50 ms apart) must cover it.
int timeout_for(int baud)
{
    if (baud == 0)
        return built_in_settings.my_timeout;
    int ms = static_cast<int>(backlog_s(baud) * 1000) + 500;
    ms = (ms + 49) / 50 * 50;
    return std::min(ms, 10000);
}

// ---- the floor ----
// A Propeller 2: every byte each way in turn (the probe, its answer, the
// text, the answer to it), at the ROM stage's rate, and each reset's pulse
// and the pause before its probe.
// With our loader: the image and our frames at the load's rate, the rest
// (the probe, its answer, our loader's text and the answer to it) at the ROM
// stage's, and the quiet line before the sync on top of the resets' waits.
void compute_p2_floor(Result &r)
{
    const Case &c = *r.c;
    int rate = c.load_baud > 0 ? c.load_baud : c.baud;
    if (c.fast) {
        int rom = std::min(rate, p2_rom_rate);
        long long fast_bytes = c.p2_bytes + p2_fast_frame_bytes;
        r.text_wire_s = static_cast<double>(r.bytes_in + r.bytes_out - fast_bytes) * byte_time(rom);
        r.wire_s = static_cast<double>(fast_bytes) * byte_time(rate) + r.text_wire_s;
        r.waits_s = static_cast<double>(p2_reset_wait_ms * r.resets + p2_sync_quiet_ms) / 1000;
        r.raw_wire_s = static_cast<double>(c.p2_bytes) * byte_time(rate);
        r.exchanges = r.resets + 4; // the probe's answers, the text's, hello, count, start
        r.round_trip_s = std::max(0.0, round_trip_s(c));
        return;
    }
    r.wire_s = static_cast<double>(r.bytes_in + r.bytes_out) * byte_time(rate);
    r.waits_s = static_cast<double>(p2_reset_wait_ms * r.resets) / 1000;
    r.raw_wire_s = static_cast<double>(c.p2_bytes) * byte_time(rate);
    r.exchanges = exchanges(r);
    r.round_trip_s = std::max(0.0, round_trip_s(c));
}

// The wire and what the chip itself takes: per reset the DTR pulse and the
// boot loader's start (the 95 ms after it), with -e the board's programming
// and verification. Every other wait ends when the answer comes.
void compute_floor(Result &r)
{
    const Case &c = *r.c;
    if (c.p2) {
        compute_p2_floor(r);
        return;
    }
    // With -l every reply is awaited before the next prompt goes out.
    long long overlapped = c.old_style ? 0 : overlapped_replies * r.resets;
    long long sequential = r.bytes_in + r.bytes_out - overlapped;
    r.wire_s = static_cast<double>(sequential) * byte_time(c.baud);
    double waits_ms = static_cast<double>(reset_wait_ms * r.resets);
    if (c.eeprom)
        waits_ms += static_cast<double>(program_ms + verify_ms);
    if (c.program)
        waits_ms += static_cast<double>(interfile_ms);
    r.waits_s = waits_ms / 1000;
    r.exchanges = exchanges(r);
    r.round_trip_s = std::max(0.0, round_trip_s(c));
    // An adapter holds each short answer for its timer: no host has it sooner.
    r.holds_s = static_cast<double>(c.latency * r.exchanges) / 1000;
}

int exchanges(const Result &r)
{
    const Case &c = *r.c;
    // The answer to each probe, and the one to the image.
    if (c.p2)
        return r.resets + 1;
    int acknowledgements = c.eeprom ? 3 : 1;
    // The version's answers come with the handshake's last packet; with -l
    // each of the 250 bits and each version bit is an exchange of its own.
    int handshake = c.old_style ? 250 + 8 : 1;
    return r.pages + r.resets * handshake + acknowledgements + network_exchanges(c);
}

double floor_s(const Result &r)
{
    return r.wire_s + r.waits_s;
}

double floor_with_round_trips_s(const Result &r)
{
    return floor_s(r) + r.exchanges * r.round_trip_s + r.holds_s;
}

double raw_floor_s(const Result &r)
{
    return r.raw_wire_s + r.waits_s;
}

} // namespace bench
