#include "load/load.h"

#include <csignal>
#include <initializer_list>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "cli/options.h"
#include "cli/settings.h"
#include "load/phases.h"
#include "serial/rs232.h"
#include "terminal/terminal.h"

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

namespace {

// A signal in the middle of a load ends the run; the ports get their own
// settings back first. Only async-signal-safe calls here.
void end_on_signal(int sig)
{
    RestoreAllComports();
    const char *text = sig == SIGINT    ? "\nError: interrupted (SIGINT)\n"
                       : sig == SIGTERM ? "\nError: terminated (SIGTERM)\n"
                                        : "\nError: hung up (SIGHUP)\n";
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
    _exit(1);
}

void install_signal_handlers()
{
    struct sigaction action {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

void close_all_ports()
{
    for (int i = 0; i < ComportCount(); i++)
        prop_close(i);
}

int run_phases()
{
    int status = boot_sequence();
    if (status >= 0)
        return status;
    status = follow_on_downloads();
    if (status >= 0)
        return status;
    if (interactive && term != -1)
        return interactive_terminal();
    return 0;
}

} // namespace

int brimsel_main(int argc, char *argv[])
{
    if (decode_arguments(argc, argv) < 1) {
        if (diagnose)
            std::fprintf(stderr, "%s exiting\n", argc > 0 ? argv[0] : "brimsel");
        return option_failed ? 1 : 0;
    }
    if (file_count == 0) {
        std::fprintf(stderr, "\nNo input files specified - exiting\n");
        return 1;
    }
    install_signal_handlers();
    int status = run_phases();
    // Whatever ended the run, no port keeps the raw mode we gave it.
    close_all_ports();
    return status;
}
