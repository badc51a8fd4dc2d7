// The hint tests' helpers: what a hint names, found here on our own, and
// the server that turns connections away.
#include "hints.h"

#include <glob.h>
#include <poll.h>
#include <sys/socket.h>

#include "support/man_page.h"

std::string present_ports_line()
{
    Lines names;
    // A device can be listed twice, by its by-id link and by its tty name: nothing drops
    // duplicates, and both count towards the six shown.
    for (const char *pattern : {"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*"}) {
        glob_t found{};
        if (glob(pattern, 0, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; i++)
                names.emplace_back(found.gl_pathv[i]);
        globfree(&found);
    }
    if (names.empty())
        return "Hint: no USB serial port is present (nothing in /dev/serial/by-id, no "
               "/dev/ttyUSB* or /dev/ttyACM*); dmesg tells what a board just plugged in became.\n";
    std::string list;
    // Eight names give the first six, then ", and 2 more".
    for (size_t i = 0; i < names.size() && i < 6; i++)
        list += (i > 0 ? ", " : "") + names[i];
    if (names.size() > 6)
        list += ", and " + std::to_string(names.size() - 6) + " more";
    return "Hint: serial ports present: " + list + "\n";
}

std::string named(pid_t pid)
{
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    // Cut the newline first, or the loop below would turn it into a '?' at the end of the name.
    comm = comm.substr(0, comm.find('\n'));
    for (char &c : comm)
        if (c < ' ' || c > '~')
            c = '?';
    struct stat st {};
    std::string owner;
    // When the process is already gone, stat fails and the owner is left out.
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid != getuid())
        owner = ", user " + std::string(getpwuid(st.st_uid)->pw_name);
    return comm + " (pid " + std::to_string(pid) + owner + ")";
}

TurningAway::TurningAway()
{
    fd = loopback_socket(4, &port);
    thread = std::thread([this] {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            // The 20 ms limit lets the loop see stop; waiting in accept alone could keep the
            // destructor's join from returning.
            if (poll(&p, 1, 20) <= 0)
                continue;
            int conn = accept(fd, nullptr, nullptr);
            const char line[] = "Port already in use\r\n";
            if (conn >= 0 && write(conn, line, sizeof line - 1) != sizeof line - 1)
                ADD_FAILURE() << "the line did not go out";
            close(conn);
        }
    });
}

TurningAway::~TurningAway()
{
    // The order matters: the thread uses fd until join returns, so the socket is closed last.
    stop = true;
    thread.join();
    close(fd);
}

std::string listed_rates()
{
    std::vector<int> rates = man_page_rates();
    std::string list;
    // Three rates read "A, B or C"; a single one stands alone, because i == 0 is tested first.
    for (size_t i = 0; i < rates.size(); i++)
        list += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
    return list;
}
