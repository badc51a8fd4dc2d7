#include "fake_driver.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

Driver driver = Driver::system;
int log_fd = -1;

// What the device's driver reports besides the flags: distinct values, so
// that a request which does not hand them back unchanged is seen.
struct serial_struct device {};

void reset_device(int flags)
{
    std::memset(&device, 0, sizeof device);
    device.type = 4;
    device.line = 3;
    device.flags = flags;
    device.xmit_fifo_size = 256;
    device.baud_base = 3000000;
    device.close_delay = 50;
    device.closing_wait = 3000;
}

bool others_equal(const struct serial_struct &a, const struct serial_struct &b)
{
    struct serial_struct x = a, y = b;
    x.flags = y.flags = 0;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// No allocation: a signal handler's calls are noted as well.
FlagCall calls[256];
size_t call_count = 0;

void note(const FlagCall &call)
{
    if (call_count < std::size(calls))
        calls[call_count++] = call;
    if (log_fd >= 0) {
        ssize_t ignored = write(log_fd, &call, sizeof call);
        (void)ignored;
    }
}

int fail(int error)
{
    errno = error;
    return -1;
}

int answer(int fd, bool set, struct serial_struct *arg)
{
    // The port must still be open when it is asked.
    if (fcntl(fd, F_GETFD) == -1 || !isatty(fd))
        return fail(EBADF);
    switch (driver) {
    case Driver::enotty:
        return fail(ENOTTY);
    case Driver::einval:
        return fail(EINVAL);
    case Driver::read_only:
        if (set)
            return fail(EINVAL);
        *arg = device;
        return 0;
    case Driver::flags:
        if (!set) {
            *arg = device;
            return 0;
        }
        if (!others_equal(*arg, device) || ((arg->flags ^ device.flags) & ~ASYNC_USR_MASK))
            return fail(EPERM);
        device.flags = arg->flags;
        return 0;
    case Driver::system:
        break;
    }
    return -2;
}

} // namespace

extern "C" {
int __real_ioctl(int fd, unsigned long request, ...);

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (request != TIOCGSERIAL && request != TIOCSSERIAL)
        return __real_ioctl(fd, request, arg);

    bool set = request == TIOCSSERIAL;
    auto *flags = static_cast<struct serial_struct *>(arg);
    FlagCall call{fd, set ? 1 : 0, set ? flags->flags : 0,
                  set ? (others_equal(*flags, device) ? 1 : 0) : 1, 0, 0};
    int result = answer(fd, set, flags);
    if (result == -2)
        result = __real_ioctl(fd, request, arg);
    int error = errno;
    call.result = result;
    call.error = result == 0 ? 0 : error;
    if (!set && result == 0)
        call.flags = flags->flags;
    note(call);
    errno = error;
    return result;
}
}

void fake_driver(Driver chosen, int device_flags)
{
    driver = chosen;
    reset_device(device_flags);
    call_count = 0;
}

Driver driver_named(const std::string &name)
{
    if (name == "flags")
        return Driver::flags;
    if (name == "enotty")
        return Driver::enotty;
    if (name == "einval")
        return Driver::einval;
    if (name == "read_only")
        return Driver::read_only;
    return Driver::system;
}

void fake_driver_from_environment()
{
    const char *name = std::getenv("BRIMSEL_FAKE_DRIVER");
    const char *flags = std::getenv("BRIMSEL_FAKE_FLAGS");
    const char *log = std::getenv("BRIMSEL_FAKE_LOG");
    fake_driver(driver_named(name != nullptr ? name : "system"),
                flags != nullptr ? static_cast<int>(std::strtol(flags, nullptr, 0)) : 0);
    // A high number, so that the program's own descriptors keep theirs.
    if (log != nullptr) {
        int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            log_fd = fcntl(fd, F_DUPFD_CLOEXEC, 100);
            close(fd);
        }
    }
}

std::vector<FlagCall> flag_calls()
{
    return std::vector<FlagCall>(calls, calls + call_count);
}

int fake_device_flags()
{
    return device.flags;
}
