/*
 * Relays bytes between one host and one board on a background thread, and can slow, cut or reset
 * the host's side. The constructor listens and starts the thread, which takes a single host,
 * connects to the board, loops in serve until one side ends, and closes both sockets. In each turn
 * of that loop the board's bytes go out first, and the host's are read only while the fault
 * settings allow. Tests follow along through atomic flags and through the stored host bytes, which
 * a mutex guards.
 */
#include "bridge.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness/loopback.h"
#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A receive buffer that takes in little, so that a bridge that stops reading
// leaves the host's bytes unacknowledged soon (the kernel doubles it).
constexpr int small_receive_buffer = 4096;

// Writes everything within a bound: false when the connection failed or took
// nothing for that long.
bool send_within(int fd, const char *data, size_t count, int bound_ms)
{
    // Set once for the whole buffer. It is looked at only when send takes nothing, and poll waits
    // at most 20 ms between looks.
    auto deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
    while (count > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error where SIGPIPE would kill
        // the test; MSG_DONTWAIT keeps a full send buffer from blocking past the bound.
        ssize_t n = send(fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (Clock::now() > deadline || poll(&p, 1, 20) < 0)
            return false;
    }
    return true;
}

int waiting_bytes(int fd)
{
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

bool wait_flag(const std::atomic<bool> &flag, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!flag && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return flag;
}

} // namespace

Bridge::Bridge(const std::string &board_url, BridgeFault f) : fault(std::move(f))
{
    size_t scheme = board_url.find("://");
    size_t colon = board_url.rfind(':');
    board_port = std::atoi(board_url.c_str() + colon + 1);
    int port = 0;
    listener = loopback_socket(1, &port);
    // Set on the listener, before any host connects, because an accepted socket takes its buffer
    // size from there.
    if (fault.reset_after > 0 || fault.cut_after > 0)
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small_receive_buffer,
                   sizeof small_receive_buffer);
    url = board_url.substr(0, scheme) + "://127.0.0.1:" + std::to_string(port);
    thread = std::thread([this] { run(); });
}

Bridge::~Bridge()
{
    // The loops see stop after their next poll. The join comes before the close because run polls
    // the listener.
    stop = true;
    thread.join();
    close(listener);
}

std::string Bridge::host_bytes()
{
    std::lock_guard<std::mutex> hold(lock);
    return received;
}

bool Bridge::wait_host_ended(int timeout_ms)
{
    return wait_flag(ended, timeout_ms);
}

bool Bridge::wait_reset(int timeout_ms)
{
    return wait_flag(reset, timeout_ms);
}

bool Bridge::wait_finished(int timeout_ms)
{
    return wait_flag(finished, timeout_ms);
}

void Bridge::run()
{
    pollfd p{listener, POLLIN, 0};
    while (!stop && poll(&p, 1, 20) <= 0) {
    }
    // With stop set there may be no host waiting, and accept would then block the destructor's
    // join.
    int host = stop ? -1 : accept(listener, nullptr, nullptr);
    int board = host >= 0 ? connect_loopback(board_port) : -1;
    if (host >= 0 && board >= 0)
        serve(host, board);
    // serve leaves host at -1 once it has closed it, so a number that may by then belong to
    // another file is not closed again. finished is set after the closes, so it vouches for both.
    for (int fd : {host, board})
        if (fd >= 0)
            close(fd);
    finished = true;
}

