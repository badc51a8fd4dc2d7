#include "port/port.h"
#include "port/uucp_lock.h"

#include <cstdio>

#include "port/reset_line.h"
#include "serial/rs232.h"

int prop_open(int port, int baudrate, int timeout, int report, int diagnose)
{
    SetComportDiagnostics(diagnose);
    int result = OpenComport(port, baudrate, timeout, report);
    if (result == 0)
        ready_reset_line(port);
    if (diagnose) {
        if (result == 0)
            std::fprintf(stderr, "opened port %d\n", port);
        else
            std::fprintf(stderr, "error %d opening port %d\n", result, port);
    }
    return result;
}

void prop_close(int port)
{
    CloseComport(port);
    release_uucp_lock(port);
}

void restore_all_ports()
{
    RestoreAllComports();
    release_uucp_locks();
    release_reset_line();
}

void report_port_failure(int port)
{
    PortFailure failure = ComportFailure(port);
    if (failure == PortFailure::hung_up)
        std::fprintf(stderr, "\nError: lost connection to port %s\n", ShortportName(port));
    else if (failure == PortFailure::stalled)
        std::fprintf(stderr, "\nError: timed out writing to port %s\n", ShortportName(port));
}
