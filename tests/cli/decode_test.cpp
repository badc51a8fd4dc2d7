// decode_arguments in-process, on command lines that decode successfully (a
// run of the program would go on to load): the result, what it printed and
// the settings it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "cli/settings.h"
#include "serial/rs232.h"
#include "support/man_page.h"
#include "support/rows.h"

namespace {

// One expectation about the global settings: the field's text for failure messages, its address
// and the value wanted. Holding the address rather than the value lets a table built before any
// decoding be checked against whatever decode_arguments leaves there later.
struct Setting {
    const char *name;
    const int *variable;
    int value;
};
// The stringized name and the address come from the same token, so a failure message can't name a
// different field from the one read. The field must be an int: SET(port, 3) becomes {"port",
// &settings.port, 3}.
#define SET(variable, value) Setting{#variable, &settings.variable, value}

// What one call returned and printed. The settings and option_failed are globals and are not held
// here, so a test has to check them before its next decode resets the settings.
struct Decoded {
    int result;
    std::string err, out;
};

// Brackets make empty and blank arguments visible in a failure message: {"-p", " ", "f"} becomes
// "[-p] [ ] [f] ".
std::string join(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args)
        text += "[" + a + "] ";
    return text;
}

// Settings and port names are process-wide, so they are put back to the defaults before and after
// each test. A test can then neither inherit another's switches nor leave its own behind.
class Decode : public testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { fresh(); }
    static void fresh()
    {
        reset_settings();
        ResetComportNames();
    }

    // Decodes "brimsel" followed by args from the defaults.
    static Decoded decode(const std::vector<std::string> &args)
    {
        // Resetting here too lets one test decode several command lines in a row without the first
        // affecting the second.
        fresh();
        std::vector<std::string> strings{"brimsel"};
        strings.insert(strings.end(), args.begin(), args.end());
        // The pointers are taken only once strings is complete, because a later insertion could
        // move the strings and leave argv dangling. They are valid until this function returns, so
        // what tests read from settings afterwards has to stand without them.
        std::vector<char *> argv;
        for (std::string &s : strings)
            argv.push_back(s.data());
        // As for main, argv ends in a null pointer that argc doesn't count: for "-b 57600 f", argc
        // is 4 and argv has 5 elements.
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        int result = decode_arguments(static_cast<int>(strings.size()), argv.data());
        // Both captures must be ended before returning, since GoogleTest allows just one active
        // capture for each stream and the next decode starts new ones.
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        return {result, err, out};
    }
};

// The literals are joined at compile time, so BRIMSEL_VERSION must be a string literal. This
// constant has to stay above verbose_start and the tables that use it, because globals within a
// source file are initialized in order.
const std::string banner = "Orvanta Brimsel " BRIMSEL_VERSION "\n";
const std::string verbose_start = banner + "verbose mode\n";

