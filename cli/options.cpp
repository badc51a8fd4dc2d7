// The command line: one pass over the arguments at start-up, turning each
// switch into a setting, testing it against its range and storing the file
// names. Everything printed here goes to stderr.
#include "cli/options.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/decoding.h"
#include "cli/help.h"
#include "cli/port_names.h"
#include "cli/settings.h"
#include "hint/hint.h"
#include "serial/rs232.h"

namespace {

constexpr int max_files = 3;


bool is_blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a decimal number from the start of text: leading white space, an
// optional sign, digits up to the first other character. A number beyond the
// int range is saturated, so the range test still judges it. Without a number
// the setting is left as it was.
void read_number(const char *text, int &setting)
{
    const char *p = text;
    while (is_blank(*p))
        p++;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    if (!is_digit(*p))
        return;
    // Once past the int range more digits cannot bring it back, so stop
    // accumulating there and the 64-bit value never overflows.
    constexpr std::int64_t beyond = std::int64_t{INT_MAX} + 1;
    std::int64_t value = 0;
    for (; is_digit(*p); p++) {
        if (value <= beyond)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    setting = static_cast<int>(value);
}

// Past the white space and the sign that read_number takes before digits.
const char *number_start(const char *text)
{
    while (is_blank(*text))
        text++;
    if (*text == '+' || *text == '-')
        text++;
    return text;
}

// A value is a plain number when read_number takes the whole of it (white
// space around it aside).
bool plain_number(const char *text)
{
    const char *p = number_start(text);
    if (!is_digit(*p))
        return false;
    while (is_digit(*p))
        p++;
    while (is_blank(*p))
        p++;
    return *p == '\0';
}

// What read_number made of a value that is no plain number: from "abc" the
// setting kept its value, from "2.5s" it took 2. Said at a terminal, since
// the run goes on with a value the user did not mean.
void hint_if_not_a_number(const Settings &s, char letter, const char *text, int value)
{
    if (!plain_number(text))
        hint_not_a_number(plain_report(s), letter, text, is_digit(*number_start(text)), value);
}

// The value of the switch at argv[i]: the rest of the argument, or, for a
// bare two-character switch, the next argument whatever it holds (i then
// moves past it). Null, after the switch's message, when there is none.
const char *switch_value(int argc, char *argv[], int &i, bool &same_argument)
{
    const char *arg = argv[i];
    same_argument = arg[2] != '\0';
    if (same_argument)
        return arg + 2;
    if (i + 1 >= argc) {
        say(plain_report(settings), "Option -%c requires a parameter\n", arg[1]);
        return nullptr;
    }
    return argv[++i];
}

// A port value: a number, or a device name whose first word is kept for the
// table entry of the given slot, giving that entry's port number. A value
// with no word at all stores nothing and leaves number as it was. False after
// a failure (a name too long for an entry).
[[nodiscard]] bool read_port_value(Settings &s, const char *value, int slot,
                                   const char *name_notice, int &number)
{
    if (alldigits(value)) {
        read_number(value, number);
        return true;
    }
    const char *start = value;
    while (is_blank(*start))
        start++;
    std::size_t length = 0;
    while (start[length] != '\0' && !is_blank(start[length]))
        length++;
    if (length == 0)
        return true;

    // An entry holds a whole device path, up to PATH_MAX - 1 characters, as
    // the table does.
    char *name = s.port_name[slot];
    if (length >= sizeof s.port_name[slot]) {
        say(plain_report(s), "Error: port name too long: %s\n", value);
        return false;
    }
    std::memset(name, 0, sizeof s.port_name[slot]);
    std::memcpy(name, start, length);
    if (s.verbose)
        say(plain_report(s), name_notice, name);
    number = ComportCount() - slot;
    return true;
}

bool valid_port(int number)
{
    return number >= 1 && number <= ComportCount();
}

// Two entries naming the same device would make the second download fight
// the first for one port.
bool same_device(int primary_index, int second_index)
{
    return std::strcmp(decoded_port_path(primary_index), decoded_port_path(second_index)) == 0;
}

[[nodiscard]] bool pair_clash(int primary_index, int second_index)
{
    if (!same_device(primary_index, second_index))
        return false;
    say(plain_report(settings), "Error: primary and secondary port names cannot be the same\n");
    return true;
}

// Each handler returns false after a failure; the scan then ends at once.

[[nodiscard]] bool number_switch(Settings &s, const NumberSwitch &sw, int argc, char *argv[],
                                 int &i)
{
    bool same_argument;
    const char *value = switch_value(argc, argv, i, same_argument);
    if (value != nullptr)
        read_number(value, s.*sw.setting);
    else if (!sw.missing_is_notice)
        return false;

    int v = s.*sw.setting;
    bool in_range = v >= sw.low && v <= sw.high;
    if (!in_range)
        say(plain_report(s), sw.range_message, sw.bounds[0], sw.bounds[1]);
    else if (s.verbose && sw.confirmation != nullptr)
        say(plain_report(s), sw.confirmation, v);
    // After the switch's own message, which it explains.
    if (value != nullptr)
        hint_if_not_a_number(s, sw.letter, value, v);
    return in_range || sw.range_is_notice;
}

[[nodiscard]] bool auto_port_switch(Settings &s, int argc, char *argv[], int &i)
{
    bool same_argument;
    const char *value = switch_value(argc, argv, i, same_argument);
    if (value == nullptr)
        return false;
    int number = s.auto_port;
    read_number(value, number);
    if (s.port != 0) {
        // An explicit port has already ended the search.
        say(plain_report(s), "Option -p overrides -a (-a ignored)\n");
        return true;
    }
    s.auto_port = number;
    if (!valid_port(s.auto_port)) {
        say(plain_report(s), "Error: auto port must be between 1 and %d\n", ComportCount());
        s.auto_port = 0;
        return false;
    }
    if (s.verbose)
        say(plain_report(s), "auto mode will start at port %s\n",
            shown_port(s.auto_port - 1));
    return true;
}

[[nodiscard]] bool port_switch(Settings &s, int argc, char *argv[], int &i)
{
    bool same_argument;
    const char *value = switch_value(argc, argv, i, same_argument);
    if (value == nullptr)
        return false;
    int number = s.port;
    if (!read_port_value(s, value, 0, "setting port name %s\n", number))
        return false;
    s.port = number;
    if (!valid_port(s.port)) {
        say(plain_report(s), "Error: port must be in the range 1 to %d\n", ComportCount());
        return false;
    }
    if (s.second_port >= 0 && pair_clash(s.port - 1, s.second_port))
        return false;
    if (s.auto_port > 1 && s.verbose)
        say(plain_report(s), "Option -p overrides -a\n");
    s.auto_port = 0;
    if (s.verbose)
        say(plain_report(s), "using port %s\n", shown_port(s.port - 1));
    return true;
}

[[nodiscard]] bool second_port_switch(Settings &s, int argc, char *argv[], int &i)
{
    bool same_argument;
    const char *value = switch_value(argc, argv, i, same_argument);
    if (value == nullptr)
        return false;
    // The setting is 0-based; a value that is no number keeps the port it names.
    int number = s.second_port + 1;
    const char *notice = same_argument ? "setting second port name %s\n" : "setting port name %s\n";
    if (!read_port_value(s, value, 1, notice, number))
        return false;
    if (!valid_port(number)) {
        say(plain_report(s), "Error: second port must be between 1 and %d\n", ComportCount());
        return false;
    }
    if (s.port != 0 && pair_clash(s.port - 1, number - 1))
        return false;
    s.second_port = number - 1;
    if (s.verbose)
        say(plain_report(s), "using %s as second port\n", shown_port(s.second_port));
    return true;
}

// Every other switch; `stop` is set when decoding ends here without a
// failure (help).
[[nodiscard]] bool other_switch(Settings &s, const char *arg, const char *program, bool &stop)
{
    char letter = arg[1];
    for (const FlagSwitch &sw : flag_switch_table()) {
        if (sw.letter == letter) {
            s.*sw.setting = sw.value;
            if (s.verbose)
                say(plain_report(s), "%s", sw.confirmation);
            return true;
        }
    }
    switch (letter) {
    case '?':
    case 'h':
        help(program);
        stop = true;
        return true;
    case 'd':
        s.diagnose++;
        s.verbose = 1;
        if (s.diagnose == 1)
            print_banner();
        say(plain_report(s), "diagnostic level %d\n", s.diagnose);
        return true;
    case 'v':
        s.verbose = 1;
        if (s.diagnose == 0)
            print_banner();
        say(plain_report(s), "verbose mode\n");
        return true;
    case 'x':
        s.xmm_only = 1;
        say(plain_report(s), "xmm only mode (boot loader already loaded)\n");
        return true;
    default:
        // Also a lone dash and every --long-option: none is ours.
        say(plain_report(s), "\nError: unrecognized switch: %s\n", arg);
        hint_unknown_switch(plain_report(s), arg);
        return false;
    }
}

[[nodiscard]] bool store_file_name(Settings &s, const char *arg)
{
    if (s.file_count >= max_files) {
        say(plain_report(s), "\ntoo many files specified - file %s will be ignored\n", arg);
        return true;
    }
    char *copy = strdup(arg);
    if (copy == nullptr) {
        say(plain_report(s), "Error: out of memory\n");
        return false;
    }
    s.file_name[s.file_count++] = copy;
    return true;
}

int failed()
{
    option_failed = true;
    return -1;
}

// Nothing but -v (or nothing at all): a person asking what brimsel takes.
// Anything else without a file is a command line that meant to load one.
bool only_asks_for_help(int argc, char *argv[])
{
    for (int i = 1; i < argc; i++)
        if (argv[i][0] != '-' || argv[i][1] != 'v')
            return false;
    return true;
}

bool takes_value(char letter)
{
    for (const NumberSwitch &sw : number_switch_table())
        if (sw.letter == letter)
            return true;
    return letter == 'a' || letter == 'p' || letter == 's';
}

// The arguments that switches took as their values: with no file stored,
// every argument that is no switch was one of them.
std::vector<TakenValue> values_taken(int argc, char *argv[])
{
    std::vector<TakenValue> values;
    for (int i = 1; i + 1 < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-' && takes_value(arg[1]) && arg[2] == '\0') {
            values.push_back({arg[1], argv[i + 1]});
            i++;
        }
    }
    return values;
}

} // namespace

