// Waiting on a port's descriptor with a bound, whatever signals arrive.
#include "serial/wait.h"
#include "serial/rs232.h"
#include "common/clock.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

bool wait_for(const ComportDriver &d, int fd, short events, int64_t ms)
{
    int64_t deadline = now_ms() + ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        pollfd p{fd, events, 0};
        int ready = d.poll(&p, 1, left > 0 ? static_cast<int>(left < INT32_MAX ? left : INT32_MAX) : 0);
        if (ready > 0)
            return true;
        if (ready == 0 && left <= 0)
            return false;
        if (ready < 0 && errno != EINTR)
            return true;
    }
}

int queued_output(const ComportDriver &d, int fd)
{
    int queued = 0;
    return d.ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 ? queued : 0;
}

namespace {

// Waits at most bound_ms for fd's queue to empty, looking again after
// pause_ms(what it saw queued). Async-signal-safe.
template <typename Pause>
bool queue_empties(const ComportDriver &d, int fd, int64_t bound_ms, Pause pause_ms)
{
    int64_t deadline = now_ms() + bound_ms;
    for (int queued; (queued = queued_output(d, fd)) > 0;) {
        int64_t left = deadline - now_ms();
        if (left <= 0)
            return false;
        int64_t pause = pause_ms(queued);
        mdelay(static_cast<int>(pause < left ? pause : left));
    }
    return true;
}

} // namespace

bool output_sent(const ComportDriver &d, int fd, int64_t bound_ms, int64_t bits_per_second)
{
    // A millisecond at least, and never past the bound.
    if (!queue_empties(d, fd, bound_ms, [bits_per_second](int queued) {
            int64_t wire = wire_ms(queued, bits_per_second);
            return wire > 1 ? wire : int64_t{1};
        }))
        return false;
    d.tcdrain(fd);
    return true;
}

PortFailure output_acknowledged(const ComportDriver &d, int fd, int64_t bound_ms)
{
    int64_t start = now_ms();
    for (;;) {
        if (queued_output(d, fd) == 0)
            return PortFailure::working;
        int64_t waited = now_ms() - start;
        if (waited >= bound_ms)
            return PortFailure::stalled;
        // No events asked for: the wait ends early only on an error or a
        // hang-up. The first 20 ms, when an answer comes, are looked at
        // every 100 microseconds.
        if (wait_for(d, fd, 0, waited < 20 ? 0 : 1))
            return PortFailure::hung_up;
        if (waited < 20)
            sleep_us(100);
    }
}

int64_t sending_bound_ms(int64_t bytes, int rate, int64_t slack_ms)
{
    return wire_ms(bytes, rate) + slack_ms;
}

PortFailure write_whole(const ComportDriver &d, int fd, const unsigned char *data, size_t count,
                        int rate, int64_t slack_ms)
{
    size_t left = count;
    while (left > 0) {
        ssize_t n = d.write(fd, data, left);
        if (n > 0) {
            data += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return PortFailure::hung_up;
        // The port holds all it can: it must take the rest within the time
        // the bytes ahead of them and they themselves need on the wire.
        int64_t bound =
            sending_bound_ms(queued_output(d, fd) + static_cast<int64_t>(left), rate, slack_ms);
        if (!wait_for(d, fd, POLLOUT, bound))
            return PortFailure::stalled;
    }
    return PortFailure::working;
}

} // namespace serial
