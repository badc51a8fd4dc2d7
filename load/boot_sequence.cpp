// From the first file to the first download: find the port on which a
// Propeller answers (or, with -x, just open one) and send the image.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/settings.h"
#include "common/progress.h"
#include "hint/hint.h"
#include "load/chips.h"
#include "load/options.h"
#include "load/phases.h"
#include "load/port_guard.h"
#include "port/port.h"
#include "port/reset_line.h"
#include "port/reset_messages.h"
#include "secondary/orvanta.h"
#include "serial/rs232.h"

namespace {

const char *download_word()
{
    return settings.file_count != 1 ? "first " : "";
}

// The first file, and the rows of the plan that take it, in the plan's
// order.
struct Loadable {
    FirstImage image;
    ChipChoice rows;
    // The first row of the plan that does not take the file (BRIMSEL_CHIP=auto
    // with a file that no Propeller 1 takes): where no other row's chip
    // answers, the run ends with what it says of the file.
    const ChipRow *refusing = nullptr;
    // The file as it was found: with the extension added, or from $LCCDIR/bin.
    char opened[name_limit + 1] = "";
};

// Whether a run with -e can end with a chip of the row programmed.
bool writes(const ChipRow &row)
{
    return row.eeprom_refusal == nullptr;
}

// Reads the first file by the row of the plan that takes the largest image;
// the others take what it read or not. False after the message.
[[nodiscard]] bool read_first_image(const RunState &run, const ChipPlan &plan, Loadable &image)
{
    const char *name = settings.file_name[0];
    const ChipRow *reader = plan.rows.front();
    for (const ChipRow *row : plan.rows) {
        if (row->largest_image > reader->largest_image)
            reader = row;
    }
    std::optional<FirstImage> read = reader->read(name, run.report, image.opened);
    if (!read)
        return false;
    // An ELF file's headers are no chip's program: a Propeller 2 loads its
    // segments, and a Propeller 1 is told how to make its binary image.
    if (is_elf(*read)) {
        bool elf_row = std::any_of(plan.rows.begin(), plan.rows.end(),
                                   [](const ChipRow *row) { return row->loads_elf; });
        if (!elf_row || settings.eeprom) {
            say(run.report,
                "Error: %s is an ELF file, not a Propeller binary: objcopy -O binary %s "
                "prog.binary makes one\n",
                image.opened, image.opened);
            return false;
        }
        read = p2_elf_image(image.opened, *read);
        if (!read)
            return false;
        image.image = std::move(*read);
        for (const ChipRow *row : plan.rows) {
            if (row->loads_elf) // only, whatever its size
                image.rows.push_back(row);
        }
        return true;
    }
    image.image = std::move(*read);
    bool any_writes = false;
    for (const ChipRow *row : plan.rows) {
        if (row == reader || row->takes(image.image.size)) {
            image.rows.push_back(row);
            any_writes = any_writes || writes(*row);
        } else if (image.refusing == nullptr) {
            image.refusing = row;
        }
    }
    // With -e only a row that writes would load it, and this file is none
    // of its images.
    if (settings.eeprom && !any_writes && image.refusing != nullptr) {
        image.refusing->refuse(run.report, name, image.image.size);
        return false;
    }
    return true;
}

// What answered on a port: the row and its chip's version. No row: no chip
// was asked (-x).
struct Found {
    const ChipRow *row = nullptr;
    int version = 0;
};

// Asks an open port for each row that takes the image, in turn, each after
// a reset of its own (a Propeller 2 that boots from flash listens only 100
// ms after a reset, and a Propeller 1's handshake comes later than that),
// while the port works. A row with others after it takes a quick look, so
// that a board of a later row does not wait a whole read wait for it.
[[nodiscard]] std::optional<Found> ask_port(const RunState &run, const ChipPlan &plan, int port,
                                            const Loadable &image, const ChipOptions &options,
                                            ChipsAsked &asked)
{
    auto ask = [&](const ChipRow &row, bool quick, bool *late) -> std::optional<Found> {
        if (image.rows.size() > 1 && plan.chosen && row.looking != nullptr && settings.diagnose)
            say(run.report, "looking for a %s on port %s\n", row.looking, ShortportName(port));
        if (std::optional<int> version = row.connect(port, options, quick, late, asked))
            return Found{&row, *version};
        return std::nullopt;
    };
    ChipChoice late_rows;
    for (size_t i = 0; i < image.rows.size(); i++) {
        if (i > 0 && ComportFailure(port) != PortFailure::working)
            return std::nullopt;
        bool late = false;
        if (std::optional<Found> found = ask(*image.rows[i], i + 1 < image.rows.size(), &late))
            return found;
        if (late)
            late_rows.push_back(image.rows[i]);
    }
    // Nothing at all came within a quick look's short wait, and no later
    // row's chip answered either: a chip on a line that answers late (a
    // radio link, a slow bridge) gets its whole wait, after a reset of its
    // own.
    for (const ChipRow *row : late_rows) {
        if (ComportFailure(port) != PortFailure::working)
            break;
        if (std::optional<Found> found = ask(*row, false, nullptr))
            return found;
    }
    return std::nullopt;
}

void announce(const RunState &run, const Found &found, int port)
{
    found.row->announce(run.report, found.version, ShortportName(port), download_word());
}

// No chip answered for a file that a row of the plan does not take: the run
// ends with what that row says of the file. True when said.
[[nodiscard]] bool said_file_refused(const RunState &run, const Loadable &image)
{
    if (image.refusing == nullptr)
        return false;
    image.refusing->refuse(run.report, settings.file_name[0], image.image.size);
    return true;
}

// Tries the table from auto_port upward; leaves the found port open in
// run.port. What answered (no row with -x), or nothing after the failure
// message when no port answered.
[[nodiscard]] std::optional<Found> search_for_chip(RunState &run, const ChipPlan &plan,
                                                   const Loadable &image,
                                                   const ChipOptions &options)
{
    Found answered;
    ChipsAsked asked;
    auto try_port = [&](int port) {
        if (settings.xmm_only) {
            announce_loader(run.report, port, download_word());
            return true;
        }
        // Another program's device is passed over, not reset under it.
        if (!guard_port(port, false, settings.diagnose != 0))
            return false;
        std::optional<Found> found = ask_port(run, plan, port, image, options, asked);
        if (!found)
            return false;
        announce(run, *found, port);
        answered = *found;
        return true;
    };
    PortsTried tried;
    std::optional<int> found = search_ports(auto_port_search(settings, run.report), try_port, tried);
    if (!found) {
        if (said_file_refused(run, image))
            return std::nullopt;
        say(run.report, "No Propeller found on any port\n");
        hint_search_failed(run.report, tried, false);
        if (tried.opened > 0)
            hint_chips_asked(run.report, nullptr, asked);
        return std::nullopt;
    }
    run.port = *found;
    return answered;
}

// The port named on the command line. What answered (no row with -x), or
// nothing after the failure message.
[[nodiscard]] std::optional<Found> explicit_port(RunState &run, const ChipPlan &plan,
                                                 const Loadable &image,
                                                 const ChipOptions &options)
{
    run.port = settings.port - 1;
    if (prop_open(run.port, settings.my_baudrate, settings.my_timeout, 1, run.report) != 0) {
        say(run.report, "Error: Unable to initialize Propeller - check connections\n");
        hint_open_failed(run.report, ShortportName(run.port), ComportOpenFailure(run.port));
        return std::nullopt;
    }
    if (settings.xmm_only) {
        announce_loader(run.report, run.port, download_word());
        return Found{};
    }
    if (!guard_port(run.port, true, settings.diagnose != 0)) {
        prop_close(run.port);
        return std::nullopt;
    }
    ChipsAsked asked;
    std::optional<Found> found = ask_port(run, plan, run.port, image, options, asked);
    if (!found) {
        if (!said_file_refused(run, image)) {
            say(run.report, "No Propeller found on port %s\n", ShortportName(run.port));
            hint_chips_asked(run.report, ShortportName(run.port), asked);
            hint_no_chip(run.report, ShortportName(run.port), reset_line_name());
        }
        prop_close(run.port);
        return std::nullopt;
    }
    announce(run, *found, run.port);
    return found;
}

void say_downloading(const RunState &run)
{
    if (settings.verbose)
        say(run.report, "Downloading normal binary file %s\n", settings.file_name[0]);
}

void remember_terminal_port(RunState &run)
{
    if (run.interactive && run.term == -1) {
        run.term = run.port;
        if (settings.verbose)
            say(run.report, "Remembering port %s for interactive mode\n",
                         ShortportName(run.term));
    }
}

// The image by the row that found its chip; the port is back at -b after
// it, so the follow-on files and the terminal need not know which chip
// booted.
[[nodiscard]] PhaseResult load_first_image(RunState &run, const Loadable &image,
                                           const Found &found, const ChipOptions &options)
{
    say_downloading(run);
    progress_start(image.opened);
    std::optional<AnswerStage> unanswered;
    if (found.row->download(run.port, image.image, options, line_progress, &unanswered) != 0) {
        if (unanswered)
            hint_no_response(run.report, ShortportName(run.port), *unanswered, settings.my_timeout);
        report_port_failure(run.port, run.report);
        return 1;
    }
    progress_done_image(ShortportName(run.port), settings.eeprom != 0);
    remember_terminal_port(run);
    return go_on;
}

} // namespace

