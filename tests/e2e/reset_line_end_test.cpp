// brimsel as a whole with a reset line that BRIMSEL_RESET chooses: a GPIO
// line that cannot be had ends the run with nothing sent, and the lines are
// put back however the run ends, by a failure, a signal, or a signal in the
// terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <tuple>

#include "reset_story.h"
#include "support/rows.h"
#include "tmux.h"

namespace {

// The value goes into BRIMSEL_RESET and the machine picks the fake GPIO setup. The message is the
// whole of stderr, compared for equality, so a row must hold the complete text with its final
// newline.
struct NotHadCase : NamedRow {
    const char *machine, *value, *message;
};

const NotHadCase not_had[] = {
    {{"Held"}, "pi4", "gpio:GPIO22", "Error: cannot use GPIO line 22 (GPIO22) of /dev/gpiochip0 (pinctrl-bcm2711): Device or resource busy (held by gpioset)\n"},
    {{"NoSuchChip"}, "pi4", "gpio:gpiochip3:17", "Error: cannot use GPIO line 17 of /dev/gpiochip3: No such file or directory\n"},
    {{"Denied"}, "denied", "gpio:GPIO17", "Error: cannot use GPIO line GPIO17 of /dev/gpiochip0: Permission denied\n"},
    {{"NoChips"}, "none", "gpio:GPIO17", "Error: cannot use GPIO line GPIO17: this machine has no GPIO chip\n"},
    {{"NoSuchLabel"}, "pi5", "gpio:pinctrl-bcm2711:17", "Error: cannot use GPIO line 17: no GPIO chip is labelled pinctrl-bcm2711\n"},
};

// The bool picks how the port is given: false names it with -p, true has it found by a search with
// -a and -s. Five cases with two ways each make ten runs.
struct NotHadRow : ResetLineRun, testing::WithParamInterface<std::tuple<NotHadCase, bool>> {};

// Both ways of a case need distinct test names, so the search gets a suffix: Held and HeldSearch.
std::string not_had_name(const testing::TestParamInfo<std::tuple<NotHadCase, bool>> &info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Search" : "");
}

} // namespace

TEST_P(NotHadRow, AGpioLineThatCannotBeHadEndsTheRunWithNothingSent)
{
    const auto &[c, search] = GetParam();
    Board board;
    std::vector<std::string> args = {search ? "-a" : "-p", search ? "21" : board.path};
    if (search)
        args.insert(args.end(), {"-s", board.path});
    args.push_back(image);
    RunResult r = run(fake(args), options(c.value, c.machine));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    // Chip calls may well appear here, since a chip can be opened and asked before its line is
    // refused. What must be absent is the board's port, and a let go, which would mean a line had
    // been held after all.
    for (const std::string &line : story(calls(), {{board.path, "board"}})) {
        EXPECT_EQ(line.find("board"), std::string::npos) << line << ": no port opened";
        EXPECT_EQ(line.find("let go"), std::string::npos) << "nothing held";
    }
    // A second witness beside the driver's log: the board's own events must show no traffic
    // either.
    board.stop();
    EXPECT_EQ(board.events(), std::vector<std::string>{"line in 0 out 0"})
        << "nothing reached the board";
}

INSTANTIATE_TEST_SUITE_P(Machines, NotHadRow,
                         testing::Combine(testing::ValuesIn(not_had), testing::Bool()),
                         not_had_name);

namespace {

// The lines as the run left them: a GPIO line let go inactive once, after
// the last port closed, and every modem line raised lowered again.
void expect_lines_put_back(const Story &lines, bool gpio)
{
    // The story is replayed and the last state of each line counts. Modem lines start as down, so
    // one that the run never touched passes.
    size_t let_go = 0, last_close = 0;
    int dtr = 0, rts = 0, active = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (l.starts_with("let go"))
            let_go++;
        // This also matches the close of the GPIO chip, which comes before the port opens. In a
        // plain load on GPIO17 the chip closes at index 4, the board at 10, and the let go is at
        // 11, so last_close ends as 10.
        if (l.starts_with("close "))
            last_close = i;
        if (l.starts_with("set") || l.starts_with("clear")) {
            int up = l.starts_with("set") ? 1 : 0;
            if (l.find("DTR") != std::string::npos)
                dtr = up;
            if (l.find("RTS") != std::string::npos)
                rts = up;
        }
        // Compared whole, because the requests for line info also begin with "line".
        if (l == "line active")
            active = 1;
        if (l == "line inactive")
            active = 0;
    }
    EXPECT_EQ(dtr, 0) << "DTR left up";
    EXPECT_EQ(rts, 0) << "RTS left up";
    if (gpio) {
        EXPECT_EQ(active, 0) << "the line left active";
        EXPECT_EQ(let_go, 1u) << joined(lines);
        // Guards back() and the size() - 1 below, which would wrap on an empty story. A failure
        // here leaves this helper, but the calling test goes on.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "let go, inactive") << joined(lines);
        EXPECT_LT(last_close, lines.size() - 1) << "after the ports";
    }
}

} // namespace

