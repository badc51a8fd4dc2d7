// Reset, handshake, version read and long encoding against a chip played on
// a real pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>

#include <poll.h>
#include <sys/ioctl.h>

#include "boot/encoding.h"
#include "boot/propeller.h"
#include "chip.h"
#include "port/reset_line.h"
#include "port/reset_messages.h"
#include "serial/rs232.h"
#include "support/pty.h"
#include "support/rows.h"

using namespace std::chrono_literals;

namespace {


// Counts how often `line` occurs anywhere in `text`, not whether it stands as a line of its own.
// The search resumes one character after each hit, so the texts looked for should not overlap
// themselves.
size_t count_lines(const std::string &text, const std::string &line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

// A test sets its options, opens the port, builds one of the two chip threads and hands it to
// connect(), which runs the loader on the test's own thread. The chip thread fills `received`
// without a lock, so a test may look at it only after connect() has joined the thread.
struct Handshake : ChipPortTest {
    Bytes received; // what the chip took before it began to answer

    void SetUp() override
    {
        // Replaces whatever reset time the options start with, so that the tests spend little time
        // in the reset pulse. ResetPulse raises it to 30 again to have something to measure.
        ChipPortTest::SetUp();
        options.reset.reset_time = 1;
    }

    // New style: the chip takes the reset prompt, the host's 250 bits and the
    // block of 250 prompts before it answers anything, then plays its steps.
    std::thread chip(std::vector<Step> steps)
    {
        // The steps are captured by value because the thread goes on running after this function
        // and its parameter are gone.
        return std::thread([this, steps] {
            // Waiting for all 501 bytes before the first answer shows that the host sends its
            // whole block of prompts unasked. The later version prompts are not read here, so they
            // stay on the line for connect() to collect.
            received = pty.read_n(1 + 250 + 250, 5000);
            for (const Step &s : steps) {
                std::this_thread::sleep_for(std::chrono::milliseconds(s.pause_ms));
                pty.write(s.bytes);
            }
        });
    }

    // Old style: one prompt, one answer; a prompt that comes with company was
    // sent ahead of its turn and is noted.
    std::thread lockstep_chip(Bytes answers, int *crowded)
    {
        // `crowded` points at a variable of the test, which must live until connect() has joined
        // this thread. The count may be read only after that.
        return std::thread([this, answers, crowded] {
            received = pty.read_n(1 + 250, 5000);
            for (unsigned char a : answers) {
                Bytes prompt = pty.read_n(1, 2000);
                // A read that brings no prompt, or another byte, ends the chip's part, so a host
                // that has stopped asking does not keep the thread going through the remaining
                // answers.
                if (prompt != Bytes{0xF9})
                    return;
                pollfd p{pty.master, POLLIN, 0};
                // A poll with a zero time-out only looks: a byte already waiting here was sent
                // before the answer to the last prompt, so the host did not keep to one prompt per
                // answer.
                if (poll(&p, 1, 0) > 0)
                    ++*crowded;
                pty.write({a});
            }
        });
    }

    // Runs prop_connect against the chip; gives its result, and the host's
    // bytes after what the chip took first in `rest`.
    int connect(std::thread chip_side, Bytes *rest = nullptr)
    {
        int result = prop_connect(test_port, options);
        // The join comes before the last read because the chip thread reads from the same end of
        // the pseudo-terminal. Reading earlier could take bytes meant for it, and `received` would
        // not be settled.
        chip_side.join();
        Bytes after = pty.read_all(50);
        if (rest)
            *rest = after;
        return result;
    }
};

// The chip's whole part as one step without a pause: its bits, then the eight version bytes.
// Version 1, for example, adds 0xFF and seven times 0xFE.
std::vector<Step> answers(Bytes bits, int version = 1)
{
    Bytes version_part = version_bits(version);
    bits.insert(bits.end(), version_part.begin(), version_part.end());
    return {Step{0, bits}};
}

} // namespace

// Checks the loader's table against fixed values first and then against the tests' own shift
// register, so an error would have to be in both to pass.
TEST(LfsrSequence, IsTheChipsSequence)
{
    const LfsrBits lfsr_data = lfsr_sequence();
    const Bytes first = {0, 1, 0, 1, 1, 1, 0, 0};
    const Bytes from_250 = {0, 1, 0, 0, 0, 0, 1, 0};
    const auto *bits = lfsr_data.data();
    EXPECT_EQ(Bytes(bits, bits + 8), first);
    EXPECT_EQ(Bytes(bits + 250, bits + 258), from_250);
    EXPECT_EQ(std::count(bits, bits + 250, 1), 127);
    EXPECT_EQ(std::count(bits + 250, bits + 500, 1), 125);
    // An eight-bit register has 255 states other than zero, which is where the repeat comes from.
    // With 500 bits, the comparison 255 places on can be made for bits 0 to 244.
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(bits[i], sequence_bit(i)) << i;
        if (i + 255 < 500) {
            ASSERT_EQ(bits[i], bits[i + 255]) << "repeats every 255 bits";
        }
    }
    // A value, computed at build time: nothing a run does can change it.
    static_assert(lfsr_sequence()[3] == 1);
    EXPECT_EQ(lfsr_sequence(), lfsr_data);
}

