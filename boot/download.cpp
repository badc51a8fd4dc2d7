// Image download through the ROM boot loader: command, length and image
// longs, then the acknowledgements of the load and of the EEPROM stages.
#include "boot/encoding.h"
#include "boot/propeller.h"

#include <cstdio>

#include "common/progress.h"
#include "common/util.h"
#include "hint/hint.h"
#include "serial/rs232.h"

namespace {

constexpr int programming_polls = 100; // up to 5 s
constexpr int verifying_polls = 40;    // up to 2 s

// Prompts every 50 ms until a reply waits or the budget is spent, then makes
// the one read that gives the reply (a byte, or -1).
int acknowledgement(int port, int polls)
{
    for (int i = 0; i < polls && ComportFailure(port) == comport_working; i++) {
        SendByte(port, prompt_byte);
        mdelay(ack_poll_ms);
        progress_tick();
        if (ByteReady(port))
            break;
    }
    return ReceiveByte(port);
}

// A port that stopped working is the caller's to report, not a missing reply.
int check_reply(int port, int reply, AnswerStage stage, const char *failure,
                const BootOptions &options)
{
    if (ComportFailure(port) != comport_working)
        return -1;
    if (reply < 0) {
        std::fprintf(stderr, "Error: No response received\n");
        hint_no_response(ShortportName(port), stage, options.my_timeout);
        return -1;
    }
    if (options.diagnose)
        std::fprintf(stderr, "Response = 0x%02x\n", reply);
    if (reply != 0xFE) {
        std::fprintf(stderr, "%s", failure);
        return -1;
    }
    return 0;
}

// The image longs, little-endian from the bytes, a block at a time.
void send_image(int port, const unsigned char *image, uint32_t count)
{
    uint32_t block[256];
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = count - done < 256 ? count - done : 256;
        for (uint32_t i = 0; i < n; i++) {
            const unsigned char *p = image + 4 * (done + i);
            block[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                       uint32_t{p[3]} << 24;
        }
        writeMultipleLongs(port, block, static_cast<int>(n));
        done += n;
        progress_bytes(4LL * done, 4LL * count);
    }
}

} // namespace

int prop_download(int port, const unsigned char *image, unsigned size, const BootOptions &options)
{
    uint32_t count = size / 4;
    writeLong(port, options.eeprom ? 3 : 1);
    writeLong(port, count);
    send_image(port, image, count);
    // A USB adapter's driver still holds kilobytes of the image here; the
    // chip's answer cannot come before they are out, so the budget starts then.
    if (DrainOutput(port) != 0)
        return -1;

    progress_stage("waiting for the chip");
    if (check_reply(port, acknowledgement(port, options.my_timeout / ack_poll_ms),
                    AnswerStage::image, "Error loading program\n", options) != 0)
        return -1;
    if (!options.eeprom)
        return 0;
    progress_stage("programming EEPROM");
    if (check_reply(port, acknowledgement(port, programming_polls), AnswerStage::programming,
                    "Error programming EEPROM\n", options) != 0)
        return -1;
    progress_stage("verifying EEPROM");
    if (check_reply(port, acknowledgement(port, verifying_polls), AnswerStage::verifying,
                    "Error verifying EEPROM\n", options) != 0)
        return -1;
    return 0;
}
