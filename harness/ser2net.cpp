/*
 * Looks for ser2net at fixed paths and tells from the kernel's TCP table whether a port has a
 * listener.
 */
#include "harness/ser2net.h"

#include <cstdio>
#include <sstream>

#include <unistd.h>

#include "harness/process.h"

std::string ser2net_path()
{
    for (const char *path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

bool listening_on_loopback(int port)
{
    char local[32];
    // The table shows the address as a little-endian word and the port in hex: 3000 gives
    // 0100007F:0BB8.
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::istringstream table(read_file("/proc/net/tcp"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        // 0A is the listening state, so established connections don't count.
        if (address == local && state == "0A")
            return true;
    }
    return false;
}
