// boardsim: a simulated Propeller board on a pseudo-terminal. It prints the
// device path on standard output and then plays the chip's ROM boot loader,
// a secondary loader and a user program on it until SIGTERM or SIGINT.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include "sim/board.h"
#include "sim/line.h"
#include "sim/listen.h"
#include "sim/options.h"
#include "sim/p2_chip.h"
#include "sim/record.h"

namespace sim {

namespace {

volatile sig_atomic_t stop_requested = 0;
// The longest the records wait for what the board sends.
constexpr Nanos records_wait = millis(20);

struct Session {
    std::string device;      // what the board is named by: its device or its address
    bool stdin_open = true;
    bool host_gone = false;  // a network host closed its connection
};
Session session;

void on_signal(int)
{
    stop_requested = 1;
}

void remove_link()
{
    if (opt.link_path.empty())
        return;
    char target[PATH_MAX];
    ssize_t n = readlink(opt.link_path.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == session.device)
        unlink(opt.link_path.c_str());
}

bool make_link(std::string &error)
{
    if (symlink(session.device.c_str(), opt.link_path.c_str()) == 0)
        return true;
    // A link left over from a board that died may be replaced; anything else
    // at that path is not ours to remove.
    char target[PATH_MAX];
    if (errno == EEXIST && readlink(opt.link_path.c_str(), target, sizeof target) >= 0 &&
        unlink(opt.link_path.c_str()) == 0 &&
        symlink(session.device.c_str(), opt.link_path.c_str()) == 0)
        return true;
    error = opt.link_path + ": " + std::strerror(errno);
    return false;
}

size_t read_and_feed(size_t allowed)
{
    if (line_deaf())
        return 0;
    uint8_t buffer[4096];
    LineRead r = line_read(buffer, std::min(allowed, sizeof buffer));
    input_consumed(r.raw, allowed);
    line_count_in(r.data);
    if (r.data > 0)
        board_feed(buffer, r.data);
    session.host_gone = session.host_gone || r.closed;
    return r.raw;
}

// The host closed the line. What it wrote before is taken in first, at once
// (paced or not, those bytes were on their way); the line is then held for
// the next host, and the board hears of the close.
void host_closed()
{
    if (line_network()) {
        // What the host wrote before it closed is taken in at once, up to
        // the end of the connection.
        while (!session.host_gone && read_and_feed(4096) > 0) {
        }
        session.host_gone = false;
        input_consumed(0, 1);  // a paced burst ends with its host
        listen_drop_host();
        note("host closed the connection");
        board_host_closed();
        return;
    }
    while (read_and_feed(4096) > 0) {
    }
    std::string error;
    if (!line_hold(error))
        fail(error);
    board_host_closed();
}

void forward_stdin()
{
    uint8_t buffer[1024];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        session.stdin_open = false;
        return;
    }
    for (ssize_t i = 0; i < n; i++)
        program_input(buffer[i]);
}

// Before ending, whatever the host has already sent is taken in, unpaced:
// a byte written just before the signal may still be on its way through the
// pseudo-terminal, so we wait for a short quiet spell, within a bound.
void drain()
{
    Nanos deadline = now() + millis(1000);
    while (line_fd() >= 0 && !line_deaf() && now() < deadline) {
        pollfd p{line_fd(), POLLIN, 0};
        if (poll(&p, 1, 30) <= 0 || !(p.revents & POLLIN))
            break;
        read_and_feed(4096);
        bool blocked = false;
        pump_output(now(), blocked);
    }
}

timespec as_timespec(Nanos n)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(n / 1000000000);
    ts.tv_nsec = static_cast<long>(n % 1000000000);
    return ts;
}

