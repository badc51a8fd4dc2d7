/*
 * Puts a layer between the serial code and the system, which notes each device call it is given
 * and can answer some of them itself. Device ports reach it through a table of functions installed
 * before main runs; calls made by name elsewhere reach it through the linker's wrapping of open,
 * close, ioctl and the directory functions. Port-flag requests from the table go to the chosen
 * fake driver, GPIO ones to the fake chips, and what neither takes goes on to the system. Notes
 * land in fixed arrays that tests copy out, and also in log files when the environment names them.
 * Choose the driver before opening a port, since that resets the device's state.
 */
#include "fake_driver.h"
#include "fake_gpio.h"
#include "serial/driver.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

extern "C" {
// With the linker's --wrap option a call to ioctl lands in __wrap_ioctl, and the __real_ names
// reach the system's function. Code here uses the __real_ names where a call must not be noted a
// second time.
int __real_ioctl(int fd, unsigned long request, ...);
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_close(int fd);
DIR *__real_opendir(const char *path);
dirent *__real_readdir(DIR *dir);
dirent64 *__real_readdir64(DIR *dir);
int __real_closedir(DIR *dir);
}

namespace {

// Driver::system leaves the port-flag requests to the kernel.
Driver driver = Driver::system;
// -1 is no log. This one takes raw FlagCall records, call_log_fd raw DeviceCall records.
int log_fd = -1;
int call_log_fd = -1;
// An empty alias_from means that no path is replaced.
char alias_from[4096];
char alias_to[4096];

// What the device's driver reports besides the flags: distinct values, so
// that a request which does not hand them back unchanged is seen.
struct serial_struct device {};

// The memset comes first because others_equal compares whole structures byte by byte: fields not
// set here must be zero, not left over.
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

// Only the flags may differ: they are zeroed in copies, so neither argument changes, and reserved
// fields count in the comparison as well.
bool others_equal(const struct serial_struct &a, const struct serial_struct &b)
{
    struct serial_struct x = a, y = b;
    x.flags = y.flags = 0;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// No allocation: a signal handler's calls are noted as well.
FlagCall calls[256];
// Set back by fake_driver, not by start_device_calls, which belongs to the other log.
size_t call_count = 0;

void note(const FlagCall &call)
{
    // After 256 calls the array takes no more, but the log file still gets each record.
    if (call_count < std::size(calls))
        calls[call_count++] = call;
    if (log_fd >= 0) {
        ssize_t ignored = write(log_fd, &call, sizeof call);
        (void)ignored;
    }
}

// The device calls, the same way; the index is taken atomically, so that a
// signal handler's calls and another thread's land in places of their own.
DeviceCall device_log[4096];
// May run past the array's size, since it counts the calls that found no place too; device_calls
// cuts it back.
std::atomic<size_t> device_count{0};
// The descriptors that an open here gave (writes and closes on others, such
// as the standard streams, are not devices).
bool is_device[4096];

void note(DeviceCall call)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // One number in nanoseconds: 2 s and 5 ns become 2000000005.
    call.ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    // fetch_add hands back the count before the addition, so two callers never share a place. The
    // call that gets 4096 is not stored, only logged.
    size_t at = device_count.fetch_add(1);
    if (at < std::size(device_log))
        device_log[at] = call;
    if (call_log_fd >= 0) {
        ssize_t ignored = write(call_log_fd, &call, sizeof call);
        (void)ignored;
    }
}

// Reads errno for a failed result, so a caller that has done anything since the call sets the
// error again from its saved copy.
DeviceCall device_call(DeviceCall::Kind kind, int fd, int value, int result)
{
    DeviceCall call{};
    call.kind = kind;
    call.fd = fd;
    call.value = value;
    call.result = result;
    call.error = result < 0 ? errno : 0;
    return call;
}

// The range check comes before the lookup: a descriptor of 4096 or more counts as untracked.
bool tracked(int fd)
{
    return fd >= 0 && static_cast<size_t>(fd) < std::size(is_device) && is_device[fd];
}

// Keeps the end of a long path, where names differ. 47 characters and the terminator fit: a path
// of 60 starts at its character 13, one of 47 is kept whole.
void keep_tail(char (&text)[48], const char *path)
{
    size_t length = std::strlen(path);
    const char *tail = length < sizeof text ? path : path + length - (sizeof text - 1);
    std::snprintf(text, sizeof text, "%s", tail);
}

// The modem-line and GPIO requests: noted, and a GPIO one answered by the
// fake chips when the descriptor is theirs.
int device_ioctl(int fd, unsigned long request, void *arg)
{
    int result = 0;
    bool faked = fake_gpio_ioctl(fd, request, arg, &result);
    if (!faked)
        result = __real_ioctl(fd, request, arg);
    // Saved at once, because noting the call may change errno and the caller must find the one its
    // request left.
    int error = errno;
    DeviceCall call{};
    switch (request) {
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMGET:
        // Set and clear carry the lines in through the argument, so their value is noted even on
        // failure. A get fills it in only on success; a failed one is noted as 0.
        call = device_call(request == TIOCMBIS   ? DeviceCall::modem_set
                           : request == TIOCMBIC ? DeviceCall::modem_clear
                                                 : DeviceCall::modem_get,
                           fd, arg != nullptr && (request != TIOCMGET || result == 0) ? *static_cast<int *>(arg) : 0,
                           result);
        break;
    case GPIO_GET_CHIPINFO_IOCTL:
        call = device_call(DeviceCall::chip_info, fd, 0, result);
        break;
    case GPIO_V2_GET_LINEINFO_IOCTL:
        call = device_call(DeviceCall::line_info, fd,
                           static_cast<int>(static_cast<gpio_v2_line_info *>(arg)->offset), result);
        break;
    case GPIO_V2_GET_LINE_IOCTL: {
        auto *line = static_cast<gpio_v2_line_request *>(arg);
        // Only the request's first line is noted, by its offset.
        call = device_call(DeviceCall::line_request, fd, static_cast<int>(line->offsets[0]), result);
        call.flags = static_cast<int>(line->config.flags);
        // Stays -1 when the request sets no starting level for its first line.
        call.level = -1;
        // Bounded by the array as well as by the request's own count, so a count too large reads
        // nothing past the end. Bit 0 of mask and values stands for the first line.
        for (unsigned i = 0; i < line->config.num_attrs && i < GPIO_V2_LINE_NUM_ATTRS_MAX; i++) {
            const gpio_v2_line_config_attribute &a = line->config.attrs[i];
            if (a.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (a.mask & 1))
                call.level = static_cast<int>(a.attr.values & 1);
        }
        // The precision stops the copy at the field's size, even when the name fills it without a
        // terminator.
        std::snprintf(call.text, sizeof call.text, "%.*s", static_cast<int>(sizeof line->consumer),
                      line->consumer);
        // The kernel's answer holds a line descriptor only on success.
        call.line_fd = result == 0 ? line->fd : -1;
        break;
    }
    case GPIO_V2_LINE_SET_VALUES_IOCTL: {
        auto *values = static_cast<gpio_v2_line_values *>(arg);
        call = device_call(DeviceCall::line_values, fd, static_cast<int>(values->bits), result);
        call.flags = static_cast<int>(values->mask);
        break;
    }
    default:
        // Other requests are passed on without a note.
        errno = error;
        return result;
    }
    call.error = result < 0 ? error : 0;
    note(call);
    errno = error;
    return result;
}

int device_open(const char *path, int flags, mode_t mode, bool large)
{
    // A UUCP lock file is no device: its opens are no part of the story.
    if (std::strncmp(path, "/var/lock/", 10) == 0)
        return large ? __real_open64(path, flags, mode) : __real_open(path, flags, mode);
    // The whole path must match. The note below keeps the path that was asked for, not the one
    // opened.
    const char *opened = alias_from[0] != '\0' && std::strcmp(path, alias_from) == 0 ? alias_to : path;
    int result = 0;
    if (!fake_gpio_open(opened, &result))
        result = large ? __real_open64(opened, flags, mode) : __real_open(opened, flags, mode);
    int error = errno;
    DeviceCall call = device_call(DeviceCall::open_device, result, 0, result);
    call.flags = flags;
    call.error = result < 0 ? error : 0;
    keep_tail(call.text, path);
    note(call);
    // Marked only after a successful open; from here on writes and closes on this number are
    // noted.
    if (result >= 0 && static_cast<size_t>(result) < std::size(is_device))
        is_device[result] = true;
    errno = error;
    return result;
}

int fail(int error)
{
    errno = error;
    return -1;
}

// The port table's close. It notes any descriptor, tracked or not, with -1 for the level since no
// GPIO line is involved.
int device_close(int fd)
{
    // Unmarked before the close: once closed, the number may go to another thread's open, whose
    // mark would then be wiped.
    if (tracked(fd))
        is_device[fd] = false;
    int result = __real_close(fd);
    int error = errno;
    DeviceCall call = device_call(DeviceCall::close_device, fd, -1, result);
    call.error = result < 0 ? error : 0;
    note(call);
    errno = error;
    return result;
}

// Gives 0, or -1 with errno set, as an ioctl would; -2 says that the kernel is to be asked
// instead.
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
        // The XOR leaves the flags that change, and only those in ASYNC_USR_MASK may. Adding
        // ASYNC_LOW_LATENCY passes; dropping ASYNC_SKIP_TEST, or altering another field, gives
        // EPERM.
        if (!others_equal(*arg, device) || ((arg->flags ^ device.flags) & ~ASYNC_USR_MASK))
            return fail(EPERM);
        device.flags = arg->flags;
        return 0;
    case Driver::system:
        break;
    }
    return -2;
}

