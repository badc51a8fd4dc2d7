/*
 * Models one character device's output queue as a level that drains at a steady rate, held in
 * globals under one mutex. start resets the model, wrote first settles what has drained and then
 * adds the new bytes, and answer and empty_at work out their results without changing anything.
 * queued and budget are true for the instant in since, so the three must be updated together.
 */
#include "support/output_queue.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <sys/ioctl.h>
#include <sys/stat.h>

namespace output_queue {

namespace {

std::mutex lock;
bool on = false;
dev_t device = 0;
int64_t rate = 0, room = 0;
double queued = 0; // bytes, at `since`
double budget = 0; // bytes the device still sends from `since` on
int64_t total = 0; // bytes written since start
Clock::time_point since;

// The caller holds the lock. At rate 1000, half a second after since, with 300 queued and no
// budget limit, this is min(500, 300, infinity) = 300.
double gone_since(Clock::time_point now)
{
    double gone = static_cast<double>(rate) * std::chrono::duration<double>(now - since).count();
    return std::min({gone, queued, budget});
}

double queued_now(Clock::time_point now)
{
    return queued - gone_since(now);
}

} // namespace

void start(const std::string &device_path, int64_t bytes_per_second, int64_t capacity,
           int64_t sends_at_most)
{
    struct stat named {};
    std::lock_guard<std::mutex> hold(lock);
    on = stat(device_path.c_str(), &named) == 0 && S_ISCHR(named.st_mode);
    device = named.st_rdev;
    rate = bytes_per_second;
    room = capacity;
    queued = 0;
    // Infinity never wins the min in gone_since, and wrote can subtract from it without changing
    // it.
    budget = sends_at_most < 0 ? std::numeric_limits<double>::infinity()
                               : static_cast<double>(sends_at_most);
    total = 0;
    since = Clock::now();
}

void stop()
{
    std::lock_guard<std::mutex> hold(lock);
    on = false;
}

bool modelled(int fd)
{
    struct stat held {};
    std::lock_guard<std::mutex> hold(lock);
    return on && fstat(fd, &held) == 0 && S_ISCHR(held.st_mode) && held.st_rdev == device;
}

void wrote(int fd, long written)
{
    // modelled takes the same non-recursive mutex, so it has to return before the lock below is
    // taken.
    if (written <= 0 || !modelled(fd))
        return;
    std::lock_guard<std::mutex> hold(lock);
    Clock::time_point now = Clock::now();
    double gone = gone_since(now);
    budget -= gone;
    double held = queued - gone + static_cast<double>(written);
    // With room 4096, 4000 still held and 200 written, the level stops at 4096, while total counts
    // all 200.
    queued = held < static_cast<double>(room) ? held : static_cast<double>(room);
    total += written;
    since = now;
}

bool answer(int fd, unsigned long request, void *arg)
{
    if (request != TIOCOUTQ || !modelled(fd))
        return false;
    std::lock_guard<std::mutex> hold(lock);
    double left = queued_now(Clock::now());
    // A byte partly sent is still queued.
    *static_cast<int *>(arg) = static_cast<int>(left + 0.999);
    return true;
}

Clock::time_point empty_at()
{
    std::lock_guard<std::mutex> hold(lock);
    if (queued <= 0)
        return since;
    // Catches the zero divisor, and a budget that runs out before the queue does.
    if (rate == 0 || budget < queued)
        return Clock::time_point::max();
    return since + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(queued / static_cast<double>(rate)));
}

int64_t written()
{
    std::lock_guard<std::mutex> hold(lock);
    return total;
}

} // namespace output_queue