// Formats with one %d work as well as those with two, since printf ignores surplus arguments. Text
// beyond 199 characters would be cut off, so a longer message needs a larger buffer.
std::string printed(const char *format, int a, int b = 0)
{
    char text[200];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// What a value outside the switch's range prints.
std::string range_message(const NumberSwitch &sw)
{
    return printed(sw.range_message, sw.bounds[0], sw.bounds[1]);
}

// One command line and what it must leave. The text in err is compared whole, while only the
// settings and entries listed are looked at, so a row names just those that matter to it.
struct Case {
    std::vector<std::string> args;
    std::string err;
    std::vector<Setting> settings;
    std::vector<std::pair<int, std::string>> entries = {}; // port index, full name
};

struct Line : NamedRow {
    Case line;
};

// Port numbers count from 1, but second_port is stored one lower: "-p 3" and "-s 4" both store 3.
// A device name given to -p appears at index 21, making port 22; one given to -s appears at index
// 20, making second_port 20. A message doesn't imply failure: "-b 9600" prints the range error,
// yet the value is kept and the line decodes.
const Line successful_lines[] = {
    {{"JustAFile"}, {{"f"}, "", {SET(port, 0), SET(auto_port, 1), SET(second_port, -1), SET(file_count, 1)}}},
    {{"Baud"}, {{"-b", "57600", "f"}, "", {SET(my_baudrate, 57600)}}},
    {{"BaudJoined"}, {{"-b57600", "f"}, "", {SET(my_baudrate, 57600)}}},
    {{"BaudWithSpaceSignAndMore"}, {{"-b", " +57600x", "f"}, "", {SET(my_baudrate, 57600)}}},
    {{"BaudBelowTheRange"}, {{"-b", "9600", "f"}, "Error: baudrate must be in the range 19200 to 3000000\n",
     {SET(my_baudrate, 9600)}}},
    {{"TimeoutNoNumber"}, {{"-t", "abc", "f"}, "", {SET(my_timeout, 250)}}},
    {{"TimeoutNoNumberKeepsTheLastOne"}, {{"-t", "700", "-t", "abc", "f"}, "", {SET(my_timeout, 700)}}},
    {{"BaudTakesVAsItsValue"}, {{"-b", "-v", "f"}, "", {SET(my_baudrate, 115200), SET(verbose, 0)}}},
    {{"MaxAttemptsPastTheIntRange"}, {{"-m", "99999999999999999999", "f"}, "", {SET(max_attempts, INT_MAX)}}},
    {{"MissingDelayAfterTheFile"}, {{"f", "-f"}, "Option -f requires a parameter\n", {SET(interfile_delay, 100)}}},
    {{"MissingDelayKeepsTheLastOne"}, {{"-f", "300", "f", "-f"}, "Option -f requires a parameter\n", {SET(interfile_delay, 300)}}},
    {{"VerboseMissingDelay"}, {{"-v", "f", "-k"},
     verbose_start + "Option -k requires a parameter\nusing interpage delay 0\n",
     {SET(interpage_delay, 0)}}},
    {{"XmmOnly"}, {{"-x", "f"}, "xmm only mode (boot loader already loaded)\n", {SET(xmm_only, 1)}}},
    {{"EveryModeSwitch"}, {{"-e", "-i", "-l", "-w", "-z", "-q", "15", "f"}, "",
     {SET(eeprom, 1), SET(interactive, 1), SET(lfsr_chunking, 0), SET(waitmode, 1),
      SET(double_reset, 1), SET(mode, 15), SET(verbose, 0)}}},
    // Characters after a value-less switch's letter are ignored.
    {{"CharactersAfterTheLetter"}, {{"-eeprom", "-iq", "f"}, "", {SET(eeprom, 1), SET(interactive, 1), SET(mode, 0)}}},
    {{"TwoDiagnosticLevels"}, {{"-d", "-d", "f"},
     banner + "diagnostic level 1\narg: -d\nswitch: -d\ndiagnostic level 2\narg: f\n"
              "executable name = brimsel\n",
     {SET(diagnose, 2), SET(verbose, 1)}}},
    // The first -d shows the banner even after -v; -v after -d does not.
    {{"DiagnosticsAfterVerbose"}, {{"-v", "-d", "-t", "500", "f"},
     verbose_start + banner + "diagnostic level 1\narg: -t\nswitch: -t\nusing timeout 500\n"
                              "arg: f\nexecutable name = brimsel\n",
     {SET(diagnose, 1), SET(my_timeout, 500)}}},
    {{"VerboseAfterDiagnostics"}, {{"-d", "-v", "f"},
     banner + "diagnostic level 1\narg: -v\nswitch: -v\nverbose mode\narg: f\n"
              "executable name = brimsel\n",
     {SET(diagnose, 1), SET(verbose, 1)}}},
    // Ports.
    {{"PortNumber"}, {{"-p", "3", "f"}, "", {SET(port, 3), SET(auto_port, 0)}}},
    {{"PortName"}, {{"-p", "/dev/ttyACM0", "f"}, "", {SET(port, 22), SET(auto_port, 0)},
     {{21, "/dev/ttyACM0"}, {20, "/dev/ttyUSB4"}}}},
    {{"SecondPortName"}, {{"-s", "/dev/ttyACM1", "f"}, "", {SET(second_port, 20), SET(auto_port, 1), SET(port, 0)},
     {{20, "/dev/ttyACM1"}, {21, "/dev/ttyUSB5"}}}},
    {{"VerboseSecondPortJoined"}, {{"-v", "-s/dev/ttyACM1", "f"},
     verbose_start + "setting second port name /dev/ttyACM1\nusing /dev/ttyACM1 as second port\n",
     {SET(second_port, 20)}, {{20, "/dev/ttyACM1"}}}},
    {{"PortAndSecondNumbers"}, {{"-p", "3", "-s", "4", "f"}, "", {SET(port, 3), SET(second_port, 3)}}},
    {{"SecondAndPortNumbers"}, {{"-s", "4", "-p", "3", "f"}, "", {SET(port, 3), SET(second_port, 3)}}},
    {{"PortAndSecondNames"}, {{"-p", "/dev/ttyACM0", "-s", "/dev/ttyACM1", "f"}, "", {SET(port, 22), SET(second_port, 20)},
     {{21, "/dev/ttyACM0"}, {20, "/dev/ttyACM1"}}}},
    // A value with no word names no device and keeps the port chosen before.
    {{"BlankPortKeepsTheNumber"}, {{"-p", "3", "-p", " ", "f"}, "", {SET(port, 3)}, {{21, "/dev/ttyUSB5"}}}},
    {{"BlankSecondPortKeepsTheNumber"}, {{"-s", "4", "-s", "\t", "f"}, "", {SET(second_port, 3)}, {{20, "/dev/ttyUSB4"}}}},
    {{"OnlyThePortsFirstWord"}, {{"-p", " /dev/ttyACM0 x", "f"}, "", {SET(port, 22)}, {{21, "/dev/ttyACM0"}}}},
    {{"AutoPort"}, {{"-a", "5", "f"}, "", {SET(auto_port, 5), SET(port, 0)}}},
    {{"PortOverridesAuto"}, {{"-a", "5", "-p", "3", "f"}, "", {SET(auto_port, 0), SET(port, 3)}}},
    {{"VerbosePortOverridesAuto"}, {{"-v", "-a", "5", "-p", "3", "f"},
     verbose_start + "auto mode will start at port /dev/ttyS4\nOption -p overrides -a\n"
                     "using port /dev/ttyS2\n",
     {SET(auto_port, 0), SET(port, 3)}}},
    {{"AutoAfterPortIgnored"}, {{"-p", "3", "-a", "5", "f"}, "Option -p overrides -a (-a ignored)\n",
     {SET(auto_port, 0), SET(port, 3)}}},
    // File names: an empty one counts, a fourth is ignored, switches after
    // them still act.
    {{"EmptyFileName"}, {{""}, "", {SET(file_count, 1)}}},
    {{"SwitchesBetweenFiles"}, {{"a", "-t", "300", "b"}, "", {SET(file_count, 2), SET(my_timeout, 300)}}},
    {{"FourthFileIgnored"}, {{"a", "b", "c", "d", "-v"},
     "\ntoo many files specified - file d will be ignored\n" + verbose_start,
     {SET(file_count, 3), SET(verbose, 1)}}},
};

// Decode already supplies the testing::Test base, so only the parameter interface is added. Using
// TestWithParam here would bring in a second Test base.
struct Successful : Decode, testing::WithParamInterface<Line> {};

TEST_P(Successful, CommandLinesDecode)
{
    const Case &c = GetParam().line;
    Decoded d = decode(c.args);
    EXPECT_EQ(d.result, 1) << join(c.args);
    // Checked apart from the result because a row may print an error and still count as decoded,
    // as with a baud rate below the range.
    EXPECT_EQ(option_failed, 0) << join(c.args);
    EXPECT_EQ(d.err, c.err) << join(c.args);
    // Messages belong on stderr, so stdout stays empty even for the verbose and diagnostic rows.
    EXPECT_EQ(d.out, "") << join(c.args);
    for (const Setting &s : c.settings)
        EXPECT_EQ(*s.variable, s.value) << join(c.args) << s.name;
    // The index counts from 0, so the name behind port 22 is looked up at 21.
    for (const auto &[index, name] : c.entries)
        EXPECT_STREQ(decoded_port_path(index), name.c_str())
            << join(c.args) << "entry " << index;
}

INSTANTIATE_TEST_SUITE_P(Decode, Successful, testing::ValuesIn(successful_lines), row_name);

// The -v between the names takes no slot, and the fourth name is dropped without disturbing the
// three already stored.
TEST_F(Decode, FileNamesAreKeptInOrder)
{
    Decoded d = decode({"first", "-v", "second.binary", "third", "fourth"});
    ASSERT_EQ(d.result, 1);
    // An assertion rather than an expectation, so that the slots are read only when all three are
    // known to be filled.
    ASSERT_EQ(settings.file_count, 3);
    EXPECT_STREQ(settings.file_name[0], "first");
    EXPECT_STREQ(settings.file_name[1], "second.binary");
    EXPECT_STREQ(settings.file_name[2], "third");
}

} // namespace

