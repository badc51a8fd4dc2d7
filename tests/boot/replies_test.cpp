// When the handshake's replies are looked for: the chip's first bit, which
// tells whether a Propeller 1 is there at all, and the version's prompts,
// which go before the handshake's last replies are in.
#include <gtest/gtest.h>

#include <thread>

#include "boot/propeller.h"
#include "chip.h"
#include "support/rows.h"

namespace {

struct Replies : ChipPortTest {
    // Runs prop_connect against a chip that takes the reset's prompt, the
    // host's 250 bits and the block of 250 prompts, then plays its steps.
    int connect(std::vector<Step> steps, bool *cut_short = nullptr)
    {
        options.reset.reset_time = 1;
        std::thread chip([this, steps] {
            pty.read_n(1 + 250 + 250, 5000);
            for (const Step &s : steps) {
                std::this_thread::sleep_for(std::chrono::milliseconds(s.pause_ms));
                pty.write(s.bytes);
            }
        });
        int result = prop_connect(test_port, options, cut_short);
        chip.join();
        return result;
    }
};

Bytes bits_and_version()
{
    Bytes all = chip_bits();
    Bytes version = version_bits(1);
    all.insert(all.end(), version.begin(), version.end());
    return all;
}

// What comes, and when, before the chip's first bit.
struct FirstBitCase : NamedRow {
    int attempts;
    int rate;   // the line's rate, as -b gives it
    Bytes before; // at once
    int pause_ms; // then the bits, this long after
    bool accepted;
    const char *messages; // with -d
    bool quick = false;     // another chip may be there: the look is quick
    bool cut_short = false; // the quick look ended it
};

struct FirstBit : Replies, testing::WithParamInterface<FirstBitCase> {};

// The read wait is 200 ms. Nothing within it (once the host's bytes are
// across) is no Propeller 1, however many reads a late bit would have had;
// a line that takes long to carry the host's bytes gets their time too, and
// a line that brings anything gets every read. A quick look waits only as
// long as a chip takes to answer on a local line: at 115200 Bd the host's
// bytes (22 ms), a packet of replies (6 ms) and 5 ms.
const FirstBitCase first_bit_cases[] = {
    {{"NothingWithinAReadWaitIsNoChip"}, 20, 115200, {}, 600, false,
     "Error: no lfsr data received\n"},
    {{"ASlowLineGetsItsWireTime"}, 1, 2400, {}, 400, true, ""},
    {{"AStrayKeepsTheRetries"}, 5, 115200, {0x55}, 250, true, ""},
    {{"AQuickLookTakesABitInItsTime"}, 5, 115200, {}, 0, true, "", true},
    {{"AQuickLookEndsWhenAChipWouldHaveAnswered"}, 5, 115200, {}, 110, false,
     "Error: no lfsr data received\n", true, true},
    {{"TheWholeReadWaitTakesThatBit"}, 5, 115200, {}, 110, true, ""},
    {{"AQuickLookThatGetsAStrayKeepsTheRetries"}, 5, 115200, {0x55}, 110, true, "", true},
};

TEST_P(FirstBit, EndsTheHandshakeOnlyWhenNothingCame)
{
    const FirstBitCase &c = GetParam();
    open_port(200);
    options.max_attempts = c.attempts;
    options.my_baudrate = c.rate;
    options.report.diagnose = 1;
    options.quick_look = c.quick;
    std::vector<Step> steps;
    if (!c.before.empty())
        steps.push_back(Step{0, c.before});
    steps.push_back(Step{c.pause_ms, bits_and_version()});
    testing::internal::CaptureStderr();
    bool cut_short = !c.cut_short;
    int result = connect(steps, &cut_short);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    EXPECT_EQ(result, c.accepted ? 1 : -1);
    EXPECT_EQ(cut_short, c.cut_short);
    if (!c.accepted) {
        EXPECT_TRUE(pty.read_all(50).empty()) << "no version is asked for";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstBit, testing::ValuesIn(first_bit_cases), row_name);

// The version's prompts go while the handshake's last replies (an adapter's
// packet of them) are still due: a chip that holds those back gets them.
TEST_F(Replies, VersionPromptsGoBeforeTheLastPacketOfReplies)
{
    open_port();
    Bytes bits = chip_bits();
    Bytes early;
    std::thread chip([&] {
        pty.read_n(1 + 250 + 250, 5000);
        pty.write(Bytes(bits.begin(), bits.end() - 64));
        early = pty.read_n(8, 2000);
        Bytes rest(bits.end() - 64, bits.end());
        Bytes version = version_bits(1);
        rest.insert(rest.end(), version.begin(), version.end());
        pty.write(rest);
    });
    options.reset.reset_time = 1;
    int result = prop_connect(test_port, options);
    chip.join();
    EXPECT_EQ(early, Bytes(8, 0xF9));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(pty.read_all(50).empty()) << "one prompt per version bit, nothing more";
}

} // namespace
