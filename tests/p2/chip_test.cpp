// p2_connect and p2_download against a Propeller 2 that the test plays on a
// real pseudo-terminal: what the host sends, at which rate, and every way
// the chip can answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <termios.h>

#include "p2/propeller2.h"
#include "rom.h"
#include "serial/driver.h"
#include "serial/rs232.h"
#include "support/pty_port.h"
#include "support/rows.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

const std::string good = "\r\nProp_Ver G\r\n";

// What the chip does about one command: after pause_ms, its answer, in two
// writes when split is set.
struct Answer {
    std::string bytes;
    int pause_ms = 0;
    bool split = false;
};

struct Command {
    std::string text; // up to its CR, or up to and with its '?'
    speed_t speed;    // the line's rate when it came
};

// The chip's end of the line: each command the host sends (a Prop_Chk up to
// its CR, a Prop_Txt up to its '?') with the rate the host had set, answered
// as `answer` says for the k-th command.
struct Chip {
    Pty &pty;
    std::function<Answer(int k, const Command &)> answer;
    std::vector<Command> commands;
    std::atomic<bool> done{false};
    std::thread thread;

    Chip(Pty &p, std::function<Answer(int, const Command &)> a) : pty(p), answer(std::move(a))
    {
        thread = std::thread([this] { run(); });
    }
    ~Chip() { finish(); }
    void finish()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        std::string pending;
        size_t searched = 0; // pending's bytes that hold no command's end
        while (!done) {
            Bytes got = read_bytes(pty.master, 4096, 5);
            pending.append(got.begin(), got.end());
            for (;;) {
                size_t end = pending.find_first_of("\r?", searched);
                searched = pending.size();
                if (end == std::string::npos)
                    break;
                searched = 0;
                termios t{};
                tcgetattr(pty.master, &t);
                Command c{pending.substr(0, end + 1), cfgetospeed(&t)};
                pending.erase(0, end + 1);
                commands.push_back(c);
                Answer a = answer(static_cast<int>(commands.size()) - 1, c);
                std::this_thread::sleep_for(std::chrono::milliseconds(a.pause_ms));
                if (a.split && a.bytes.size() > 1) {
                    pty.write(Bytes(a.bytes.begin(), a.bytes.begin() + 7));
                    std::this_thread::sleep_for(10ms);
                    pty.write(Bytes(a.bytes.begin() + 7, a.bytes.end()));
                } else if (!a.bytes.empty()) {
                    pty.write(Bytes(a.bytes.begin(), a.bytes.end()));
                }
            }
        }
    }
};

speed_t line_speed(const Pty &pty)
{
    termios t{};
    tcgetattr(pty.master, &t);
    return cfgetospeed(&t);
}

struct ProbeCase : NamedRow {
    // The chip's answer to the k-th Prop_Chk at the given rate.
    std::function<Answer(int k, speed_t)> chip;
    std::optional<char> found;
    std::vector<speed_t> probes; // the rate of each Prop_Chk, in order
    speed_t left_at;             // the port's rate afterwards
};

class P2Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(P2Probe, FindsTheChipAtTheRightRateAndLeavesThePortThere)
{
    const ProbeCase &c = GetParam();
    PtyPort port(250);
    P2Options options; // the ROM stage at 2,000,000 Bd, -b 115200
    Chip chip(port.pty, [&](int k, const Command &cmd) { return c.chip(k, cmd.speed); });
    std::optional<char> letter = p2_connect(test_port, options);
    std::this_thread::sleep_for(60ms); // what else the host would send
    chip.finish();
    EXPECT_EQ(letter, c.found);
    std::vector<speed_t> rates;
    for (const Command &cmd : chip.commands) {
        EXPECT_EQ(cmd.text, "> Prop_Chk 0 0 0 0\r");
        rates.push_back(cmd.speed);
    }
    EXPECT_EQ(rates, c.probes);
    EXPECT_EQ(line_speed(port.pty), c.left_at);
    CloseComport(test_port);
}

const speed_t fast = B2000000, own = B115200;