// The number switches as the manual promises them: each entry of OPTIONS
// with a value (other than a port) is a row, its range, default and notices
// read from the page's words; the program's table is held against it.
namespace {

// INT_MIN in low, high or built_in means that no such number was found in the page's text.
struct NumberRow : NamedRow {
    char letter;
    int low, high, built_in;
    bool range_is_notice, missing_is_notice;
};

// A row's name, which must outlive the row: the letter.
const char *letter_name(char letter)
{
    // Static storage keeps the names alive for the whole run. The second character of each entry
    // is never written and stays zero, which terminates the string; the unsigned cast keeps the
    // index from being negative.
    static char names[256][2];
    names[static_cast<unsigned char>(letter)][0] = letter;
    return names[static_cast<unsigned char>(letter)];
}

// The first whole number in the text after `from`, or INT_MIN.
int number_after(const std::string &text, const std::string &from)
{
    // Only the first occurrence of the marker is tried, and the digit must follow it directly.
    // With "(default " as the marker, "(default 250)" gives 250, whereas a space, sign or word in
    // that place gives INT_MIN.
    size_t at = text.find(from);
    if (at == std::string::npos)
        return INT_MIN;
    at += from.size();
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        return INT_MIN;
    return std::atoi(text.c_str() + at);
}

// Builds the rows from the manual alone, without consulting the program's table. An error in the
// table therefore shows up as a mismatch instead of being copied into the expectations.
std::vector<NumberRow> documented_number_switches()
{
    std::vector<NumberRow> rows;
    for (const ManPageSwitch &sw : man_page_switches()) {
        // An empty value marks a switch that takes none, and the port switches have tests of their
        // own below.
        if (sw.value.empty() || sw.value == "port")
            continue;
        NumberRow row{{letter_name(sw.letter)}, sw.letter, INT_MIN, INT_MIN, INT_MIN, false, false};
        // "1 to 255", "the range is 19200 to 3000000", "1 or more".
        std::smatch m;
        // The two-ended form is tried first and wins if both occur. "19200 to 3000000" gives 19200
        // and 3000000; "1 or more" gives 1 and INT_MAX. With neither, both ends stay INT_MIN,
        // which IsAsThePageSays reports as a page without a range.
        if (std::regex_search(sw.text, m, std::regex("(\\d+) to (\\d+)"))) {
            row.low = std::stoi(m[1]);
            row.high = std::stoi(m[2]);
        } else if (std::regex_search(sw.text, m, std::regex("(\\d+) or more"))) {
            row.low = std::stoi(m[1]);
            row.high = INT_MAX;
        }
        row.built_in = number_after(sw.text, "(default ");
        // These two flags depend on the page's exact wording. Rephrasing either sentence there
        // turns its flag false and makes the comparison with the table fail.
        row.range_is_notice = sw.text.find("draws a warning but is used all the same") != std::string::npos;
        row.missing_is_notice = sw.text.find("A missing value is only warned about") != std::string::npos;
        rows.push_back(row);
    }
    return rows;
}

// Returns null when no entry has the letter; callers test for that before using the result.
const NumberSwitch *table_entry(char letter)
{
    for (const NumberSwitch &sw : number_switch_table())
        if (sw.letter == letter)
            return &sw;
    return nullptr;
}

// What the page leaves unsaid: the setting each switch sets, and what -v
// says for a value it takes.
struct Unsaid {
    const int *setting;
    const char *confirmation; // printf format, or null
};
// A new number switch needs a row here, or IsAsThePageSays fails on it. The null for q means that
// -v adds no line for its value.
const std::map<char, Unsaid> unsaid = {
    {'b', {&settings.my_baudrate, "using baudrate %d\n"}},
    {'c', {&settings.cpu, "loading cpu %d\n"}},
    {'f', {&settings.interfile_delay, "using interfile delay %d\n"}},
    {'k', {&settings.interpage_delay, "using interpage delay %d\n"}},
    {'m', {&settings.max_attempts, "max attempts set to %d\n"}},
    {'n', {&settings.synctime, "using sync timeout %d\n"}},
    {'q', {&settings.mode, nullptr}},
    {'r', {&settings.reset_delay, "using reset_delay %d\n"}},
    {'t', {&settings.my_timeout, "using timeout %d\n"}},
    {'u', {&settings.reset_time, "using reset time %d\n"}},
};

class NumberSwitchRow : public Decode, public testing::WithParamInterface<NumberRow> {
protected:
    // The program's entry for the row's letter (the test fails without one).
    const NumberSwitch &entry() const
    {
        const NumberSwitch *sw = table_entry(GetParam().letter);
        // GoogleTest's fatal assertions work only in functions returning void, so an exception
        // ends the test here instead.
        if (sw == nullptr)
            throw std::runtime_error(std::string("no number switch -") + GetParam().letter);
        return *sw;
    }
};

} // namespace