// The chip sends its 258 answers in one go once it has the 501 bytes, and the host must still send
// its version prompts one at a time. That gives eleven writes: 1, 250, 250 and eight of 1.
TEST_F(Handshake, HostSendsPromptItsBitsAsOneBlockThenOneBlockOfPrompts)
{
    open_port();
    Bytes rest;
    EXPECT_EQ(connect(chip(answers(chip_bits())), &rest), 1);

    ASSERT_EQ(received.size(), 501u);
    EXPECT_EQ(received[0], 0xF9);
    // The sequence begins 0, 1, 0, 1, 1, 1, 0, 0, and each bit travels as 0xFE plus its value.
    // Writing the bytes out keeps this check independent of host_bits().
    const Bytes golden = {0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0xFE};
    EXPECT_EQ(Bytes(received.begin() + 1, received.begin() + 9), golden);
    EXPECT_EQ(Bytes(received.begin() + 1, received.begin() + 251), host_bits());
    EXPECT_EQ(Bytes(received.begin() + 251, received.end()), Bytes(250, 0xF9));
    EXPECT_EQ(rest, Bytes(8, 0xF9)) << "one prompt per version bit, nothing more";

    std::vector<unsigned long> expected = {1, 250, 250};
    expected.insert(expected.end(), 8, 1);
    EXPECT_EQ(write_sizes(), expected);
}

// With chunking off there is a prompt for each of the 250 bits and the 8 version bits, hence 258
// writes of one byte. The chip takes every one of them, so nothing may be left in `rest`.
TEST_F(Handshake, OldStyleSendsOnePromptPerBit)
{
    options.lfsr_chunking = 0;
    open_port();
    Bytes all = chip_bits();
    for (unsigned char b : version_bits(1))
        all.push_back(b);
    int crowded = 0;
    Bytes rest;
    EXPECT_EQ(connect(lockstep_chip(all, &crowded), &rest), 1);
    EXPECT_EQ(crowded, 0);
    EXPECT_TRUE(rest.empty());
    std::vector<unsigned long> expected = {1, 250};
    expected.insert(expected.end(), 258, 1);
    EXPECT_EQ(write_sizes(), expected);
}

