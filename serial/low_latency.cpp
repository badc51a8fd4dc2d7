#include "serial/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace serial {

void RequestLowLatency(Port &p)
{
    DeviceState &d = p.device;
    d.flags_changed = false;
    struct serial_struct flags {};
    // A pseudo-terminal and many drivers answer ENOTTY or EINVAL here.
    if (d.driver->ioctl(p.fd, TIOCGSERIAL, &flags) != 0 || (flags.flags & ASYNC_LOW_LATENCY) != 0)
        return;
    d.driver_flags = flags;
    // Marked first: a signal that comes before the request puts back what is
    // there anyway, one that comes after it finds the mark.
    d.flags_changed = true;
    // Everything else goes back as the driver gave it: an unprivileged user
    // may change only the user flags.
    flags.flags |= ASYNC_LOW_LATENCY;
    if (d.driver->ioctl(p.fd, TIOCSSERIAL, &flags) != 0)
        d.flags_changed = false;
}

void RestoreDriverFlags(Port &p)
{
    DeviceState &d = p.device;
    if (!d.flags_changed)
        return;
    d.driver->ioctl(p.fd, TIOCSSERIAL, &d.driver_flags);
    d.flags_changed = false;
}

} // namespace serial