TEST(NumberSwitches, TheProgramHasNoneThatThePageLacks)
{
    std::vector<NumberRow> documented = documented_number_switches();
    // The loop catches a table switch that the page lacks. The size comparison after it also
    // catches a repeated letter or a documented switch with no entry.
    for (const NumberSwitch &sw : number_switch_table())
        EXPECT_TRUE(std::ranges::any_of(documented, [&](const NumberRow &r) { return r.letter == sw.letter; }))
            << "-" << sw.letter << " has no entry with a value in OPTIONS";
    EXPECT_EQ(number_switch_table().size(), documented.size());
}

TEST_P(NumberSwitchRow, IsAsThePageSays)
{
    const NumberRow &row = GetParam();
    // Checked before entry() so that an absent switch is reported with a clear message rather than
    // through the exception.
    ASSERT_NE(table_entry(row.letter), nullptr) << "-" << row.letter << " is not a number switch";
    const NumberSwitch &sw = entry();
    ASSERT_NE(row.low, INT_MIN) << "the page gives -" << row.letter << " no range";
    EXPECT_EQ(sw.low, row.low);
    EXPECT_EQ(sw.high, row.high);
    // The setting is a pointer to member, so applying it to a newly made Settings reads the
    // built-in default, whatever the global object currently holds.
    EXPECT_EQ(Settings{}.*sw.setting, row.built_in) << "the default";
    EXPECT_EQ(sw.range_is_notice, row.range_is_notice);
    EXPECT_EQ(sw.missing_is_notice, row.missing_is_notice);
    // Its message for a value outside the range is among the page's
    // DIAGNOSTICS, as printed.
    std::string message = range_message(sw);
    // The newline is taken off to keep the failure message on one line and added back for the
    // search, so the text must also end its line on the page.
    ASSERT_TRUE(message.ends_with("\n"));
    message.pop_back();
    EXPECT_NE(man_page_text().find(message + "\n"), std::string::npos) << message;
    // Asserted before the at() calls below, which would throw for a letter without a row.
    ASSERT_EQ(unsaid.count(row.letter), 1u);
    // Comparing addresses proves that the switch writes the intended field; equal values could
    // belong to two different fields.
    EXPECT_EQ(&(settings.*sw.setting), unsaid.at(row.letter).setting);
    EXPECT_STREQ(sw.confirmation, unsaid.at(row.letter).confirmation);
}

