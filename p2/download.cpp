// The image through the Propeller 2's ROM: Prop_Txt in large writes, then
// the chip's one-character answer.
#include "p2/stages.h"

#include <cstdio>
#include <tuple>

#include "common/clock.h"
#include "serial/request.h"
#include "serial/rs232.h"

namespace {

// The text goes out in writes of this size: few system calls, and each one
// bounded by its own wire time.
constexpr size_t write_size = 16384;
// How often the progress line's clock moves while the answer is awaited.
constexpr int tick_ms = 50;

// The chip's two answers.
constexpr char answers[] = ".!";

// The answer within timeout_ms: '.' or '!'. Anything else on the line (a late
// answer to a probe) is passed over; -d shows every byte.
TextAnswer await_answer(int port, int timeout_ms, const Report &report, const Progress &progress)
{
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left < 0)
            return TextAnswer::none;
        unsigned char got;
        std::optional<int> count =
            ReceiveWithin(port, &got, 1, static_cast<int>(left < tick_ms ? left : tick_ms));
        if (!count)
            return TextAnswer::port_stopped;
        progress.tick();
        if (*count == 0)
            continue;
        if (report.diagnose)
            say(report, "Response = 0x%02x\n", got);
        if (got == '.')
            return TextAnswer::confirmed;
        if (got == '!')
            return TextAnswer::refused;
    }
}

} // namespace

TextAnswer p2_send_text(int port, const unsigned char *image, size_t size,
                        const P2Options &options, const Progress &progress)
{
    // A second answer to the probe, which came after the first, is no
    // answer to the image.
    ClearInput(port);
    P2Text text = p2_text(image, size);
    char chunk[write_size];
    while (size_t n = p2_text_next(text, chunk, sizeof chunk)) {
        if (SendBuf(port, reinterpret_cast<const unsigned char *>(chunk), static_cast<int>(n)) !=
            static_cast<int>(n))
            return TextAnswer::port_stopped;
        long long sent = static_cast<long long>(text.encoded < size ? text.encoded : size);
        progress.bytes(sent, static_cast<long long>(size));
    }
    // The answer cannot come before the check long has reached the chip:
    // what came while the text went out is no answer, and the time starts
    // once a USB adapter has sent what its driver holds.
    std::optional<EarlyInput> early = RequestLeft(port, answers);
    if (!early)
        return TextAnswer::port_stopped;
    if (options.report.diagnose && early->count > 0)
        say(options.report, "%d bytes came while the image was going out: no answer\n",
            early->count);
    progress.stage("waiting for the chip");
    TextAnswer answer = await_answer(port, options.my_timeout, options.report, progress);
    // Whatever put a '.' or '!' on the line during the text may have put
    // this one there too: only the chip's word counts as a load.
    if (answer == TextAnswer::confirmed && early->answer_like)
        return TextAnswer::noisy;
    return answer;
}

void p2_back_to_own_rate(int port, const P2Options &options)
{
    if (ComportFailure(port) == PortFailure::working &&
        !(DrainOutput(port) && SetComportRate(port, ComportOwnRate(port))) &&
        options.report.diagnose)
        say(options.report, "port %s did not go back to %d Bd\n", ShortportName(port),
            ComportOwnRate(port));
}

int p2_download(int port, const unsigned char *image, size_t size, const P2Options &options,
                const Progress &progress, bool *unanswered)
{
    if (unanswered != nullptr)
        *unanswered = false;
    TextAnswer answer = p2_send_text(port, image, size, options, progress);
    // The loaded program talks at -b, and so do the follow-on files.
    p2_back_to_own_rate(port, options);
    switch (answer) {
    case TextAnswer::confirmed:
        return 0;
    case TextAnswer::noisy:
        say(options.report, "Error: the Propeller 2's answer cannot be told from noise: "
                            "bytes like it came while the image was going out\n");
        return -1;
    case TextAnswer::refused:
        say(options.report,
            "Error: the Propeller 2 refused the image: its check did not add up\n");
        return -1;
    case TextAnswer::none:
        say(options.report, "Error: No response received\n");
        if (unanswered != nullptr)
            *unanswered = true;
        return -1;
    case TextAnswer::port_stopped:
        break;
    }
    return -1;
}
