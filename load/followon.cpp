// The files after the first: each goes to the secondary loader that the first
// file started, on the same port, a second port, or the first port on which a
// loader answers.
#include <cstdio>

#include "cli/settings.h"
#include "common/progress.h"
#include "common/util.h"
#include "load/load.h"
#include "load/phases.h"
#include "secondary/orvanta.h"
#include "serial/rs232.h"

namespace {

void announce()
{
    std::fprintf(stderr, "Using Secondary Loader on port %s for %sdownload\n", ShortportName(port),
                 file_count != 1 ? "subsequent " : "");
}

// The wait or the delay before a file. False when standard input ended
// before the line the user was asked for.
bool pause_before_file()
{
    if (waitmode) {
        std::fprintf(stderr, "\nWaiting before loading next file - press ENTER to proceed ...\n");
        int c;
        while ((c = std::getchar()) != '\n') {
            if (c == EOF) {
                std::fprintf(stderr, "Error: no input while waiting for ENTER\n");
                return false;
            }
        }
    } else if (interfile_delay > 0) {
        mdelay(interfile_delay);
    }
    return true;
}

// A second name for the device the current port holds (a by-id link and the
// device node) is the current port: opening the device again would fail on
// our own lock, and a close and reopen would move the modem lines under the
// running loader.
bool is_current_port(int index)
{
    return index == port || ComportSameDevice(index, port);
}

// A file changes port when the search is on, or when a second port was given
// that is not the current one.
bool switches_port()
{
    return auto_port != 0 || (second_port != -1 && !is_current_port(second_port));
}

// Runs the secondary-loader search from auto_port; the found port is left
// open in `port`. The terminal port is tried while still open.
bool search_loader(int *connected)
{
    for (port = auto_port - 1; port < ComportCount(); port++) {
        if (diagnose)
            std::fprintf(stderr, "Trying %s ... ", ShortportName(port));
        bool open = port == term || prop_open(port, my_baudrate, my_timeout, diagnose) == 0;
        if (!open)
            continue;
        if (orv_connect(port, cpu) > 0) {
            announce();
            *connected = 1;
            return true;
        }
        if (port != term)
            prop_close(port);
    }
    std::fprintf(stderr, "No Secondary Loader found on any port\n");
    return false;
}

} // namespace

int follow_on_downloads()
{
    int connected = 0;
    for (int index = xmm_only ? 0 : 1; index < file_count; index++) {
        if (!pause_before_file())
            return 1;
        if (switches_port()) {
            if (port != term)
                prop_close(port);
            if (auto_port != 0) {
                if (!search_loader(&connected))
                    return 1;
            } else {
                port = second_port;
                if (prop_open(port, my_baudrate, my_timeout, diagnose) != 0) {
                    std::fprintf(stderr, "Error: cannot open second port\n");
                    return 1;
                }
                announce();
            }
        } else {
            announce();
        }
        if (verbose)
            std::fprintf(stderr, "Downloading Orvanta binary file %s\n", file_name[index]);
        progress_start(file_name[index]);
        if (orv_download(port, file_name[index], cpu, connected) != 0) {
            report_port_failure(port);
            return 1;
        }
        progress_done_program(ShortportName(port), cpu);
        // The port stays open while a later file goes out on it without a
        // switch: closing and reopening would move the modem lines under the
        // running loader.
        bool last = index + 1 == file_count;
        if (port != term && (last || switches_port()))
            prop_close(port);
    }
    return -1;
}