const ProbeCase probe_cases[] = {
    {{"answered_at_once"}, [](int, speed_t) { return Answer{good}; }, 'G', {fast}, fast},
    {{"any_letter"}, [](int, speed_t) { return Answer{"\r\nProp_Ver A\r\n"}; }, 'A', {fast}, fast},
    {{"the_answer_in_two_pieces"},
     [](int, speed_t) { return Answer{good, 0, true}; }, 'G', {fast}, fast},
    {{"the_second_probe_answered"},
     [](int k, speed_t) { return k == 0 ? Answer{} : Answer{good}; }, 'G', {fast, fast}, fast},
    // After the first probe's wait, before the second's end: it counts.
    {{"a_late_answer"}, [](int k, speed_t) { return k == 0 ? Answer{good, 60} : Answer{}; }, 'G',
     {fast, fast}, fast},
    // A chip that does not hear the fast rate: once more at -b, after a reset.
    {{"answered_at_the_own_rate"},
     [](int, speed_t s) { return s == own ? Answer{good} : Answer{}; }, 'G',
     {fast, fast, own}, own},
    {{"silent"}, [](int, speed_t) { return Answer{}; }, std::nullopt, {fast, fast, own, own}, own},
    // Not the answer's form: a failed probe, not proof that no chip is
    // there, so the second probe goes, and the other rate is tried.
    {{"a_wrong_word"}, [](int, speed_t) { return Answer{"\r\nProp_Vex G\r\n"}; }, std::nullopt,
     {fast, fast, own, own}, own},
    {{"no_letter"}, [](int, speed_t) { return Answer{"\r\nProp_Ver 1\r\n"}; }, std::nullopt,
     {fast, fast, own, own}, own},
    {{"no_line_end"}, [](int, speed_t) { return Answer{"\r\nProp_Ver G\n\n"}; }, std::nullopt,
     {fast, fast, own, own}, own},
    {{"a_wrong_word_then_the_answer"},
     [](int k, speed_t) { return Answer{k == 0 ? "\r\nProp_Vex G\r\n" : good}; }, 'G',
     {fast, fast}, fast},
    // A stray byte or line end before the answer is passed over.
    {{"something_else_first"}, [](int, speed_t) { return Answer{"x" + good}; }, 'G', {fast},
     fast},
    {{"a_zero_first"}, [](int, speed_t) { return Answer{std::string(1, '\0') + good}; }, 'G',
     {fast}, fast},
    {{"an_ff_first"}, [](int, speed_t) { return Answer{"\xFF" + good}; }, 'G', {fast}, fast},
    {{"a_line_end_first"}, [](int, speed_t) { return Answer{"\r\n" + good}; }, 'G', {fast},
     fast},
    // More than a few stray bytes are no answer's start.
    {{"a_line_of_noise_first"},
     [](int, speed_t) { return Answer{std::string(40, 'x') + good}; }, std::nullopt,
     {fast, fast, own, own}, own},
};
INSTANTIATE_TEST_SUITE_P(Answers, P2Probe, testing::ValuesIn(probe_cases), row_name);

TEST(P2ProbeRate, AtTheOwnRateThereIsOneProbeAndNoRateChange)
{
    PtyPort port(250);
    P2Options options;
    options.load_rate = 115200;
    Chip chip(port.pty, [](int, const Command &) { return Answer{}; });
    EXPECT_EQ(p2_connect(test_port, options), std::nullopt);
    chip.finish();
    ASSERT_EQ(chip.commands.size(), 2u);
    for (const Command &cmd : chip.commands)
        EXPECT_EQ(cmd.speed, own);
    CloseComport(test_port);
}

// ---- the load ----

struct LoadCase : NamedRow {
    Answer answer;
    int result;
    std::string err;
    bool unanswered;
};

class P2Load : public testing::TestWithParam<LoadCase> {};

TEST_P(P2Load, SendsTheTextAndTakesTheAnswer)
{
    const LoadCase &c = GetParam();
    PtyPort port(250);
    P2Options options;
    ASSERT_TRUE(SetComportRate(test_port, p2_rom_stage_rate(options))); // as p2_connect left it
    Bytes image(1001);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<unsigned char>(i * 7);
    Bytes padded = image;
    padded.resize(1004, 0);
    Chip chip(port.pty, [&](int, const Command &) { return c.answer; });
    bool unanswered = false;
    testing::internal::CaptureStderr();
    int result = p2_download(test_port, padded.data(), image.size(), options, Progress{},
                             &unanswered);
    std::string err = testing::internal::GetCapturedStderr();
    chip.finish();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(unanswered, c.unanswered);
    ASSERT_EQ(chip.commands.size(), 1u);
    EXPECT_EQ(chip.commands[0].speed, fast);
    std::optional<Bytes> data = rom_reads(chip.commands[0].text);
    ASSERT_TRUE(data);
    EXPECT_EQ(Bytes(data->begin(), data->begin() + 1004), padded);
    EXPECT_EQ(long_sum(*data), p2_check_sum);
    // Nothing else went out, and the port is back at its own rate.
    EXPECT_EQ(port.pty.read_all(50), Bytes{});
    EXPECT_EQ(line_speed(port.pty), own);
    CloseComport(test_port);
}