// Every ioctl: the port-flag requests answered by the chosen driver, the
// rest passed on and noted where they are a device's.
int any_ioctl(int fd, unsigned long request, void *arg)
{
    if (request != TIOCGSERIAL && request != TIOCSSERIAL)
        return device_ioctl(fd, request, arg);

    bool set = request == TIOCSSERIAL;
    auto *flags = static_cast<struct serial_struct *>(arg);
    // A set's flags are noted before the request, as they were asked for; a get's are filled in
    // below once it succeeds. others_kept is 1 for a get, which hands nothing back.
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

} // namespace

extern "C" {
// Goes to device_ioctl, not any_ioctl: the chosen driver answers port-flag requests only when they
// come through the port table.
int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    return device_ioctl(fd, request, arg);
}

int __wrap_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return device_open(path, flags, mode, false);
}

int __wrap_open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return device_open(path, flags, mode, true);
}

int __wrap_close(int fd)
{
    int level = -1;
    // Asked first, as it also tells the level the line had, which the note carries as its value. A
    // descriptor neither fake nor tracked is closed without a note.
    bool faked = fake_gpio_close(fd, &level);
    if (!faked && !tracked(fd))
        return __real_close(fd);
    if (tracked(fd))
        is_device[fd] = false;
    // A fake chip's descriptor is a real one too and has to be given back to the system.
    int result = __real_close(fd);
    int error = errno;
    DeviceCall call = device_call(DeviceCall::close_device, fd, level, result);
    call.error = result < 0 ? error : 0;
    note(call);
    errno = error;
    return result;
}

