// The rate a host set on its end of a pseudo-terminal. The termios2 request
// gives the rate as a number, whatever constant or custom rate the host
// chose, and on the master it reads the slave's settings. Its kernel header
// cannot stand beside <termios.h>, so it has a file of its own.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "sim/line.h"

namespace sim {

int64_t device_rate(int fd)
{
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return static_cast<int64_t>(settings.c_ospeed);
}

} // namespace sim