[[noreturn]] void run(const sigset_t &wait_mask)
{
    for (;;) {
        if (stop_requested) {
            drain();
            finish(0);
        }
        Nanos t = now();
        bool blocked = false;
        Nanos next_output = pump_output(t, blocked);
        // The records reach their files once what the board owes the host
        // has gone out, so that a reply never waits behind them; they wait
        // only for output due within records_wait, and not longer than that.
        Nanos held = records_held_since();
        bool due_soon = next_output != 0 && !blocked && next_output - t < records_wait;
        if (held != 0 && (!due_soon || t - held >= records_wait))
            records_flush();
        bool paced_busy = pacing() && !input_idle() && !line_deaf();
        bool listening = !paced_busy && !line_deaf() && board_room() > 0;

        pollfd fds[3];
        nfds_t count = 0;
        // Without a host the network port waits for the next one to connect.
        bool accepting = line_network() && line_fd() < 0;
        // A network host's close is seen whether or not the board reads.
        short closing = line_network() && !accepting ? POLLRDHUP : 0;
        fds[count++] = {accepting ? listen_fd() : line_fd(),
                        static_cast<short>((listening || accepting ? POLLIN : 0) |
                                           (blocked ? POLLOUT : 0) | closing),
                        0};
        bool watch_stdin =
            opt.forward_stdin && session.stdin_open && board_state() == State::program;
        nfds_t stdin_at = count;
        if (watch_stdin)
            fds[count++] = {STDIN_FILENO, POLLIN, 0};
        // A host opening the device ends our hold on it at once.
        nfds_t opens_at = count;
        if (line_opens_fd() >= 0)
            fds[count++] = {line_opens_fd(), POLLIN, 0};

        Nanos wake = 0;
        if (next_output > 0 && !blocked)
            wake = next_output;
        if (paced_busy && (wake == 0 || input_next() < wake))
            wake = input_next();
        Nanos board_due = board_wake();
        if (board_due > 0 && (wake == 0 || board_due < wake))
            wake = board_due;
        timespec timeout = as_timespec(wake > t ? wake - t : 0);
        int ready = ppoll(fds, count, wake > 0 ? &timeout : nullptr, &wait_mask);
        if (ready < 0 && errno != EINTR)
            fail(std::string("poll: ") + std::strerror(errno));
        if (stop_requested)
            continue;

        t = now();
        if (accepting) {
            if (ready > 0 && (fds[0].revents & POLLIN))
                listen_accept();
            board_tick(now());
            continue;
        }
        // A hang-up comes whatever we polled for, also while paced reading
        // waits; it is dealt with at once, or poll would report it again.
        if (ready > 0 && (fds[0].revents & (line_network() ? POLLRDHUP | POLLHUP : POLLHUP))) {
            host_closed();
            continue;
        }
        // A network host's end of connection reads as input: the read finds it.
        short input = line_network() ? POLLIN | POLLHUP | POLLERR : POLLIN;
        if (ready > 0 && (fds[0].revents & input)) {
            line_host_arrived();
            if (pacing())
                input_started(t);
            else if (board_room() > 0)
                read_and_feed(std::min(input_allowance(t), board_room()));
        }
        if (pacing() && !input_idle() && !line_deaf()) {
            size_t allowed = input_allowance(t);
            if (allowed > 0)
                read_and_feed(allowed);
        }
        if (session.host_gone) {
            host_closed();
            continue;
        }
        // What came in was on the line before the board's timed work fell
        // due, or at the same time: a command that reached a closing boot
        // window counts as inside it.
        board_tick(now());
        if (watch_stdin && ready > 0 && (fds[stdin_at].revents & (POLLIN | POLLHUP)))
            forward_stdin();
        if (opens_at < count && ready > 0 && (fds[opens_at].revents & POLLIN))
            line_opens_seen();
    }
}

} // namespace

void hangup()
{
    note("hanging up");
    line_close();
    stage_end();
    line_report();
    event("hangup");
    finish(0);
}

void finish(int status)
{
    board_flush();
    bool blocked = false;
    pump_output(now(), blocked);
    stage_end();
    line_report();
    p2chip_records();
    records_close();
    remove_link();
    line_close();
    std::exit(status);
}

} // namespace sim

int main(int argc, char **argv)
{
    using namespace sim;
    parse_options(argc, argv);
    if (opt.propeller == 2)
        p2chip_init();

    // SIGTERM and SIGINT are only taken while waiting in ppoll, so a stop
    // never cuts a byte's processing in half.
    sigset_t blocked, wait_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!opt.record_dir.empty() && !records_open(opt.record_dir, error))
        fail("cannot record: " + error);
    if (!opt.listen.empty() ? !listen_open(opt.listen, session.device, error)
                            : !line_open(session.device, error))
        fail(error);
    line_pacing(opt.baud);
    line_latency(opt.latency_ms);
    if (!opt.link_path.empty() && !make_link(error))
        fail("cannot link: " + error);
    note("board on %s", session.device.c_str());

    std::printf("%s\n", session.device.c_str());
    std::fflush(stdout);
    board_start();
    run(wait_mask);
}