// At the ends of its range, just outside them, and without a value.
TEST_P(NumberSwitchRow, AtAndJustOutsideItsRange)
{
    const NumberSwitch &sw = entry();
    const std::string letter = std::string("-") + sw.letter;
    // A reference into the global settings, so it shows the outcome of the latest decode without
    // being fetched again.
    const int &setting = settings.*sw.setting;
    for (int value : {sw.low, sw.high}) {
        // The quiet run passes the value as its own argument and the loud one joins it to the
        // letter, so both forms are tried at both ends: "-b 19200" and then "-b19200".
        Decoded quiet = decode({letter, std::to_string(value), "f"});
        EXPECT_EQ(quiet.result, 1) << value;
        EXPECT_EQ(quiet.err, "") << value;
        EXPECT_EQ(setting, value);

        Decoded loud = decode({"-v", letter + std::to_string(value), "f"});
        EXPECT_EQ(loud.result, 1) << value;
        std::string said = verbose_start;
        if (sw.confirmation != nullptr)
            said += printed(sw.confirmation, value);
        EXPECT_EQ(loud.err, said) << value;
    }
    // Just outside. A number past the int range reads as its end, so
    // above INT_MAX is INT_MAX, which the range holds.
    for (long long outside : {static_cast<long long>(sw.low) - 1,
                              static_cast<long long>(sw.high) + 1}) {
        Decoded d = decode({letter, std::to_string(outside), "f"});
        if (outside > INT_MAX) {
            EXPECT_EQ(d.result, 1);
            EXPECT_EQ(d.err, "");
            EXPECT_EQ(setting, INT_MAX);
            continue;
        }
        EXPECT_EQ(d.err, range_message(sw)) << outside;
        // The value is stored even when it is refused. What differs is the ending: a notice gives
        // result 1 and leaves option_failed at 0, while an error gives -1 and sets it to 1.
        EXPECT_EQ(setting, outside);
        EXPECT_EQ(d.result, sw.range_is_notice ? 1 : -1) << outside;
        EXPECT_EQ(option_failed, !sw.range_is_notice) << outside;
    }
    // The value missing, at the end of the command line.
    Decoded missing = decode({"f", letter});
    EXPECT_EQ(missing.err, "Option " + letter + " requires a parameter\n");
    EXPECT_EQ(missing.result, sw.missing_is_notice ? 1 : -1);
    EXPECT_EQ(setting, Settings{}.*sw.setting) << "the built-in value stays";
}

