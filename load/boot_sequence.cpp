// From the first file to the first download: find the port on which a
// Propeller answers (or, with -x, just open one) and send the image.
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

#include "boot/propeller.h"
#include "cli/settings.h"
#include "common/progress.h"
#include "hint/hint.h"
#include "load/options.h"
#include "load/phases.h"
#include "load/port_guard.h"
#include "p2/propeller2.h"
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

// The first file, and which chips it goes to.
struct Loadable {
    FirstImage image;
    bool p1 = false;
    bool p2 = false;
    // BRIMSEL_CHIP=auto with a file that no Propeller 1 takes: where no
    // Propeller 2 answers, the run ends with what a Propeller 1 run says of
    // the file.
    bool p1_refuses = false;
    // The file as it was found: with the extension added, or from $LCCDIR/bin.
    char opened[name_limit + 1] = "";
};

// Reads the first file for the chips of the plan. False after the message.
[[nodiscard]] bool read_first_image(const ChipPlan &plan, Loadable &image)
{
    const char *name = settings.file_name[0];
    std::optional<FirstImage> read;
    if (plan.chip == ChipChoice::p1) {
        image.p1 = true;
        read = LoadPropellerFile(name, settings.verbose, image.opened);
    } else {
        image.p2 = true;
        read = LoadPropeller2File(name, settings.verbose, image.opened);
    }
    if (!read)
        return false;
    // An ELF file's headers are no chip's program: a Propeller 2 loads its
    // segments, and a Propeller 1 is told how to make its binary image.
    if (is_elf(*read)) {
        if (plan.chip == ChipChoice::p1 || settings.eeprom) {
            std::fprintf(stderr,
                         "Error: %s is an ELF file, not a Propeller binary: objcopy -O binary %s "
                         "prog.binary makes one\n",
                         image.opened, image.opened);
            return false;
        }
        read = p2_elf_image(image.opened, *read);
        if (!read)
            return false;
        image.image = std::move(*read);
        image.p1 = false; // for a Propeller 2 only, whatever its size
        return true;
    }
    image.image = std::move(*read);
    if (plan.chip == ChipChoice::either) {
        size_t size = image.image.size;
        image.p1 = size <= max_image_size && size % 4 == 0;
        image.p1_refuses = !image.p1;
        // With -e only a Propeller 1 would be loaded, and this file is none
        // of its images.
        if (image.p1_refuses && settings.eeprom) {
            std::ignore = PropellerImageSizeOk(name, size); // false: it says why
            return false;
        }
    }
    return true;
}

enum class Chip { p1, p2 };

// What answered on a port: a Propeller 1 with its version, or a Propeller 2
// with its revision letter. Version 0: no chip was asked (-x).
struct Found {
    Chip chip = Chip::p1;
    int version = 0;
    char letter = 0;
};

void announce(const Found &found, int port)
{
    if (found.chip == Chip::p2)
        std::fprintf(stderr, "Using Propeller 2 (version %c) on port %s for %sdownload\n",
                     found.letter, ShortportName(port), download_word());
    else
        std::fprintf(stderr, "Using Propeller (version %d) on port %s for %sdownload\n",
                     found.version, ShortportName(port), download_word());
}