void Bridge::serve(int &host, int board)
{
    char buffer[65536];
    std::string seen; // the board's latest bytes, for slow_after
    bool slow = false, reading = true;
    auto last_read = Clock::now();
    size_t passed = 0;
    // A start that no real count equals, so the first look at the unread bytes starts the 200 ms
    // clock.
    int waiting = -1;
    auto waiting_since = Clock::now();
    auto resume_at = Clock::now(); // the host's bytes are read from then on
    while (!stop) {
        bool paused = Clock::now() < resume_at;
        // With no events asked for, the host's bytes stay in the kernel, while poll still reports
        // an error or hang-up. Its 5 ms time-out lets the timers below move on without traffic.
        auto host_events = static_cast<short>(reading && !slow && !paused ? POLLIN : 0);
        pollfd fds[2] = {{board, POLLIN, 0}, {host, host_events, 0}};
        if (poll(fds, 2, 5) < 0 && errno != EINTR)
            return;
        // The board's bytes go to the host at once.
        if (fds[0].revents != 0) {
            ssize_t n = read(board, buffer, sizeof buffer);
            if (n <= 0)
                return;
            if (!send_within(host, buffer, static_cast<size_t>(n), 5000)) {
                lost = true;
                return;
            }
            // Searched together with the kept tail and before trimming, so a text split between
            // two reads is still found.
            seen.append(buffer, static_cast<size_t>(n));
            if (!fault.slow_after.empty() && seen.find(fault.slow_after) != std::string::npos)
                slow = true;
            if (seen.size() > 4096)
                seen.erase(0, seen.size() - 4096);
        }
        if (!reading) {
            // The host's end came, and this server keeps the connection:
            // it only notes whether the host reset it.
            if (ended && (fds[1].revents & (POLLERR | POLLHUP)) != 0)
                lost = true;
            // Stopped after reset_after: once the host's bytes no longer
            // arrive, the reset, with what the host sent still unacknowledged.
            if (fault.reset_after > 0 && !ended) {
                int now_waiting = waiting_bytes(host);
                if (now_waiting != waiting) {
                    waiting = now_waiting;
                    waiting_since = Clock::now();
                } else if (Clock::now() - waiting_since > 200ms) {
                    // Lingering for zero seconds makes close send a reset in place of an orderly
                    // end.
                    linger now{1, 0};
                    setsockopt(host, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                    close(host);
                    host = -1;
                    reset = true;
                    return;
                }
            }
            continue;
        }
        if (slow) {
            if (Clock::now() - last_read < 300ms)
                continue;
            // If the host has closed, the first byte can draw a reset, and the second, 5 ms later,
            // meets it as a failed write.
            for (int i = 0; i < 2; i++) {
                if (i > 0)
                    std::this_thread::sleep_for(5ms);
                if (!send_within(host, "\x55", 1, 5000)) {
                    lost = true;
                    return;
                }
            }
            last_read = Clock::now();
        } else if (fds[1].revents == 0 || paused) {
            continue;
        }
        for (;;) {
            // Capped so that no read crosses a fault's count: with cut_after at 1000 and 900
            // passed, it takes 100 bytes at most. The reset_after subtraction cannot wrap, as
            // reading stops once passed reaches it.
            size_t room = sizeof buffer;
            if (fault.reset_after > 0)
                room = std::min(room, fault.reset_after - passed);
            if (fault.cut_after > passed)
                room = std::min(room, fault.cut_after - passed);
            ssize_t n = recv(host, buffer, room, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            if (n < 0) {
                lost = true;
                return;
            }
            if (n == 0) {
                ended = true;
                reading = false;
                if (!fault.never_closes)
                    return;
                break;
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                received.append(buffer, static_cast<size_t>(n));
            }
            size_t pass = static_cast<size_t>(n);
            if (fault.cut_after > 0)
                pass = passed >= fault.cut_after ? 0 : std::min(pass, fault.cut_after - passed);
            if (pass > 0 && !send_within(board, buffer, pass, 5000))
                return;
            // True for one read only, the one that reaches the count (900 + 100 against 1000), so
            // it must be worked out before passed grows.
            bool cut = fault.cut_after > 0 && passed < fault.cut_after &&
                       passed + static_cast<size_t>(n) >= fault.cut_after;
            passed += static_cast<size_t>(n);
            if (cut) {
                if (!send_within(host, fault.cut_says.data(), fault.cut_says.size(), 5000)) {
                    lost = true;
                    return;
                }
                resume_at = Clock::now() + 300ms;
                break;
            }
            if (fault.reset_after > 0 && passed >= fault.reset_after) {
                reading = false;
                break;
            }
        }
    }
}
