// The built brimsel, run as a user runs it, on command lines that end before
// any load: help, no file name, and option failures. Each case checks the
// exact standard error, an empty standard output and the exit status.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/rows.h"

namespace {

// Joined to its neighbours by the preprocessor's literal concatenation, so BRIMSEL_VERSION has to
// be a string literal. The tables below are built from this string and from the help texts;
// objects in one source file are initialized in the order they are defined, so these must stay
// above the tables that use them.
const std::string banner = "Orvanta Brimsel " BRIMSEL_VERSION "\n";

// Builds the whole help text for an exact comparison, so a change of a single space in the
// program's help has to be repeated here. The default argument is the path the tests start the
// program by, which the usage line repeats.
std::string usage(const std::string &program = BRIMSEL_PATH)
{
    return "\nusage: " + program + " [options] propeller_file [orvanta_file ...]\n\n"
           "options:  -? or -h  print this helpful message and exit (-v for more help)\n"
           "          -a port   find ports automatically, starting from specified port\n"
           "          -b baud   use specified baudrate (default is 115200)\n"
           "          -c cpu    cpu destination for orvanta download (default is 1)\n"
           "          -d        diagnostic mode (-d again for more diagnostics)\n"
           "          -e        program the EEPROM with the program loaded\n"
           "          -f msec   set interfile delay in milliseconds (default is 100)\n"
           "          -i        interactive mode - act as terminal after load\n"
           "          -k msec   set interpage delay in milliseconds (default is 0)\n"
           "          -l        use old style lfsr check (slower) \n"
           "          -m max    set max_attempts (default is 5)\n"
           "          -n msec   set sync timeout in milliseconds (default is 100)\n"
           "          -p port   use port for downloads (just first download if -s used)\n"
           "          -q mode   line mode (1=ignore CR,2=ignore LF,4=LF to CR,8=CR to LF)\n"
           "          -r msec   set reset delay in milliseconds (default is 0)\n"
           "          -s port   switch to port for second and subsequent downloads\n"
           "          -t msec   set read timeout in milliseconds (default is 250)\n"
           "          -u msec   set reset time in milliseconds (default is 15)\n"
           "          -v        verbose mode (or include port numbers in help message)\n"
           "          -w        wait for a keypress between each load\n"
           "          -x        do orvanta download only (boot loader already loaded)\n"
           "          -z        double reset\n";
}

// The port list of verbose help; `changed` maps port numbers to the names
// that replaced their defaults.
std::string port_list(const std::map<int, std::string> &changed = {})
{
    // Port numbers start at 1 and the array at 0: port 3 is defaults[2], /dev/ttyS2. The sixteen
    // ttyS names are ports 1 to 16, and the six ttyUSB names are ports 17 to 22.
    const char *defaults[22] = {
        "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS3",   "/dev/ttyS4",
        "/dev/ttyS5",   "/dev/ttyS6",   "/dev/ttyS7",   "/dev/ttyS8",   "/dev/ttyS9",
        "/dev/ttyS10",  "/dev/ttyS11",  "/dev/ttyS12",  "/dev/ttyS13",  "/dev/ttyS14",
        "/dev/ttyS15",  "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3",
        "/dev/ttyUSB4", "/dev/ttyUSB5"};
    std::string list = "\nport can be:\n";
    for (int number = 1; number <= 22; number++) {
        auto it = changed.find(number);
        // A replaced entry keeps its number and its place in the list; only the name after the
        // equals sign differs.
        std::string name = it != changed.end() ? it->second : defaults[number - 1];
        // One-digit numbers get one more space in front, which keeps the equals signs in one
        // column.
        list += std::string(number < 10 ? "           " : "          ") + std::to_string(number) +
                " = " + name + "\n";
    }
    return list;
}

// What a run without file names ends with: the banner unless verbose, then help.
const std::string no_files = banner + usage();
const std::string verbose_help = usage() + port_list();
// What a command line with switches that leaves no file ends with, after that:
// a script that meant to load must not pass.
const std::string no_file = "Error: no file to load\n";

// Brackets make empty and blank arguments visible in a failure message: -p with an empty value
// shows as [-p] [].
std::string join(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args)
        text += "[" + a + "] ";
    return text;
}

