// brimsel as a whole with the reset line that BRIMSEL_RESET chooses, in front
// of the fake driver and GPIO chips of tests/serial: every modem-line and
// GPIO request of a reset, a double reset and a port search, in order and in
// time; values refused before anything opens; a GPIO line that cannot be had;
// and the lines put back however the run ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <thread>

#include <linux/gpio.h>
#include <sys/ioctl.h>

#include "support/board.h"
#include "support/process.h"
#include "tests/serial/fake_driver.h"
#include "tmux.h"

using namespace std::chrono_literals;

namespace {

using Story = std::vector<std::string>;

std::string bits_text(int bits)
{
    std::string text;
    if (bits & TIOCM_DTR)
        text += " DTR";
    if (bits & TIOCM_RTS)
        text += " RTS";
    return text;
}

std::string request_text(const DeviceCall &call)
{
    std::string text = "request " + std::to_string(call.value);
    if (call.flags & GPIO_V2_LINE_FLAG_OUTPUT)
        text += " output";
    if (call.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW)
        text += " active-low";
    text += call.level == 0 ? " inactive " : " level " + std::to_string(call.level) + " ";
    text += call.text;
    if (call.result != 0)
        text += std::string(" failed: ") + strerror(call.error);
    return text;
}

// The calls as lines: devices by the names given (the others as opened),
// runs of writes to one device as one line, runs of line info requests as
// the range of offsets asked.
Story story(const std::vector<DeviceCall> &calls, const std::map<std::string, std::string> &names)
{
    Story lines;
    std::map<int, std::string> open;
    int line_fd = -1;
    int last_info = -2;
    int writing = -1;
    for (const DeviceCall &call : calls) {
        if (call.kind != DeviceCall::write_device)
            writing = -1;
        if (call.kind != DeviceCall::line_info)
            last_info = -2;
        switch (call.kind) {
        case DeviceCall::open_device: {
            auto known = names.find(call.text);
            std::string name = known != names.end() ? known->second : call.text;
            if (call.result >= 0)
                open[call.result] = name;
            lines.push_back("open " + name + (call.result < 0 ? " failed" : ""));
            break;
        }
        case DeviceCall::close_device:
            if (call.fd == line_fd)
                lines.push_back(std::string("let go, ") + (call.value ? "active" : "inactive"));
            else
                lines.push_back("close " + open[call.fd]);
            break;
        case DeviceCall::write_device:
            if (call.fd != writing)
                lines.push_back("write " + open[call.fd]);
            writing = call.fd;
            break;
        case DeviceCall::modem_set:
            lines.push_back("set" + bits_text(call.value));
            break;
        case DeviceCall::modem_clear:
            lines.push_back("clear" + bits_text(call.value));
            break;
        case DeviceCall::modem_get:
            lines.push_back("get");
            break;
        case DeviceCall::chip_info:
            lines.push_back("chip info");
            break;
        case DeviceCall::line_info:
            if (call.value == last_info + 1 && lines.back().starts_with("line info "))
                lines.back() = lines.back().substr(0, lines.back().find("..")) + ".." +
                               std::to_string(call.value);
            else
                lines.push_back("line info " + std::to_string(call.value));
            last_info = call.value;
            break;
        case DeviceCall::line_request:
            lines.push_back(request_text(call));
            line_fd = call.line_fd;
            break;
        case DeviceCall::line_values:
            lines.push_back(call.value ? "line active" : "line inactive");
            break;
        }
    }
    return lines;
}

std::string joined(const Story &lines)
{
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    return text;
}

Story operator+(Story a, const Story &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Story times(const Story &part, int n)
{
    Story all;
    for (int i = 0; i < n; i++)
        all = all + part;
    return all;
}

// What one reset pulse is on each line, and what the open does besides
// lowering DTR.
struct LineCase {
    const char *reset; // BRIMSEL_RESET, null for unset
    Story at_open;
    Story pulse;
    Story take;        // before the first port opens
    Story let_go;      // after the last port closes
    const char *name;  // what -d names
};

const Story gpio17_take = {"open /dev/gpiochip0", "chip info", "line info 0..17",
                           "request 17 output active-low inactive brimsel",
                           "close /dev/gpiochip0"};

const LineCase line_cases[] = {
    {nullptr, {}, {"set DTR", "clear DTR"}, {}, {}, nullptr},
    {"", {}, {"set DTR", "clear DTR"}, {}, {}, nullptr},
    {"dtr", {}, {"set DTR", "clear DTR"}, {}, {}, "DTR"},
    {"rts", {"clear RTS"}, {"set RTS", "clear RTS"}, {}, {}, "RTS"},
    {"dtr+rts", {"clear RTS"}, {"set DTR", "set RTS", "clear DTR", "clear RTS"}, {}, {},
     "DTR and RTS"},
    {"gpio:GPIO17", {}, {"line active", "line inactive"}, gpio17_take, {"let go, inactive"},
     "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low"},
    {"gpio:gpiochip1:2:active-high", {}, {"line active", "line inactive"},
     {"open /dev/gpiochip1", "chip info", "line info 2", "request 2 output inactive brimsel",
      "close /dev/gpiochip1"},
     {"let go, inactive"},
     "GPIO line 2 (PWR_LED_OFF) of /dev/gpiochip1 (raspberrypi-exp-gpio), active high"},
};

std::string case_name(const LineCase &c)
{
    return c.reset == nullptr ? "unset" : *c.reset == '\0' ? "empty" : c.reset;
}

std::string without(std::string text, const std::string &part, const std::string &by = "")
{
    for (size_t at; (at = text.find(part)) != std::string::npos;)
        text.replace(at, part.size(), by);
    return text;
}

class ResetLineRun : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 1024);
    std::string app = make_program(files / "app.binary", 3000);
    std::string log = files / "calls.log";