namespace {

// `bits` are the bytes as they cross the line, low bit first, and `version` is what prop_connect
// must return for them. In the last row 0xFF stands in places 0, 2 and 7, which makes 1 + 4 + 128
// = 133, or 0x85; the other five bytes give 0.
struct VersionCase : NamedRow {
    Bytes bits;
    int version;
};

const VersionCase version_cases[] = {
    {{"One"}, {0xFF, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, 1},
    {{"Zero"}, version_bits(0), 0},
    {{"AllBits"}, version_bits(255), 255},
    {{"A6"}, version_bits(0xA6), 0xA6},
    {{"OtherBytesCountAsZero"}, {0xFF, 0x00, 0xFF, 0x41, 0xF9, 0x7F, 0xFE, 0xFF}, 0x85},
};

struct Version : Handshake, testing::WithParamInterface<VersionCase> {};

} // namespace

TEST_P(Version, ArrivesLowBitFirstAndOtherBytesCountAsZero)
{
    open_port();
    Bytes all = chip_bits();
    all.insert(all.end(), GetParam().bits.begin(), GetParam().bits.end());
    EXPECT_EQ(connect(chip({Step{0, all}})), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Bits, Version, testing::ValuesIn(version_cases), row_name);

namespace {

struct Level : NamedRow {
    int level;
};
const Level quiet_and_loud[] = {{{"Quiet"}, 0}, {{"Verbose"}, 1}};
const Level quiet_and_diagnosed[] = {{{"Quiet"}, 0}, {{"Diagnosed"}, 1}};

struct MissingVersionBit : Handshake, testing::WithParamInterface<Level> {};
struct WrongBit : Handshake, testing::WithParamInterface<Level> {};

} // namespace

// Three of the eight version bits arrive and the fourth read times out. The shorter time-out of
// 100 only keeps that wait brief. The result is -1 at both levels; the level decides just whether
// the message appears.
TEST_P(MissingVersionBit, FailsAndSaysSoWhenVerbose)
{
    open_port(100);
    int v = GetParam().level;
    options.report.verbose = v;
    Bytes all = chip_bits();
    all.insert(all.end(), {0xFF, 0xFE, 0xFE}); // then silence
    testing::internal::CaptureStderr();
    EXPECT_EQ(connect(chip({Step{0, all}})), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), v ? "Error: no version received\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Levels, MissingVersionBit, testing::ValuesIn(quiet_and_loud), row_name);

// What comes before one of the chip's bits, and whether the bit still counts.
struct Noise : NamedRow {
    int attempts;
    Bytes strays;
    int timeouts; // read time-outs to sit through after the strays
    bool accepted;
    int diagnose;
    const char *messages;
};

struct NoiseBeforeABit : Handshake, testing::WithParamInterface<Noise> {};

// The strays go in ahead of bit 260, so the ten bits before it are read normally and the attempts
// are spent on that one bit.
TEST_P(NoiseBeforeABit, CountsWithinMaxAttempts)
{
    const Noise &n = GetParam();
    constexpr int timeout = 300; // the time-outs are waited for: room for scheduling
    constexpr int at = 10;       // bit 260
    options.max_attempts = n.attempts;
    options.report.diagnose = n.diagnose;
    open_port(timeout);

    Bytes bits = chip_bits();
    Bytes before(bits.begin(), bits.begin() + at);
    before.insert(before.end(), n.strays.begin(), n.strays.end());
    Bytes after(bits.begin() + at, bits.end());
    for (unsigned char b : version_bits(1))
        after.push_back(b);
    // The bit lands in the middle of the read that follows the time-outs.
    std::vector<Step> steps = {Step{0, before}};
    // When the time-outs alone use up the attempts, the host has given up before the bit could
    // come, so the chip sends nothing more. Otherwise two time-outs, for example, put the bit 2 *
    // 300 + 150 = 750 ms after the strays, halfway through the third wait.
    if (n.timeouts < n.attempts)
        steps.push_back(Step{n.timeouts * timeout + timeout / 2, after});

    testing::internal::CaptureStderr();
    int result = connect(chip(steps));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, n.accepted ? 1 : -1);
    EXPECT_EQ(err, n.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseBeforeABit,
    testing::Values(
        Noise{"FourStrays", 5, {0x00, 0xF9, 0x7E, 0xFD}, 0, true, 1, ""},
        Noise{"TwoStraysTwoTimeOuts", 5, {0x55, 0x80}, 2, true, 1, ""},
        Noise{"FourTimeOuts", 5, {}, 4, true, 1, ""},
        Noise{"FiveTimeOuts", 5, {}, 5, false, 1, "Error: no lfsr data received\n"},
        Noise{"FiveTimeOutsQuietly", 5, {}, 5, false, 0, ""},
        Noise{"OneStrayWithOneAttempt", 1, {0x00}, 0, false, 0, ""},
        Noise{"OneTimeOutWithOneAttempt", 1, {}, 1, false, 1, "Error: no lfsr data received\n"}),
    row_name);

// Here `max_attempts` keeps its default, which five strays before bit 260 use up. The empty `rest`
// shows that the host stops there and sends no version prompts.
TEST_F(Handshake, FiveStraysEndTheHandshakeSilentlyWithoutDiagnose)
{
    open_port();
    Bytes bits = chip_bits();
    bits.insert(bits.begin() + 10, {0x00, 0x01, 0x02, 0x03, 0x04});
    Bytes rest;
    testing::internal::CaptureStderr();
    EXPECT_EQ(connect(chip({Step{0, bits}}), &rest), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(rest.empty()) << "no version is asked for";
}

// Flipping the lowest bit turns 0xFE into 0xFF or back, so the reply is still a valid one with the
// wrong value, unlike a stray byte, which is read past. Version 3 shows that the result under
// diagnose is really read from the line.
TEST_P(WrongBit, FailsAtOnceOrIsListedUnderDiagnose)
{
    Bytes bits = chip_bits();
    bits[10] ^= 1; // bit 260
    bits[50] ^= 1; // bit 300
    // The message the loader should print for a flipped bit, in wire bytes instead of bit values.
    // Bit 260 equals bit 5 of the sequence, a 1, so its line says received 254 and expected 255.
    auto line = [](int index) {
        int expected = sequence_bit(index) ? 255 : 254;
        return "Error: lfsr data incorrect at " + std::to_string(index) + " - received " +
               std::to_string(expected ^ 1) + " (expected " + std::to_string(expected) + ")\n";
    };
    open_port();
    int d = GetParam().level;
    options.report.diagnose = d;
    Bytes rest;
    testing::internal::CaptureStderr();
    int result = connect(chip(answers(bits, 3)), &rest);
    std::string err = testing::internal::GetCapturedStderr();
    if (d) {
        EXPECT_EQ(result, 3) << "the handshake goes on to the version";
        EXPECT_EQ(err, line(260) + line(300));
        EXPECT_EQ(rest, Bytes(8, 0xF9));
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(err, "");
        EXPECT_TRUE(rest.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, WrongBit, testing::ValuesIn(quiet_and_diagnosed), row_name);

namespace {

// `reading` and `read` are how many times each of the two progress lines must appear. The new
// style announces its block of replies once and then reports each bit, from depth 3; the old style
// prints both lines for each bit, from depth 2.
struct DepthCase : NamedRow {
    int chunking, depth;
    size_t reading, read;
};

const DepthCase depth_cases[] = {
    {{"NewStyleDepth2"}, 1, 2, 0, 0},   {{"NewStyleDepth3"}, 1, 3, 1, 250},
    {{"OldStyleDepth1"}, 0, 1, 0, 0},   {{"OldStyleDepth2"}, 0, 2, 250, 250},
    {{"OldStyleDepth3"}, 0, 3, 250, 250},
};

struct ProgressLines : Handshake, testing::WithParamInterface<DepthCase> {};

} // namespace

TEST_P(ProgressLines, FollowTheDiagnosticDepthOfEachStyle)
{
    const DepthCase &c = GetParam();
    open_port();
    options.lfsr_chunking = c.chunking;
    options.report.diagnose = c.depth;
    Bytes all = chip_bits();
    for (unsigned char b : version_bits(1))
        all.push_back(b);
    int crowded = 0;
    testing::internal::CaptureStderr();
    // The conditional evaluates just one of its branches, so a single chip thread is started, the
    // one that fits the style.
    int result = connect(c.chunking ? chip({Step{0, all}}) : lockstep_chip(all, &crowded));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count_lines(err, "reading LFSR\n"), c.reading);
    EXPECT_EQ(count_lines(err, "LFSR read\n"), c.read);
    // The two lines are 13 and 10 characters long with their newlines, so the total size leaves no
    // room for other output. New style at depth 3 must give 13 + 250 * 10 = 2513 characters.
    EXPECT_EQ(err.size(), c.reading * 13 + c.read * 10) << "nothing else";
}

INSTANTIATE_TEST_SUITE_P(Styles, ProgressLines, testing::ValuesIn(depth_cases), row_name);

namespace {

using Moves = std::vector<std::pair<unsigned long, int>>;
// The modem-line calls of one pulse, as request and line: TIOCMBIS raises a line and TIOCMBIC
// drops it. The first half of each list is the way up and the second half the way down, which the
// timing checks rely on.
const Moves dtr_moves = {{TIOCMBIS, TIOCM_DTR}, {TIOCMBIC, TIOCM_DTR}};
const Moves rts_moves = {{TIOCMBIS, TIOCM_RTS}, {TIOCMBIC, TIOCM_RTS}};
const Moves both_moves = {{TIOCMBIS, TIOCM_DTR}, {TIOCMBIS, TIOCM_RTS},
                          {TIOCMBIC, TIOCM_DTR}, {TIOCMBIC, TIOCM_RTS}};

struct PulseCase : NamedRow {
    const char *reset; // BRIMSEL_RESET, null for unset
    int double_reset, delay, verbose, diagnose;
    // A reference to one of the lists above. The rows are copied when the suite is set up, so it
    // must refer to an object that lasts for the whole run, not to a temporary.
    const Moves &pulse;
    int pulses;
    const char *messages;
};

// The delay messages need both a delay and verbose, and the line is named only under diagnose when
// one was chosen explicitly. A double reset repeats the pulse but not the messages.
const PulseCase pulse_cases[] = {
    {{"Unset"}, nullptr, 0, 0, 1, 0, dtr_moves, 1, ""},
    {{"UnsetDoubleReset"}, nullptr, 1, 0, 0, 0, dtr_moves, 2, ""},
    {{"UnsetDelayed"}, nullptr, 0, 20, 0, 0, dtr_moves, 1, ""},
    {{"UnsetDelayedVerbose"}, nullptr, 0, 20, 1, 0, dtr_moves, 1, "delaying before reset\nreset\n"},
    {{"UnsetDiagnosed"}, nullptr, 0, 0, 1, 1, dtr_moves, 1, ""},
    {{"Dtr"}, "dtr", 0, 0, 1, 0, dtr_moves, 1, ""},
    {{"DtrDoubleDelayedDiagnosed"}, "dtr", 1, 20, 1, 1, dtr_moves, 2,
     "delaying before reset\nreset\nreset: pulsing DTR\n"},
    {{"Rts"}, "rts", 0, 0, 0, 0, rts_moves, 1, ""},
    {{"RtsDoubleDiagnosed"}, "rts", 1, 0, 1, 1, rts_moves, 2, "reset: pulsing RTS\n"},
    {{"DtrAndRts"}, "dtr+rts", 0, 0, 0, 0, both_moves, 1, ""},
    {{"DtrAndRtsDoubleDelayedDiagnosed"}, "dtr+rts", 1, 20, 1, 1, both_moves, 2,
     "delaying before reset\nreset\nreset: pulsing DTR and RTS\n"},
};

struct ResetPulse : Handshake, testing::WithParamInterface<PulseCase> {
    void TearDown() override
    {
        // The chosen line is kept outside the fixture and would otherwise carry over into later
        // tests of the same process.
        std::ignore = choose_reset_line(nullptr); // back to DTR: always accepted
        Handshake::TearDown();
    }
};

} // namespace

TEST_P(ResetPulse, OnTheChosenLineThenAWaitBeforeThePrompt)
{
    const PulseCase &c = GetParam();
    open_port();
    options.reset.reset_time = 30;
    ASSERT_TRUE(choose_reset_line(c.reset));
    options.reset.double_reset = c.double_reset;
    options.reset.reset_delay = c.delay;
    options.report.verbose = c.verbose;
    options.report.diagnose = c.diagnose;
    // Starts the record afresh, so that the calls counted below begin with those of prop_connect.
    start_recording(pty.master);
    testing::internal::CaptureStderr();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(chip(answers(chip_bits()))), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);

    // Before the first byte: the line up and down per pulse, nothing
    // else; each pulse and pause lasts reset_time, the last pause 95 ms.
    std::vector<Call> moves;
    Call first_write{};
    for (const Call &call : recorded_calls()) {
        if (call.kind == Call::write) {
            first_write = call;
            break;
        }
        if (call.kind == Call::ioctl)
            moves.push_back(call);
    }
    // This has to stop the test on a mismatch, because the indexing and the front() and back()
    // calls below count on the full number of moves. Both lines pulsed twice make 4 * 2 = 8.
    ASSERT_EQ(moves.size(), c.pulse.size() * c.pulses);
    for (size_t i = 0; i < moves.size(); i++) {
        EXPECT_EQ(moves[i].what, c.pulse[i % c.pulse.size()].first) << i;
        EXPECT_EQ(moves[i].bits, c.pulse[i % c.pulse.size()].second) << i;
    }
    EXPECT_GE(moves.front().when - started, std::chrono::milliseconds(c.delay));
    // From the last move up to the first down, and from the last down to
    // the next pulse's first up.
    size_t half = c.pulse.size() / 2;
    // With both lines and two pulses, half is 2 and the second pulse starts at move 4: its high
    // time runs from move 5 to move 6, and the pause before it from move 3 to move 4. The limits
    // are lower bounds only, since a busy machine can stretch any wait.
    for (size_t p = 0; p < static_cast<size_t>(c.pulses); p++) {
        size_t at = p * c.pulse.size();
        EXPECT_GE(moves[at + half].when - moves[at + half - 1].when, 30ms) << p;
        if (p > 0) {
            EXPECT_GE(moves[at].when - moves[at - 1].when, 30ms) << p;
        }
    }
    EXPECT_GE(first_write.when - moves.back().when, 95ms);
}

INSTANTIATE_TEST_SUITE_P(Lines, ResetPulse, testing::ValuesIn(pulse_cases), row_name);

// The other end hangs up before the handshake starts, so no chip thread is needed and prop_connect
// is called directly. The failure shows in the result alone.
TEST_F(Handshake, DeviceGoneFailsQuietly)
{
    open_port();
    pty.hang_up();
    testing::internal::CaptureStderr();
    EXPECT_EQ(prop_connect(test_port, options), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace {

// Builds the expected bytes of a long that is mostly zeros: 0x92 carries three zero bits. The
// head, the fill and the last byte must add up to 11.
Bytes with_fill(Bytes head, int fill, unsigned char last)
{
    head.insert(head.end(), static_cast<size_t>(fill), 0x92);
    head.push_back(last);
    return head;
}

struct LongCase : NamedRow {
    uint32_t value;
    Bytes wire;
};

// A byte carries three data bits at places 0, 3 and 6, low bits first, and the last byte holds
// just bits 30 and 31. For 42, binary 101010, the low 010 gives 0x92 + 0x08 = 0x9A and the next
// 101 gives 0x92 + 0x01 + 0x40 = 0xD3. For 8192, bit 13 falls in the fifth byte.
const LongCase long_cases[] = {
    {{"Zero"}, 0, with_fill({}, 10, 0xF2)},
    {{"One"}, 1, with_fill({0x93}, 9, 0xF2)},
    {{"Three"}, 3, with_fill({0x9B}, 9, 0xF2)},
    {{"FortyTwo"}, 42, with_fill({0x9A, 0xD3}, 8, 0xF2)},
    {{"Value8192"}, 8192, {0x92, 0x92, 0x92, 0x92, 0x9A, 0x92, 0x92, 0x92, 0x92, 0x92, 0xF2}},
    {{"AllOnes"}, 0xFFFFFFFF, {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xFB}},
    {{"TopBit"}, 0x80000000, with_fill({}, 10, 0xFA)},
    {{"SecondBit"}, 0x40000000, with_fill({}, 10, 0xF3)},
};

struct LongEncoding : testing::TestWithParam<LongCase> {};

} // namespace

// The tests' own encoder is held to the written-out bytes before the loader's, because the
// download tests build what they expect with it.
TEST_P(LongEncoding, GoldenBytes)
{
    const LongCase &c = GetParam();
    EXPECT_EQ(encoded(c.value), c.wire) << "the test's own encoder";

    PtyPort port(250);
    Pty &pty = port.pty;
    start_recording(pty.master);
    writeLong(test_port, c.value);
    EXPECT_EQ(pty.read_n(11), c.wire);
    EXPECT_EQ(write_sizes(), std::vector<unsigned long>(11, 1)) << "a byte at a time";
}

INSTANTIATE_TEST_SUITE_P(Values, LongEncoding, testing::ValuesIn(long_cases), row_name);

// Three longs make 3 * 11 = 33 bytes, which must leave in a single write, unlike writeLong with
// its eleven.
TEST(LongsEncoding, GoInOneWrite)
{
    PtyPort port(250);
    Pty &pty = port.pty;
    const uint32_t longs[] = {0, 42, 0xFFFFFFFF};
    start_recording(pty.master);
    writeMultipleLongs(test_port, longs, 3);
    Bytes expected;
    for (uint32_t v : longs) {
        Bytes e = encoded(v);
        expected.insert(expected.end(), e.begin(), e.end());
    }
    EXPECT_EQ(pty.read_n(33), expected);
    EXPECT_EQ(write_sizes(), std::vector<unsigned long>{33}) << "the longs in one write";

    // A fresh record drops the 33-byte write, so the empty list speaks for the call with a count
    // of 0 alone: it must not write at all, not even zero bytes.
    start_recording(pty.master);
    writeMultipleLongs(test_port, longs, 0);
    EXPECT_TRUE(write_sizes().empty());
    EXPECT_TRUE(pty.read_all(20).empty());
}