// One run and all that it must produce. The arguments leave out the program's own name, and err is
// the complete standard error, not a part to search for.
struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
};

// A row of a table of whole command lines.
struct Line : NamedRow {
    Case run;
};

// Runs one command line and compares everything it leaves behind. The arguments are added to each
// message because several tests call this more than once, and the failing call could not be told
// apart otherwise.
void check(const Case &c)
{
    RunOptions options;
    // A run that waits for something it will not get fails after ten seconds instead of holding up
    // the whole suite.
    options.timeout_ms = 10000;
    RunResult r = brimsel(c.args, options);
    // ASSERT leaves only this function, not the calling test. Output and status of a run that was
    // cut off would say nothing useful, so they are not compared.
    ASSERT_FALSE(r.timed_out) << join(c.args);
    EXPECT_EQ(r.err, c.err) << join(c.args);
    EXPECT_EQ(r.out, "") << join(c.args);
    EXPECT_EQ(r.status, c.status) << join(c.args);
}

const Line help_lines[] = {
    {{"NoArguments"}, {{}, no_files, 0}},
    {{"Verbose"}, {{"-v"}, banner + "verbose mode\n" + verbose_help, 0}},
    {{"VerboseWordy"}, {{"-verbose"}, banner + "verbose mode\n" + verbose_help, 0}},
    {{"VerboseThenHelp"}, {{"-v", "-h"}, banner + "verbose mode\n" + verbose_help, 0}},
    {{"HelpThenVerbose"}, {{"-h", "-v"}, usage(), 0}},
    {{"QuestionMark"}, {{"-?"}, usage(), 0}},
    {{"HelpWithAFile"}, {{"-help", "file"}, usage(), 0}},
    // Help shows the built-in defaults, not what came before it.
    {{"HelpShowsTheBuiltInDefaults"}, {{"-b", "57600", "-t", "500", "-h"}, usage(), 0}},
    {{"XmmOnly"}, {{"-x"}, "xmm only mode (boot loader already loaded)\n" + no_files + no_file, 1}},
    {{"EveryModeSwitch"}, {{"-e", "-i", "-l", "-w", "-z", "-q", "15"}, no_files + no_file, 1}},
    {{"EveryModeSwitchVerbose"}, {{"-v", "-e", "-i", "-l", "-w", "-z", "-q", "15"},
     banner + "verbose mode\neeprom mode\ninteractive mode\nlfsr check is old style\n"
              "wait mode enabled\ndouble reset enabled\n" + verbose_help + no_file,
     1}},
    // -b takes -v as its value: not a number, and verbose mode never starts.
    {{"BaudTakesVAsItsValue"}, {{"-b", "-v"}, no_files + no_file, 1}},
    {{"BaudBelowTheRange"}, {{"-b", "9600"}, "Error: baudrate must be in the range 19200 to 3000000\n" + no_files + no_file, 1}},
    {{"VerboseBaud"}, {{"-v", "-b", "57600"}, banner + "verbose mode\nusing baudrate 57600\n" + verbose_help + no_file, 1}},
    {{"VerboseBaudJoined"}, {{"-v", "-b57600"}, banner + "verbose mode\nusing baudrate 57600\n" + verbose_help + no_file, 1}},
    {{"MissingDelay"}, {{"-f"}, "Option -f requires a parameter\n" + no_files + no_file, 1}},
    {{"VerboseMissingDelay"}, {{"-v", "-k"},
     banner + "verbose mode\nOption -k requires a parameter\nusing interpage delay 0\n" +
         verbose_help + no_file,
     1}},
    {{"TwoDiagnosticLevels"}, {{"-d", "-d"},
     banner + "diagnostic level 1\narg: -d\nswitch: -d\ndiagnostic level 2\n"
              "executable name = " BRIMSEL_PATH "\n" + verbose_help + no_file + BRIMSEL_PATH " exiting\n",
     1}},
    // A switch's value is consumed without an echo.
    {{"DiagnosedSwitchValue"}, {{"-d", "-t", "500"},
     banner + "diagnostic level 1\narg: -t\nswitch: -t\nusing timeout 500\n"
              "executable name = " BRIMSEL_PATH "\n" + verbose_help + no_file + BRIMSEL_PATH " exiting\n",
     1}},
};

