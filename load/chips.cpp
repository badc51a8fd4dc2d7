// The table of chips: each row binds one chip's protocol, boot/ or p2/, to
// what the boot sequence asks of every row.
#include "load/chips.h"

#include <cstring>
#include <tuple>

#include "serial/rs232.h"

namespace {

// ---- a Propeller 1, through its ROM's boot loader ----

bool p1_takes(size_t size)
{
    return size <= max_image_size && size % 4 == 0;
}

void p1_refuse(const Report &report, const char *name, size_t size)
{
    std::ignore = PropellerImageSizeOk(report, name, size); // false: it says why
}

std::optional<int> p1_connect(int port, const ChipOptions &options, bool quick, bool *late,
                              ChipsAsked &asked)
{
    asked.p1 = true;
    BootOptions look = options.p1;
    look.quick_look = quick;
    int version = prop_connect(port, look, late);
    if (version > 0)
        return version;
    return std::nullopt;
}

void p1_announce(const Report &report, int version, const char *port_name, const char *which)
{
    say(report, "Using Propeller (version %d) on port %s for %sdownload\n", version, port_name,
        which);
}

bool p1_known(int version)
{
    return version == 1;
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

int p1_download(int port, const FirstImage &image, const ChipOptions &options,
                const Progress &progress, std::optional<AnswerStage> *unanswered)
{
    std::optional<ImageStage> stage;
    int status = prop_download(port, image.bytes.data(), static_cast<unsigned>(image.size),
                               options.p1, progress, &stage);
    if (stage)
        *unanswered = answer_stage(*stage);
    return status;
}

// ---- a Propeller 2: its ROM's probe, then our loader or the ROM's text ----

bool p2_takes(size_t size)
{
    return size > 0 && size <= p2_max_image_size;
}

void p2_refuse(const Report &report, const char *name, size_t size)
{
    std::ignore = first_file_size_ok(report, name, size, p2_max_image_size); // false: it says why
}

// Not on a port that has stopped working, even as the first row asked: the
// probe's reset would only report on a line that goes nowhere.
std::optional<int> p2_ask(int port, const ChipOptions &options, bool /*quick*/, bool * /*late*/,
                          ChipsAsked &asked)
{
    if (ComportFailure(port) != PortFailure::working)
        return std::nullopt;
    asked.p2 = true;
    bool silent = false;
    if (std::optional<char> letter = p2_connect(port, options.p2, &silent))
        return static_cast<unsigned char>(*letter);
    asked.p2_silent = asked.p2_silent && silent;
    return std::nullopt;
}

void p2_announce(const Report &report, int version, const char *port_name, const char *which)
{
    say(report, "Using Propeller 2 (version %c) on port %s for %sdownload\n", version, port_name,
        which);
}

bool any_version(int)
{
    return true;
}

// By our loader or the ROM's text, as BRIMSEL_P2_LOADER chose (p2_load
// chooses, and falls back to the text).
int p2_image_download(int port, const FirstImage &image, const ChipOptions &options,
                      const Progress &progress, std::optional<AnswerStage> *unanswered)
{
    bool silent = false;
    // The reader pads the bytes with zeros to a whole long, as both need.
    int status = p2_load(port, image.bytes.data(), image.size, options.p2, progress, &silent);
    if (silent)
        *unanswered = AnswerStage::image;
    return status;
}

const ChipRow rows[] = {
    {
        .name = "p1",
        .load_rate = false,
        .largest_image = max_image_size,
        .read = LoadPropellerFile,
        .takes = p1_takes,
        .refuse = p1_refuse,
        .looking = "Propeller 1",
        .connect = p1_connect,
        .announce = p1_announce,
        .known = p1_known,
        .eeprom_refusal = nullptr,
        .download = p1_download,
    },
    {
        .name = "p2",
        .load_rate = true,
        .largest_image = p2_max_image_size,
        .read = LoadPropeller2File,
        .takes = p2_takes,
        .refuse = p2_refuse,
        .looking = nullptr,
        .connect = p2_ask,
        .announce = p2_announce,
        .known = any_version,
        // Its ROM cannot write the flash that stands in for an EEPROM.
        .eeprom_refusal = "Error: -e is for a Propeller 1: a Propeller 2 has no EEPROM, and its "
                          "ROM cannot write the flash\n",
        .download = p2_image_download,
        .loads_elf = true,
    },
};

} // namespace

const std::span<const ChipRow> chip_rows{rows};

const ChipRow *chip_row(const char *name)
{
    for (const ChipRow &row : chip_rows) {
        if (std::strcmp(row.name, name) == 0)
            return &row;
    }
    return nullptr;
}
