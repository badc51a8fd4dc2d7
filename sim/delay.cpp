// --net-delay: the bytes between the host's connection and the board's end of
// a socket pair, each way, each chunk held for the delay. A thread of its own
// carries them, so that the board's loop sees a line like any other and the
// delay takes nothing from its timing; the thread touches nothing of
// boardsim's but its two descriptors.
#include <cerrno>
#include <deque>
#include <new>
#include <string>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/clock.h"
#include "sim/delay.h"

namespace sim {

namespace {

// What may be on its way one way at once: far more than a serial line's rate
// times any delay, so that the link limits no rate, and still a bound, so
// that a side that stops reading makes the other's writes back up.
constexpr size_t in_flight_limit = 256 * 1024;
// What the board's end holds, as the listener's own socket does.
constexpr int board_buffer = 16384;

struct Chunk {
    Nanos due;
    std::string bytes;
    bool end = false; // the sender's end of stream
};

// One way of the link: what has been read from `from` and not yet written to
// `to`.
struct Way {
    int from, to;
    std::deque<Chunk> chunks;
    size_t in_flight = 0;
    bool ended = false;   // the sender's end has been read
    bool done = false;    // the end is passed on, or the receiver has gone
    bool blocked = false; // the receiver takes nothing now
};

void take(Way &w, Nanos delay)
{
    char buffer[65536];
    ssize_t n = read(w.from, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    Nanos due = now() + delay;
    if (n <= 0) {
        // An end or a reset: either reaches the other side as an end.
        w.ended = true;
        w.chunks.push_back({due, {}, true});
        return;
    }
    w.chunks.push_back({due, std::string(buffer, static_cast<size_t>(n))});
    w.in_flight += static_cast<size_t>(n);
}

// Writes what is due.
void pass(Way &w, Nanos t)
{
    w.blocked = false;
    while (!w.done && !w.chunks.empty() && w.chunks.front().due <= t) {
        Chunk &c = w.chunks.front();
        if (c.end) {
            shutdown(w.to, SHUT_WR);
            w.done = true;
            return;
        }
        ssize_t n = send(w.to, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            w.blocked = true;
            return;
        }
        if (n < 0) {
            // The receiver has gone: nothing more goes its way.
            w.done = true;
            w.chunks.clear();
            w.in_flight = 0;
            return;
        }
        w.in_flight -= static_cast<size_t>(n);
        c.bytes.erase(0, static_cast<size_t>(n));
        if (c.bytes.empty())
            w.chunks.pop_front();
    }
}

// What a way waits for: its sender's bytes while it has room for them, its
// receiver's room while it is blocked.
void want(const Way &w, pollfd &from, pollfd &to)
{
    if (!w.ended && !w.done && w.in_flight < in_flight_limit)
        from.events |= POLLIN;
    if (w.blocked)
        to.events |= POLLOUT;
}

void carry(int host, int board, Nanos delay)
{
    Way up{host, board, {}}, down{board, host, {}};
    while (!(up.done && down.done)) {
        Nanos t = now();
        pass(up, t);
        pass(down, t);
        pollfd fds[2] = {{host, 0, 0}, {board, 0, 0}};
        want(up, fds[0], fds[1]);
        want(down, fds[1], fds[0]);
        // A descriptor waited on for nothing would still wake us with its
        // hang-up, again and again.
        for (pollfd &f : fds)
            if (f.events == 0)
                f.fd = -1;
        Nanos wake = 0;
        for (const Way *w : {&up, &down})
            if (!w->done && !w->blocked && !w->chunks.empty() &&
                (wake == 0 || w->chunks.front().due < wake))
                wake = w->chunks.front().due;
        if (wake == 0 && fds[0].fd < 0 && fds[1].fd < 0)
            break; // nothing can come, nothing is due
        Nanos left = wake > t ? wake - t : 0;
        timespec limit{static_cast<time_t>(left / 1000000000),
                       static_cast<long>(left % 1000000000)};
        int ready = ppoll(fds, 2, wake != 0 ? &limit : nullptr, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (fds[0].revents != 0 && (fds[0].events & POLLIN))
            take(up, delay);
        if (fds[1].revents != 0 && (fds[1].events & POLLIN))
            take(down, delay);
    }
    close(host);
    close(board);
}

struct Ends {
    int host, board;
    Nanos delay;
};

void *run(void *arg)
{
    Ends ends = *static_cast<Ends *>(arg);
    delete static_cast<Ends *>(arg);
    carry(ends.host, ends.board, ends.delay);
    return nullptr;
}

} // namespace

int delay_link(int host_fd, int ms)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        close(host_fd);
        return -1;
    }
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &board_buffer, sizeof board_buffer);
    Ends *ends = new (std::nothrow) Ends{host_fd, pair[1], millis(ms)};
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = ends != nullptr && pthread_create(&thread, &detached, run, ends) == 0;
    pthread_attr_destroy(&detached);
    if (!started) {
        delete ends;
        close(host_fd);
        close(pair[0]);
        close(pair[1]);
        return -1;
    }
    return pair[0];
}

} // namespace sim