struct HelpAndNoFiles : testing::TestWithParam<Line> {};

// Help ends 0; a command line that leaves no file to load ends 1.
TEST_P(HelpAndNoFiles, EndWithTheirStatus)
{
    check(GetParam().run);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, HelpAndNoFiles, testing::ValuesIn(help_lines), row_name);

const Line port_lines[] = {
    {{"PortNumber"}, {{"-v", "-p", "3"}, banner + "verbose mode\nusing port /dev/ttyS2\n" + verbose_help + no_file, 1}},
    {{"PortAndSecondNumbers"}, {{"-v", "-p3", "-s", "4"},
     banner + "verbose mode\nusing port /dev/ttyS2\nusing /dev/ttyS3 as second port\n" +
         verbose_help + no_file,
     1}},
    {{"PortNameAfterwardsVerbose"}, {{"-p", "/dev/ttyACM0", "-v"},
     banner + "verbose mode\n" + usage() + port_list({{22, "/dev/ttyACM0"}}) + no_file, 1}},
    {{"PortName"}, {{"-v", "-p", "/dev/ttyACM0"},
     banner + "verbose mode\nsetting port name /dev/ttyACM0\nusing port /dev/ttyACM0\n" +
         usage() + port_list({{22, "/dev/ttyACM0"}}) + no_file,
     1}},
    // Only the first word of a name counts.
    {{"OnlyTheFirstWord"}, {{"-v", "-p/dev/ttyACM0 trailing"},
     banner + "verbose mode\nsetting port name /dev/ttyACM0\nusing port /dev/ttyACM0\n" +
         usage() + port_list({{22, "/dev/ttyACM0"}}) + no_file,
     1}},
    {{"SecondPortName"}, {{"-v", "-s", "/dev/ttyACM1"},
     banner + "verbose mode\nsetting port name /dev/ttyACM1\nusing /dev/ttyACM1 as second port\n" +
         usage() + port_list({{21, "/dev/ttyACM1"}}) + no_file,
     1}},
    {{"SecondAndPortNames"}, {{"-v", "-s/dev/ttyACM1", "-p", "/dev/ttyACM0"},
     banner + "verbose mode\nsetting second port name /dev/ttyACM1\n"
              "using /dev/ttyACM1 as second port\nsetting port name /dev/ttyACM0\n"
              "using port /dev/ttyACM0\n" +
         usage() + port_list({{21, "/dev/ttyACM1"}, {22, "/dev/ttyACM0"}}) + no_file,
     1}},
    {{"AutoThenPort"}, {{"-v", "-a", "5", "-p", "3"},
     banner + "verbose mode\nauto mode will start at port /dev/ttyS4\n"
              "Option -p overrides -a\nusing port /dev/ttyS2\n" + verbose_help + no_file,
     1}},
    // The default start, port 1, is no -a to override.
    {{"AutoAtOneThenPort"}, {{"-v", "-a", "1", "-p", "3"},
     banner + "verbose mode\nauto mode will start at port /dev/ttyS0\nusing port /dev/ttyS2\n" +
         verbose_help + no_file,
     1}},
    {{"PortThenAuto"}, {{"-p", "3", "-a", "5"}, "Option -p overrides -a (-a ignored)\n" + no_files + no_file, 1}},
    {{"PortThenAutoOutOfRange"}, {{"-p", "3", "-a", "99"}, "Option -p overrides -a (-a ignored)\n" + no_files + no_file, 1}},
    // An empty value holds no number: the port chosen before stays.
    // What a script's empty variable or a file taken as a switch's value
    // leaves: no file, and no load that passes.
    {{"FileTakenByAValue"}, {{"-p", "./board", "-q", "prog.binary"}, no_files + no_file, 1}},
    {{"EmptyPortVariable"}, {{"-p", "prog.binary"}, no_files + no_file, 1}},
    {{"EmptyValueKeepsThePort"}, {{"-p", "3", "-v", "-p", ""}, banner + "verbose mode\nusing port /dev/ttyS2\n" + verbose_help + no_file, 1}},
};