INSTANTIATE_TEST_SUITE_P(Page, NumberSwitchRow, testing::ValuesIn(documented_number_switches()),
                         row_name);

namespace {

// The switches without a value that do more than turn a mode on, each
// tested on its own: -d (levels), -v (the banner), -x (its own notice),
// -h and -? (help).
constexpr std::string_view own_handling = "dvxh?";

struct FlagRow : NamedRow {
    char letter;
};

// Keeps the page's order, which AreThoseThePageListsWithoutAValue compares position by position.
std::vector<FlagRow> documented_flag_switches()
{
    std::vector<FlagRow> rows;
    for (const ManPageSwitch &sw : man_page_switches())
        if (sw.value.empty() && own_handling.find(sw.letter) == std::string_view::npos)
            rows.push_back({{letter_name(sw.letter)}, sw.letter});
    return rows;
}

struct FlagSwitchRow : Decode, testing::WithParamInterface<FlagRow> {};

} // namespace

TEST(FlagSwitches, AreThoseThePageListsWithoutAValue)
{
    std::vector<FlagRow> documented = documented_flag_switches();
    // Must stop the test on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(flag_switch_table().size(), documented.size());
    for (size_t i = 0; i < documented.size(); i++)
        EXPECT_EQ(flag_switch_table()[i].letter, documented[i].letter) << i;
}

TEST_P(FlagSwitchRow, SetsItsMode)
{
    const FlagSwitch *found = nullptr;
    for (const FlagSwitch &sw : flag_switch_table())
        if (sw.letter == GetParam().letter)
            found = &sw;
    ASSERT_NE(found, nullptr) << "-" << GetParam().letter << " is in no table";
    const FlagSwitch &sw = *found;
    const std::string letter = std::string("-") + sw.letter;
    Decoded quiet = decode({letter, "f"});
    EXPECT_EQ(quiet.result, 1);
    EXPECT_EQ(quiet.err, "");
    // Compared with the entry's own value because not every mode is turned on with 1: -l sets
    // lfsr_chunking to 0. This has to precede the last decode, which starts again from the
    // defaults.
    EXPECT_EQ(settings.*sw.setting, sw.value);
    // If the default already equalled the switch's value, the check before this one would pass
    // without the switch doing anything.
    EXPECT_NE(Settings{}.*sw.setting, sw.value) << "a switch that changes nothing";
    EXPECT_EQ(decode({"-v", letter, "f"}).err, verbose_start + sw.confirmation);
}

INSTANTIATE_TEST_SUITE_P(Page, FlagSwitchRow, testing::ValuesIn(documented_flag_switches()),
                         row_name);

namespace {

struct RateRow : NamedRow {
    int rate;
};

std::vector<RateRow> documented_rates()
{
    // The rows keep bare pointers into these strings, hence the static storage. A second call
    // clears the list and invalidates the names of rows returned earlier.
    static std::vector<std::string> names;
    std::vector<int> rates = man_page_rates();
    names.clear();
    // Room is reserved up front because growing the vector would move the strings, and short ones
    // hold their characters inside the object, so pointers already taken would dangle.
    names.reserve(rates.size());
    std::vector<RateRow> rows;
    for (int rate : rates) {
        names.push_back("Rate" + std::to_string(rate));
        rows.push_back({{names.back().c_str()}, rate});
    }
    return rows;
}

struct RateRowThroughB : Decode, testing::WithParamInterface<RateRow> {};

} // namespace

