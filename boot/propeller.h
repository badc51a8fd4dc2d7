#pragma once
// The Propeller ROM boot loader protocol: reset and handshake, image download,
// and the image file reader.
#include <cstddef>
#include <cstdint>

#include <array>
#include <optional>

#include "common/file_name.h"
#include "common/first_file.h"
#include "common/progress_report.h"
#include "port/reset_line.h"

constexpr int max_image_size = 32768;
// The byte that asks the chip for its next bit, and for its acknowledgements.
constexpr unsigned char prompt_byte = 0xF9;
// After the reset the host waits this long, so that its first byte falls
// inside the window in which the boot loader listens. A pause the chip
// needs: its ROM starts the boot loader only a while after the reset ends,
// and a byte that comes before it hears the line is lost, while the boot
// loader gives up on a host that is silent too long. No answer tells when
// it listens, so the pause is fixed.
constexpr int boot_window_ms = 95;
// While an acknowledgement is awaited, a prompt goes out this often. A chip
// that is busy (checking the image, programming or verifying the EEPROM)
// does not hear the line, so a prompt it missed must be followed by
// another; each prompt's wait ends at the reply, and only the cadence of
// the prompts, whose number is each stage's budget, is fixed.
constexpr int ack_poll_ms = 50;

// Prompt bytes of the new-style check, sent as one block.
constexpr int prompt_block = 256;

// ---- the protocol ----

// What the boot loader's side is told by the settings of the same names
// (load/ builds it from them): where its messages go and how much it says
// (the diagnose level is 1 for handshake errors and replies, 2 and 3 for the
// check's progress), how it resets the chip and checks its bits, and what the image download asks
// for. The defaults are the built-in settings.
struct BootOptions {
    Report report;
    ResetTiming reset;
    int max_attempts = 5;  // reads for each of the chip's handshake bits
    int lfsr_chunking = 1; // the chip's bits prompted in blocks; 0: one prompt, one reply
    int eeprom = 0;        // the image programmed into the EEPROM and verified too
    int my_timeout = 250;  // ms: the image acknowledgement's polls
    int my_baudrate = 115200; // the line's rate: how long the handshake's bytes take to cross
    // Another chip may be on the port: on a local line the chip's first bit
    // is waited for only as long as a Propeller 1 takes to answer, not a
    // whole read wait.
    bool quick_look = false;
    bool operator==(const BootOptions &) const = default;
};

// The handshake's bits, 0 or 1: 0..249 are sent by the host, 250..499
// expected from the chip. The same sequence each time.
using LfsrBits = std::array<unsigned char, 500>;
[[nodiscard]] constexpr LfsrBits lfsr_sequence()
{
    LfsrBits bits{};
    unsigned reg = 0x50;
    for (unsigned char &bit : bits) {
        bit = static_cast<unsigned char>(reg & 1);
        unsigned feedback = ((reg >> 7) ^ (reg >> 5) ^ (reg >> 4) ^ (reg >> 1)) & 1;
        reg = ((reg << 1) & 0xFE) | feedback;
    }
    return bits;
}
// Resets the chip on an open port and runs the handshake: the chip version
// (0..255; above 0 when a chip answered), or -1 on any failure. The port
// stays open.
// Unless null, `cut_short` tells whether the handshake ended because the
// line brought nothing at all for the chip's first bit within quick_look's
// wait, shorter than a read wait: a Propeller 1 on a line that answers
// later may still be there.
[[nodiscard]] int prop_connect(int port, const BootOptions &options,
                               bool *cut_short = nullptr);
// The stages of the image download at which the chip acknowledges.
enum class ImageStage { image, programming, verifying };
// Sends command, length and image; waits for the acknowledgements, telling
// `progress` how far it is. 0 when every stage was acknowledged, -1 after
// the failure's message; when the port stopped working
// (ComportFailure) nothing is said about it. Unless null, `unanswered` gets
// the stage that had no reply at all ("Error: No response received"), and
// is left empty for every other way out.
[[nodiscard]] int prop_download(int port, const unsigned char *image, unsigned size,
                                const BootOptions &options, const Progress &progress = Progress{},
                                std::optional<ImageStage> *unanswered = nullptr);
// Reads the first file: its image (4..32768 bytes, a multiple of 4), or
// nothing after the failure's message. With the report's verbose it names
// the file it looks for. Unless null, `opened`
// (room for name_limit characters and a terminator) gets the file it looked
// in last: the name with the extension the rule added, or its path in the
// toolchain's bin directory.
[[nodiscard]] std::optional<FirstImage> LoadPropellerFile(const char *name, const Report &report,
                                                          char *opened = nullptr);
// The size check of LoadPropellerFile for a file already read (named as on
// the command line): true for 1..32768 bytes, a multiple of 4; else false
// after the message that LoadPropellerFile gives for that size.
[[nodiscard]] bool PropellerImageSizeOk(const Report &report, const char *name, size_t size);

