/*
 * Ties the serial layer's open, close and restore to the reset line and the port locks, and turns
 * its results and failures into messages.
 */
#include "port/port.h"
#include "port/uucp_lock.h"

#include "port/reset_line.h"
#include "serial/rs232.h"

int prop_open(int port, int baudrate, int timeout, int report, const Report &messages)
{
    int result = OpenComport(port, baudrate, timeout, report, messages);
    // The reset line is prepared only on a port that opened.
    if (result == 0)
        ready_reset_line(port);
    if (messages.diagnose) {
        if (result == 0)
            say(messages, "opened port %d\n", port);
        else
            say(messages, "error %d opening port %d\n", result, port);
    }
    return result;
}

void prop_close(int port)
{
    CloseComport(port);
    // The lock goes last, so that it is held until the port is closed.
    release_uucp_lock(port);
}

void restore_all_ports()
{
    RestoreAllComports();
    release_uucp_locks();
    release_reset_line();
}

void report_port_failure(int port, const Report &report)
{
    PortFailure failure = ComportFailure(port);
    if (failure == PortFailure::hung_up)
        say(report, "\nError: lost connection to port %s\n", ShortportName(port));
    else if (failure == PortFailure::stalled)
        say(report, "\nError: timed out writing to port %s\n", ShortportName(port));
}