const LoadCase load_cases[] = {
    {{"confirmed"}, {"."}, 0, "", false},
    {{"refused"},
     {"!"},
     -1,
     "Error: the Propeller 2 refused the image: its check did not add up\n",
     false},
    {{"unanswered"}, {""}, -1, "Error: No response received\n", true},
    // A second answer to the probe, late, is passed over.
    {{"after_a_late_probe_answer"}, {good + "."}, 0, "", false},
};
INSTANTIATE_TEST_SUITE_P(Answers, P2Load, testing::ValuesIn(load_cases), row_name);

// A byte like an answer while the text is still going out (noise, or a
// program's output) is no answer: the chip has not had the check long yet.
// The text is far larger than the pseudo-terminal holds, so the host is
// still writing when the byte comes.
struct EarlyCase : NamedRow {
    std::string at_the_end; // the chip's answer once the '?' came
    std::string err;
    bool unanswered;
};

class P2EarlyByte : public testing::TestWithParam<EarlyCase> {};

TEST_P(P2EarlyByte, IsNoAnswerAndLeavesNoSuccess)
{
    const EarlyCase &c = GetParam();
    PtyPort port(250);
    P2Options options;
    static Bytes image(200000, 0x33);
    std::thread chip([&] {
        read_bytes(port.pty.master, 100, 5000);
        port.pty.write(Bytes{'.'});
        std::string text;
        for (int i = 0; i < 2000 && text.find('?') == std::string::npos; i++) {
            Bytes got = read_bytes(port.pty.master, 65536, 5);
            text.append(got.begin(), got.end());
        }
        port.pty.write(Bytes(c.at_the_end.begin(), c.at_the_end.end()));
    });
    bool unanswered = false;
    testing::internal::CaptureStderr();
    int result = p2_download(test_port, image.data(), image.size(), options, Progress{},
                             &unanswered);
    std::string err = testing::internal::GetCapturedStderr();
    chip.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(unanswered, c.unanswered);
    CloseComport(test_port);
}

const EarlyCase early_cases[] = {
    {{"then_refused"},
     "!",
     "Error: the Propeller 2 refused the image: its check did not add up\n",
     false},
    {{"then_confirmed"},
     ".",
     "Error: the Propeller 2's answer cannot be told from noise: bytes like it came while the "
     "image was going out\n",
     false},
    {{"then_silent"}, "", "Error: No response received\n", true},
};
INSTANTIATE_TEST_SUITE_P(Answers, P2EarlyByte, testing::ValuesIn(early_cases), row_name);

// What the port's writes were offered: the text goes out in large writes,
// not a character or a line at a time. (A write that the pseudo-terminal
// took in part is resumed with the rest, also offered whole.)
std::atomic<size_t> largest_offer{0};
std::atomic<size_t> large_offers{0};

ssize_t counted_write(int fd, const void *data, size_t count)
{
    if (count > largest_offer)
        largest_offer = count;
    if (count >= 4096)
        large_offers++;
    return system_comport_driver.write(fd, data, count);
}

const ComportDriver counting = [] {
    ComportDriver d = system_comport_driver;
    d.write = counted_write;
    return d;
}();

TEST(P2LoadLine, TheTextGoesOutInLargeWrites)
{
    SetComportDriver(&counting);
    PtyPort port(250);
    SetComportDriver(nullptr);
    static Bytes image(p2_max_image_size, 0x5A);
    Chip chip(port.pty, [](int, const Command &) { return Answer{"."}; });
    largest_offer = 0;
    large_offers = 0;
    // A pseudo-terminal's drain returns while this chip still has some 20 KB
    // of text to read: on a loaded machine that takes longer than -t's 250 ms.
    P2Options options;
    options.my_timeout = 10000;
    EXPECT_EQ(p2_download(test_port, image.data(), image.size(), options), 0);
    chip.finish();
    EXPECT_GE(largest_offer, 8192u);
    EXPECT_GE(large_offers, p2_text_length(image.size()) / 16384);
    CloseComport(test_port);
}