void announce_loader(const Report &report, int port, const char *which)
{
    say(report, "Using Secondary Loader on port %s for %sdownload\n", ShortportName(port),
                 which);
}

PhaseResult boot_sequence(RunState &run, const ChipPlan &plan)
{
    const ChipOptions options = chip_options(settings, run.report, plan);
    // Refused before anything is opened when no row of the plan can write.
    if (!settings.xmm_only && settings.eeprom &&
        std::none_of(plan.rows.begin(), plan.rows.end(),
                     [](const ChipRow *row) { return writes(*row); })) {
        say(run.report, "%s", plan.rows.front()->eeprom_refusal);
        return 1;
    }
    Loadable image;
    if (!settings.xmm_only) {
        if (!read_first_image(run, plan, image)) {
            hint_file_not_found(run.report, settings.file_name[0]);
            return 1;
        }
        if (settings.diagnose)
            say(run.report, "File size = %d\n", static_cast<int>(image.image.size));
    }
    // A follow-on file that is not there is found before a board is reset,
    // not after the first image has gone and left a loader waiting.
    for (int index = settings.xmm_only ? 0 : 1; index < settings.file_count; index++) {
        if (!orv_check_file(settings.file_name[index], run.report)) {
            hint_file_not_found(run.report, settings.file_name[index]);
            return 1;
        }
    }
    if (settings.diagnose) {
        say(run.report, "baudrate = %d\n", settings.my_baudrate);
        say(run.report, "timeout = %d\n", settings.my_timeout);
        say(run.report, "sync timeout = %d\n", settings.synctime);
        say(run.report, "reset delay = %d\n", settings.reset_delay);
        say(run.report, "interfile delay = %d\n", settings.interfile_delay);
    }

    // A GPIO line is taken before any port opens: when it cannot be had,
    // nothing has reached a board.
    bool resets = !settings.xmm_only && (settings.auto_port != 0 || settings.port != 0);
    if (resets && !take_reset_line(run.report))
        return 1;

    std::optional<Found> found = Found{}; // no chip asked
    if (settings.auto_port != 0) {
        found = search_for_chip(run, plan, image, options);
    } else if (settings.port != 0) {
        found = explicit_port(run, plan, image, options);
    } else {
        say(run.report, "No port specified, and auto port mode not enabled\n");
        if (settings.xmm_only)
            return 1; // no port is open for the files
    }
    if (!found)
        return 1;

    if (settings.xmm_only)
        return go_on;
    if (settings.eeprom && !writes(*found->row)) {
        say(run.report, "%s", found->row->eeprom_refusal);
        return 1;
    }
    // Nothing was loaded onto a chip we do not know: that is a failed run.
    if (!found->row->known(found->version)) {
        say(run.report, "Error: Unknown Propeller version\n");
        return 1;
    }
    return load_first_image(run, image, *found, options);
}