// The rates a port opens at are the page's, in its order.
TEST(PortRates, AreThoseThePageLists)
{
    std::vector<int> table;
    for (const ComportRate &r : ComportRates())
        table.push_back(r.rate);
    // Vectors compare element by element, so a different order fails as well as a different set of
    // rates.
    EXPECT_EQ(table, man_page_rates());
}

// Each through -b: the ones below the switch's range get its warning and are
// kept, as any value below it.
TEST_P(RateRowThroughB, IsTaken)
{
    int rate = GetParam().rate;
    Decoded d = decode({"-b", std::to_string(rate), "f"});
    EXPECT_EQ(d.result, 1);
    // The lower end itself is quiet: 19200 prints nothing, while a listed rate such as 9600 would
    // print the message and still be stored.
    EXPECT_EQ(d.err, rate < 19200 ? "Error: baudrate must be in the range 19200 to 3000000\n" : "");
    EXPECT_EQ(settings.my_baudrate, rate);
}

INSTANTIATE_TEST_SUITE_P(Page, RateRowThroughB, testing::ValuesIn(documented_rates()), row_name);

namespace {

// The lowest or highest number a port switch accepts, and where it ends up. With an offset of 1,
// "-s 1" must leave 0 in second_port.
struct PortBound : NamedRow {
    char letter;
    const int *setting;
    int offset; // the setting holds the number less this
    int value;  // 0: the last port of the table
};

const PortBound port_bounds[] = {
    {{"AutoFirst"}, 'a', &settings.auto_port, 0, 1},
    {{"AutoLast"}, 'a', &settings.auto_port, 0, 0},
    {{"PortFirst"}, 'p', &settings.port, 0, 1},
    {{"PortLast"}, 'p', &settings.port, 0, 0},
    {{"SecondFirst"}, 's', &settings.second_port, 1, 1},
    {{"SecondLast"}, 's', &settings.second_port, 1, 0},
};

struct PortSwitchBound : Decode, testing::WithParamInterface<PortBound> {};

TEST_P(PortSwitchBound, IsAccepted)
{
    const PortBound &b = GetParam();
    // The last port is looked up while the test runs, so the rows follow the size of the port
    // table. For -s the expected setting is then ComportCount() - 1.
    int value = b.value != 0 ? b.value : ComportCount();
    std::string sw = std::string("-") + b.letter;
    Decoded d = decode({sw, std::to_string(value), "f"});
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(*b.setting, value - b.offset);
}

INSTANTIATE_TEST_SUITE_P(Decode, PortSwitchBound, testing::ValuesIn(port_bounds), row_name);

// The port switches confirm with the display name of the port.
TEST_F(Decode, PortSwitchesConfirmWithThePortsName)
{
    // The number counts from 1, so 22 names the entry at index 21, /dev/ttyUSB5, and 1 names the
    // first, /dev/ttyS0.
    EXPECT_EQ(decode({"-v", "-a22", "f"}).err,
              verbose_start + "auto mode will start at port /dev/ttyUSB5\n");
    EXPECT_EQ(decode({"-v", "-p1", "f"}).err, verbose_start + "using port /dev/ttyS0\n");
    EXPECT_EQ(decode({"-v", "-s", "22", "f"}).err, verbose_start + "using /dev/ttyUSB5 as second port\n");
}

// Command lines that end without anything to load. The result is -1 for each, so failed, the
// expected option_failed, is what separates a mistake from a request for help or a line with no
// files.
struct Outcome : NamedRow {
    std::vector<std::string> args;
    int failed;
};

// Whether a notice counts as a failure depends on the files: "-b 1" alone sets option_failed,
// though a low baud rate followed by a file decodes. "-v" alone has nothing wrong with it and
// leaves the flag at 0.
const Outcome outcomes[] = {
    {{"NoArguments"}, {}, 0},
    {{"Help"}, {"-h", "f"}, 0},
    {{"QuestionMark"}, {"-?"}, 0},
    // Switches that leave no file to load: a failure, after the usage.
    {{"MissingDelayWithoutFiles"}, {"-f"}, 1},
    {{"BaudBelowWithoutFiles"}, {"-b", "1"}, 1},
    {{"VerboseAlone"}, {"-v"}, 0},
    {{"UnknownSwitch"}, {"f", "-y"}, 1},
    {{"MissingTimeout"}, {"f", "-t"}, 1},
    {{"TimeoutOutOfRange"}, {"-t", "0", "f"}, 1},
    {{"SamePorts"}, {"-p", "2", "-s", "2", "f"}, 1},
    {{"PortNameTooLong"}, {"-p", "/dev/" + std::string(PATH_MAX, 'x'), "f"}, 1},
};

struct Ending : Decode, testing::WithParamInterface<Outcome> {};

TEST_P(Ending, FailuresAreToldFromHelpAndNoFiles)
{
    const Outcome &o = GetParam();
    Decoded d = decode(o.args);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(option_failed, o.failed);
}

INSTANTIATE_TEST_SUITE_P(Decode, Ending, testing::ValuesIn(outcomes), row_name);

TEST_F(Decode, LongestDevicePathFitsAnEntry)
{
    // The prefix has 18 characters, and PATH_MAX includes the terminating null, so the longest
    // path that fits has PATH_MAX - 1 characters.
    std::string name = "/dev/serial/by-id/" + std::string(PATH_MAX - 1 - 18, 'u');
    ASSERT_EQ(name.size(), static_cast<size_t>(PATH_MAX - 1));
    std::string other = name;
    // The two names differ only in their last character, so cutting either one short by even a
    // single character would show.
    other.back() = 'v';
    Decoded d = decode({"-p", name, "-s", other, "f"});
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(decoded_port_path(21), name);
    EXPECT_EQ(decoded_port_path(20), other);
    EXPECT_EQ(settings.port, 22);
    EXPECT_EQ(settings.second_port, 20);

    // One character more makes the length PATH_MAX, leaving no room for the terminator. The
    // refused name must not be kept even in part, so entry 20 shows its built-in name again.
    std::string too_long = name + "x";
    d = decode({"-s", too_long, "f"});
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.err, "Error: port name too long: " + too_long + "\n");
    EXPECT_STREQ(decoded_port_path(20), "/dev/ttyUSB4");
}

