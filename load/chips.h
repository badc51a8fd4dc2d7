#pragma once
// The ways to load a first image onto a chip, one row each (a Propeller 1
// through its ROM; a Propeller 2 through its ROM's probe, then our loader or
// its ROM's text, as BRIMSEL_P2_LOADER chose): how the row
// reads and checks an image, how it finds its chip on an open port (a reset,
// then a handshake or a probe, and the version), how it says what it found,
// and how it downloads. load/ asks the rows and nothing else which chip it
// has; boot/ and p2/, below, know nothing of each other. A new way to load
// is a new row here and a word for it in chip_choice.cpp.
#include <cstddef>
#include <optional>
#include <span>

#include "boot/propeller.h"
#include "common/first_file.h"
#include "common/progress_report.h"
#include "hint/hint.h"
#include "p2/propeller2.h"

// What the rows are told by the settings, built once by load/.
struct ChipOptions {
    BootOptions p1;
    P2Options p2;
};

struct ChipRow {
    // BRIMSEL_CHIP's word for the row.
    const char *name;
    // BRIMSEL_LOAD_BAUD is read only for a run that may use such a row.
    bool load_rate;
    // The largest image it takes. Of the rows a run tries, the one that
    // takes the largest reads the file; the others check what it read.
    size_t largest_image;
    // Reads the first file (as LoadPropellerFile): nothing after the message.
    std::optional<FirstImage> (*read)(const char *name, const Report &report, char *opened);
    // Whether an image of `size` bytes that another row read is one of its
    // own; and, for one that is not, the message its own reader gives.
    bool (*takes)(size_t size);
    void (*refuse)(const Report &report, const char *name, size_t size);
    // Said with -d before the row asks a port, when more than one row does;
    // null for nothing.
    const char *looking;
    // Resets the chip on an open port and asks it: its version (a number, or
    // a revision letter's character code), or nothing when none answered.
    // quick: other rows are asked after it, so it waits for its chip only as
    // long as one answers on a local line; then it sets `late` (unless null)
    // when nothing at all came in that short wait, and is asked once more
    // without quick after the other rows had their turn. It notes in `asked`
    // that its chip was looked for (and how the port met it), for the hints.
    std::optional<int> (*connect)(int port, const ChipOptions &options, bool quick, bool *late,
                                  ChipsAsked &asked);
    // "Using ... on port ... for <which>download".
    void (*announce)(const Report &report, int version, const char *port_name, const char *which);
    // Whether an image goes onto a chip of that version at all.
    bool (*known)(int version);
    // Null when the row can program -e's non-volatile copy; else the message
    // with which a run that asked for it ends.
    const char *eeprom_refusal;
    // Sends the image after connect found the chip: 0 when the chip took it,
    // -1 after the failure's message, with `unanswered` set to the stage
    // that got no answer, if any. The port is back at -b after it.
    int (*download)(int port, const FirstImage &image, const ChipOptions &options,
                    const Progress &progress, std::optional<AnswerStage> *unanswered);
    // It loads an ELF file's segments (p2_elf_image); the other rows refuse one.
    bool loads_elf = false;
};

// The rows, in the order `auto` tries them.
extern const std::span<const ChipRow> chip_rows;
// The row of that name, or null.
[[nodiscard]] const ChipRow *chip_row(const char *name);
