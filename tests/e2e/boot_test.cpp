// brimsel against the simulated board: the first file, from the image file to
// the chip's acknowledgements.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <sys/stat.h>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/text.h"

namespace {

// Runs the real brimsel program once or twice per test, mostly against a simulated board on a
// pseudo-terminal, and compares exit status, output streams and what the board recorded. Fixed
// scenarios are plain tests on one fixture that holds a fresh folder and a 2048-byte image.
// Variations are table rows fed to parameterized tests derived from that fixture. The rows hold
// placeholders such as %P, since port and folder names are known only at run time, and the test
// body fills them in before comparing. Where the board's records are read, the board is stopped
// first.
struct Case : NamedRow {
    std::vector<std::string> board;   // boardsim options
    std::vector<std::string> args;    // brimsel options before the file
    std::string err;                  // expected standard error; %P is the port
    int status;
};

// Each test gets its own fixture object, so its own folder and image. The folder has to stay
// declared above the image: members are initialized in declaration order, and the image is written
// into the folder.
class BootLoad : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 2048);
};

TEST_F(BootLoad, RamLoadSendsTheImageByteForByte)
{
    Board board;
    RunResult r = brimsel({"-p", board.path, image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path + " for download\n");
    EXPECT_EQ(r.out, "");
    // The load is over, but the simulator still runs; stop it before reading its records.
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
    std::vector<std::string> events = board.events();
    EXPECT_EQ(lines_starting(events, "command"), std::vector<std::string>{"command 1"});
    // The length counts four-byte longs: 2048 / 4 = 512.
    EXPECT_EQ(lines_starting(events, "length"), std::vector<std::string>{"length 512"});
    EXPECT_EQ(lines_starting(events, "ack"), std::vector<std::string>{"ack image FE"});
    // The handshake asks for 250 bits in one block and 8 version bits.
    EXPECT_EQ(lines_starting(events, "prompts")[0], "prompts handshake 250");
    // Index 1 also pins the order: the version bits are asked for after the handshake block.
    EXPECT_EQ(lines_starting(events, "prompts")[1], "prompts version 8");
}

TEST_F(BootLoad, EepromLoadProgramsAndVerifies)
{
    Board board;
    RunResult r = brimsel({"-v", "-e", "-p", board.path, image});
    EXPECT_EQ(r.status, 0);
    // The whole of standard error is pinned, so a new or reordered message breaks this test. The
    // mode lines stand in the order of the options given: -v, -e, -p. BRIMSEL_VERSION has to be a
    // string literal macro, as it is joined to its neighbours at compile time.
    EXPECT_EQ(r.err, "Orvanta Brimsel " BRIMSEL_VERSION "\nverbose mode\neeprom mode\nsetting port name " +
                         board.path + "\nusing port " + board.path +
                         "\nLoading Propeller binary " + image + "\nUsing Propeller (version 1) on port " +
                         board.path + " for download\nDownloading normal binary file " + image + "\n");
    board.stop();
    // Only the image's own 2048 bytes are compared; whatever the record holds after them is not
    // checked.
    EXPECT_EQ(board.record("eeprom.bin").substr(0, 2048), read_file(image));
    // Three answers, in this order: image received, EEPROM programmed, EEPROM verified. A RAM load
    // ends after the first.
    EXPECT_EQ(lines_starting(board.events(), "ack"),
              (std::vector<std::string>{"ack image FE", "ack program FE", "ack verify FE"}));
}

TEST_F(BootLoad, OldStyleCheckAndDoubleResetLoadToo)
{
    Board board;
    RunResult r = brimsel({"-l", "-z", "-r", "20", "-p", board.path, image});
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
}

// A std::string rather than a literal, so that the rows can append to it with +. It must stay
// above the table, because objects in one source file are initialized from top to bottom.
const std::string found = "Using Propeller (version 1) on port %P for download\n";

// Rows that begin with this line fail after the chip was identified; the others fail during the
// handshake or the version check, Version2 just after the port line. A wrong answer and a missing
// one give different messages: an image refused is "Error loading program", an image unanswered is
// "No response received".
const Case chip_failures[] = {
    {{"SilentHandshake"}, {"--fault", "handshake@*:silent"}, {}, "No Propeller found on port %P\n", 1},
    {{"WrongBit"}, {"--fault", "handshake:bit=300"}, {}, "No Propeller found on port %P\n", 1},
    {{"SilentVersion"}, {"--fault", "version:silent"}, {"-v"}, "Error: no version received\nNo Propeller found on port %P\n", 1},
    {{"Version2"}, {"--chip-version", "2"}, {}, "Using Propeller (version 2) on port %P for download\nError: Unknown Propeller version\n", 1},
    {{"ImageRefused"}, {"--fault", "ack-image:wrong"}, {}, found + "Error loading program\n", 1},
    {{"ImageUnanswered"}, {"--fault", "ack-image:silent"}, {}, found + "Error: No response received\n", 1},
    {{"StrayByteForTheAck"}, {"--fault", "ack-image:stray=1"}, {}, found + "Error loading program\n", 1},
    {{"ProgrammingFailed"}, {"--fault", "ack-program:wrong"}, {"-e"}, found + "Error programming EEPROM\n", 1},
    {{"VerificationFailed"}, {"--fault", "ack-verify:wrong"}, {"-e"}, found + "Error verifying EEPROM\n", 1},
    {{"VerificationUnanswered"}, {"--fault", "ack-verify:silent"}, {"-e"}, found + "Error: No response received\n", 1},
};

struct ChipFailure : BootLoad, testing::WithParamInterface<Case> {};

// Every way the chip can let the first download down, with what the user sees.
TEST_P(ChipFailure, EndsWithItsMessageAndStatusOne)
{
    const Case &c = GetParam();
    Board board(c.board);
    std::vector<std::string> args = c.args;
    // The row's options go first, the port and the file last.
    args.insert(args.end(), {"-p", board.path, image});
    RunResult r = brimsel(args, {.env = {}, .input = {}, .keep_input_open = false, .cwd = {}, .timeout_ms = 30000, .closed = {}});
    // With -v the lines before the failure are the usual progress lines.
    std::string want = fill(c.err, board.path);
    // The last want.size() characters of the output. The min covers output shorter than expected:
    // with 10 characters against 50 the start is 10 - 10 = 0 and the comparison fails normally,
    // where 10 - 50 would wrap around and make substr throw.
    std::string tail = r.err.substr(r.err.size() - std::min(r.err.size(), want.size()));
    // Rows without options must match in full; those with any option, -e as well as -v, are held
    // only to their ending.
    EXPECT_EQ(c.args.empty() ? r.err : tail, want);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipFailure, testing::ValuesIn(chip_failures), row_name);

TEST_F(BootLoad, ImageWithABadChecksumIsRefusedByTheChip)
{
    std::string bare = files / "bare.binary";
    ASSERT_EQ(run({PROPIMAGE_PATH, "bare", "64", bare}).status, 0);
    Board board;
    RunResult r = brimsel({"-p", board.path, bare});
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + board.path +
                         " for download\nError loading program\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(BootLoad, DiagnosedWrongBitsAreListedAndTheLoadGoesOn)
{
    // The same fault as the WrongBit row above, which ends the run with status 1; with -d the
    // wrong bit is reported and the load completes.
    Board board({"--fault", "handshake:bit=300"});
    RunResult r = brimsel({"-d", "-p", board.path, image});
    // The text stops before the received value, which is left open.
    EXPECT_NE(r.err.find("Error: lfsr data incorrect at 300 - received "), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0);
}

TEST_F(BootLoad, PortThatCannotBeOpened)
{
    RunResult r = brimsel({"-p", "/dev/brimsel-no-such-port", image});
    EXPECT_EQ(r.status, 1);
    // The system's reason goes to standard output, brimsel's own message to standard error.
    EXPECT_EQ(r.out, "unable to open comport : No such file or directory\n");
    EXPECT_EQ(r.err, "Error: Unable to initialize Propeller - check connections\n");
}

TEST_F(BootLoad, AutomaticSearchFindsTheBoardAndPassesOverMissingPorts)
{
    Board board;
    // -s names table entry 21, so -a 20 tries entry 20 (absent) and then the board.
    RunResult r = brimsel({"-d", "-a", "20", "-s", board.path, image});
    EXPECT_EQ(r.status, 0) << r.err;
    // The port numbers in these messages are one below the table entries: entry 20 is reported as
    // port 19, entry 21 as port 20.
    EXPECT_NE(r.err.find("Trying /dev/ttyUSB3 ... error 1 opening port 19\nTrying " + board.path +
                         " ... opened port 20\nUsing Propeller (version 1) on port " + board.path +
                         " for download\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "unable to open comport : No such file or directory\n");

    // The same search without -d: the missing port is passed over without a word on either stream.
    RunResult quiet = brimsel({"-a", "20", "-s", board.path, image});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "Using Propeller (version 1) on port " + board.path + " for download\n");
}

struct LogCase : NamedRow {
    std::vector<std::string> args; // %P the board, %I the image, %A the program
    std::string in_order;
};

// In the Search row the "unable to open comport" text comes from standard output and its
// surroundings from standard error. Output to a file is normally buffered, so without a flush in
// between that text would land later in the log.
const LogCase log_cases[] = {
    {{"Search"}, {"-d", "-a", "20", "-s", "%P", "%I"},
     "Trying /dev/ttyUSB3 ... unable to open comport : No such file or directory\n"
     "error 1 opening port 19\nTrying %P ... opened port 20\n"
     "Using Propeller (version 1) on port %P for download\n"},
    {{"ProgramFile"}, {"-d", "-p", "%P", "%I", "%A"},
     "Loading Propeller binary %A\nfile = 3000 bytes\n"},
};

struct CombinedLog : BootLoad, testing::WithParamInterface<LogCase> {};

// `brimsel -d ... >log 2>&1`: the serial layer's reasons go to standard
// output, and in a shared log each must follow the port it belongs to, as on
// a terminal. So must the program file's diagnostics follow their file.
TEST_P(CombinedLog, KeepsEachLineInItsPlace)
{
    const LogCase &c = GetParam();
    std::string app = make_program(files / "app.binary", 3000);
    Board board;
    std::map<std::string, std::string> names{{"%P", board.path}, {"%I", image}, {"%A", app}};
    std::string log = files / "log";
    // The argument after the script becomes $0, the log's name, and the rest become "$@", so paths
    // need no quoting. The exec puts brimsel in the shell's place, so the status is brimsel's own.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", log, BRIMSEL_PATH};
    for (const std::string &arg : c.args)
        argv.push_back(fill(arg, names));
    RunResult r = run(argv);
    EXPECT_EQ(r.status, 0) << read_file(log);
    EXPECT_NE(read_file(log).find(fill(c.in_order, names)), std::string::npos) << read_file(log);
}

INSTANTIATE_TEST_SUITE_P(Logs, CombinedLog, testing::ValuesIn(log_cases), row_name);

TEST_F(BootLoad, SearchWithoutABoard)
{
    RunResult r = brimsel({"-a", "22", image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No Propeller found on any port\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(BootLoad, DiagnosticsListTheSettingsInOrder)
{
    Board board;
    RunResult r = brimsel({"-d", "-p", board.path, image});
    EXPECT_EQ(r.status, 0);
    // No option sets these values, so this pins the defaults as well as their order; 2048 is the
    // size of the fixture's image.
    EXPECT_NE(r.err.find("File size = 2048\nbaudrate = 115200\ntimeout = 250\nsync timeout = 100\n"
                         "reset delay = 0\ninterfile delay = 100\nopened port 21\n"
                         "Using Propeller (version 1) on port " + board.path + " for download\n"
                         "Downloading normal binary file " + image + "\nResponse = 0xfe\n"),
              std::string::npos)
        << r.err;
}

struct FileCase : NamedRow {
    const char *file;
    std::vector<std::string> env; // %D: the folder of the files
    std::string err;
    int status;
};

// The files are named without their extension. The message for a file that cannot be opened shows
// the name with .binary added, the others show it as typed.
const FileCase file_cases[] = {
    {{"Plain"}, "plain", {}, "Using Propeller (version 1) on port %P for download\n", 0},
    {{"InTheToolchain"}, "elsewhere", {"LCCDIR=%D/tc"}, "Using Propeller (version 1) on port %P for download\n", 0},
    {{"NotInTheDefaultToolchain"}, "elsewhere", {"LCCDIR"}, "Error: Unable to open file elsewhere.binary\n", 1},
    {{"Empty"}, "empty", {}, "Error: empty is an empty file\n", 1},
    {{"Odd"}, "odd", {}, "Error: odd length (6) is not a multiple of 4, - check it is a Propeller binary\n", 1},
    {{"Huge"}, "huge", {}, "Error: huge is larger than 32768 bytes - this is too large to load as the first file\n", 1},
    {{"ADirectory"}, "adir", {}, "Error: Unable to read file adir\n", 1},
};

struct ImageFile : BootLoad, testing::WithParamInterface<FileCase> {};

TEST_P(ImageFile, RulesSayWhatIsLoaded)
{
    const FileCase &c = GetParam();
    Board board;
    std::string dir = files.path;
    make_image(files / "plain.binary", 64);
    write_file(files / "empty.binary", "");
    write_file(files / "odd.binary", "123456");
    // One byte over the limit of 32768. It is no multiple of 4 either (32769 = 4 * 8192 + 1), so
    // the row also shows that the size complaint wins over the odd length one.
    write_file(files / "huge.binary", std::string(32769, 'x'));
    mkdir((files / "tc").c_str(), 0700);
    mkdir((files / "tc/bin").c_str(), 0700);
    // This name exists only below tc/bin, so it loads only when LCCDIR leads there.
    make_image(files / "tc/bin/elsewhere.binary", 64);
    // A directory can be opened for reading but not read, hence "Unable to read" in its row and
    // not "Unable to open".
    mkdir((files / "adir.binary").c_str(), 0700);
    std::vector<std::string> env;
    for (const std::string &e : c.env)
        env.push_back(fill(e, {{"%D", dir}}));
    // Running inside the folder lets the rows use bare file names, which then appear unchanged in
    // the messages.
    RunResult r = brimsel({"-p", board.path, c.file}, {.env = env, .input = {}, .keep_input_open = false, .cwd = dir, .timeout_ms = 60000, .closed = {}});
    EXPECT_EQ(r.err, fill(c.err, board.path));
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Files, ImageFile, testing::ValuesIn(file_cases), row_name);

} // namespace
