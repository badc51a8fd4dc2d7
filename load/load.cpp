#include "load/load.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "cli/options.h"
#include "cli/settings.h"
#include "common/control_echo.h"
#include "common/progress.h"
#include "common/signals.h"
#include "common/util.h"
#include "load/chip_choice.h"
#include "load/phases.h"
#include "load/port_guard.h"
#include "port/port.h"
#include "port/reset_line.h"
#include "port/reset_messages.h"
#include "serial/rs232.h"
#include "terminal/pass_through.h"
#include "terminal/terminal.h"

namespace {

// A signal in the middle of a load ends the run; the ports get their own
// settings back first. Only async-signal-safe calls here.
void end_on_signal(int sig)
{
    restore_all_ports();
    restore_control_echo();
    progress_wipe_from_signal();
    say_ending_signal(sig);
    end_by_signal(sig);
}

// A descriptor 0, 1 or 2 that the caller left closed would be the next one
// opened, a port among them, and what is meant for the user would go onto
// the line. They are put on /dev/null instead. False when that fails.
[[nodiscard]] bool open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = open("/dev/null", O_RDWR);
        if (null != fd) {
            if (null >= 0)
                close(null);
            return false;
        }
    }
    return true;
}

// The device paths that -p and -s named go into their entries of the table.
// The command line took only names that fit an entry, so this cannot fail;
// if it did, no port would be opened under a name the user did not give.
[[nodiscard]] bool fill_port_table(const Report &report)
{
    for (int slot = 0; slot < 2; slot++) {
        const char *name = settings.port_name[slot];
        // Decoding has refused a name too long already; said all the same.
        if (name[0] != '\0' && SetComportName(name, slot) < 0) {
            say(report, "Error: port name too long: %s\n", name);
            return false;
        }
    }
    return true;
}

void close_all_ports()
{
    for (int i = 0; i < ComportCount(); i++)
        prop_close(i);
}

// Where -i shows the board: on the screen when standard input and output
// are terminals, else passed through. Decided, and the screen's terminal
// checked, before any port opens: a run that cannot show the board does not
// load it. False after the message.
[[nodiscard]] bool choose_terminal(RunState &run)
{
    // Refused wherever -i runs, though only the pass-through ends by it.
    const char *value = std::getenv("BRIMSEL_TERM_SECONDS");
    std::optional<int> seconds = parse_term_seconds(value);
    if (!seconds) {
        std::fprintf(stderr,
                     "Error: BRIMSEL_TERM_SECONDS=\"%s\" is not a number of seconds: use 1 to "
                     "%d\n",
                     shown_value(value).c_str(), most_term_seconds);
        return false;
    }
    run.term_seconds = *seconds;
    run.terminal_mode = terminal_mode();
    if (run.terminal_mode == TerminalMode::screen) {
        if (const char *reason = screen_refusal()) {
            say_screen_refusal(reason, run.report);
            return false;
        }
    }
    return true;
}

int run_phases(RunState &run, const ChipPlan &plan)
{
    if (PhaseResult status = boot_sequence(run, plan))
        return *status;
    if (PhaseResult status = follow_on_downloads(run))
        return *status;
    if (run.interactive && run.term != -1) {
        restore_control_echo();
        progress_end(); // the screen is the terminal's from here
        if (run.terminal_mode == TerminalMode::pass_through)
            return pass_through(run.term, run.term_seconds, run.report);
        return interactive_terminal(run.term, settings.mode, run.interactive, run.report);
    }
    return 0;
}

} // namespace

int brimsel_main(int argc, char *argv[])
{
    if (!open_standard_descriptors())
        return 1;
    // The serial layer's reasons go to standard output: a line at a time,
    // so that in a log shared with standard error each stays in its place.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    progress_init();
    const bool decoded = decode_arguments(argc, argv) >= 1;
    // The run's messages from here on, at the levels the command line set.
    const Report report{settings.verbose, settings.diagnose, progress_message};
    if (!decoded) {
        if (settings.diagnose)
            say(report, "%s exiting\n", argc > 0 ? argv[0] : "brimsel");
        return option_failed ? 1 : 0;
    }
    if (!fill_port_table(report))
        return 1;
    if (settings.file_count == 0) {
        say(report, "\nNo input files specified - exiting\n");
        return 1;
    }
    // Looked at only by a run that may reset a board: help and a command
    // line without files have ended above, as they always did. A value that
    // cannot be used ends the run before any port is opened.
    if (!choose_reset_line(std::getenv("BRIMSEL_RESET"), report))
        return 1;
    std::optional<ChipPlan> plan =
        choose_chip(report, std::getenv("BRIMSEL_CHIP"), std::getenv("BRIMSEL_LOAD_BAUD"),
                    std::getenv("BRIMSEL_P2_LOADER"));
    if (!plan)
        return 1;
    const char *shared_value = std::getenv("BRIMSEL_SHARED_PORT");
    std::optional<bool> shared = parse_shared_port(shared_value);
    if (!shared) {
        say(report, "Error: BRIMSEL_SHARED_PORT=\"%s\" is not a choice: use 0 or 1\n",
            shown_value(shared_value).c_str());
        return 1;
    }
    share_ports(*shared);
    RunState run;
    run.report = report;
    run.interactive = settings.interactive != 0;
    if (run.interactive && !choose_terminal(run))
        return 1;
    catch_ending_signals(end_on_signal, nullptr);
    // A CTRL+C echoed as ^C would land inside the progress line.
    if (progress_on())
        quiet_control_echo();
    int status = run_phases(run, *plan);
    // Whatever ended the run, no port keeps the raw mode we gave it, and no
    // GPIO line stays held.
    close_all_ports();
    release_reset_line();
    restore_control_echo();
    progress_end();
    return status;
}