// The names -p and -s give are the command line's to keep: the port table
// is the load control's to fill, once decoding is done.
TEST_F(Decode, TheTableIsLeftToTheLoadControl)
{
    Decoded d = decode({"-p", "/dev/ttyACM0", "-s", "/dev/ttyACM1", "f"});
    ASSERT_EQ(d.result, 1);
    // Slot 0 holds the name from -p and slot 1 the one from -s. ComportName still gives the
    // built-in names, unlike decoded_port_path, which already reports the new ones.
    EXPECT_STREQ(settings.port_name[0], "/dev/ttyACM0");
    EXPECT_STREQ(settings.port_name[1], "/dev/ttyACM1");
    EXPECT_STREQ(ComportName(21), "/dev/ttyUSB5");
    EXPECT_STREQ(ComportName(20), "/dev/ttyUSB4");
}

// The expected value is compared exactly, so alldigits has to return 1 for a match and not just
// something nonzero.
struct Digits : NamedRow {
    const char *text;
    int all;
};

// Empty text counts as all digits because it contains no other character. Signs, spaces and points
// are refused, so "-1" and "1.5" are not numbers here, and neither is a digit outside ASCII.
const Digits digit_cases[] = {
    {{"Empty"}, "", 1},           {{"Zero"}, "0", 1},          {{"EveryDigit"}, "0123456789", 1},
    {{"TwentyTwo"}, "22", 1},     {{"LetterAfter"}, "12a", 0}, {{"LetterBefore"}, "a12", 0},
    {{"SpaceBefore"}, " 1", 0},   {{"SpaceAfter"}, "1 ", 0},   {{"Minus"}, "-1", 0},
    {{"Plus"}, "+1", 0},          {{"Point"}, "1.5", 0},       {{"Path"}, "/dev/ttyS0", 0},
    {{"ArabicIndicOne"}, "\xd9\xa1", 0}, {{"Hexadecimal"}, "0x1f", 0},
};

// Nothing is decoded in these tests, so the fixture does without the resets that Decode performs.
struct AllDigits : testing::TestWithParam<Digits> {};

TEST_P(AllDigits, OnlyDecimalDigits)
{
    EXPECT_EQ(alldigits(GetParam().text), GetParam().all);
}

INSTANTIATE_TEST_SUITE_P(Texts, AllDigits, testing::ValuesIn(digit_cases), row_name);

} // namespace
