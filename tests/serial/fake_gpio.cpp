/*
 * Plays a machine's GPIO character devices from constant chip tables. fake_gpio_machine picks a
 * table, an open of a chip then yields a handle, and a line request on that handle yields another,
 * which holds the line's flags and level until it is closed. The open, ioctl, close and directory
 * functions return whether the call was theirs; on false the caller goes on to the system, and on
 * true a failure is already in the result with errno set. The handle table is shared by them
 * without a lock.
 */
#include "fake_gpio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <linux/gpio.h>
#include <unistd.h>

// Called directly, so that the descriptors behind the handles do not pass through the wrappers and
// get noted.
extern "C" int __real_open(const char *path, int flags, ...);
extern "C" int __real_close(int fd);

namespace {

enum class Names { header, expander, none };

struct Chip {
    int number;
    const char *label;
    unsigned lines;
    Names names;
    int busy_line; // held by another program, -1 for none
};

constexpr Chip pi4[] = {
    {0, "pinctrl-bcm2711", 58, Names::header, 22},
    {1, "raspberrypi-exp-gpio", 8, Names::expander, -1},
};
constexpr Chip pi5[] = {
    {0, "pinctrl-rp1", 54, Names::header, -1},
    {10, "gpio-brcmstb@107d508500", 32, Names::none, -1},
    {11, "gpio-brcmstb@107d508520", 4, Names::none, -1},
    {12, "gpio-brcmstb@107d517c00", 17, Names::none, -1},
    {13, "gpio-brcmstb@107d517c20", 6, Names::none, -1},
};
// The chips of pi5 under other numbers: pinctrl-rp1 is 4 here and 0 there, so a program has to
// find it by label, not by number.
constexpr Chip pi5_old[] = {
    {0, "gpio-brcmstb@107d508500", 32, Names::none, -1},
    {1, "gpio-brcmstb@107d508520", 4, Names::none, -1},
    {2, "gpio-brcmstb@107d517c00", 17, Names::none, -1},
    {3, "gpio-brcmstb@107d517c20", 6, Names::none, -1},
    {4, "pinctrl-rp1", 54, Names::header, -1},
};
constexpr const char *expander_names[] = {"BT_ON",         "WL_ON",    "PWR_LED_OFF", "GLOBAL_RESET",
                                          "VDD_SD_IO_SEL", "CAM_GPIO", "SD_PWR_ON",   "SD_OC_N"};

const Chip *chips = nullptr;
size_t chip_count = 0;
// While false, opens, ioctls and closes go to the system. The machine "none" is different: it is
// active with no chips, so opening a chip fails with ENOENT.
bool active = false;
bool denied = false;

// The descriptors handed out: a chip's, or a line request's.
struct Handle {
    // -1 marks a free slot, which is why the searches below also test for a descriptor of 0 or
    // more.
    int fd = -1;
    const Chip *chip = nullptr;
    bool request = false;
    unsigned offset = 0;
    unsigned long long flags = 0;
    int level = 0; // the logical value (active = 1)
};
Handle handles[32];

// On a header chip offsets 0 and 1 are ID_SDA and ID_SCL, 2 to 27 are GPIO2 to GPIO27, and from 28
// up the name stays empty.
void line_name(const Chip &chip, unsigned offset, char (&name)[GPIO_MAX_NAME_SIZE])
{
    name[0] = '\0';
    if (chip.names == Names::header) {
        if (offset == 0 || offset == 1)
            std::snprintf(name, sizeof name, "%s", offset == 0 ? "ID_SDA" : "ID_SCL");
        else if (offset <= 27)
            std::snprintf(name, sizeof name, "GPIO%u", offset);
    } else if (chip.names == Names::expander && offset < std::size(expander_names)) {
        std::snprintf(name, sizeof name, "%s", expander_names[offset]);
    }
}

Handle *handle_of(int fd)
{
    for (Handle &h : handles)
        if (h.fd == fd && fd >= 0)
            return &h;
    return nullptr;
}

// A null chip matches nothing, since a handle in use has one; fake_gpio_level relies on this for
// an unknown chip number.
Handle *request_of(const Chip *chip, unsigned offset)
{
    for (Handle &h : handles)
        if (h.fd >= 0 && h.request && h.chip == chip && h.offset == offset)
            return &h;
    return nullptr;
}

const Chip *chip_numbered(int number)
{
    for (size_t i = 0; i < chip_count; i++)
        if (chips[i].number == number)
            return &chips[i];
    return nullptr;
}

// Opening /dev/null gives a real descriptor, so its number cannot clash with another open file and
// the caller can close it as usual. With all 32 slots taken it fails with EMFILE.
int new_handle(const Chip *chip, bool request, unsigned offset)
{
    for (Handle &h : handles) {
        if (h.fd >= 0)
            continue;
        int fd = __real_open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return -1;
        h = Handle{fd, chip, request, offset, 0, 0};
        return fd;
    }
    errno = EMFILE;
    return -1;
}

int fail(int error)
{
    errno = error;
    return -1;
}

int chip_ioctl(Handle &h, unsigned long request, void *arg)
{
    const Chip &chip = *h.chip;
    if (request == GPIO_GET_CHIPINFO_IOCTL) {
        auto *info = static_cast<gpiochip_info *>(arg);
        std::memset(info, 0, sizeof *info);
        std::snprintf(info->name, sizeof info->name, "gpiochip%d", chip.number);
        std::snprintf(info->label, sizeof info->label, "%s", chip.label);
        info->lines = chip.lines;
        return 0;
    }
    if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
        auto *info = static_cast<gpio_v2_line_info *>(arg);
        // Kept aside because the memset below wipes the structure that carries it in.
        unsigned offset = info->offset;
        if (offset >= chip.lines)
            return fail(EINVAL);
        std::memset(info, 0, sizeof *info);
        info->offset = offset;
        line_name(chip, offset, info->name);
        info->flags = GPIO_V2_LINE_FLAG_INPUT;
        if (static_cast<int>(offset) == chip.busy_line) {
            info->flags = GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT;
            std::snprintf(info->consumer, sizeof info->consumer, "gpioset");
        } else if (const Handle *held = request_of(&chip, offset)) {
            info->flags = GPIO_V2_LINE_FLAG_USED | held->flags;
            std::snprintf(info->consumer, sizeof info->consumer, "brimsel");
        }
        return 0;
    }
    if (request == GPIO_V2_GET_LINE_IOCTL) {
        auto *line = static_cast<gpio_v2_line_request *>(arg);
        if (line->num_lines != 1 || line->offsets[0] >= chip.lines)
            return fail(EINVAL);
        unsigned offset = line->offsets[0];
        // A line has one holder at a time, be it the other program of the table or an earlier
        // request here that is not yet closed.
        if (static_cast<int>(offset) == chip.busy_line || request_of(&chip, offset) != nullptr)
            return fail(EBUSY);
        int level = 0;
        for (unsigned i = 0; i < line->config.num_attrs && i < GPIO_V2_LINE_NUM_ATTRS_MAX; i++) {
            const gpio_v2_line_config_attribute &a = line->config.attrs[i];
            if (a.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (a.mask & 1))
                level = static_cast<int>(a.attr.values & 1);
        }
        int fd = new_handle(&chip, true, offset);
        if (fd < 0)
            return -1;
        Handle *held = handle_of(fd);
        if (held == nullptr)
            return fail(EMFILE);
        held->flags = line->config.flags;
        held->level = level;
        line->fd = fd;
        return 0;
    }
    return fail(EINVAL);
}

