// brimsel as a whole with the reset line that BRIMSEL_RESET chooses, in front
// of the fake driver and GPIO chips of tests/serial: every modem-line and
// GPIO request of a reset, a double reset and a port search, in order and in
// time; -d's line; values refused before anything opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "reset_story.h"
#include "support/rows.h"

namespace {

struct LineCase : NamedRow {
    const char *reset; // BRIMSEL_RESET, null for unset
    Story at_open;
    Story pulse;
    Story take;        // before the first port opens
    Story let_go;      // after the last port closes
    const char *said;  // what -d names
};

const Story gpio17_take = {"open /dev/gpiochip0", "chip info", "line info 0..17",
                           "request 17 output active-low inactive brimsel",
                           "close /dev/gpiochip0"};

const LineCase line_cases[] = {
    {{"Unset"}, nullptr, {}, {"set DTR", "clear DTR"}, {}, {}, nullptr},
    {{"Empty"}, "", {}, {"set DTR", "clear DTR"}, {}, {}, nullptr},
    {{"Dtr"}, "dtr", {}, {"set DTR", "clear DTR"}, {}, {}, "DTR"},
    {{"Rts"}, "rts", {"clear RTS"}, {"set RTS", "clear RTS"}, {}, {}, "RTS"},
    // As an adapter's data sheet prints it.
    {{"RtsInCapitals"}, "RTS", {"clear RTS"}, {"set RTS", "clear RTS"}, {}, {}, "RTS"},
    {{"DtrAndRts"}, "dtr+rts", {"clear RTS"}, {"set DTR", "set RTS", "clear DTR", "clear RTS"},
     {}, {}, "DTR and RTS"},
    {{"GpioByName"}, "gpio:GPIO17", {}, {"line active", "line inactive"}, gpio17_take,
     {"let go, inactive"}, "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low"},
    {{"GpioByChipAndNumberActiveHigh"}, "gpio:gpiochip1:2:active-high", {},
     {"line active", "line inactive"},
     {"open /dev/gpiochip1", "chip info", "line info 2", "request 2 output inactive brimsel",
      "close /dev/gpiochip1"},
     {"let go, inactive"},
     "GPIO line 2 (PWR_LED_OFF) of /dev/gpiochip1 (raspberrypi-exp-gpio), active high"},
};

bool is_move(const DeviceCall &call)
{
    return call.kind == DeviceCall::modem_set || call.kind == DeviceCall::modem_clear ||
           call.kind == DeviceCall::line_values;
}

// The pulses in time: each line up for the reset time, the pause after each
// but the last as long, and the first byte 95 ms after the last.
void expect_pulse_timing(const std::vector<DeviceCall> &calls, size_t moves_per_pulse,
                         int pulses, int reset_ms)
{
    std::vector<int64_t> moves;
    int64_t first_write = 0;
    for (const DeviceCall &call : calls) {
        if (call.kind == DeviceCall::write_device) {
            first_write = call.ns;
            break;
        }
        if (is_move(call))
            moves.push_back(call.ns);
    }
    // The lowering of the open comes first.
    ASSERT_GE(moves.size(), moves_per_pulse * static_cast<size_t>(pulses));
    moves.erase(moves.begin(), moves.end() - static_cast<long>(moves_per_pulse) * pulses);
    const int64_t ms = 1000000;
    size_t half = moves_per_pulse / 2;
    for (int p = 0; p < pulses; p++) {
        size_t at = static_cast<size_t>(p) * moves_per_pulse;
        EXPECT_GE(moves[at + half] - moves[at + half - 1], reset_ms * ms) << "pulse " << p;
        if (p > 0) {
            EXPECT_GE(moves[at] - moves[at - 1], reset_ms * ms) << "pause before pulse " << p;
        }
    }
    EXPECT_GE(first_write - moves.back(), 95 * ms) << "the first byte after the boot window";
}

struct LineRow : ResetLineRun, testing::WithParamInterface<LineCase> {};
struct PulsesRow : ResetLineRun, testing::WithParamInterface<std::tuple<LineCase, int>> {};

std::string pulses_row_name(const testing::TestParamInfo<std::tuple<LineCase, int>> &info)
{
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == 2 ? "DoubleReset" : "");
}

} // namespace

