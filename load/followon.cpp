// The files after the first: each goes to the secondary loader that the first
// file started, on the same port, a second port, or the first port on which a
// loader answers.
#include <cstdio>

#include "cli/settings.h"
#include "common/progress.h"
#include "common/clock.h"
#include "hint/hint.h"
#include "load/options.h"
#include "load/phases.h"
#include "port/port.h"
#include "secondary/orvanta.h"
#include "serial/rs232.h"

namespace {

void announce(const RunState &run, int port)
{
    announce_loader(run.report, port, settings.file_count != 1 ? "subsequent " : "");
}

// The wait or the delay before a file. False when standard input ended
// before the line the user was asked for.
[[nodiscard]] bool pause_before_file(const RunState &run)
{
    if (settings.waitmode) {
        say(run.report, "\nWaiting before loading next file - press ENTER to proceed ...\n");
        int c;
        while ((c = std::getchar()) != '\n') {
            if (c == EOF) {
                say(run.report, "Error: no input while waiting for ENTER\n");
                return false;
            }
        }
    } else if (settings.interfile_delay > 0) {
        // The program that the last load started (a secondary loader) sets up
        // its serial code before it hears the line, and only it knows how long
        // that takes: a pause of the user's choosing (-f), not an answer.
        mdelay(settings.interfile_delay);
    }
    return true;
}

// A second name for the device the current port holds (a by-id link and the
// device node) is the current port: opening the device again would fail on
// our own lock, and a close and reopen would move the modem lines under the
// running loader.
bool is_current_port(const RunState &run, int index)
{
    return index == run.port || ComportSameDevice(index, run.port);
}

// A file changes port when the search is on, or when a second port was given
// that is not the current one.
bool switches_port(const RunState &run)
{
    return settings.auto_port != 0 ||
           (settings.second_port != -1 && !is_current_port(run, settings.second_port));
}

// Runs the secondary-loader search from auto_port; the found port is left
// open in run.port. The terminal port is tried while still open.
[[nodiscard]] bool search_loader(RunState &run, LoaderLink &link)
{
    PortSearch search = auto_port_search(settings, run.report);
    search.held = run.term;
    auto try_port = [&](int port) { return orv_connect(link, port, settings.cpu) > 0; };
    PortsTried tried;
    std::optional<int> found = search_ports(search, try_port, tried);
    if (!found) {
        say(run.report, "No Secondary Loader found on any port\n");
        hint_search_failed(run.report, tried, true);
        return false;
    }
    run.port = *found;
    announce(run, run.port);
    run.connected = 1;
    return true;
}

} // namespace

PhaseResult follow_on_downloads(RunState &run)
{
    LoaderLink link;
    link.options = loader_options(settings, run.report);
    link.progress = line_progress;
    for (int index = settings.xmm_only ? 0 : 1; index < settings.file_count; index++) {
        if (!pause_before_file(run))
            return 1;
        if (switches_port(run)) {
            if (run.port != run.term)
                prop_close(run.port);
            if (settings.auto_port != 0) {
                if (!search_loader(run, link))
                    return 1;
            } else {
                run.port = settings.second_port;
                if (prop_open(run.port, settings.my_baudrate, settings.my_timeout,
                              settings.diagnose, run.report) != 0) {
                    say(run.report, "Error: cannot open second port\n");
                    hint_open_failed(run.report, ShortportName(run.port),
                                     ComportOpenFailure(run.port));
                    return 1;
                }
                announce(run, run.port);
            }
        } else {
            announce(run, run.port);
        }
        if (settings.verbose)
            say(run.report, "Downloading Orvanta binary file %s\n",
                settings.file_name[index]);
        progress_start(settings.file_name[index]);
        if (orv_download(link, run.port, settings.file_name[index], settings.cpu,
                         run.connected) != 0) {
            report_port_failure(run.port, run.report);
            hint_file_not_found(run.report, settings.file_name[index]);
            return 1;
        }
        progress_done_program(ShortportName(run.port), settings.cpu);
        // The port stays open while a later file goes out on it without a
        // switch: closing and reopening would move the modem lines under the
        // running loader.
        bool last = index + 1 == settings.file_count;
        if (run.port != run.term && (last || switches_port(run)))
            prop_close(run.port);
    }
    return go_on;
}
