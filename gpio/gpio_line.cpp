// A GPIO line as the board's reset, through the kernel's GPIO character
// device: the chip info and line info requests to find it, a line request to
// hold it as an output, the set-values request to pulse it. Closing the line
// request's descriptor lets the line go, which a signal handler may do.
#include "gpio/gpio_line.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What another program sees as the holder of the line.
constexpr char consumer[] = "brimsel";
// The chips looked at in a search; a machine has a handful.
constexpr int most_chips = 256;

static_assert(gpio_name_room == GPIO_MAX_NAME_SIZE);

// The line request held, and whether it drives the line active now.
volatile sig_atomic_t held_fd = -1;
volatile sig_atomic_t held_active = 0;

struct Chip {
    int fd = -1;
    char path[PATH_MAX] = {};
    gpiochip_info info{};
};

char description[sizeof GpioFailure::chip + sizeof GpioFailure::line + 40];

bool is_number(const char *text)
{
    if (*text == '\0')
        return false;
    for (const char *p = text; *p != '\0'; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// "gpiochipN", the name the kernel gives a chip's device.
bool is_device_name(const char *text)
{
    return std::strncmp(text, "gpiochip", 8) == 0 && is_number(text + 8) &&
           std::strlen(text + 8) <= 6;
}

// A failed step, with the chip and the line as `f` names them by now.
[[nodiscard]] bool failed(GpioFailure &f, GpioStep step, int error = 0)
{
    f.step = step;
    f.error = error;
    return false;
}

// Whether a path that is not the kernel's own name for a chip's device
// leads to a GPIO chip's character device: a link named gpiochipN may lead
// to any device, and an open alone sets some going (a watchdog, for one).
// 0, or the error to tell.
int leads_to_a_chip(const char *path)
{
    if (std::strncmp(path, "/dev/", 5) == 0 && is_device_name(path + 5))
        return 0;
    struct stat st {};
    if (stat(path, &st) != 0)
        return errno;
    if (!S_ISCHR(st.st_mode))
        return ENOTTY;
    char sys[64], subsystem[PATH_MAX];
    std::snprintf(sys, sizeof sys, "/sys/dev/char/%u:%u/subsystem", major(st.st_rdev),
                  minor(st.st_rdev));
    ssize_t n = readlink(sys, subsystem, sizeof subsystem - 1);
    if (n <= 0)
        return ENOTTY;
    subsystem[n] = '\0';
    const char *last = std::strrchr(subsystem, '/');
    return std::strcmp(last != nullptr ? last + 1 : subsystem, "gpio") == 0 ? 0 : ENOTTY;
}

// Opens the chip and asks for its info. 0, or the system's error. From here
// on the chip is named by its path, and its label once it has one.
int open_chip(const char *path, Chip &chip, GpioFailure &f)
{
    std::snprintf(chip.path, sizeof chip.path, "%s", path);
    std::snprintf(f.chip, sizeof f.chip, "%s", path);
    if (int err = leads_to_a_chip(path))
        return err;
    // Whatever the path turns out to be, the open neither waits nor makes it
    // the controlling terminal.
    chip.fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (chip.fd < 0)
        return errno;
    if (ioctl(chip.fd, GPIO_GET_CHIPINFO_IOCTL, &chip.info) != 0) {
        int err = errno;
        close(chip.fd);
        chip.fd = -1;
        return err;
    }
    if (chip.info.label[0] != '\0')
        std::snprintf(f.chip, sizeof f.chip, "%s (%.*s)", path,
                      static_cast<int>(sizeof chip.info.label), chip.info.label);
    return 0;
}

void close_chip(Chip &chip)
{
    if (chip.fd >= 0)
        close(chip.fd);
    chip.fd = -1;
}

// The chips' numbers, lowest first (the order of gpiochipN in /dev has
// nothing to do with their numbers, and there may be gaps).
int chip_numbers(int numbers[], int room)
{
    DIR *dev = opendir("/dev");
    if (dev == nullptr)
        return 0;
    int count = 0;
    while (const dirent *entry = readdir(dev)) {
        if (!is_device_name(entry->d_name) || count == room)
            continue;
        int n = std::atoi(entry->d_name + 8);
        int at = count++;
        for (; at > 0 && numbers[at - 1] > n; at--)
            numbers[at] = numbers[at - 1];
        numbers[at] = n;
    }
    closedir(dev);
    return count;
}

void chip_path(int number, char (&path)[PATH_MAX])
{
    std::snprintf(path, sizeof path, "/dev/gpiochip%d", number);
}

int line_info(const Chip &chip, unsigned offset, gpio_v2_line_info &info)
{
    info = gpio_v2_line_info{};
    info.offset = offset;
    return ioctl(chip.fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0 ? 0 : errno;
}

// The line found: named by its number, and its name when it has one.
void name_line(unsigned offset, const char *name, GpioFailure &f)
{
    if (name[0] != '\0')
        std::snprintf(f.line, sizeof f.line, "%u (%.*s)", offset,
                      static_cast<int>(gpio_name_room), name);
    else
        std::snprintf(f.line, sizeof f.line, "%u", offset);
}

// The offset of the line of that name on the chip: 0 when found, -1 when the
// chip has none, else the system's error.
int find_name(const Chip &chip, const char *name, unsigned &offset, GpioFailure &f)
{
    for (unsigned i = 0; i < chip.info.lines; i++) {
        gpio_v2_line_info info;
        if (int err = line_info(chip, i, info))
            return err;
        if (std::strncmp(info.name, name, sizeof info.name) == 0) {
            offset = i;
            name_line(i, info.name, f);
            return 0;
        }
    }
    return -1;
}

// The line on a chip that was named.
[[nodiscard]] bool find_line(const Chip &chip, const char *line, unsigned &offset,
                             GpioFailure &f)
{
    if (is_number(line)) {
        unsigned long n = std::strtoul(line, nullptr, 10);
        if (std::strlen(line) > 9 || n >= chip.info.lines) {
            f.lines = chip.info.lines;
            return failed(f, GpioStep::too_few_lines);
        }
        offset = static_cast<unsigned>(n);
        gpio_v2_line_info info;
        name_line(offset, line_info(chip, offset, info) == 0 ? info.name : "", f);
        return true;
    }
    int found = find_name(chip, line, offset, f);
    if (found == -1)
        return failed(f, GpioStep::no_name);
    if (found != 0)
        return failed(f, GpioStep::line_info, found);
    return true;
}

// Goes through the chips, lowest number first, until one has the label
// (label set) or a line of the name; that one is left open. A chip that
// cannot be looked at is passed over, but when none is found the first such
// failure is what is told: it may well be the chip meant.
[[nodiscard]] bool search_chips(const char *label, const char *line, Chip &chip, unsigned &offset,
                                GpioFailure &f)
{
    int numbers[most_chips];
    int count = chip_numbers(numbers, most_chips);
    if (count == 0)
        return failed(f, GpioStep::no_chips);
    int first_error = 0;
    GpioStep first_step = GpioStep::none;
    char failed_chip[sizeof f.chip] = {};
    for (int i = 0; i < count; i++) {
        char path[PATH_MAX];
        chip_path(numbers[i], path);
        int err = open_chip(path, chip, f);
        GpioStep step = GpioStep::open_chip;
        if (err == 0 && label != nullptr &&
            std::strncmp(chip.info.label, label, sizeof chip.info.label) == 0)
            return true;
        if (err == 0 && label == nullptr) {
            err = find_name(chip, line, offset, f);
            step = GpioStep::line_info;
            if (err == 0)
                return true;
        }
        close_chip(chip);
        if (err > 0 && first_error == 0) {
            first_error = err;
            first_step = step;
            std::snprintf(failed_chip, sizeof failed_chip, "%s", f.chip);
        }
    }
    if (first_error != 0) {
        std::snprintf(f.chip, sizeof f.chip, "%s", failed_chip);
        return failed(f, first_step, first_error);
    }
    if (label != nullptr) {
        std::snprintf(f.chip, sizeof f.chip, "%s", label);
        return failed(f, GpioStep::no_label);
    }
    return failed(f, GpioStep::no_name_found);
}

// The chip and the line chosen, the chip left open.
[[nodiscard]] bool find(const GpioLineChoice &choice, Chip &chip, unsigned &offset,
                        GpioFailure &f)
{
    if (choice.chip == nullptr && !is_number(choice.line))
        return search_chips(nullptr, choice.line, chip, offset, f);
    if (choice.chip != nullptr && choice.chip[0] != '/' && !is_device_name(choice.chip)) {
        if (!search_chips(choice.chip, choice.line, chip, offset, f))
            return false;
    } else {
        char path[PATH_MAX];
        if (choice.chip == nullptr)
            chip_path(0, path);
        else if (choice.chip[0] == '/')
            std::snprintf(path, sizeof path, "%s", choice.chip);
        else
            std::snprintf(path, sizeof path, "/dev/%s", choice.chip);
        if (int err = open_chip(path, chip, f))
            return failed(f, GpioStep::open_chip, err);
    }
    if (find_line(chip, choice.line, offset, f))
        return true;
    close_chip(chip);
    return false;
}

// Holds the line as an output, driven inactive from the first moment.
[[nodiscard]] bool request(const Chip &chip, unsigned offset, bool active_low, GpioFailure &f)
{
    gpio_v2_line_request line{};
    line.offsets[0] = offset;
    line.num_lines = 1;
    std::memcpy(line.consumer, consumer, sizeof consumer);
    line.config.flags = GPIO_V2_LINE_FLAG_OUTPUT | (active_low ? GPIO_V2_LINE_FLAG_ACTIVE_LOW : 0);
    line.config.num_attrs = 1;
    line.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    line.config.attrs[0].attr.values = 0;
    line.config.attrs[0].mask = 1;
    if (ioctl(chip.fd, GPIO_V2_GET_LINE_IOCTL, &line) != 0) {
        int err = errno;
        // Who holds it, which is the first thing to know about a busy line.
        gpio_v2_line_info info;
        if (err == EBUSY && line_info(chip, offset, info) == 0)
            std::snprintf(f.holder, sizeof f.holder, "%.*s",
                          static_cast<int>(sizeof info.consumer), info.consumer);
        return failed(f, GpioStep::request, err);
    }
    held_active = 0;
    held_fd = line.fd;
    std::snprintf(description, sizeof description, "GPIO line %s of %s, active %s", f.line, f.chip,
                  active_low ? "low" : "high");
    return true;
}

} // namespace

GpioFailure gpio_take_line(const GpioLineChoice &choice)
{
    gpio_release_line();
    description[0] = '\0';
    GpioFailure f;
    std::snprintf(f.line, sizeof f.line, "%s", choice.line);
    std::snprintf(f.chip, sizeof f.chip, "%s", choice.chip != nullptr ? choice.chip : "");
    Chip chip;
    unsigned offset = 0;
    if (find(choice, chip, offset, f) && request(chip, offset, choice.active_low, f))
        f.step = GpioStep::none;
    // The line stays held without the chip's descriptor.
    close_chip(chip);
    return f;
}

const char *gpio_line_description()
{
    return held_fd >= 0 ? description : "";
}

void gpio_drive_line(bool active)
{
    int fd = held_fd;
    if (fd < 0)
        return;
    // Marked before the line goes active and cleared after it is inactive
    // again, so that a signal in between drives it inactive.
    if (active)
        held_active = 1;
    gpio_v2_line_values values{};
    values.bits = active ? 1 : 0;
    values.mask = 1;
    ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    if (!active)
        held_active = 0;
}

void gpio_release_line()
{
    int fd = held_fd;
    if (fd < 0)
        return;
    // A driver may keep a line it lets go at its last level: a board left in
    // reset would not run.
    if (held_active)
        gpio_drive_line(false);
    held_fd = -1;
    close(fd);
}