struct PortSwitches : testing::TestWithParam<Line> {};

TEST_P(PortSwitches, ChangeTheTable)
{
    check(GetParam().run);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, PortSwitches, testing::ValuesIn(port_lines), row_name);


// Starts with a newline, unlike the range errors. The rows add the switch as it was typed, and the
// line end.
const std::string unrecognized = "\nError: unrecognized switch: ";

// A failure ends the run with its message alone: no help and no banner follow, unless -v had
// printed the banner before it. Three file names are accepted, and the fourth is reported but does
// not end the scan, so the unknown switch after it is still reached. Ports count as the same when
// they lead to one device: number 22 and /dev/ttyUSB5 are the same entry of the default list, as
// are number 1 and /dev/ttyS0.
const Line failure_lines[] = {
    {{"UnknownLetter"}, {{"-y"}, unrecognized + "-y\n", 1}},
    {{"UnknownCapital"}, {{"-H"}, unrecognized + "-H\n", 1}},
    {{"LoneDash"}, {{"-"}, unrecognized + "-\n", 1}},
    {{"LongOption"}, {{"--help"}, unrecognized + "--help\n", 1}},
    // The first failure ends the scan: nothing after it is looked at.
    {{"FirstFailureEndsTheScan"}, {{"-y", "-v", "-g"}, unrecognized + "-y\n", 1}},
    {{"CpuZero"}, {{"-v", "-c", "0", "-v"}, banner + "verbose mode\nError: cpu must be in the range 1 to 255\n", 1}},
    {{"TooManyFilesThenUnknown"}, {{"a", "b", "c", "d", "-y"},
     "\ntoo many files specified - file d will be ignored\n" + unrecognized + "-y\n", 1}},
    {{"TimeoutZero"}, {{"file", "-t", "0"}, "Error: timeout must be in the range 1 to 10000\n", 1}},
    // A value that is no number leaves the setting, and the range test judges that.
    {{"EmptyPort"}, {{"-p", ""}, "Error: port must be in the range 1 to 22\n", 1}},
    {{"BlankPort"}, {{"-p", " "}, "Error: port must be in the range 1 to 22\n", 1}},
    {{"BlankSecondPort"}, {{"-s", " \t"}, "Error: second port must be between 1 and 22\n", 1}},
    // Beyond 32 bits: saturated, not wrapped (2^32 + 1 would wrap to 1).
    {{"CpuPast32Bits"}, {{"-c", "4294967297"}, "Error: cpu must be in the range 1 to 255\n", 1}},
    {{"MaxAttemptsFarBelow"}, {{"-m", "-99999999999999999999"}, "Error: max_attempts must be greater than zero\n", 1}},
    {{"TimeoutFarAbove"}, {{"-t", "99999999999999999999999999"}, "Error: timeout must be in the range 1 to 10000\n", 1}},
    // The pair test, in either order, by number and by device name.
    {{"SameNumbers"}, {{"-p", "3", "-s", "3"}, "Error: primary and secondary port names cannot be the same\n", 1}},
    {{"SameNumbersOtherOrder"}, {{"-s", "3", "-p", "3"}, "Error: primary and secondary port names cannot be the same\n", 1}},
    {{"SameNames"}, {{"-p", "/dev/ttyACM0", "-s", "/dev/ttyACM0"},
     "Error: primary and secondary port names cannot be the same\n", 1}},
    {{"SameNamesOtherOrder"}, {{"-s", "/dev/ttyACM0", "-p", "/dev/ttyACM0"},
     "Error: primary and secondary port names cannot be the same\n", 1}},
    // Two entries that name one device.
    {{"NumberAndNameOfOneEntry"}, {{"-p", "22", "-s", "/dev/ttyUSB5"},
     "Error: primary and secondary port names cannot be the same\n", 1}},
    {{"NameAndNumberOfOneEntry"}, {{"-s", "/dev/ttyS0", "-p", "1"},
     "Error: primary and secondary port names cannot be the same\n", 1}},
};

