// UUCP lock files (/var/lock/LCK..NAME): another program's honoured, a
// stale one removed, ours taken while we have the port.
#include "port/uucp_lock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "serial/rs232.h"

namespace {

// Where ser2net, minicom and picocom keep their locks.
constexpr char lock_folder[] = "/var/lock";

// Our locks by table index: the path, empty while we hold none. A signal's
// clean-up unlinks them, so they are plain arrays.
char ours[port_count][PATH_MAX + 16];

// The lock file's path for a device: LCK.. and the name after the last '/'
// of the device it leads to. False for what is no device path.
bool lock_path(const char *device, char *path, size_t room)
{
    char real[PATH_MAX];
    if (realpath(device, real) == nullptr)
        return false;
    const char *base = std::strrchr(real, '/');
    base = base != nullptr ? base + 1 : real;
    return std::snprintf(path, room, "%s/LCK..%s", lock_folder, base) < static_cast<int>(room);
}

// The pid a lock file names: ten digits and a line end as the convention
// writes it, or a binary int of older programs. 0 when it names none.
long lock_owner(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[64] = "";
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0 && std::memchr(text, '\n', sizeof(int)) == nullptr)
            return binary;
    }
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char *end = nullptr;
    long pid = std::strtol(text, &end, 10);
    return pid > 0 ? pid : 0;
}

bool alive(long pid)
{
    return pid > 0 && pid <= INT_MAX && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Writes our lock; false when another came first (the folder may also
// refuse us, and then no lock is taken: the user may not write there).
bool write_lock(const char *path, int port)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno != EEXIST;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    bool written = write(fd, text, static_cast<size_t>(n)) == n;
    close(fd);
    if (written)
        std::snprintf(ours[port], sizeof ours[port], "%s", path);
    else
        unlink(path);
    return true;
}

} // namespace

long take_uucp_lock(int port, bool shared)
{
    if (port < 0 || port >= port_count)
        return 0;
    char path[PATH_MAX + 16];
    if (!lock_path(ComportName(port), path, sizeof path))
        return 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        long owner = lock_owner(path);
        if (owner == getpid())
            return 0;
        if (alive(owner))
            return shared ? 0 : owner;
        if (owner > 0 || access(path, F_OK) == 0)
            unlink(path); // stale: its program has gone
        if (shared || write_lock(path, port))
            return 0;
    }
    return 0;
}

void uucp_lock_path(int port, char *path, size_t room)
{
    if (port < 0 || port >= port_count || !lock_path(ComportName(port), path, room))
        path[0] = '\0';
}

void release_uucp_lock(int port)
{
    if (port < 0 || port >= port_count || ours[port][0] == '\0')
        return;
    unlink(ours[port]);
    ours[port][0] = '\0';
}

void release_uucp_locks()
{
    for (char *path : ours) {
        if (path[0] != '\0') {
            unlink(path);
            path[0] = '\0';
        }
    }
}