// Asks an open port for the chips the image goes to: a Propeller 1 by its
// handshake first, then a Propeller 2 after a reset of its own (one that
// boots from flash listens only 100 ms after a reset, and the handshake
// comes later than that). `asked` gathers what was asked, for the hints.
[[nodiscard]] std::optional<Found> ask_port(int port, const ChipPlan &plan, const Loadable &image,
                                            const BootOptions &boot, const P2Options &p2,
                                            ChipsAsked &asked)
{
    auto look_for_p1 = [&](bool quick, bool *cut_short) -> std::optional<Found> {
        // A run that left the chip unchosen says -d's lines of a Propeller 1
        // as they always were, up to the Propeller 2's own.
        if (image.p2 && plan.chosen && settings.diagnose)
            std::fprintf(stderr, "looking for a Propeller 1 on port %s\n", ShortportName(port));
        asked.p1 = true;
        BootOptions look = boot;
        look.quick_look = quick;
        int version = prop_connect(port, look, cut_short);
        if (version > 0)
            return Found{Chip::p1, version, 0};
        return std::nullopt;
    };
    // Where a Propeller 2 may answer instead, the first look gives a
    // Propeller 1 the time it takes to answer on a local line, so that a
    // Propeller 2 board does not wait a whole read wait for it.
    bool cut_short = false;
    if (image.p1) {
        if (std::optional<Found> found = look_for_p1(image.p2, &cut_short))
            return found;
    }
    if (image.p2 && ComportFailure(port) == PortFailure::working) {
        asked.p2 = true;
        bool silent = false;
        if (std::optional<char> letter = p2_connect(port, p2, &silent))
            return Found{Chip::p2, 0, *letter};
        asked.p2_silent = asked.p2_silent && silent;
    }
    // Nothing at all came within the first look's short wait, and no
    // Propeller 2 answered either: a Propeller 1 on a line that answers late
    // (a radio link, a slow bridge) gets its whole read wait, after a reset
    // of its own.
    if (cut_short && ComportFailure(port) == PortFailure::working)
        return look_for_p1(false, nullptr);
    return std::nullopt;
}

// No Propeller 2 answered for a file that no Propeller 1 takes: the run
// ends with what a Propeller 1 run says of the file. True when said.
[[nodiscard]] bool said_file_refused(const Loadable &image)
{
    if (!image.p1_refuses)
        return false;
    std::ignore = PropellerImageSizeOk(settings.file_name[0], image.image.size);
    return true;
}

// Tries the table from auto_port upward; leaves the found port open in
// run.port. What answered (version 0 with -x), or nothing after the failure
// message when no port answered.
[[nodiscard]] std::optional<Found> search_for_chip(RunState &run, const ChipPlan &plan,
                                                   const Loadable &image,
                                                   const BootOptions &boot, const P2Options &p2)
{
    Found answered;
    ChipsAsked asked;
    auto try_port = [&](int port) {
        if (settings.xmm_only) {
            announce_loader(port, download_word());
            return true;
        }
        // Another program's device is passed over, not reset under it.
        if (!guard_port(port, false, settings.diagnose != 0))
            return false;
        std::optional<Found> found = ask_port(port, plan, image, boot, p2, asked);
        if (!found)
            return false;
        announce(*found, port);
        answered = *found;
        return true;
    };
    PortsTried tried;
    std::optional<int> found = search_ports(auto_port_search(settings), try_port, tried);
    if (!found) {
        if (said_file_refused(image))
            return std::nullopt;
        std::fprintf(stderr, "No Propeller found on any port\n");
        hint_search_failed(tried, false);
        if (tried.opened > 0)
            hint_chips_asked(nullptr, asked);
        return std::nullopt;
    }
    run.port = *found;
    return answered;
}

// The port named on the command line. What answered (version 0 with -x),
// or nothing after the failure message.
[[nodiscard]] std::optional<Found> explicit_port(RunState &run, const ChipPlan &plan,
                                                 const Loadable &image, const BootOptions &boot,
                                                 const P2Options &p2)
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
        return Found{};
    }
    if (!guard_port(run.port, true, settings.diagnose != 0)) {
        prop_close(run.port);
        return std::nullopt;
    }
    ChipsAsked asked;
    std::optional<Found> found = ask_port(run.port, plan, image, boot, p2, asked);
    if (!found) {
        if (!said_file_refused(image)) {
            std::fprintf(stderr, "No Propeller found on port %s\n", ShortportName(run.port));
            hint_chips_asked(ShortportName(run.port), asked);
            hint_no_chip(ShortportName(run.port), reset_line_name());
        }
        prop_close(run.port);
        return std::nullopt;
    }
    announce(*found, run.port);
    return found;
}

// "Error: ..." for -e with a Propeller 2: it has no EEPROM, and its ROM
// cannot write the flash that stands in for one.
void refuse_eeprom()
{
    std::fprintf(stderr, "Error: -e is for a Propeller 1: a Propeller 2 has no EEPROM, and its "
                         "ROM cannot write the flash\n");
}

