// The system's calls as a device port's driver, and the driver that device
// ports are opened with.
#include "serial/driver.h"
#include "serial/port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The calls whose declarations do not fit the table as they are.
int system_open(const char *path, int flags)
{
    return open(path, flags);
}

ssize_t system_read(int fd, void *data, size_t count)
{
    return read(fd, data, count);
}

ssize_t system_write(int fd, const void *data, size_t count)
{
    return write(fd, data, count);
}

int system_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

const ComportDriver *installed = &system_comport_driver;

} // namespace

const ComportDriver system_comport_driver = {
    .open = system_open,
    .close = close,
    .read = system_read,
    .write = system_write,
    .poll = poll,
    .ioctl = system_ioctl,
    .flock = flock,
    .tcgetattr = tcgetattr,
    .tcsetattr = tcsetattr,
    .tcflush = tcflush,
    .tcdrain = tcdrain,
};

void SetComportDriver(const ComportDriver *driver)
{
    installed = driver != nullptr ? driver : &system_comport_driver;
}

namespace serial {

const ComportDriver &device_driver()
{
    return *installed;
}

} // namespace serial
