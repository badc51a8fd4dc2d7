#include "load/port_search.h"

#include "port/port.h"
#include "serial/rs232.h"

std::optional<int> search_ports(const PortSearch &search, const PortTry &try_port,
                                PortsTried &tried)
{
    tried = {};
    for (int port = search.first; port < ComportCount(); port++) {
        // The search stays on this machine: a board on a network port is
        // one the user names with -p.
        if (ComportIsNetwork(port))
            continue;
        const int diagnose = search.report.diagnose;
        if (diagnose)
            say(search.report, "Trying %s ... ", ShortportName(port));
        if (port != search.held &&
            prop_open(port, search.baudrate, search.timeout, diagnose, search.report) != 0) {
            // Kept where the open failed, for the hint that explains it.
            tried.failed.push_back({ShortportName(port), ComportOpenFailure(port)});
            continue;
        }
        tried.opened++;
        if (try_port(port))
            return port;
        if (port != search.held)
            prop_close(port);
    }
    return std::nullopt;
}