namespace {

// The table is built before a fixture or a board exists, so args holds placeholders that the test
// replaces with real paths. The message is a part to be found in stderr, not the whole of it.
struct Ending : NamedRow {
    std::vector<std::string> board_options;
    std::vector<std::string> args; // BOARD for the board's path
    int status;
    const char *message;
};

// Each row stops the run at a different stage: after a full load, at the handshake on one port or
// in a search, at the image's acknowledgement, at the page at 0x200, or at the opening of the
// second port.
const Ending endings[] = {
    {{"Loaded"}, {}, {"-p", "BOARD", "IMAGE", "APP"}, 0, "for subsequent download"},
    {{"NoChip"}, {"--fault", "handshake@*:silent"}, {"-p", "BOARD", "IMAGE"}, 1, "No Propeller found on port"},
    {{"NoneFound"}, {"--fault", "handshake@*:silent"}, {"-a", "21", "-s", "BOARD", "IMAGE"}, 1, "No Propeller found on any port"},
    {{"ImageRefused"}, {"--fault", "ack-image:wrong"}, {"-p", "BOARD", "IMAGE"}, 1, "Error loading program\n"},
    {{"PageRetries"}, {"--fault", "page=0x200@*:silent"}, {"-m", "2", "-n", "0", "-p", "BOARD", "IMAGE", "APP"}, 1, "Error: too many retries for addr 00000200\n"},
    {{"NoSecondPort"}, {}, {"-p", "BOARD", "-s", "/nonexistent/port", "IMAGE", "APP"}, 1, "Error: cannot open second port\n"},
};

struct Reset : NamedRow {
    const char *value;
};

const Reset put_back_resets[] = {{{"Gpio"}, "gpio:GPIO17"}, {{"Rts"}, "rts"}, {{"DtrAndRts"}, "dtr+rts"}};

struct EndingRow : ResetLineRun, testing::WithParamInterface<std::tuple<Reset, Ending>> {};


} // namespace

TEST_P(EndingRow, TheLinesArePutBackHoweverTheRunEnds)
{
    const auto &[reset, c] = GetParam();
    Board board(c.board_options);
    std::vector<std::string> args;
    // A placeholder is replaced when it is the whole argument; anything else, such as a switch or
    // /nonexistent/port, passes unchanged.
    for (const std::string &a : c.args)
        args.push_back(a == "BOARD" ? board.path : a == "IMAGE" ? image : a == "APP" ? app : a);
    RunResult r = run(fake(args), options(reset.value));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // For rts and dtr+rts the flag is false, and the checks on letting go are left out, as no GPIO
    // line was taken.
    expect_lines_put_back(story(calls(), {{board.path, "board"}}),
                          std::string(reset.value).starts_with("gpio"));
}

INSTANTIATE_TEST_SUITE_P(Lines, EndingRow,
                         testing::Combine(testing::ValuesIn(put_back_resets),
                                          testing::ValuesIn(endings)),
                         pair_name);