// A load onto one board, with one pulse and with -z: the same story on every
// line, and without the variable (or with dtr) exactly that of today.
TEST_P(PulsesRow, EveryLineGetsTheSamePulseBeforeTheFirstByte)
{
    const auto &[c, pulses] = GetParam();
    const Story today = {"open board", "clear DTR", "set DTR",    "clear DTR",
                         "write board", "close board"};
    const Story today_double = {"open board", "clear DTR", "set DTR",    "clear DTR", "set DTR",
                                "clear DTR",  "write board", "close board"};
    Board board;
    std::vector<std::string> args = {"-u", "30", "-p", board.path};
    if (pulses == 2)
        args.push_back("-z");
    args.push_back(image);
    RunResult r = run(fake(args), options(c.reset));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path + " for download\n");
    EXPECT_EQ(r.out, "");
    std::vector<DeviceCall> got = calls();
    Story expected = c.take + Story{"open board", "clear DTR"} + c.at_open +
                     times(c.pulse, pulses) + Story{"write board", "close board"} + c.let_go;
    EXPECT_EQ(joined(story(got, {{board.path, "board"}})), joined(expected));
    if (c.reset == nullptr || std::string(c.reset).empty() || std::string(c.reset) == "dtr") {
        EXPECT_EQ(joined(expected), joined(pulses == 1 ? today : today_double));
    }
    expect_pulse_timing(got, c.pulse.size(), pulses, 30);
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
}

INSTANTIATE_TEST_SUITE_P(Lines, PulsesRow,
                         testing::Combine(testing::ValuesIn(line_cases), testing::Values(1, 2)),
                         pulses_row_name);