int request_ioctl(Handle &h, unsigned long request, void *arg)
{
    auto *values = static_cast<gpio_v2_line_values *>(arg);
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
        if (!(h.flags & GPIO_V2_LINE_FLAG_OUTPUT))
            return fail(EPERM);
        // A request holds one line, so bit 0 is the only one that counts; with mask 0 the call
        // succeeds and the level stays.
        if (values->mask & 1)
            h.level = static_cast<int>(values->bits & 1);
        return 0;
    }
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
        values->bits = static_cast<unsigned long long>(h.level) & values->mask;
        return 0;
    }
    return fail(EINVAL);
}

// The listing of /dev: a few other nodes, the chips in no useful order.
char listing_marker;
// An address used as a token: it is compared, not read through, so it must not reach the system's
// directory calls. Position and entry are shared, so one listing can run at a time.
DIR *const listing = reinterpret_cast<DIR *>(&listing_marker);
size_t listed = 0;
dirent entry;

} // namespace

// Open handles are closed and cleared first, as they point into the former machine's table.
// "denied" lists the pi4 chips but refuses to open them; an unknown or empty name turns the fake
// off.
void fake_gpio_machine(const std::string &name)
{
    for (Handle &h : handles) {
        if (h.fd >= 0)
            __real_close(h.fd);
        h = Handle{};
    }
    active = true;
    denied = name == "denied";
    if (name == "pi4" || name == "denied") {
        chips = pi4;
        chip_count = std::size(pi4);
    } else if (name == "pi5") {
        chips = pi5;
        chip_count = std::size(pi5);
    } else if (name == "pi5-old") {
        chips = pi5_old;
        chip_count = std::size(pi5_old);
    } else if (name == "none") {
        chips = nullptr;
        chip_count = 0;
    } else {
        active = false;
    }
}