struct Failures : testing::TestWithParam<Line> {};

TEST_P(Failures, EndTheScanWithStatusOne)
{
    check(GetParam().run);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Failures, testing::ValuesIn(failure_lines), row_name);

struct Letter : NamedRow {
    char letter;
};

// These are the switches that the help text shows with a value. A new one belongs here as well, or
// its missing value goes untested.
const Letter value_switches[] = {{{"a"}, 'a'}, {{"b"}, 'b'}, {{"c"}, 'c'}, {{"f"}, 'f'}, {{"k"}, 'k'},
                                 {{"m"}, 'm'}, {{"n"}, 'n'}, {{"p"}, 'p'}, {{"q"}, 'q'}, {{"r"}, 'r'},
                                 {{"s"}, 's'}, {{"t"}, 't'}, {{"u"}, 'u'}};

struct MissingValue : testing::TestWithParam<Letter> {};

// Every switch that takes a value, as the last argument; only -f and -k
// go on, with their settings unchanged.
TEST_P(MissingValue, IsSaid)
{
    char letter = GetParam().letter;
    std::string sw = std::string("-") + letter;
    std::string message = "Option " + sw + " requires a parameter\n";
    if (letter == 'f' || letter == 'k')
        check({{sw}, message + no_files + no_file, 1});
    else
        check({{"file", sw}, message, 1});
}

INSTANTIATE_TEST_SUITE_P(CommandLine, MissingValue, testing::ValuesIn(value_switches), row_name);

// One value just outside a switch's range, with the complete message it must give. The value is a
// number here so that the test can write it both joined to the switch and apart from it.
struct Bound : NamedRow {
    char letter;
    int value;
    std::string message;
};

// Each value is one step past a limit: ports run from 1 to 22, so 0 and 23 are tried. -m has a
// lower limit only and so has a single row. -b is left out because its range does not end the run;
// it has a table of its own below.
const Bound bounds[] = {
    {{"aBelow"}, 'a', 0, "Error: auto port must be between 1 and 22\n"},
    {{"aAbove"}, 'a', 23, "Error: auto port must be between 1 and 22\n"},
    {{"cBelow"}, 'c', 0, "Error: cpu must be in the range 1 to 255\n"},
    {{"cAbove"}, 'c', 256, "Error: cpu must be in the range 1 to 255\n"},
    {{"fBelow"}, 'f', -1, "Error: interfile delay must be in the range 0 to 10000\n"},
    {{"fAbove"}, 'f', 10001, "Error: interfile delay must be in the range 0 to 10000\n"},
    {{"kBelow"}, 'k', -1, "Error: interpage delay must be in the range 0 to 10000\n"},
    {{"kAbove"}, 'k', 10001, "Error: interpage delay must be in the range 0 to 10000\n"},
    {{"mBelow"}, 'm', 0, "Error: max_attempts must be greater than zero\n"},
    {{"nBelow"}, 'n', -1, "Error: sync timeout must be in the range 0 to 10000\n"},
    {{"nAbove"}, 'n', 10001, "Error: sync timeout must be in the range 0 to 10000\n"},
    {{"pBelow"}, 'p', 0, "Error: port must be in the range 1 to 22\n"},
    {{"pAbove"}, 'p', 23, "Error: port must be in the range 1 to 22\n"},
    {{"qBelow"}, 'q', -1, "Error: mode must be in the range 0 to 15\n"},
    {{"qAbove"}, 'q', 16, "Error: mode must be in the range 0 to 15\n"},
    {{"rBelow"}, 'r', -1, "Error: reset delay must be in the range 0 to 10000\n"},
    {{"rAbove"}, 'r', 10001, "Error: reset delay must be in the range 0 to 10000\n"},
    {{"sBelow"}, 's', 0, "Error: second port must be between 1 and 22\n"},
    {{"sAbove"}, 's', 23, "Error: second port must be between 1 and 22\n"},
    {{"tBelow"}, 't', 0, "Error: timeout must be in the range 1 to 10000\n"},
    {{"tAbove"}, 't', 10001, "Error: timeout must be in the range 1 to 10000\n"},
    {{"uBelow"}, 'u', -1, "Error: reset time must be in the range 0 to 10000\n"},
    {{"uAbove"}, 'u', 10001, "Error: reset time must be in the range 0 to 10000\n"},
};

