#pragma once
// The system calls a device port makes, as a table. The device backend makes
// every call on a port's descriptor through the driver the port was opened
// with: the system's, unless another was installed. A test installs one of
// its own in front of the system's (one that notes each call, or plays a USB
// adapter's driver) where it would otherwise intercept the calls at link
// time.
#include <cstddef>

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

struct ComportDriver {
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *data, size_t count);
    ssize_t (*write)(int fd, const void *data, size_t count);
    int (*poll)(pollfd *fds, nfds_t count, int timeout_ms);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    int (*flock)(int fd, int operation);
    int (*tcgetattr)(int fd, termios *settings);
    int (*tcsetattr)(int fd, int when, const termios *settings);
    int (*tcflush)(int fd, int queue);
    int (*tcdrain)(int fd);
};

// The system's own calls, which a test's driver passes on to.
extern const ComportDriver system_comport_driver;
// The driver of every device port opened from now on (null: the system's);
// a port keeps the one it was opened with. Every call a signal handler's
// clean-up makes goes through it too.
void SetComportDriver(const ComportDriver *driver);
