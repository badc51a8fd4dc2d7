// Another program's device is left alone: its UUCP lock and its open
// descriptors.
#include "load/port_guard.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "common/clock.h"
#include "hint/facts.h"
#include "port/uucp_lock.h"
#include "serial/rs232.h"

namespace {

// A program that has a device open for a moment only (udev's probe of a
// new adapter, a simulated board handing its line over) is no holder: it
// is looked for again this long before the device counts as taken.
constexpr int passing_open_ms = 500;
constexpr size_t name_room = 2048;

bool shared = false;

// False for a node that gives each open a device of its own (/dev/ptmx, a
// pseudo-terminal's master side, and /dev/tty): every program with a
// terminal window has one open, and none shares ours.
bool single_device(const char *device)
{
    struct stat st {};
    return stat(device, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) != 5;
}

} // namespace

std::optional<bool> parse_shared_port(const char *value)
{
    if (value == nullptr || *value == '\0' || std::strcmp(value, "0") == 0)
        return false;
    if (std::strcmp(value, "1") == 0)
        return true;
    return std::nullopt;
}

void share_ports(bool share)
{
    shared = share;
}

bool guard_port(int port, bool say, bool diagnose)
{
    if (port < 0 || port >= port_count || ComportIsNetwork(port))
        return true;
    const char *device = ComportName(port);
    const char *name = ShortportName(port);
    if (!single_device(device))
        return true;
    if (long owner = take_uucp_lock(port, shared)) {
        char holder[name_room];
        process_name(owner, holder, sizeof holder);
        char path[name_room];
        uucp_lock_path(port, path, sizeof path);
        if (say)
            std::fprintf(stderr,
                         "Error: port %s is locked by %s (%s): BRIMSEL_SHARED_PORT=1 shares it\n",
                         name, holder, path);
        else if (diagnose)
            std::fprintf(stderr, "port %s is locked by %s (%s)\n", name, holder, path);
        return false;
    }
    if (shared)
        return true;
    char holders[name_room];
    bool modem_manager = false;
    int64_t until = now_ms() + passing_open_ms;
    while (device_holders(device, holders, sizeof holders, &modem_manager) > 0) {
        if (now_ms() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        release_uucp_lock(port);
        if (say)
            std::fprintf(stderr,
                         "Error: port %s is open in %s: a reset would disturb it; "
                         "BRIMSEL_SHARED_PORT=1 shares it\n",
                         name, holders);
        else if (diagnose)
            std::fprintf(stderr, "port %s is open in %s\n", name, holders);
        return false;
    }
    return true;
}
