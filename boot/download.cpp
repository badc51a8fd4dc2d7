// Image download through the ROM boot loader: command, length and image
// longs, then the acknowledgements of the load and of the EEPROM stages.
#include "boot/encoding.h"
#include "boot/propeller.h"

#include <cstdio>
#include <optional>
#include <tuple>

#include "common/clock.h"
#include "serial/rs232.h"

namespace {

constexpr int programming_polls = 100; // up to 5 s
constexpr int verifying_polls = 40;    // up to 2 s

// True as soon as a byte waits (or the port ended, for the read to find
// out), false once wait_ms have passed without one. A signal that ends the
// wait early does not shorten it.
[[nodiscard]] bool byte_within(int port, int wait_ms)
{
    int64_t deadline = now_ms() + wait_ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0)
            return ByteReady(port) != 0;
        int ready = WaitComport(port, -1, static_cast<int>(left), nullptr);
        if (ready != 0)
            return true; // a byte, or a port that no longer works
    }
}

// Prompts until a reply waits or the budget is spent, then makes the one
// read that gives the reply: a byte, or nothing. A prompt is answered at
// once by a chip that is ready, and not at all by one that is still busy
// (checking the image, programming the EEPROM, verifying it: it does not
// listen to the line then); so each prompt's wait ends when the reply
// comes, and only a prompt left unanswered for the whole poll time is
// followed by the next.
[[nodiscard]] std::optional<int> acknowledgement(int port, int polls, const Progress &progress)
{
    for (int i = 0; i < polls && ComportFailure(port) == PortFailure::working; i++) {
        // A prompt that did not go shows in the reply, or in ComportFailure.
        std::ignore = SendByte(port, prompt_byte);
        bool replied = byte_within(port, ack_poll_ms);
        progress.tick();
        if (replied)
            break;
    }
    int reply = ReceiveByte(port);
    if (reply < 0)
        return std::nullopt;
    return reply;
}

enum class Answer { acknowledged, refused, none, port_stopped };

// Judges a stage's reply and says what is wrong with it. A port that stopped
// working is the caller's to report, not a missing reply.
[[nodiscard]] Answer check_reply(int port, std::optional<int> reply, const char *failure,
                                const Report &report)
{
    if (ComportFailure(port) != PortFailure::working)
        return Answer::port_stopped;
    if (!reply) {
        say(report, "Error: No response received\n");
        return Answer::none;
    }
    if (report.diagnose)
        say(report, "Response = 0x%02x\n", *reply);
    if (*reply != 0xFE) {
        say(report, "%s", failure);
        return Answer::refused;
    }
    return Answer::acknowledged;
}

// The image longs, little-endian from the bytes, a block at a time.
void send_image(int port, const unsigned char *image, uint32_t count, const Progress &progress)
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
        progress.bytes(4LL * done, 4LL * count);
    }
}

} // namespace

int prop_download(int port, const unsigned char *image, unsigned size, const BootOptions &options,
                  const Progress &progress, std::optional<ImageStage> *unanswered)
{
    if (unanswered != nullptr)
        unanswered->reset();
    // A stage's polls and its reply; true when the chip acknowledged it.
    auto acknowledged = [&](ImageStage stage, int polls, const char *failure) {
        std::optional<int> reply = acknowledgement(port, polls, progress);
        Answer answer = check_reply(port, reply, failure, options.report);
        if (answer == Answer::none && unanswered != nullptr)
            *unanswered = stage;
        return answer == Answer::acknowledged;
    };
    uint32_t count = size / 4;
    writeLong(port, options.eeprom ? 3 : 1);
    writeLong(port, count);
    send_image(port, image, count, progress);
    // A USB adapter's driver still holds kilobytes of the image here; the
    // chip's answer cannot come before they are out, so the budget starts then.
    if (!DrainOutput(port))
        return -1;

    progress.stage("waiting for the chip");
    if (!acknowledged(ImageStage::image, options.my_timeout / ack_poll_ms,
                      "Error loading program\n"))
        return -1;
    if (!options.eeprom)
        return 0;
    progress.stage("programming EEPROM");
    if (!acknowledged(ImageStage::programming, programming_polls, "Error programming EEPROM\n"))
        return -1;
    progress.stage("verifying EEPROM");
    if (!acknowledged(ImageStage::verifying, verifying_polls, "Error verifying EEPROM\n"))
        return -1;
    return 0;
}