    RunOptions options(const char *reset, const std::string &machine = "pi4",
                       std::vector<std::string> more = {})
    {
        RunOptions o;
        o.env = {"BRIMSEL_FAKE_GPIO=" + machine, "BRIMSEL_FAKE_CALLS=" + log,
                 reset != nullptr ? "BRIMSEL_RESET=" + std::string(reset) : "BRIMSEL_RESET"};
        o.env.insert(o.env.end(), more.begin(), more.end());
        return o;
    }

    static std::vector<std::string> fake(std::vector<std::string> args)
    {
        args.insert(args.begin(), FAKE_DRIVER_BRIMSEL_PATH);
        return args;
    }

    std::vector<DeviceCall> calls()
    {
        std::vector<DeviceCall> got = read_call_log(log);
        std::remove(log.c_str());
        return got;
    }

    // Waits (bounded) until the running program's log shows the call.
    bool wait_for_call(const std::function<bool(const DeviceCall &)> &wanted)
    {
        for (int i = 0; i < 500; i++) {
            for (const DeviceCall &call : read_call_log(log))
                if (wanted(call))
                    return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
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

} // namespace

// A load onto one board, with one pulse and with -z: the same story on every
// line, and without the variable (or with dtr) exactly that of today.
TEST_F(ResetLineRun, EveryLineGetsTheSamePulseBeforeTheFirstByte)
{
    const Story today = {"open board", "clear DTR", "set DTR",    "clear DTR",
                         "write board", "close board"};
    const Story today_double = {"open board", "clear DTR", "set DTR",    "clear DTR", "set DTR",
                                "clear DTR",  "write board", "close board"};
    for (const LineCase &c : line_cases) {
        for (int pulses : {1, 2}) {
            SCOPED_TRACE(case_name(c) + (pulses == 2 ? " -z" : ""));
            Board board;
            std::vector<std::string> args = {"-u", "30", "-p", board.path, image};
            if (pulses == 2)
                args.insert(args.begin(), "-z");
            RunResult r = run(fake(args), options(c.reset));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path + " for download\n");
            EXPECT_EQ(r.out, "");
            std::vector<DeviceCall> got = calls();
            Story expected = c.take + Story{"open board", "clear DTR"} + c.at_open +
                             times(c.pulse, pulses) + Story{"write board", "close board"} +
                             c.let_go;
            EXPECT_EQ(joined(story(got, {{board.path, "board"}})), joined(expected));
            if (c.reset == nullptr || std::string(c.reset).empty() || std::string(c.reset) == "dtr") {
                EXPECT_EQ(joined(expected), joined(pulses == 1 ? today : today_double));
            }
            expect_pulse_timing(got, c.pulse.size(), pulses, 30);
            board.stop();
            EXPECT_EQ(board.record("ram.bin"), read_file(image));
        }
    }
}

// A search: each port tried gets the pulse on the chosen line; a GPIO line
// is taken once, before the first port, and the same pin pulsed for each.
TEST_F(ResetLineRun, EachPortOfASearchIsPulsed)
{
    for (const LineCase &c : line_cases) {
        SCOPED_TRACE(case_name(c));
        Board silent({"--fault", "handshake:silent"});
        Board board;
        RunResult r = run(fake({"-u", "30", "-a", "20", "-s", board.path, image}),
                          options(c.reset, "pi4", {"BRIMSEL_FAKE_ALIAS=/dev/ttyUSB3=" + silent.path}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path + " for download\n");
        Story port = Story{"clear DTR"} + c.at_open + c.pulse;
        Story expected = c.take + Story{"open /dev/ttyUSB3"} + port +
                         Story{"write /dev/ttyUSB3", "close /dev/ttyUSB3", "open board"} + port +
                         Story{"write board", "close board"} + c.let_go;
        EXPECT_EQ(joined(story(calls(), {{board.path, "board"}})), joined(expected));
    }
}

TEST_F(ResetLineRun, DiagnosticsNameTheLineAtEachResetOnlyWhenItIsChosen)
{
    std::string plain;
    for (const LineCase &c : line_cases) {
        SCOPED_TRACE(case_name(c));
        Board silent({"--fault", "handshake:silent"});
        Board board;
        RunResult r = run(fake({"-d", "-a", "20", "-s", board.path, image}),
                          options(c.reset, "pi4", {"BRIMSEL_FAKE_ALIAS=/dev/ttyUSB3=" + silent.path}));
        EXPECT_EQ(r.status, 0) << r.err;
        std::string err = without(r.err, board.path, "BOARD");
        calls();
        if (c.name == nullptr) {
            EXPECT_EQ(err.find("reset: "), std::string::npos);
            if (plain.empty())
                plain = err;
            EXPECT_EQ(err, plain) << "unset and empty alike";
            continue;
        }
        std::string line = "reset: pulsing " + std::string(c.name) + "\n";
        // Once for each port tried, after the port's own lines.
        EXPECT_NE(err.find("Trying /dev/ttyUSB3 ... opened port 19\n" + line), std::string::npos)
            << err;
        EXPECT_NE(err.find("Trying BOARD ... opened port 20\n" + line), std::string::npos) << err;
        EXPECT_EQ(without(err, line), plain) << "nothing else changes";
    }
}

TEST_F(ResetLineRun, AValueThatCannotBeUsedEndsTheRunBeforeAnyOpen)
{
    const std::string usage = " is not a reset line: use dtr, rts, dtr+rts or "
                              "gpio:[CHIP:]LINE[:active-high]\n";
    struct Case {
        const char *value;
        std::string message;
        std::vector<std::string> args; // BOARD for the board's path
    };
    const Case cases[] = {
        {"reset", "Error: BRIMSEL_RESET=\"reset\"" + usage, {"-p", "BOARD"}},
        {"gpio:", "Error: BRIMSEL_RESET=\"gpio:\"" + usage, {"-p", "BOARD"}},
        {"gpio:17:active-hi", "Error: BRIMSEL_RESET=\"gpio:17:active-hi\"" + usage, {"-p", "BOARD"}},
        {"rts;", "Error: BRIMSEL_RESET=\"rts;\"" + usage, {"-a", "21", "-s", "BOARD"}},
        {"gpio:70000", "Error: BRIMSEL_RESET=\"gpio:70000\": a GPIO line number goes from 0 to 65534\n", {"-p", "BOARD"}},
        {"dtr,rts", "xmm only mode (boot loader already loaded)\nError: BRIMSEL_RESET=\"dtr,rts\"" + usage, {"-x", "-p", "BOARD"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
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
}

// Help and a command line without files end as they always did, whatever the
// variable holds: it matters only to a run that may reset a board.
TEST_F(ResetLineRun, HelpAndACommandLineWithoutFilesDoNotLookAtIt)
{
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-h"}, {"-v", "-h"}, {}, {"-d", "-p", "/dev/null"}}) {
        RunResult plain = run(fake(args), options(nullptr));
        RunResult refused = run(fake(args), options("nonsense"));
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(refused.status, 0);
        EXPECT_EQ(refused.err, plain.err);
        EXPECT_EQ(refused.out, plain.out);
    }
}

TEST_F(ResetLineRun, AGpioLineThatCannotBeHadEndsTheRunWithNothingSent)
{
    struct Case {
        const char *machine, *value, *message;
    };
    const Case cases[] = {
        {"pi4", "gpio:GPIO22", "Error: cannot use GPIO line 22 (GPIO22) of /dev/gpiochip0 (pinctrl-bcm2711): Device or resource busy (held by gpioset)\n"},
        {"pi4", "gpio:gpiochip3:17", "Error: cannot use GPIO line 17 of /dev/gpiochip3: No such file or directory\n"},
        {"denied", "gpio:GPIO17", "Error: cannot use GPIO line GPIO17 of /dev/gpiochip0: Permission denied\n"},
        {"none", "gpio:GPIO17", "Error: cannot use GPIO line GPIO17: this machine has no GPIO chip\n"},
        {"pi5", "gpio:pinctrl-bcm2711:17", "Error: cannot use GPIO line 17: no GPIO chip is labelled pinctrl-bcm2711\n"},
    };
    for (const Case &c : cases) {
        for (bool search : {false, true}) {
            SCOPED_TRACE(std::string(c.machine) + " " + c.value + (search ? " search" : ""));
            Board board;
            std::vector<std::string> args = {search ? "-a" : "-p", search ? "21" : board.path};
            if (search)
                args.insert(args.end(), {"-s", board.path});
            args.push_back(image);
            RunResult r = run(fake(args), options(c.value, c.machine));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(r.out, "");
            for (const std::string &line : story(calls(), {{board.path, "board"}})) {
                EXPECT_EQ(line.find("board"), std::string::npos) << line << ": no port opened";
                EXPECT_EQ(line.find("let go"), std::string::npos) << "nothing held";
            }
            board.stop();
            EXPECT_EQ(board.events(), std::vector<std::string>{"line in 0 out 0"})
                << "nothing reached the board";
        }
    }
}

namespace {

// The lines as the run left them: a GPIO line let go inactive once, after
// the last port closed, and every modem line raised lowered again.
void expect_lines_put_back(const Story &lines, bool gpio)
{
    size_t let_go = 0, last_close = 0;
    int dtr = 0, rts = 0, active = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (l.starts_with("let go"))
            let_go++;
        if (l.starts_with("close "))
            last_close = i;
        if (l.starts_with("set") || l.starts_with("clear")) {
            int up = l.starts_with("set") ? 1 : 0;
            if (l.find("DTR") != std::string::npos)
                dtr = up;
            if (l.find("RTS") != std::string::npos)
                rts = up;
        }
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
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "let go, inactive") << joined(lines);
        EXPECT_LT(last_close, lines.size() - 1) << "after the ports";
    }
}

} // namespace

TEST_F(ResetLineRun, TheLinesArePutBackHoweverTheRunEnds)
{
    struct Case {
        const char *name;
        std::vector<std::string> board_options;
        std::vector<std::string> args; // BOARD for the board's path
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"loaded", {}, {"-p", "BOARD", "IMAGE", "APP"}, 0, "for subsequent download"},
        {"no chip", {"--fault", "handshake:silent"}, {"-p", "BOARD", "IMAGE"}, 1, "No Propeller found on port"},
        {"none found", {"--fault", "handshake:silent"}, {"-a", "21", "-s", "BOARD", "IMAGE"}, 1, "No Propeller found on any port"},
        {"image refused", {"--fault", "ack-image:wrong"}, {"-p", "BOARD", "IMAGE"}, 1, "Error loading program\n"},
        {"page retries", {"--fault", "page=0x200@*:silent"}, {"-m", "2", "-n", "0", "-p", "BOARD", "IMAGE", "APP"}, 1, "Error: too many retries for addr 00000200\n"},
        {"no second port", {}, {"-p", "BOARD", "-s", "/nonexistent/port", "IMAGE", "APP"}, 1, "Error: cannot open second port\n"},
    };
    for (const char *reset : {"gpio:GPIO17", "rts", "dtr+rts"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(reset) + ", " + c.name);
            Board board(c.board_options);
            std::vector<std::string> args;
            for (const std::string &a : c.args)
                args.push_back(a == "BOARD" ? board.path : a == "IMAGE" ? image : a == "APP" ? app : a);
            RunResult r = run(fake(args), options(reset));
            EXPECT_EQ(r.status, c.status);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            expect_lines_put_back(story(calls(), {{board.path, "board"}}),
                                  std::string(reset).starts_with("gpio"));
        }
    }
}

