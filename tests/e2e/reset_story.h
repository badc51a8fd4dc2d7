#pragma once
// What brimsel asked of its devices in a run, told as lines for the tests
// of the reset line: the calls noted by the fake driver (tests/serial), and
// a fixture that runs brimsel in front of it with BRIMSEL_RESET set.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/process.h"
#include "tests/serial/fake_driver.h"

using Story = std::vector<std::string>;

// The calls as lines: devices by the names given (the others as opened),
// runs of writes to one device as one line, runs of line info requests as
// the range of offsets asked.
Story story(const std::vector<DeviceCall> &calls, const std::map<std::string, std::string> &names);
std::string joined(const Story &lines);
Story operator+(Story a, const Story &b);
Story times(const Story &part, int n);
// The text with every occurrence of part replaced.
std::string without(std::string text, const std::string &part, const std::string &by = "");

class ResetLineRun : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 1024);
    std::string app = make_program(files / "app.binary", 3000);
    std::string log = files / "calls.log";

    // The fake GPIO machine, the call log, and BRIMSEL_RESET (null: unset).
    RunOptions options(const char *reset, const std::string &machine = "pi4",
                       std::vector<std::string> more = {});
    // brimsel in front of the fake driver, with these arguments.
    static std::vector<std::string> fake(std::vector<std::string> args);
    // The calls the last run noted (the log starts afresh).
    std::vector<DeviceCall> calls();
    // Waits (bounded) until the running program's log shows the call.
    bool wait_for_call(const std::function<bool(const DeviceCall &)> &wanted);
};
