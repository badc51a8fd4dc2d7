#include "serial/low_latency.h"
#include "serial/rs232.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace {

// Per port: the driver's flags as found, and whether we changed them.
struct serial_struct found[port_count];
bool changed[port_count];

} // namespace

void RequestLowLatency(int index, int fd)
{
    changed[index] = false;
    struct serial_struct flags {};
    // A pseudo-terminal and many drivers answer ENOTTY or EINVAL here.
    if (ioctl(fd, TIOCGSERIAL, &flags) != 0 || (flags.flags & ASYNC_LOW_LATENCY) != 0)
        return;
    found[index] = flags;
    // Marked first: a signal that comes before the request puts back what is
    // there anyway, one that comes after it finds the mark.
    changed[index] = true;
    // Everything else goes back as the driver gave it: an unprivileged user
    // may change only the user flags.
    flags.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &flags) != 0)
        changed[index] = false;
}

void RestoreDriverFlags(int index, int fd)
{
    if (!changed[index])
        return;
    ioctl(fd, TIOCSSERIAL, &found[index]);
    changed[index] = false;
}