// A signal in the middle of a pulse, or of a load: the line chosen goes back
// down, a GPIO line is let go, before the run ends.
TEST_F(ResetLineRun, ASignalPutsTheLinesBack)
{
    struct Case {
        const char *reset;
        bool mid_pulse;
    };
    const Case cases[] = {
        {"gpio:GPIO17", true}, {"gpio:GPIO17", false}, {"rts", true}, {"dtr", true}, {nullptr, true}};
    for (const Case &c : cases) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(c.reset != nullptr ? c.reset : "unset") +
                         (c.mid_pulse ? " in the pulse, " : " in the load, ") + strsignal(sig));
            Board board({"--program-ms", "5000"});
            std::vector<std::string> args = {"-e", "-p", board.path, image};
            if (c.mid_pulse)
                args.insert(args.begin(), {"-u", "5000"});
            Background running(fake(args), options(c.reset));
            if (c.mid_pulse) {
                ASSERT_TRUE(wait_for_call([](const DeviceCall &call) {
                    return call.kind == DeviceCall::modem_set ||
                           (call.kind == DeviceCall::line_values && call.value == 1);
                }));
            } else {
                ASSERT_TRUE(board.wait_for_event("command 3"));
            }
            running.signal(sig);
            EXPECT_EQ(running.wait(5000), 1);
            EXPECT_NE(running.err().find("\nError: "), std::string::npos) << running.err();
            Story lines = story(calls(), {{board.path, "board"}});
            bool gpio = c.reset != nullptr && std::string(c.reset).starts_with("gpio");
            if (c.mid_pulse && !gpio) {
                ASSERT_GE(lines.size(), 2u);
                std::string line = c.reset != nullptr && std::string(c.reset) == "rts" ? "RTS" : "DTR";
                EXPECT_EQ(lines[lines.size() - 2], "set " + line);
                EXPECT_EQ(lines.back(), "clear " + line) << "put down by the signal's restore";
            }
            if (c.mid_pulse && gpio) {
                ASSERT_GE(lines.size(), 3u);
                EXPECT_EQ(lines[lines.size() - 3], "line active");
                EXPECT_EQ(lines[lines.size() - 2], "line inactive");
            }
            expect_lines_put_back(lines, gpio);
        }
    }
}

// The terminal's own signal handler lets the line go as well.
TEST_F(ResetLineRun, ASignalInTheTerminalLetsTheLineGo)
{
    Tmux tmux;
    Board board({"--after-boot", "program"});
    tmux.start("env BRIMSEL_FAKE_GPIO=pi4 BRIMSEL_FAKE_CALLS=" + log +
               " BRIMSEL_RESET=gpio:GPIO17 " + FAKE_DRIVER_BRIMSEL_PATH + " -i -p " + board.path +
               " " + image);
    ASSERT_TRUE(tmux.wait_for("press CTRL+D to exit")) << tmux.screen();
    int pid = tmux.pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(tmux.wait_status(), 1);
    Story lines = story(calls(), {{board.path, "board"}});
    expect_lines_put_back(lines, true);
}