bool fake_gpio_open(const char *path, int *result)
{
    if (!active || std::strncmp(path, "/dev/gpiochip", 13) != 0)
        return false;
    char *end = nullptr;
    long number = std::strtol(path + 13, &end, 10);
    // The rest of the path must be a whole number: "/dev/gpiochip" alone and "/dev/gpiochip0x"
    // both give ENOENT. An unknown chip gives ENOENT even on the denied machine, as that is tested
    // first.
    const Chip *chip = end != path + 13 && *end == '\0' ? chip_numbered(static_cast<int>(number))
                                                         : nullptr;
    if (chip == nullptr)
        *result = fail(ENOENT);
    else if (denied)
        *result = fail(EACCES);
    else
        *result = new_handle(chip, false, 0);
    return true;
}

bool fake_gpio_ioctl(int fd, unsigned long request, void *arg, int *result)
{
    Handle *h = active ? handle_of(fd) : nullptr;
    if (h == nullptr)
        return false;
    *result = h->request ? request_ioctl(*h, request, arg) : chip_ioctl(*h, request, arg);
    return true;
}

// Frees the slot but leaves the descriptor open for the caller to close. The level is read before
// the slot is cleared, and is -1 for a chip's handle.
bool fake_gpio_close(int fd, int *level)
{
    Handle *h = active ? handle_of(fd) : nullptr;
    if (h == nullptr)
        return false;
    *level = h->request ? h->level : -1;
    *h = Handle{};
    return true;
}

bool fake_gpio_opendir(const char *path, DIR **result)
{
    if (!active || std::strcmp(path, "/dev") != 0)
        return false;
    listed = 0;
    *result = listing;
    return true;
}

bool fake_gpio_readdir(DIR *dir, dirent **result)
{
    if (dir != listing)
        return false;
    static const char *const others[] = {".", "..", "null", "ttyS0", "gpiomem"};
    size_t at = listed++;
    std::memset(&entry, 0, sizeof entry);
    // The five other nodes come first, then the chips from last to first. On pi4, positions 5 and
    // 6 give gpiochip1 and gpiochip0, and position 7 gives the null entry that ends the listing.
    if (at < std::size(others))
        std::snprintf(entry.d_name, sizeof entry.d_name, "%s", others[at]);
    else if (at - std::size(others) < chip_count)
        std::snprintf(entry.d_name, sizeof entry.d_name, "gpiochip%d",
                      chips[chip_count - 1 - (at - std::size(others))].number);
    else {
        *result = nullptr;
        return true;
    }
    *result = &entry;
    return true;
}

bool fake_gpio_closedir(DIR *dir)
{
    return dir == listing;
}

int fake_gpio_level(int chip, unsigned offset)
{
    const Handle *h = request_of(chip_numbered(chip), offset);
    return h != nullptr ? h->level : -1;
}
