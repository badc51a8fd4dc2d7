#include "support/output_queue.h"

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
Clock::time_point since;

double queued_now(Clock::time_point now)
{
    double gone = static_cast<double>(rate) * std::chrono::duration<double>(now - since).count();
    return queued > gone ? queued - gone : 0;
}

} // namespace

void start(const std::string &device_path, int64_t bytes_per_second, int64_t capacity)
{
    struct stat named {};
    std::lock_guard<std::mutex> hold(lock);
    on = stat(device_path.c_str(), &named) == 0 && S_ISCHR(named.st_mode);
    device = named.st_rdev;
    rate = bytes_per_second;
    room = capacity;
    queued = 0;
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
    if (written <= 0 || !modelled(fd))
        return;
    std::lock_guard<std::mutex> hold(lock);
    Clock::time_point now = Clock::now();
    double total = queued_now(now) + static_cast<double>(written);
    queued = total < static_cast<double>(room) ? total : static_cast<double>(room);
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
    if (rate == 0)
        return Clock::time_point::max();
    return since + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(queued / static_cast<double>(rate)));
}

} // namespace output_queue
