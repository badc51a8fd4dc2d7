// prop_download against a chip played on a real pseudo-terminal: what goes
// on the wire, the acknowledgement polls and every reply case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include <sys/ioctl.h>

#include "boot/propeller.h"
#include "chip.h"
#include "serial/rs232.h"
#include "support/output_queue.h"
#include "support/pty.h"
#include "support/rows.h"

using namespace std::chrono_literals;

namespace {

constexpr int silence = -1;

// The chip's answer to one acknowledgement stage.
struct Reply {
    int byte = 0xFE;    // silence: no answer at all
    int after = 1;      // prompts to take first
    int pause_ms = 0;   // then wait this long
};

struct Download : ChipPortTest {
    Bytes image_bytes;              // what the chip took before the first prompt
    std::vector<int> prompts_taken; // per stage answered

    // Takes the command, length and image, then answers the stages in turn;
    // the first silent stage ends its part.
    std::thread chip(size_t image_size, std::vector<Reply> replies)
    {
        return std::thread([this, image_size, replies] {
            image_bytes = pty.read_n(22 + 11 * (image_size / 4), 10000);
            for (const Reply &r : replies) {
                if (r.byte == silence)
                    return;
                Bytes prompts = pty.read_n(static_cast<size_t>(r.after), 50 * r.after + 2000);
                prompts_taken.push_back(static_cast<int>(prompts.size()));
                if (prompts.size() < static_cast<size_t>(r.after))
                    return; // the host has stopped asking
                std::this_thread::sleep_for(std::chrono::milliseconds(r.pause_ms));
                pty.write({static_cast<unsigned char>(r.byte)});
            }
        });
    }

    // The download's result; the host's bytes after the last answer in `rest`.
    int download(const Bytes &image, std::thread chip_side, Bytes *rest = nullptr)
    {
        int result = prop_download(test_port, image.data(), static_cast<unsigned>(image.size()),
                                   options);
        chip_side.join();
        Bytes after = pty.read_all(50);
        if (rest)
            *rest = after;
        return result;
    }
};

Bytes pattern(size_t size)
{
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = static_cast<unsigned char>(i * 7 + (i >> 8) + 1);
    return b;
}

void append(Bytes &to, const Bytes &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

} // namespace

namespace {

struct ImageCase : NamedRow {
    int eeprom;
    size_t size;
};
const ImageCase image_cases[] = {
    {{"OneLongToRam"}, 0, 4}, {{"ThreeLongsToEeprom"}, 1, 12}, {{"LargestToRam"}, 0, 32768}};

struct Image : Download, testing::WithParamInterface<ImageCase> {};

} // namespace

TEST_P(Image, SendsCommandLengthAndLittleEndianLongs)
{
    open_port();
    const ImageCase &c = GetParam();
    options.eeprom = c.eeprom;
    Bytes image = pattern(c.size);
    if (c.size == 4)
        image = {0x01, 0x02, 0x03, 0x04};
    start_recording(pty.master);
    Bytes rest;
    std::vector<Reply> stages(c.eeprom ? 3 : 1, Reply{});
    EXPECT_EQ(download(image, chip(c.size, stages), &rest), 0);

    Bytes expected = encoded(c.eeprom ? 3 : 1);
    append(expected, encoded(static_cast<uint32_t>(c.size / 4)));
    for (size_t i = 0; i < c.size; i += 4) {
        append(expected, encoded(uint32_t{image[i]} | uint32_t{image[i + 1]} << 8 |
                                 uint32_t{image[i + 2]} << 16 | uint32_t{image[i + 3]} << 24));
    }
    if (c.size == 4) {
        EXPECT_EQ(Bytes(expected.begin() + 22, expected.end()), encoded(0x04030201));
    }
    EXPECT_EQ(image_bytes, expected) << c.size;
    EXPECT_TRUE(rest.empty()) << "a stage answered at once takes one prompt";
    EXPECT_EQ(prompts_taken, std::vector<int>(c.eeprom ? 3 : 1, 1));

    // Command and length a byte at a time, the image in writes of 256 longs
    // (where the line was full, the rest of one in the next), then one
    // prompt per poll.
    std::vector<unsigned long> sizes(22, 1);
    for (size_t left = c.size / 4; left > 0; left -= std::min<size_t>(left, 256))
        sizes.push_back(11 * std::min<size_t>(left, 256));
    sizes.insert(sizes.end(), c.eeprom ? 3 : 1, 1);
    EXPECT_TRUE(written_in_groups(sizes)) << c.size;

    // The acknowledgement budget starts once the image has left the host:
    // the output is drained after the last image long, before any prompt.
    std::vector<Call> calls = recorded_calls();
    size_t written = 0, drained_after = 0;
    for (const Call &call : calls) {
        if (call.kind == Call::write && call.result > 0)
            written += static_cast<size_t>(call.result);
        if (call.kind == Call::drain)
            drained_after = written;
    }
    EXPECT_EQ(drained_after, 22 + 11 * (c.size / 4)) << c.size;
    prompts_taken.clear();
}

INSTANTIATE_TEST_SUITE_P(Sizes, Image, testing::ValuesIn(image_cases), row_name);

// One download's replies and what the host makes of them.
struct ReplyCase : NamedRow {
    int eeprom, diagnose;
    std::vector<Reply> replies;
    int result;
    size_t prompts_left; // polls of the silent stage
    const char *messages;
};

struct Replies : Download, testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, DecideTheResultAndTheMessage)
{
    const ReplyCase &c = GetParam();
    options.eeprom = c.eeprom;
    options.report.diagnose = c.diagnose;
    open_port();
    Bytes image = pattern(64);
    Bytes rest;
    testing::internal::CaptureStderr();
    int result = download(image, chip(image.size(), c.replies), &rest);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(rest, Bytes(c.prompts_left, 0xF9));
}

