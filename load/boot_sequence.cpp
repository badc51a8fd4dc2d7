// From the first file to the first download: find the port on which a
// Propeller answers (or, with -x, just open one) and send the image.
#include <cstdio>
#include <optional>

#include "boot/propeller.h"
#include "cli/settings.h"
#include "common/progress.h"
#include "hint/hint.h"
#include "load/options.h"
#include "load/phases.h"
#include "port/port.h"
#include "port/reset_line.h"
#include "port/reset_messages.h"
#include "serial/rs232.h"

namespace {

const char *download_word()
{
    return settings.file_count != 1 ? "first " : "";
}

void announce_propeller(int version, int port)
{
    std::fprintf(stderr, "Using Propeller (version %d) on port %s for %sdownload\n", version,
                 ShortportName(port), download_word());
}

// The hints' name for a stage of the image download.
AnswerStage answer_stage(ImageStage stage)
{
    switch (stage) {
    case ImageStage::image:
        return AnswerStage::image;
    case ImageStage::programming:
        return AnswerStage::programming;
    case ImageStage::verifying:
        return AnswerStage::verifying;
    }
    return AnswerStage::image;
}

// Tries the table from auto_port upward; leaves the found port open in
// run.port. Gives the chip version (0 with -x), or nothing after the failure
// message when no port answered.
[[nodiscard]] std::optional<int> search_for_chip(RunState &run, const BootOptions &boot)
{
    int version = 0;
    auto try_port = [&](int port) {
        if (settings.xmm_only) {
            announce_loader(port, download_word());
            return true;
        }
        version = prop_connect(port, boot);
        if (version <= 0)
            return false;
        announce_propeller(version, port);
        return true;
    };
    PortsTried tried;
    std::optional<int> found = search_ports(auto_port_search(settings), try_port, tried);
    if (!found) {
        std::fprintf(stderr, "No Propeller found on any port\n");
        hint_search_failed(tried, false);
        return std::nullopt;
    }
    run.port = *found;
    return version;
}

// The port named on the command line. Gives the chip version (0 with -x), or
// nothing after the failure message.
[[nodiscard]] std::optional<int> explicit_port(RunState &run, const BootOptions &boot)
{
    run.port = settings.port - 1;
    if (prop_open(run.port, settings.my_baudrate, settings.my_timeout, 1,
                  settings.diagnose) != 0) {
        std::fprintf(stderr, "Error: Unable to initialize Propeller - check connections\n");
        hint_open_failed(ShortportName(run.port), ComportOpenFailure(run.port));
        return std::nullopt;
    }
    if (settings.xmm_only) {
        announce_loader(run.port, download_word());
        return 0;
    }
    int version = prop_connect(run.port, boot);
    if (version < 1) {
        std::fprintf(stderr, "No Propeller found on port %s\n", ShortportName(run.port));
        hint_no_chip(ShortportName(run.port), reset_line_name());
        prop_close(run.port);
        return std::nullopt;
    }
    announce_propeller(version, run.port);
    return version;
}

} // namespace

void announce_loader(int port, const char *which)
{
    std::fprintf(stderr, "Using Secondary Loader on port %s for %sdownload\n", ShortportName(port),
                 which);
}

PhaseResult boot_sequence(RunState &run)
{
    const BootOptions boot = boot_options(settings);
    int size = 0;
    // The file as it was found: with the extension added, or from $LCCDIR/bin.
    char opened[name_limit + 1] = "";
    if (!settings.xmm_only) {
        size = LoadPropellerFile(settings.file_name[0], settings.verbose, opened);
        if (size == 0) {
            hint_file_not_found(settings.file_name[0]);
            return 1;
        }
        if (settings.diagnose)
            std::fprintf(stderr, "File size = %d\n", size);
    }
    if (settings.diagnose) {
        std::fprintf(stderr, "baudrate = %d\n", settings.my_baudrate);
        std::fprintf(stderr, "timeout = %d\n", settings.my_timeout);
        std::fprintf(stderr, "sync timeout = %d\n", settings.synctime);
        std::fprintf(stderr, "reset delay = %d\n", settings.reset_delay);
        std::fprintf(stderr, "interfile delay = %d\n", settings.interfile_delay);
    }

    // A GPIO line is taken before any port opens: when it cannot be had,
    // nothing has reached a board.
    bool resets = !settings.xmm_only && (settings.auto_port != 0 || settings.port != 0);
    if (resets && !take_reset_line())
        return 1;

    std::optional<int> version = 0; // no chip asked
    if (settings.auto_port != 0) {
        version = search_for_chip(run, boot);
    } else if (settings.port != 0) {
        version = explicit_port(run, boot);
    } else {
        std::fprintf(stderr, "No port specified, and auto port mode not enabled\n");
        if (settings.xmm_only)
            return 1; // no port is open for the files
    }
    if (!version)
        return 1;

    if (settings.xmm_only)
        return go_on;
    // Nothing was loaded onto a chip we do not know: that is a failed run.
    if (*version != 1) {
        std::fprintf(stderr, "Error: Unknown Propeller version\n");
        return 1;
    }
    if (settings.verbose)
        std::fprintf(stderr, "Downloading normal binary file %s\n", settings.file_name[0]);
    progress_start(opened);
    std::optional<ImageStage> unanswered;
    if (prop_download(run.port, buffer, static_cast<unsigned>(size), boot,
                      line_progress, &unanswered) != 0) {
        if (unanswered)
            hint_no_response(ShortportName(run.port), answer_stage(*unanswered),
                             settings.my_timeout);
        report_port_failure(run.port);
        return 1;
    }
    progress_done_image(ShortportName(run.port), settings.eeprom != 0);
    if (run.interactive && run.term == -1) {
        run.term = run.port;
        if (settings.verbose)
            std::fprintf(stderr, "Remembering port %s for interactive mode\n",
                         ShortportName(run.term));
    }
    return go_on;
}
