/*
 * Reads from a descriptor under a time limit, by polling and then taking one chunk at a time.
 * read_bytes has one deadline for the whole call, while read_until_quiet starts its wait afresh
 * after each chunk.
 */
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <poll.h>
#include <unistd.h>

namespace {

// Readable, or hung up: a read then tells which.
bool wait_readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// One read of at most `room` bytes onto the end of got; false when the
// descriptor has ended.
bool read_some(int fd, size_t room, std::vector<unsigned char> &got, bool *ended)
{
    unsigned char chunk[4096];
    ssize_t r = ::read(fd, chunk, std::min(sizeof chunk, room));
    if (r <= 0) {
        // Both end of file and a read error count as ended. The flag is only ever set to true, so
        // the caller must clear it first.
        if (ended != nullptr)
            *ended = true;
        return false;
    }
    got.insert(got.end(), chunk, chunk + r);
    return true;
}

} // namespace

std::vector<unsigned char> read_bytes(int fd, size_t n, int timeout_ms, bool *ended)
{
    using clock = std::chrono::steady_clock;
    std::vector<unsigned char> got;
    auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < n) {
        // Recomputed on each round, so slow arrivals cannot stretch the time-out.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || !wait_readable(fd, static_cast<int>(left)))
            break;
        // Asking only for what is missing leaves later bytes for the next read.
        if (!read_some(fd, n - got.size(), got, ended))
            break;
    }
    return got;
}

std::vector<unsigned char> read_until_quiet(int fd, int quiet_ms, bool *ended)
{
    std::vector<unsigned char> got;
    while (wait_readable(fd, quiet_ms)) {
        if (!read_some(fd, SIZE_MAX, got, ended))
            break;
    }
    return got;
}