const Reply fe{0xFE}, ff{0xFF}, quiet{silence};

INSTANTIATE_TEST_SUITE_P(
    Cases, Replies,
    testing::Values(
        ReplyCase{"RamLoaded", 0, 0, {fe}, 0, 0, ""},
        ReplyCase{"RamRefused", 0, 0, {ff}, -1, 0, "Error loading program\n"},
        ReplyCase{"RamOtherByte", 0, 0, {Reply{0x00}}, -1, 0, "Error loading program\n"},
        ReplyCase{"RamSilent", 0, 0, {quiet}, -1, 5, "Error: No response received\n"},
        ReplyCase{"RamLoadedDiagnose", 0, 1, {fe}, 0, 0, "Response = 0xfe\n"},
        ReplyCase{"RamRefusedDiagnose", 0, 1, {Reply{0x0A}}, -1, 0,
                  "Response = 0x0a\nError loading program\n"},
        ReplyCase{"RamSilentDiagnose", 0, 1, {quiet}, -1, 5, "Error: No response received\n"},
        ReplyCase{"RamLateReply", 0, 0, {Reply{0xFE, 5, 120}}, 0, 0, ""},
        ReplyCase{"EepromDone", 1, 0, {fe, fe, fe}, 0, 0, ""},
        ReplyCase{"EepromLoadRefused", 1, 0, {ff}, -1, 0, "Error loading program\n"},
        ReplyCase{"EepromNotProgrammed", 1, 0, {fe, ff}, -1, 0, "Error programming EEPROM\n"},
        ReplyCase{"EepromNotVerified", 1, 0, {fe, fe, ff}, -1, 0, "Error verifying EEPROM\n"},
        ReplyCase{"EepromSilentProgramming", 1, 0, {fe, quiet}, -1, 100,
                  "Error: No response received\n"},
        ReplyCase{"EepromSilentVerifying", 1, 0, {fe, fe, quiet}, -1, 40,
                  "Error: No response received\n"},
        ReplyCase{"EepromDiagnose", 1, 1, {fe, fe, ff}, -1, 0,
                  "Response = 0xfe\nResponse = 0xfe\nResponse = 0xff\nError verifying EEPROM\n"},
        ReplyCase{"EepromSlowProgramming", 1, 1, {fe, Reply{0xFE, 30, 0}, Reply{0xFE, 3, 0}}, 0,
                  0, "Response = 0xfe\nResponse = 0xfe\nResponse = 0xfe\n"}),
    row_name);