DIR *__wrap_opendir(const char *path)
{
    DIR *dir = nullptr;
    // The fake's true or false says whether the path is its own, so a null directory from it is an
    // answer and is not tried again on the system.
    return fake_gpio_opendir(path, &dir) ? dir : __real_opendir(path);
}

dirent *__wrap_readdir(DIR *dir)
{
    dirent *entry = nullptr;
    return fake_gpio_readdir(dir, &entry) ? entry : __real_readdir(dir);
}

dirent64 *__wrap_readdir64(DIR *dir)
{
    return __real_readdir64(dir);
}

int __wrap_closedir(DIR *dir)
{
    return fake_gpio_closedir(dir) ? 0 : __real_closedir(dir);
}
}

namespace {

// The serial layer's device ports make their calls here: noted like the
// others, the port-flag requests answered by the chosen driver.
int seam_open(const char *path, int flags)
{
    return device_open(path, flags, 0, false);
}

ssize_t seam_write(int fd, const void *data, size_t count)
{
    ssize_t result = write(fd, data, count);
    if (tracked(fd)) {
        int error = errno;
        // The value is the count asked for and the result the count taken: 16 asked and 10 written
        // are noted as 16 and 10.
        DeviceCall call = device_call(DeviceCall::write_device, fd, static_cast<int>(count),
                                      static_cast<int>(result));
        call.error = result < 0 ? error : 0;
        note(call);
        errno = error;
    }
    return result;
}

// BRIMSEL_FAKE_MAX_RATE: an adapter that cannot make the rates above its
// highest. Its driver takes a faster request and keeps the highest it can
// make, so that the settings read back show that rate, as the CP210x
// driver keeps the nearest rate its chip makes. 0: no such limit.
speed_t highest_speed = 0;

int seam_tcsetattr(int fd, int when, const termios *t)
{
    // Compares speed_t codes, not rates; Linux numbers the codes used here in rising order.
    if (highest_speed == 0 || t == nullptr || cfgetospeed(t) <= highest_speed)
        return tcsetattr(fd, when, t);
    // Changed in a copy, so the caller's settings stay as asked. With a limit of B921600, a
    // request for B2000000 succeeds and reads back as B921600.
    termios kept = *t;
    cfsetospeed(&kept, highest_speed);
    cfsetispeed(&kept, highest_speed);
    return tcsetattr(fd, when, &kept);
}

// Starts as a copy of the system's table, so calls not replaced here behave as usual. It must
// stand above installed, which passes on its address while the file's objects are being
// initialized in order.
const ComportDriver seam = [] {
    ComportDriver d = system_comport_driver;
    d.open = seam_open;
    d.tcsetattr = seam_tcsetattr;
    d.close = device_close;
    d.write = seam_write;
    d.ioctl = any_ioctl;
    return d;
}();

// Every device port of the program is opened in front of it.
const bool installed = [] {
    SetComportDriver(&seam);
    return true;
}();

} // namespace

