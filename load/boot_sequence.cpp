// From the first file to the first download: find the port on which a
// Propeller answers (or, with -x, just open one) and send the image.
#include <cstdio>

#include "boot/propeller.h"
#include "cli/settings.h"
#include "common/progress.h"
#include "load/load.h"
#include "load/phases.h"
#include "serial/rs232.h"

namespace {

const char *download_word()
{
    return file_count != 1 ? "first " : "";
}

void announce_loader()
{
    std::fprintf(stderr, "Using Secondary Loader on port %s for %sdownload\n", ShortportName(port),
                 download_word());
}

void announce_propeller(int version)
{
    std::fprintf(stderr, "Using Propeller (version %d) on port %s for %sdownload\n", version,
                 ShortportName(port), download_word());
}

// Tries the table from auto_port upward; leaves the found port open in
// `port`. Returns the chip version (0 with -x), or -1 when no port answered.
int search_ports()
{
    for (port = auto_port - 1; port < ComportCount(); port++) {
        if (diagnose)
            std::fprintf(stderr, "Trying %s ... ", ShortportName(port));
        if (prop_open(port, my_baudrate, my_timeout, diagnose) == 0) {
            if (xmm_only) {
                announce_loader();
                return 0;
            }
            int version = prop_connect(port);
            if (version > 0) {
                announce_propeller(version);
                return version;
            }
        }
        prop_close(port);
    }
    std::fprintf(stderr, "No Propeller found on any port\n");
    return -1;
}

// The port named on the command line. Returns the chip version (0 with -x),
// or -1 after the failure message.
int explicit_port()
{
    port -= 1;
    if (prop_open(port, my_baudrate, my_timeout, 1) != 0) {
        std::fprintf(stderr, "Error: Unable to initialize Propeller - check connections\n");
        return -1;
    }
    if (xmm_only) {
        announce_loader();
        return 0;
    }
    int version = prop_connect(port);
    if (version < 1) {
        std::fprintf(stderr, "No Propeller found on port %s\n", ShortportName(port));
        prop_close(port);
        return -1;
    }
    announce_propeller(version);
    return version;
}

} // namespace

int boot_sequence()
{
    int size = 0;
    if (!xmm_only) {
        size = LoadPropellerFile(file_name[0]);
        if (size == 0)
            return 1;
        if (diagnose)
            std::fprintf(stderr, "File size = %d\n", size);
    }
    if (diagnose) {
        std::fprintf(stderr, "baudrate = %d\n", my_baudrate);
        std::fprintf(stderr, "timeout = %d\n", my_timeout);
        std::fprintf(stderr, "sync timeout = %d\n", synctime);
        std::fprintf(stderr, "reset delay = %d\n", reset_delay);
        std::fprintf(stderr, "interfile delay = %d\n", interfile_delay);
    }

    int version = 0;
    if (auto_port != 0) {
        version = search_ports();
    } else if (port != 0) {
        version = explicit_port();
    } else {
        std::fprintf(stderr, "No port specified, and auto port mode not enabled\n");
        if (xmm_only)
            return 1; // no port is open for the files
    }
    if (version < 0)
        return 1;

    if (xmm_only)
        return -1;
    // Nothing was loaded onto a chip we do not know: that is a failed run.
    if (version != 1) {
        std::fprintf(stderr, "Error: Unknown Propeller version\n");
        return 1;
    }
    if (verbose)
        std::fprintf(stderr, "Downloading normal binary file %s\n", file_name[0]);
    progress_start(file_name[0]);
    if (prop_download(port, buffer, static_cast<unsigned>(size)) != 0) {
        report_port_failure(port);
        return 1;
    }
    progress_done_image(ShortportName(port), eeprom != 0);
    if (interactive && term == -1) {
        term = port;
        if (verbose)
            std::fprintf(stderr, "Remembering port %s for interactive mode\n", ShortportName(term));
    }
    return -1;
}