namespace {

struct PollCase : NamedRow {
    int timeout_ms;
    size_t prompts;
};
const PollCase poll_cases[] = {{{"Timeout250"}, 250, 5}, {{"Timeout100"}, 100, 2},
                               {{"Timeout60"}, 60, 1},   {{"Timeout49"}, 49, 0},
                               {{"Timeout1"}, 1, 0}};

struct ImageStagePolls : Download, testing::WithParamInterface<PollCase> {};

} // namespace

TEST_P(ImageStagePolls, FollowTheTimeOut)
{
    Bytes image = pattern(8);
    const PollCase &c = GetParam();
    open_port(c.timeout_ms);
    Bytes rest;
    testing::internal::CaptureStderr();
    EXPECT_EQ(download(image, chip(image.size(), {Reply{silence}}), &rest), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: No response received\n");
    EXPECT_EQ(rest, Bytes(c.prompts, 0xF9)) << c.timeout_ms;
    CloseComport(test_port);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ImageStagePolls, testing::ValuesIn(poll_cases), row_name);

// A device that reports what it still holds (a USB adapter's driver holds up
// to 4 KB, 0.36 s at 115200 Bd): the acknowledgement budget starts once the
// image has left, so the first prompt comes no earlier than that; and the
// wait for it is bounded by the wire time of what was queued.
namespace {

struct Sender : NamedRow {
    int64_t bytes_per_second; // 0: a device that never sends
    int result;
};
const Sender senders[] = {{{"AnAdapterAt115200Bd"}, 11520, 0}, {{"ADeviceThatNeverSends"}, 0, -1}};

struct Budget : Download, testing::WithParamInterface<Sender> {};

} // namespace

TEST_P(Budget, StartsOnceTheDeviceHasSentTheImage)
{
    Bytes image = pattern(4096);
    const Sender &c = GetParam();
    open_port();
    output_queue::start(pty.path, c.bytes_per_second, 4096);
    std::thread chip_side = chip(image.size(), {c.result == 0 ? Reply{} : Reply{silence}});
    testing::internal::CaptureStderr();
    int result = prop_download(test_port, image.data(), static_cast<unsigned>(image.size()),
                               options);
    chip_side.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports a stopped port";
    EXPECT_EQ(result, c.result);
    auto emptied = output_queue::empty_at();
    output_queue::stop();

    // After the last image long: the device asked until it said nothing
    // was left, then the drain, then the prompts.
    std::vector<Call> calls = recorded_calls();
    size_t written = 0, image_end = calls.size();
    for (size_t i = 0; i < calls.size() && image_end == calls.size(); i++) {
        if (calls[i].kind == Call::write && calls[i].result > 0)
            written += static_cast<size_t>(calls[i].result);
        if (written == 22 + 11 * image.size() / 4)
            image_end = i;
    }
    ASSERT_LT(image_end, calls.size());
    std::vector<int> reported;
    const Call *prompt = nullptr;
    bool drained = false;
    for (size_t i = image_end + 1; i < calls.size() && prompt == nullptr; i++) {
        if (calls[i].kind == Call::ioctl && calls[i].what == TIOCOUTQ)
            reported.push_back(calls[i].bits);
        if (calls[i].kind == Call::drain)
            drained = true;
        if (calls[i].kind == Call::write)
            prompt = &calls[i];
    }
    ASSERT_FALSE(reported.empty());
    EXPECT_GT(reported.front(), 0) << "the adapter still held the image's end";
    if (c.result == 0) {
        EXPECT_EQ(reported.back(), 0);
        EXPECT_TRUE(drained);
        ASSERT_NE(prompt, nullptr);
        EXPECT_GE(prompt->when, emptied - std::chrono::milliseconds(1));
        EXPECT_EQ(prompts_taken, std::vector<int>{1}) << "answered at the first prompt";
    } else {
        // Given up on once the 4 KB had had their wire time and the
        // write slack; the port counts as stopped.
        EXPECT_EQ(prompt, nullptr) << "no prompt after a drain that failed";
        EXPECT_EQ(ComportFailure(test_port), PortFailure::stalled);
    }
    CloseComport(test_port);
    prompts_taken.clear();
}

INSTANTIATE_TEST_SUITE_P(Devices, Budget, testing::ValuesIn(senders), row_name);
