// The story of a run's device calls, and the fixture that runs brimsel in
// front of the fake driver with BRIMSEL_RESET set.
#include "reset_story.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <linux/gpio.h>
#include <sys/ioctl.h>

namespace {

// Each name brings its own leading space, so the result goes straight after "set" or "clear": both
// bits give "set DTR RTS", in that order however the mask was built. Other bits leave no trace.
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
    // An active-low output on offset 17 with level 0 becomes "request 17 output active-low
    // inactive brimsel" when the call's text is brimsel. The reason is added only for a failed
    // request.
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
} // namespace

// One pass in call order. Later calls carry only a descriptor, so each successful open records the
// name under which its writes and its close are told.
Story story(const std::vector<DeviceCall> &calls, const std::map<std::string, std::string> &names)
{
    Story lines;
    std::map<int, std::string> open;
    int line_fd = -1;
    // Must not be -1: offset 0 would then look like the next one of a range that never began.
    int last_info = -2;
    int writing = -1;
    for (const DeviceCall &call : calls) {
        // Any other call ends a run of writes, so a write after a modem-line change gets a line of
        // its own and the order stays visible.
        if (call.kind != DeviceCall::write_device)
            writing = -1;
        if (call.kind != DeviceCall::line_info)
            last_info = -2;
        switch (call.kind) {
        case DeviceCall::open_device: {
            auto known = names.find(call.text);
            std::string name = known != names.end() ? known->second : call.text;
            // A failed open has no descriptor to remember. A reused number takes the name of its
            // latest open.
            if (call.result >= 0)
                open[call.result] = name;
            lines.push_back("open " + name + (call.result < 0 ? " failed" : ""));
            break;
        }
        case DeviceCall::close_device:
            // Closing the requested line's descriptor releases the line, so it is told with its
            // level instead of a device name.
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
            // Offsets 0, 1, 2 give "line info 0", then "line info 0..1", then "line info 0..2":
            // the text before ".." is kept and the end rewritten. A gap or a step back starts a
            // new line.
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

// An empty story gives an empty text, which is how a test states that no device was touched.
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
std::string without(std::string text, const std::string &part, const std::string &by)
{
    // The search restarts from the beginning after each replacement, so part must not be empty and
    // by must not contain it, or the loop would not end.
    for (size_t at; (at = text.find(part)) != std::string::npos;)
        text.replace(at, part.size(), by);
    return text;
}

RunOptions ResetLineRun::options(const char *reset, const std::string &machine,
                                 std::vector<std::string> more)
{
    RunOptions o;
    // The bare name, without "=", stands for unset; an empty string still sets the variable, to
    // nothing.
    o.env = {"BRIMSEL_FAKE_GPIO=" + machine, "BRIMSEL_FAKE_CALLS=" + log,
             reset != nullptr ? "BRIMSEL_RESET=" + std::string(reset) : "BRIMSEL_RESET"};
    o.env.insert(o.env.end(), more.begin(), more.end());
    return o;
}

std::vector<std::string> ResetLineRun::fake(std::vector<std::string> args)
{
    args.insert(args.begin(), FAKE_DRIVER_BRIMSEL_PATH);
    return args;
}

std::vector<DeviceCall> ResetLineRun::calls()
{
    // Read before removing: the next run's calls must not follow on from these.
    std::vector<DeviceCall> got = read_call_log(log);
    std::remove(log.c_str());
    return got;
}

bool ResetLineRun::wait_for_call(const std::function<bool(const DeviceCall &)> &wanted)
{
    // At most 500 looks, 10 ms apart, so about 5 s plus reading time. The log is read whole each
    // time and left in place, so a call noted earlier counts too and calls() can still fetch
    // everything.
    for (int i = 0; i < 500; i++) {
        for (const DeviceCall &call : read_call_log(log))
            if (wanted(call))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