// A search: each port tried gets the pulse on the chosen line; a GPIO line
// is taken once, before the first port, and the same pin pulsed for each.
TEST_P(LineRow, EachPortOfASearchIsPulsed)
{
    const LineCase &c = GetParam();
    Board silent({"--fault", "handshake:silent"});
    Board board;
    // A Propeller 1 alone: looking for both chips, a search resets the silent
    // port again for each probe of a Propeller 2.
    RunResult r = run(fake({"-u", "30", "-a", "20", "-s", board.path, image}),
                      options(c.reset, "pi4",
                              {"BRIMSEL_FAKE_ALIAS=/dev/ttyUSB3=" + silent.path, "BRIMSEL_CHIP=p1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path + " for download\n");
    Story port = Story{"clear DTR"} + c.at_open + c.pulse;
    Story expected = c.take + Story{"open /dev/ttyUSB3"} + port +
                     Story{"write /dev/ttyUSB3", "close /dev/ttyUSB3", "open board"} + port +
                     Story{"write board", "close board"} + c.let_go;
    EXPECT_EQ(joined(story(calls(), {{board.path, "board"}})), joined(expected));
}

// One loop, not rows: every line is held against the one run without the
// variable, which rows would each have to run again.
TEST_F(ResetLineRun, DiagnosticsNameTheLineAtEachResetOnlyWhenItIsChosen)
{
    std::string plain;
    for (const LineCase &c : line_cases) {
        SCOPED_TRACE(c.name);
        Board silent({"--fault", "handshake@*:silent"});
        Board board;
        RunResult r = run(fake({"-d", "-a", "20", "-s", board.path, image}),
                          options(c.reset, "pi4", {"BRIMSEL_FAKE_ALIAS=/dev/ttyUSB3=" + silent.path}));
        EXPECT_EQ(r.status, 0) << r.err;
        std::string err = without(r.err, board.path, "BOARD");
        calls();
        if (c.said == nullptr) {
            EXPECT_EQ(err.find("reset: "), std::string::npos);
            if (plain.empty())
                plain = err;
            EXPECT_EQ(err, plain) << "unset and empty alike";
            continue;
        }
        std::string line = "reset: pulsing " + std::string(c.said) + "\n";
        // Once for each port tried, after the port's own lines.
        EXPECT_NE(err.find("Trying /dev/ttyUSB3 ... opened port 19\n" + line), std::string::npos)
            << err;
        EXPECT_NE(err.find("Trying BOARD ... opened port 20\n" + line), std::string::npos) << err;
        EXPECT_EQ(without(err, line), plain) << "nothing else changes";
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineRow, testing::ValuesIn(line_cases), row_name);

namespace {

const std::string usage = " is not a reset line: use dtr, rts, dtr+rts or "
                          "gpio:[CHIP:]LINE[:active-high]\n";

struct RefusedCase : NamedRow {
    const char *value;
    std::string message;
    std::vector<std::string> args; // BOARD for the board's path
};

const RefusedCase refused_cases[] = {
    {{"UnknownWord"}, "reset", "Error: BRIMSEL_RESET=\"reset\"" + usage, {"-p", "BOARD"}},
    {{"NoLine"}, "gpio:", "Error: BRIMSEL_RESET=\"gpio:\"" + usage, {"-p", "BOARD"}},
    {{"PolarityMisspelt"}, "gpio:17:active-hi", "Error: BRIMSEL_RESET=\"gpio:17:active-hi\"" + usage,
     {"-p", "BOARD"}},
    {{"BeforeASearch"}, "rts;", "Error: BRIMSEL_RESET=\"rts;\"" + usage, {"-a", "21", "-s", "BOARD"}},
    {{"LineNumberOutOfRange"}, "gpio:70000",
     "Error: BRIMSEL_RESET=\"gpio:70000\": a GPIO line number goes from 0 to 65534\n",
     {"-p", "BOARD"}},
    {{"XmmOnly"}, "dtr,rts",
     "xmm only mode (boot loader already loaded)\nError: BRIMSEL_RESET=\"dtr,rts\"" + usage,
     {"-x", "-p", "BOARD"}},
};

struct RefusedRow : ResetLineRun, testing::WithParamInterface<RefusedCase> {};

} // namespace

TEST_P(RefusedRow, AValueThatCannotBeUsedEndsTheRunBeforeAnyOpen)
{
    const RefusedCase &c = GetParam();
    Board board;
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(a == "BOARD" ? board.path : a);
    args.push_back(image);
    RunResult r = run(fake(args), options(c.value));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(joined(story(calls(), {})), "") << "nothing opened";
    board.stop();
    EXPECT_EQ(board.events(), std::vector<std::string>{"line in 0 out 0"}) << "nothing sent";
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedRow, testing::ValuesIn(refused_cases), row_name);

namespace {

struct NotLookedAt : NamedRow {
    std::vector<std::string> args;
    int status;
};

const NotLookedAt not_looked_at[] = {
    {{"Help"}, {"-h"}, 0},
    {{"VerboseHelp"}, {"-v", "-h"}, 0},
    {{"NoArguments"}, {}, 0},
    // Switches without a file: nothing was loaded.
    {{"NoFiles"}, {"-d", "-p", "/dev/null"}, 1},
};

struct NotLookedAtRow : ResetLineRun, testing::WithParamInterface<NotLookedAt> {};

} // namespace

// Help and a command line without files end as they do without the
// variable, whatever it holds: it matters only to a run that may reset a
// board.
TEST_P(NotLookedAtRow, HelpAndACommandLineWithoutFilesDoNotLookAtIt)
{
    const std::vector<std::string> &args = GetParam().args;
    RunResult plain = run(fake(args), options(nullptr));
    RunResult refused = run(fake(args), options("nonsense"));
    EXPECT_EQ(plain.status, GetParam().status);
    EXPECT_EQ(refused.status, GetParam().status);
    EXPECT_EQ(refused.err, plain.err);
    EXPECT_EQ(refused.out, plain.out);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, NotLookedAtRow, testing::ValuesIn(not_looked_at), row_name);