// A signal in the middle of a pulse, or of a load: the line chosen goes back
// down, a GPIO line is let go, before the run ends.
namespace {

struct Interrupted : NamedRow {
    const char *reset;
    bool mid_pulse;
};

// The load row uses a GPIO line because that one stays held after its pulse, while a modem line is
// already down by then. The null row leaves the variable unset, which pulses DTR.
const Interrupted interrupted[] = {
    {{"GpioInThePulse"}, "gpio:GPIO17", true},
    {{"GpioInTheLoad"}, "gpio:GPIO17", false},
    {{"RtsInThePulse"}, "rts", true},
    {{"DtrInThePulse"}, "dtr", true},
    {{"UnsetInThePulse"}, nullptr, true},
};

struct Ender : NamedRow {
    int sig;
};

const Ender enders[] = {{{"Int"}, SIGINT}, {{"Term"}, SIGTERM}, {{"Hup"}, SIGHUP}};

struct SignalRow : ResetLineRun, testing::WithParamInterface<std::tuple<Interrupted, Ender>> {};


} // namespace

TEST_P(SignalRow, ASignalPutsTheLinesBack)
{
    const auto &[c, ender] = GetParam();
    // The long times keep the run in the stage under test until the signal arrives: 5000 ms of
    // programming for the load, and below, a reset time of 5000 ms for the pulse.
    Board board({"--program-ms", "5000"});
    std::vector<std::string> args = {"-e", "-p", board.path, image};
    if (c.mid_pulse)
        args.insert(args.begin(), {"-u", "5000"});
    Background running(fake(args), options(c.reset));
    if (c.mid_pulse) {
        // Waits for the raising of a line. The clear DTR at the open and a GPIO value of 0 do not
        // match, so the signal cannot be sent before the pulse has begun.
        ASSERT_TRUE(wait_for_call([](const DeviceCall &call) {
            return call.kind == DeviceCall::modem_set ||
                   (call.kind == DeviceCall::line_values && call.value == 1);
        }));
    } else {
        ASSERT_TRUE(board.wait_for_event("command 3"));
    }
    running.signal(ender.sig);
    EXPECT_EQ(running.wait(5000), 1);
    EXPECT_NE(running.err().find("\nError: "), std::string::npos) << running.err();
    Story lines = story(calls(), {{board.path, "board"}});
    // The null check must come first, since a std::string cannot be made from a null pointer.
    bool gpio = c.reset != nullptr && std::string(c.reset).starts_with("gpio");
    // The set and its clear must be the last two lines of the story, so not even a close of the
    // port may follow. The size check keeps the index from wrapping.
    if (c.mid_pulse && !gpio) {
        ASSERT_GE(lines.size(), 2u);
        std::string line = c.reset != nullptr && std::string(c.reset) == "rts" ? "RTS" : "DTR";
        EXPECT_EQ(lines[lines.size() - 2], "set " + line);
        EXPECT_EQ(lines.back(), "clear " + line) << "put down by the signal's restore";
    }
    // The let go is the third of these last lines and is checked by expect_lines_put_back. No port
    // close comes before it here: the last close noted is the chip's, from when the line was
    // taken.
    if (c.mid_pulse && gpio) {
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 3], "line active");
        EXPECT_EQ(lines[lines.size() - 2], "line inactive");
    }
    expect_lines_put_back(lines, gpio);
}

INSTANTIATE_TEST_SUITE_P(Lines, SignalRow,
                         testing::Combine(testing::ValuesIn(interrupted), testing::ValuesIn(enders)),
                         pair_name);

// The terminal's own signal handler lets the line go as well.
TEST_F(ResetLineRun, ASignalInTheTerminalLetsTheLineGo)
{
    Tmux tmux;
    Board board({"--after-boot", "program"});
    // This run does not go through run() and options(), so the fake machine, the call log and the
    // reset line are set in the command itself. Using the fixture's log lets calls() read it
    // afterwards.
    tmux.start("env BRIMSEL_FAKE_GPIO=pi4 BRIMSEL_FAKE_CALLS=" + log +
               " BRIMSEL_RESET=gpio:GPIO17 " + FAKE_DRIVER_BRIMSEL_PATH + " -i -p " + board.path +
               " " + image);
    // The signal has to wait for this prompt; sent earlier, it would arrive before the terminal
    // had started and its handler would not be the one tested.
    ASSERT_TRUE(tmux.wait_for("press CTRL+D to exit")) << tmux.screen();
    ASSERT_TRUE(tmux.signal(SIGTERM));
    EXPECT_EQ(tmux.wait_status(), 1);
    Story lines = story(calls(), {{board.path, "board"}});
    expect_lines_put_back(lines, true);
}
