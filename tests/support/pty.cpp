#include "support/pty.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

Pty::Pty()
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    path = ptsname(master);
    // Raw line on the slave side, so that nothing is echoed or translated
    // before the code under test sets its own mode.
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        close(slave);
    }
}

Pty::~Pty()
{
    hang_up();
}

void Pty::hang_up()
{
    if (master >= 0)
        close(master);
    master = -1;
}

static int wait_readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

std::vector<unsigned char> Pty::read_all(int quiet_ms)
{
    std::vector<unsigned char> got;
    unsigned char chunk[4096];
    while (master >= 0 && wait_readable(master, quiet_ms)) {
        ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

std::vector<unsigned char> Pty::read_n(size_t n, int timeout_ms)
{
    std::vector<unsigned char> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (master >= 0 && got.size() < n) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0 || !wait_readable(master, left))
            break;
        unsigned char chunk[4096];
        size_t want = std::min(sizeof chunk, n - got.size());
        ssize_t r = ::read(master, chunk, want);
        if (r <= 0)
            break;
        got.insert(got.end(), chunk, chunk + r);
    }
    return got;
}

void Pty::write(const std::vector<unsigned char> &bytes)
{
    size_t done = 0;
    while (master >= 0 && done < bytes.size()) {
        ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("write to pseudo-terminal failed");
        done += static_cast<size_t>(n);
    }
}
