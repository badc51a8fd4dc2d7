#pragma once
// The Propeller 2's ROM serial loader, from the host's side: the probe (a
// reset, then Prop_Chk), the image as text (Prop_Txt: base64 and the check
// long), its load and the chip's answer, and the first file read for it;
// and our own loader, which the ROM takes as text and which then takes the
// image as raw bytes with a CRC-32. Nothing here knows the Propeller 1's
// boot loader, nor which chip a run asked for: load/ chooses.
#include <cstddef>
#include <cstdint>

#include <optional>
#include <span>
#include <vector>

#include "common/first_file.h"
#include "common/progress_report.h"
#include "port/reset_line.h"

// The largest load that leaves the ROM's own copy (the top 16 KB of the hub
// RAM) alone.
constexpr int p2_max_image_size = 507904;
// The sum of all longs loaded, the check long included, when the data came
// through whole: the text "Prop".
constexpr uint32_t p2_check_sum = 0x706F7250;
// The top of the ROM's documented range, which the ROM stage runs at where
// the port takes it.
constexpr int p2_rom_rate = 2000000;
// Our loader's raw bytes by default: the FT231X of the usual Propeller 2
// boards and plugs makes 3,000,000 Bd exactly.
constexpr int p2_raw_rate = 3000000;
// Before its sync byte the host keeps the line quiet this long: our loader
// wants 64,000 of its clocks of idle line (3.2 ms at 20 MHz) before it times
// a low run.
constexpr int p2_sync_quiet_ms = 6;
// The ROM listens within 15 ms of the chip leaving reset, and a board that
// boots from flash listens for 100 ms only: the probe goes this long after
// the resetting edge.
constexpr int p2_probe_pause_ms = 20;

// ---- the image (p2/image_file.cpp) ----

// Reads the first file, as LoadPropellerFile does for a Propeller 1 (the
// same name rule, bin directory and messages): its image (1..507904 bytes,
// any length, its bytes padded with zeros to a whole number of longs), or
// nothing after the failure's message. `opened` as for LoadPropellerFile.
[[nodiscard]] std::optional<FirstImage> LoadPropeller2File(const char *name, const Report &report,
                                                           char *opened = nullptr);

// An ELF file (p2/elf_image.cpp): true when the file starts with the ELF
// magic, and then never a raw image for either chip.
[[nodiscard]] bool is_elf(const FirstImage &file);
// The hub image of an ELF file's PT_LOAD segments, each at its physical
// address, zeros between and for what a segment holds beyond its bytes, to
// a whole long; or nothing after a message that names a segment outside the
// hub RAM that a load may fill, or a file that is no 32-bit ELF.
[[nodiscard]] std::optional<FirstImage> p2_elf_image(const char *name, const FirstImage &file);

// ---- the text (p2/text.cpp) ----

// The long that makes the image's longs, the image padded with zeros to a
// multiple of 4, sum to p2_check_sum (modulo 2^32).
[[nodiscard]] uint32_t p2_check_long(const unsigned char *image, size_t size);

// The text of a Prop_Txt load, made a piece at a time so that it goes out in
// large writes with no copy of the whole: "> Prop_Txt 0 0 0 0 ", the image
// and then its check long in base64, in lines that each begin with "> ", and
// " ?" at the end.
struct P2Text {
    const unsigned char *image = nullptr;
    size_t size = 0;   // the image's bytes; the padding and the check long follow
    size_t padded = 0; // size rounded up to a multiple of 4
    uint32_t check = 0;
    size_t encoded = 0; // bytes of image, padding and check long encoded so far
    bool ended = false; // " ?" written
};
// Room that p2_text_next needs at the least: one whole line.
constexpr size_t p2_text_least_room = 600;
[[nodiscard]] P2Text p2_text(const unsigned char *image, size_t size);
// Writes the next whole lines (and the end, once the last line is out) that
// fit into out, room >= p2_text_least_room: their length, 0 once the text is
// complete.
[[nodiscard]] size_t p2_text_next(P2Text &text, char *out, size_t room);
// The length of the whole text for an image of that size.
[[nodiscard]] size_t p2_text_length(size_t size);

// ---- the chip (p2/probe.cpp, p2/download.cpp) ----

// What the Propeller 2's side is told by the settings (load/ builds it):
// how the chip is reset, how long its answer to the image may take, the
// load's rate (BRIMSEL_LOAD_BAUD: our loader's raw bytes go at it, the ROM
// stage at it or at the ROM's top, the lower of the two) and which program
// takes the image. After the load the port goes back to the rate it was
// opened at (-b), which it keeps itself (ComportOwnRate).
// Which program takes the image (BRIMSEL_P2_LOADER): ours, with the ROM's
// text as the way back, or the ROM's text alone.
enum class P2Loader { fast, rom };