// Empties the flag calls but keeps the device calls. Used while a port is open, it changes who
// answers that port's close.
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
    // An unknown name is taken as the system, without a complaint.
    return Driver::system;
}

// A high number, so that the program's own descriptors keep theirs.
int open_log(const char *path)
{
    if (path == nullptr)
        return -1;
    // The real open, so that the log is not noted as a device.
    int fd = __real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // Takes the lowest free number from 100 up; a failure gives -1, which means no log.
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 100);
    __real_close(fd);
    return high;
}

void fake_driver_from_environment()
{
    const char *name = std::getenv("BRIMSEL_FAKE_DRIVER");
    const char *flags = std::getenv("BRIMSEL_FAKE_FLAGS");
    // Base 0 lets the flags be written as decimal, 0x hexadecimal or octal.
    fake_driver(driver_named(name != nullptr ? name : "system"),
                flags != nullptr ? static_cast<int>(std::strtol(flags, nullptr, 0)) : 0);
    log_fd = open_log(std::getenv("BRIMSEL_FAKE_LOG"));
    call_log_fd = open_log(std::getenv("BRIMSEL_FAKE_CALLS"));
    const char *machine = std::getenv("BRIMSEL_FAKE_GPIO");
    fake_gpio_machine(machine != nullptr ? machine : "");
    const char *highest = std::getenv("BRIMSEL_FAKE_MAX_RATE");
    const std::pair<long, speed_t> speeds[] = {
        {115200, B115200}, {230400, B230400},   {460800, B460800},  {921600, B921600},
        {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000}};
    highest_speed = 0;
    // A rate not in the table, such as 57600, leaves 0: no limit.
    for (const auto &[rate, speed] : speeds)
        if (highest != nullptr && std::strtol(highest, nullptr, 10) == rate)
            highest_speed = speed;
    const char *alias = std::getenv("BRIMSEL_FAKE_ALIAS");
    const char *equals = alias != nullptr ? std::strchr(alias, '=') : nullptr;
    if (equals != nullptr) {
        // Split at the first equals sign: what stands before it is the path asked for, the rest
        // the path opened.
        std::snprintf(alias_from, sizeof alias_from, "%.*s", static_cast<int>(equals - alias), alias);
        std::snprintf(alias_to, sizeof alias_to, "%s", equals + 1);
    }
}

void start_device_calls()
{
    // Only the count goes back; old entries stay until overwritten, and device_calls does not
    // return them.
    device_count = 0;
}

std::vector<DeviceCall> device_calls()
{
    size_t n = device_count.load();
    if (n > std::size(device_log))
        n = std::size(device_log);
    return std::vector<DeviceCall>(device_log, device_log + n);
}

void fake_driver_highest_speed(speed_t speed)
{
    highest_speed = speed;
}

std::vector<FlagCall> flag_calls()
{
    return std::vector<FlagCall>(calls, calls + call_count);
}

int fake_device_flags()
{
    // The fake's own copy: under Driver::system it stays what fake_driver was given, whatever the
    // kernel holds.
    return device.flags;
}
