#include "load/load.h"

#include <cstdio>

#include "cli/options.h"
#include "cli/settings.h"
#include "serial/rs232.h"

int prop_open(int port, int baudrate, int timeout, int report)
{
    int result = OpenComport(port, baudrate, timeout, report);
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
}

int brimsel_main(int argc, char *argv[])
{
    if (decode_arguments(argc, argv) < 1) {
        if (diagnose)
            std::fprintf(stderr, "%s exiting\n", argv[0]);
        return option_failed ? 1 : 0;
    }
    return 0;
}