struct JustOutside : testing::TestWithParam<Bound> {};

TEST_P(JustOutside, TheRangeEndsTheRun)
{
    const Bound &b = GetParam();
    // Negative values matter in both forms. As an argument of its own, -1 must be taken as the
    // value of -f and not as a switch; joined, it gives -f-1.
    std::string sw = std::string("-") + b.letter, value = std::to_string(b.value);
    // Both value forms, with a file so that only the failure stops the run.
    check({{sw, value, "file"}, b.message, 1});
    // The file stands first here and last in the call above, so the failure has to end the run on
    // either side of a file name.
    check({{"file", sw + value}, b.message, 1});
}

INSTANTIATE_TEST_SUITE_P(CommandLine, JustOutside, testing::ValuesIn(bounds), row_name);

struct Rate : NamedRow {
    const char *value;
};
// One below 19200 and one above 3000000, the two ends of the range that the message names.
const Rate rates_outside[] = {{{"Below"}, "19199"}, {{"Above"}, "3000001"}};

struct BaudJustOutside : testing::TestWithParam<Rate> {};

// The baud rate's range is a warning only.
TEST_P(BaudJustOutside, TheRangeIsAWarningOnly)
{
    check({{"-b", GetParam().value},
           "Error: baudrate must be in the range 19200 to 3000000\n" + no_files + no_file, 1});
}

INSTANTIATE_TEST_SUITE_P(CommandLine, BaudJustOutside, testing::ValuesIn(rates_outside), row_name);

struct NoFileHint : NamedRow {
    std::vector<std::string> args;
    std::string hint;
};

const NoFileHint no_file_hints[] = {
    {{"QuietModeTookTheFile"}, {"-p", "./board", "-q", "prog.binary"},
     "Hint: -q took prog.binary as its value, so no file was left to load: give -q its own "
     "value before the file.\n"},
    // The name as the extension rule completes it is the file.
    {{"PortTookTheFile"}, {"-p", "prog"},
     "Hint: -p took prog as its value, so no file was left to load: give -p its own value "
     "before the file.\n"},
    {{"NothingLooksLikeAFile"}, {"-p", "/dev/ttyUSB0", "-b", "57600"},
     "Hint: name the file to load after the options; a variable that is empty leaves none "
     "(\"$FILE\" in quotes keeps it).\n"},
};

struct NoFileAtATerminal : testing::TestWithParam<NoFileHint> {};

// At a terminal the error is followed by what became of the file.
TEST_P(NoFileAtATerminal, SaysWhichSwitchTookIt)
{
    TempDir files;
    write_file(files / "prog.binary", std::string(16, '\0'));
    RunOptions options;
    options.cwd = files.path;
    options.timeout_ms = 10000;
    std::vector<std::string> argv{BRIMSEL_PATH};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    RunResult r = run_on_terminal(argv, false, 200, options);
    EXPECT_EQ(r.status, 1);
    std::string end = no_file + GetParam().hint;
    ASSERT_GE(r.err.size(), end.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, NoFileAtATerminal, testing::ValuesIn(no_file_hints),
                         row_name);

// Covers both ways of giving a name, apart from -p and joined to -s, and expects the same message
// for the two. The name must come back whole in it, not cut to the size of an entry.
TEST(CommandLine, DeviceNameTooLongForAnEntry)
{
    // With the five characters of /dev/ in front, the name is longer than PATH_MAX by itself,
    // while the command line stays short enough for the system to start the program.
    std::string name = "/dev/" + std::string(PATH_MAX, 'n');
    check({{"-p", name, "file"}, "Error: port name too long: " + name + "\n", 1});
    // There is no file here, so a run that ignored the long name would end in the help with status
    // 0 and fail the comparison.
    check({{"-s" + name}, "Error: port name too long: " + name + "\n", 1});
}

} // namespace
