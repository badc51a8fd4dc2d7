#pragma once
// The port search of both phases: the boot looks for a chip, each follow-on
// file for a secondary loader, and both walk the table the same way. What
// they look for on a port is the caller's; what they met on the way is kept
// for the hints.
#include <functional>
#include <optional>

#include "common/report.h"
#include "hint/hint.h"

struct PortSearch {
    int first = 0; // the table index the search starts at; it never wraps round
    // A port already open (the terminal's), tried as it is: never opened or
    // closed by the search. -1: none.
    int held = -1;
    // As prop_open takes them; the report's diagnose also says "Trying
    // PORT ... ".
    int baudrate = 0;
    int timeout = 0;
    Report report;
};

// What to try on a port the search has open: true when it is the one, which
// ends the search with the port left open; a port it turned down is closed
// by the search (unless held).
using PortTry = std::function<bool(int port)>;

// Tries the local ports from search.first to the end of the table, in
// order (a network port is one the user names with -p). The index of the
// port the try took, or nothing; `tried` holds, either way, how many of the
// ports opened and why each of the others did not.
[[nodiscard]] std::optional<int> search_ports(const PortSearch &search, const PortTry &try_port,
                                              PortsTried &tried);
