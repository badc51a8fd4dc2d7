// Runs the interactive terminal on a given device, for the terminal tests:
//     terminal_driver <device> <status file> [mode]
// The terminal's result is written to the status file and is the exit status.
#include <cstdio>
#include <cstdlib>

#include "serial/rs232.h"
#include "terminal/terminal.h"

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s device status-file [mode]\n", argv[0]);
        return 2;
    }
    int number = SetComportName(argv[1], 0);
    if (number < 1 || OpenComport(number - 1, 115200, 250, 1) != 0)
        return 2;
    bool interactive = true;
    int status = interactive_terminal(number - 1, argc > 3 ? std::atoi(argv[3]) : 0, interactive,
                                      Report{});
    if (FILE *f = std::fopen(argv[2], "w")) {
        std::fprintf(f, "%d\n", status);
        std::fclose(f);
    }
    return status;
}