TEST(P2LoadLine, ABoardThatHangsUpEndsTheLoadWithoutAMessage)
{
    PtyPort port(250);
    P2Options options;
    static Bytes image(200000, 0x55);
    std::thread chip([&] {
        read_bytes(port.pty.master, 30000, 5000);
        port.pty.hang_up();
    });
    testing::internal::CaptureStderr();
    int result = p2_download(test_port, image.data(), image.size(), options);
    std::string err = testing::internal::GetCapturedStderr();
    chip.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ComportFailure(test_port), PortFailure::hung_up);
    CloseComport(test_port);
}

} // namespace

// ---- the choice of loader and the way back ----

namespace {

struct ChoiceCase : NamedRow {
    P2Loader loader;
    bool built_in;            // a program of ours to send first
    Answer to_ours;           // the ROM's answer to our loader's text
    std::vector<std::string> heads; // how each command the chip heard begins
};

class P2Choice : public testing::TestWithParam<ChoiceCase> {};

// Whatever becomes of our loader, the image reaches the ROM by its text
// after one more reset and probe, and the run ends as a ROM load does.
TEST_P(P2Choice, TheImageGoesByTheRomsTextWhereOurLoaderCannotTakeIt)
{
    const ChoiceCase &c = GetParam();
    PtyPort port(250);
    P2Options options;
    options.loader = c.loader;
    ASSERT_TRUE(SetComportRate(test_port, p2_rom_stage_rate(options))); // as p2_connect left it
    const Bytes ours{0x11, 0x22, 0x33, 0x44};
    Bytes image(64);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<unsigned char>(i * 5 + 1);
    Chip chip(port.pty, [&](int k, const Command &cmd) {
        if (cmd.text.find("Prop_Chk") != std::string::npos)
            return Answer{good};
        return k == 0 && c.built_in && c.loader == P2Loader::fast ? c.to_ours : Answer{"."};
    });
    testing::internal::CaptureStderr();
    int result = p2_load(test_port, image.data(), image.size(), options, Progress{}, nullptr,
                         c.built_in ? std::span<const unsigned char>(ours)
                                    : std::span<const unsigned char>());
    std::string err = testing::internal::GetCapturedStderr();
    chip.finish();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(chip.commands.size(), c.heads.size());
    for (size_t i = 0; i < c.heads.size(); i++) {
        // Our syncs, which no ROM takes, may stand before a command.
        std::string text = chip.commands[i].text;
        text.erase(0, text.find('>'));
        EXPECT_EQ(text.substr(0, c.heads[i].size()), c.heads[i]) << i;
    }
    std::optional<Bytes> data = rom_reads(chip.commands.back().text.substr(
        chip.commands.back().text.find('>')));
    ASSERT_TRUE(data);
    EXPECT_EQ(Bytes(data->begin(), data->begin() + 64), image);
    if (c.built_in && c.loader == P2Loader::fast) {
        std::optional<Bytes> first = rom_reads(chip.commands[0].text);
        ASSERT_TRUE(first);
        EXPECT_EQ(Bytes(first->begin(), first->begin() + 4), ours);
    }
    EXPECT_EQ(line_speed(port.pty), own);
    CloseComport(test_port);
}

const std::string txt = "> Prop_Txt 0 0 0 0 ", chk = "> Prop_Chk 0 0 0 0\r";
const ChoiceCase choice_cases[] = {
    {{"the_roms_text_asked_for"}, P2Loader::rom, true, {}, {txt}},
    {{"no_loader_built_in"}, P2Loader::fast, false, {}, {txt}},
    {{"the_rom_refuses_our_loader"}, P2Loader::fast, true, {"!"}, {txt, chk, txt}},
    {{"the_rom_does_not_answer_our_loader"}, P2Loader::fast, true, {}, {txt, chk, txt}},
    // The ROM took it, but nothing answers our syncs at any rate.
    {{"our_loader_never_answers"}, P2Loader::fast, true, {"."}, {txt, chk, txt}},
};
INSTANTIATE_TEST_SUITE_P(Loaders, P2Choice, testing::ValuesIn(choice_cases), row_name);

} // namespace