bool option_failed = false;

int decode_arguments(int argc, char *argv[])
{
    Settings &s = decoded_settings();
    option_failed = false;
    const char *program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "brimsel";

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (s.diagnose)
            say(plain_report(s), "arg: %s\n", arg);
        if (arg[0] != '-') {
            if (!store_file_name(s, arg))
                return failed();
            continue;
        }
        if (s.diagnose)
            say(plain_report(s), "switch: %s\n", arg);

        bool ok;
        const NumberSwitch *number = nullptr;
        for (const NumberSwitch &sw : number_switch_table())
            if (sw.letter == arg[1])
                number = &sw;
        if (number != nullptr) {
            ok = number_switch(s, *number, argc, argv, i);
        } else if (arg[1] == 'a') {
            ok = auto_port_switch(s, argc, argv, i);
        } else if (arg[1] == 'p') {
            ok = port_switch(s, argc, argv, i);
        } else if (arg[1] == 's') {
            ok = second_port_switch(s, argc, argv, i);
        } else {
            bool stop = false;
            ok = other_switch(s, arg, program, stop);
            if (stop)
                return -1;
        }
        if (!ok)
            return failed();
    }

    if (s.diagnose)
        say(plain_report(s), "executable name = %s\n", argc > 0 && argv[0] ? argv[0] : "");
    if (s.file_count == 0) {
        if (!s.verbose)
            print_banner();
        help(program);
        // A script whose file name went into a switch's value, or whose
        // variable was empty, must not pass as if it had loaded.
        if (!only_asks_for_help(argc, argv)) {
            say(plain_report(s), "Error: no file to load\n");
            hint_no_file(plain_report(s), values_taken(argc, argv));
            option_failed = true;
        }
        return -1;
    }
    return 1;
}

int alldigits(const char *text)
{
    for (const char *p = text; *p != '\0'; p++)
        if (!is_digit(*p))
            return 0;
    return 1;
}