struct P2Options {
    Report report;
    ResetTiming reset;
    int my_timeout = 250; // ms for the answer once the image has left
    int load_rate = p2_raw_rate;
    P2Loader loader = P2Loader::fast;
    bool operator==(const P2Options &) const = default;
};
constexpr int p2_rom_stage_rate(const P2Options &o)
{
    return o.load_rate < p2_rom_rate ? o.load_rate : p2_rom_rate;
}

// Looks for a Propeller 2 on an open port: a reset, about 20 ms later
// Prop_Chk, and once more inside the ROM's window when nothing came; first
// at the ROM stage's rate, then, when the port refused that rate or nothing
// answered at it, after another reset at the port's own. The revision
// letter (G for the Propeller 2 as sold), the port left at the rate it
// answered at; or nothing, the port back at its own rate. -d says what it
// looks for and what came. The port stays open. `silent`, unless null, is
// set when nothing came back to any probe and the port still works.
[[nodiscard]] std::optional<char> p2_connect(int port, const P2Options &options,
                                             bool *silent = nullptr);

// Sends the image of `size` bytes (any buffer with zeros up to the next
// multiple of 4, as LoadPropeller2File pads it) after p2_connect found the chip, then waits for
// its answer: 0 when the chip confirmed the check ('.'), -1 after the
// failure's message: the chip refused the image ('!'), or nothing came
// within my_timeout of the last byte leaving ("Error: No response
// received", when `unanswered` is set too, unless null); when the port
// stopped working (ComportFailure) nothing is said about it. The port goes
// back to the rate it was opened at however it ends.
[[nodiscard]] int p2_download(int port, const unsigned char *image, size_t size,
                              const P2Options &options, const Progress &progress = Progress{},
                              bool *unanswered = nullptr);

// ---- our loader (p2/crc32.cpp, p2/fast.cpp) ----

// The CRC-32 of zip and PNG (reflected polynomial $EDB88320, all ones in,
// inverted out), which our loader computes on the chip.
[[nodiscard]] uint32_t p2_crc32(const unsigned char *data, size_t size);

// How a load through our loader ended. fall_back: it never took the image
// (the ROM refused its text, or it did not answer at any rate); nothing was
// started, and -d has said why: the ROM's text may load the image.
enum class FastLoad { started, damaged, unanswered, port_stopped, fall_back };

// After p2_connect found the chip: sends `loader` (our loader's program) as
// the ROM's text, then at load_rate, stepping down to 2,000,000 Bd and -b
// where the port refuses the rate or the loader does not answer at it, the
// image of `size` bytes (zeros follow it up to a whole long) as raw bytes;
// starts it once the CRC-32 the chip computed is the image's. started: the
// chip said it started that image. damaged: "Error: the Propeller 2 did not
// receive the image intact", nothing started. unanswered: "Error: No
// response received". port_stopped: nothing said. The port goes back to
// its own rate (-b) however it ends.
[[nodiscard]] FastLoad p2_fast_download(int port, std::span<const unsigned char> loader,
                                        const unsigned char *image, size_t size,
                                        const P2Options &options,
                                        const Progress &progress = Progress{});

// Our loader's program as this brimsel was built with it: empty when the
// build had no assembler for it.
[[nodiscard]] std::span<const unsigned char> p2_loader_program();

// After p2_connect found the chip: the image by our loader (`loader`, the
// built-in one unless a test gives its own) where the options ask for it
// and there is one; when that falls back, one
// more reset and probe (p2_connect) and the image by the ROM's text, as
// p2_download sends it (-d says why). Returns as p2_download: 0 once the
// chip took the image whole and started it, -1 after the failure's message
// (nothing said when the port stopped working).
[[nodiscard]] int p2_load(int port, const unsigned char *image, size_t size,
                          const P2Options &options, const Progress &progress = Progress{},
                          bool *unanswered = nullptr,
                          std::span<const unsigned char> loader = p2_loader_program());

// ---- the flash (p2/flash_image.cpp) ----

// Where the image starts in the flash; our boot stage, which the ROM reads
// and runs, fills the 1 KB before it.
constexpr size_t p2_flash_image_at = 0x400;

// Our flash boot stage's program as this brimsel was built with it: empty
// when the build had no assembler for it.
[[nodiscard]] std::span<const unsigned char> p2_flash_stage_program();

// What the flash holds for a board to boot an image of 1..p2_max_image_size
// bytes: `stage` (p2_flash_stage_program(), or a test's own) padded with
// zeros to 1 KB, with the image's length and CRC-32 and the long that makes
// its 256 longs sum to p2_check_sum filled in, then the image at
// p2_flash_image_at. Empty for an image size outside that range or a stage
// that cannot be one.
[[nodiscard]] std::vector<unsigned char> p2_flash_bytes(std::span<const unsigned char> stage,
                                                        const unsigned char *image,
                                                        size_t size);