void say_downloading()
{
    if (settings.verbose)
        std::fprintf(stderr, "Downloading normal binary file %s\n", settings.file_name[0]);
}

void remember_terminal_port(RunState &run)
{
    if (run.interactive && run.term == -1) {
        run.term = run.port;
        if (settings.verbose)
            std::fprintf(stderr, "Remembering port %s for interactive mode\n",
                         ShortportName(run.term));
    }
}

[[nodiscard]] PhaseResult load_propeller1(RunState &run, const Loadable &image,
                                          const BootOptions &boot)
{
    say_downloading();
    progress_start(image.opened);
    std::optional<ImageStage> unanswered;
    if (prop_download(run.port, image.image.bytes.data(), static_cast<unsigned>(image.image.size),
                      boot, line_progress,
                      &unanswered) != 0) {
        if (unanswered)
            hint_no_response(ShortportName(run.port), answer_stage(*unanswered),
                             settings.my_timeout);
        report_port_failure(run.port);
        return 1;
    }
    progress_done_image(ShortportName(run.port), settings.eeprom != 0);
    remember_terminal_port(run);
    return go_on;
}

// The image onto a Propeller 2, by our loader or the ROM's text (p2_load
// chooses and falls back); the port is back at -b after it,
// so the follow-on files and the terminal need not know which chip booted.
[[nodiscard]] PhaseResult load_propeller2(RunState &run, const Loadable &image,
                                          const P2Options &p2)
{
    say_downloading();
    progress_start(image.opened);
    bool unanswered = false;
    if (p2_load(run.port, image.image.bytes.data(), image.image.size, p2, line_progress,
                &unanswered) != 0) {
        if (unanswered)
            hint_no_response(ShortportName(run.port), AnswerStage::image, settings.my_timeout);
        report_port_failure(run.port);
        return 1;
    }
    progress_done_image(ShortportName(run.port), false);
    remember_terminal_port(run);
    return go_on;
}

} // namespace

void announce_loader(int port, const char *which)
{
    std::fprintf(stderr, "Using Secondary Loader on port %s for %sdownload\n", ShortportName(port),
                 which);
}

PhaseResult boot_sequence(RunState &run, const ChipPlan &plan)
{
    const BootOptions boot = boot_options(settings);
    const P2Options p2 = p2_options(settings, plan.load_rate, plan.loader);
    // Refused before anything is opened when only a Propeller 2 is looked for.
    if (!settings.xmm_only && plan.chip == ChipChoice::p2 && settings.eeprom) {
        refuse_eeprom();
        return 1;
    }
    Loadable image;
    if (!settings.xmm_only) {
        if (!read_first_image(plan, image)) {
            hint_file_not_found(settings.file_name[0]);
            return 1;
        }
        if (settings.diagnose)
            std::fprintf(stderr, "File size = %d\n", static_cast<int>(image.image.size));
    }
    // A follow-on file that is not there is found before a board is reset,
    // not after the first image has gone and left a loader waiting.
    for (int index = settings.xmm_only ? 0 : 1; index < settings.file_count; index++) {
        if (!orv_check_file(settings.file_name[index])) {
            hint_file_not_found(settings.file_name[index]);
            return 1;
        }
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

    std::optional<Found> found = Found{}; // no chip asked
    if (settings.auto_port != 0) {
        found = search_for_chip(run, plan, image, boot, p2);
    } else if (settings.port != 0) {
        found = explicit_port(run, plan, image, boot, p2);
    } else {
        std::fprintf(stderr, "No port specified, and auto port mode not enabled\n");
        if (settings.xmm_only)
            return 1; // no port is open for the files
    }
    if (!found)
        return 1;

    if (settings.xmm_only)
        return go_on;
    if (found->chip == Chip::p2) {
        if (settings.eeprom) {
            refuse_eeprom();
            return 1;
        }
        return load_propeller2(run, image, p2);
    }
    // Nothing was loaded onto a chip we do not know: that is a failed run.
    if (found->version != 1) {
        std::fprintf(stderr, "Error: Unknown Propeller version\n");
        return 1;
    }
    return load_propeller1(run, image, boot);
}
