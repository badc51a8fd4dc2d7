// The hints that follow a failure when standard error is a terminal: each
// failure from a table is run twice, with standard error in a file (the
// bytes that scripts have always seen, to the last one) and on a
// pseudo-terminal (the same lines with the hints after their message).
//
// A permission failure cannot be had as root, whom a device never refuses:
// those runs start brimsel as the user nobody, through setpriv with every
// supplementary group dropped, on the board's device given to a group that
// nobody is not in. Where setpriv or nobody is missing, or nobody cannot
// reach the program, they are skipped and say why.
#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/board.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/screen.h"
#include "support/text.h"

namespace {

using Lines = std::vector<std::string>;

// What the hint for a missing device lists, found here on our own.
std::string present_ports_line()
{
    Lines names;
    for (const char *pattern : {"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*"}) {
        glob_t found{};
        if (glob(pattern, 0, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; i++)
                names.emplace_back(found.gl_pathv[i]);
        globfree(&found);
    }
    if (names.empty())
        return "Hint: no USB serial port is present (nothing in /dev/serial/by-id, no "
               "/dev/ttyUSB* or /dev/ttyACM*); dmesg tells what a board just plugged in became.\n";
    std::string list;
    for (size_t i = 0; i < names.size() && i < 6; i++)
        list += (i > 0 ? ", " : "") + names[i];
    if (names.size() > 6)
        list += ", and " + std::to_string(names.size() - 6) + " more";
    return "Hint: serial ports present: " + list + "\n";
}

enum class As { root, nobody };
enum class Device { as_made, group_may, owner_only, locked };

struct Case : NamedRow {
    std::vector<std::string> board; // boardsim's options; no board when it holds "none"
    Device device;
    As as;
    std::vector<std::string> args; // %P: the board's device, %F: a plain file, %N: a closed TCP port
    std::string out;               // standard output
    std::string file_err;          // standard error in a file: as it always was
    std::string terminal;          // standard error on a terminal
};

class Hints : public testing::TestWithParam<Case> {
  protected:
    TempDir files;
    RunOptions here;
    uid_t nobody = 0;
    gid_t nogroup = 0;
    gid_t device_group = 0;
    std::string device_group_name;

    void SetUp() override
    {
        here.cwd = files.path;
        // nobody reads the image and runs brimsel from here.
        chmod(files.path.c_str(), 0755);
        make_image(files / "prog.binary", 4096);
        chmod((files / "prog.binary").c_str(), 0644);
        make_program(files / "app.binary", 3000);
        write_file(files / "notes.txt", "not a port\n");
        if (const passwd *p = getpwnam("nobody")) {
            nobody = p->pw_uid;
            nogroup = p->pw_gid;
        }
        // A group other than root's and nobody's own, as dialout is for a
        // serial port.
        for (const char *name : {"dialout", "tty", "uucp"}) {
            const group *g = getgrnam(name);
            if (g != nullptr && g->gr_gid != 0 && g->gr_gid != nogroup) {
                device_group = g->gr_gid;
                device_group_name = name;
                break;
            }
        }
    }

    // nobody must reach the program through every folder on its path: a
    // clone under a closed home folder cannot be run as anyone else.
    static bool others_may_run(const std::string &path)
    {
        for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
            struct stat st {};
            std::string part = end == std::string::npos ? path : path.substr(0, end);
            if (stat(part.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
                return false;
            if (end == std::string::npos)
                return true;
        }
    }

    std::string why_not_as_nobody() const
    {
        if (nobody == 0 || device_group == 0 || access("/usr/bin/setpriv", X_OK) != 0)
            return "needs setpriv, the user nobody and a group such as dialout";
        if (!others_may_run(BRIMSEL_PATH))
            return "nobody cannot reach " BRIMSEL_PATH " (a folder on its path is closed)";
        return "";
    }

    std::vector<std::string> command(const Case &c, const std::map<std::string, std::string> &names) const
    {
        std::vector<std::string> argv;
        if (c.as == As::nobody)
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody),
                    "--regid=" + std::to_string(nogroup), "--clear-groups"};
        argv.push_back(BRIMSEL_PATH);
        for (const std::string &arg : c.args)
            argv.push_back(fill(arg, names));
        return argv;
    }

    void check(const Case &c)
    {
        bool with_board = c.board.empty() || c.board[0] != "none";
        for (bool terminal : {false, true}) {
            SCOPED_TRACE(terminal ? "on a terminal" : "into a file");
            std::unique_ptr<Board> board;
            std::map<std::string, std::string> names{{"%F", files / "notes.txt"},
                                                     {"%G", device_group_name},
                                                     {"%L", present_ports_line()},
                                                     {"%N", std::to_string(free_loopback_port())}};
            int held = -1;
            if (with_board) {
                board = std::make_unique<Board>(c.board);
                names["%P"] = board->path;
                if (c.device == Device::group_may) {
                    ASSERT_EQ(chown(board->path.c_str(), 0, device_group), 0);
                    ASSERT_EQ(chmod(board->path.c_str(), 0660), 0);
                } else if (c.device == Device::owner_only) {
                    ASSERT_EQ(chmod(board->path.c_str(), 0600), 0);
                } else if (c.device == Device::locked) {
                    held = open(board->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                    ASSERT_GE(held, 0);
                    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
                }
            }
            std::vector<std::string> argv = command(c, names);
            RunResult r = terminal ? run_on_terminal(argv, false, 200, here)
                                   : run_with_stderr_in(files / "err", argv, here);
            const std::string &err = r.err;
            if (held >= 0)
                close(held);
            EXPECT_EQ(r.status, 1) << err;
            EXPECT_EQ(r.out, fill(c.out, names));
            if (terminal)
                EXPECT_EQ(untimed(shown_lines(err)), lines_of(fill(c.terminal, names))) << err;
            else
                EXPECT_EQ(err, fill(c.file_err, names));
        }
    }
};

const char *const unable = "Error: Unable to initialize Propeller - check connections\n";
const char *const missing_out = "unable to open comport : No such file or directory\n";
const char *const using_port = "Using Propeller (version 1) on port %P for download\n";
const char *const no_response = "Error: No response received\n";
// After no Propeller 1 answered, in a run that did not set BRIMSEL_CHIP.
const char *const chip_choice =
    "Hint: a Propeller 2 is looked for only when BRIMSEL_CHIP=p2 (or auto, for either chip) asks "
    "for it: man brimsel, ENVIRONMENT.\n";
const char *const slow_line =
    "Hint: a slow or buffered line (a USB adapter, a pseudo-terminal) wants a longer -t, such "
    "as -t 1000.\n";

const std::string unable_s = unable;

const Case failures[] = {
    {{"NoSuchDevice"}, {"none"}, Device::as_made, As::root,
     {"-p", "/nonexistent/ttyUSB0", "prog"}, missing_out, unable,
     unable_s + "Hint: there is no device at /nonexistent/ttyUSB0: is the board plugged in?\n"
                "%L"},
    {{"NotASerialPort"}, {"none"}, Device::as_made, As::root, {"-p", "%F", "prog"},
     "unable to read portsettings : Inappropriate ioctl for device\n", unable,
     unable_s + "Hint: %F is not a serial port (it takes no line settings): name the board's "
                "device, such as /dev/ttyUSB0.\n"},
    {{"HeldByAnotherProgram"}, {}, Device::locked, As::root, {"-p", "%P", "prog"},
     "unable to open comport : Resource temporarily unavailable\n", unable,
     unable_s + "Hint: another program holds %P: fuser -v %P names it (a terminal program, "
                "another brimsel, ModemManager).\n"
                "Hint: ModemManager probes new serial ports for modems: sudo systemctl stop "
                "ModemManager where no modem is used.\n"},
    {{"ASecondPortThatDoesNotExist"}, {}, Device::as_made, As::root,
     {"-p", "%P", "-s", "/nonexistent/ttyUSB1", "prog", "app"}, "",
     "Using Propeller (version 1) on port %P for first download\n"
     "Error: cannot open second port\n",
     "Using Propeller (version 1) on port %P for first download\n"
     "Loaded prog.binary (4096 bytes) into RAM on %P in T s\n"
     "Error: cannot open second port\n"
     "Hint: there is no device at /nonexistent/ttyUSB1: is the board plugged in?\n%L"},
    {{"ATimeOutWithNoNumberAtAll"}, {"none"}, Device::as_made, As::root,
     {"-t", "abc", "-p", "/nonexistent/ttyUSB0", "prog"}, missing_out, unable,
     "Hint: -t takes a whole number, and \"abc\" is none: -t stays 250.\n" + unable_s +
         "Hint: there is no device at /nonexistent/ttyUSB0: is the board plugged in?\n%L"},
    // The hint explains the switch's own message, so it comes after it.
    {{"ACountThatIsNoNumberAndOutOfRange"}, {"none"}, Device::as_made, As::root,
     {"-m", "0x10", "-p", "/nonexistent/ttyUSB0", "prog"}, "",
     "Error: max_attempts must be greater than zero\n",
     "Error: max_attempts must be greater than zero\n"
     "Hint: -m takes a whole number: of \"0x10\" only 0 was taken.\n"},
    {{"LongHelp"}, {"none"}, Device::as_made, As::root, {"--help"}, "",
     "\nError: unrecognized switch: --help\n",
     "\nError: unrecognized switch: --help\n"
     "Hint: brimsel has no long options: brimsel -h lists the options, brimsel -v shows the "
     "version.\n"},
    {{"LongVersion"}, {"none"}, Device::as_made, As::root, {"--version", "prog"}, "",
     "\nError: unrecognized switch: --version\n",
     "\nError: unrecognized switch: --version\n"
     "Hint: brimsel has no long options: brimsel -h lists the options, brimsel -v shows the "
     "version.\n"},
    {{"AnUnknownSwitch"}, {"none"}, Device::as_made, As::root, {"-y", "prog"}, "",
     "\nError: unrecognized switch: -y\n",
     "\nError: unrecognized switch: -y\nHint: brimsel -h lists the options.\n"},
    {{"ANetworkPortThatNothingServes"}, {"none"}, Device::as_made, As::root,
     {"-p", "rfc2217://127.0.0.1:%N", "prog"},
     "unable to connect to rfc2217://127.0.0.1:%N : Connection refused\n", unable,
     unable_s + "Hint: nothing serves rfc2217://127.0.0.1:%N: is ser2net (or the bridge) "
                "running on that machine, on that TCP port, and does a firewall let it "
                "through?\n"},
    {{"ANetworkPortThatIsNoAddress"}, {"none"}, Device::as_made, As::root,
     {"-p", "socket://127.0.0.1", "prog"},
     "unable to connect to socket://127.0.0.1 : not an address of the form HOST:PORT\n",
     unable,
     unable_s + "Hint: a network port is rfc2217://HOST:PORT or socket://HOST:PORT, an IPv6 "
                "address in brackets ([::1]).\n"},
    {{"ASearchWhereNoPortExists"}, {"none"}, Device::as_made, As::root,
     {"-a", "21", "-s", "/nonexistent/ttyUSB0", "prog"}, "", "No Propeller found on any port\n",
     "No Propeller found on any port\nHint: none of the ports tried exists.\n%L"},
    // Entry 21 is the board, held by another program; entry 22 is not there.
    {{"ASearchWherePortsFailForMixedReasons"}, {}, Device::locked, As::root,
     {"-a", "21", "-s", "%P", "prog"}, "", "No Propeller found on any port\n",
     "No Propeller found on any port\n"
     "Hint: no port opened: 0 refused access, 1 were held by another program, 1 do not exist, "
     "0 failed otherwise; -d shows each port tried and why.\n"},
};

struct EachFailure : Hints {};

TEST_P(EachFailure, AtATerminalSaysWhatToDo)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hints, EachFailure, testing::ValuesIn(failures), row_name);

// The chip, or the secondary loader, does not answer: the hint names the
// stage and what a longer -t would do.
const std::string using_s = using_port, none_s = no_response, chip_s = chip_choice;

const Case no_answers[] = {
    {{"NoHandshakeOnTheNamedPort"}, {"--fault", "handshake@*:silent"}, Device::as_made,
     As::root, {"-p", "%P", "prog"}, "", "No Propeller found on port %P\n",
     "No Propeller found on port %P\n"
     "Hint: nothing answered the reset on %P: is the board powered, and its reset wired to "
     "DTR? -u 50, -r 500 or -z change the reset's timing.\n"
     "Hint: BRIMSEL_RESET=rts, dtr+rts or gpio:LINE pulses another line (man brimsel, "
     "ENVIRONMENT).\n" + chip_s},
    {{"NoAnswerToTheImage"}, {"--fault", "ack-image:silent"}, Device::as_made, As::root,
     {"-p", "%P", "prog"}, "", using_s + none_s,
     using_s + none_s +
         "Hint: the chip on %P did not acknowledge the image within -t 250 ms after its last "
         "byte left.\n" + slow_line},
    {{"NoAnswerWhileProgramming"}, {"--fault", "ack-program:silent"}, Device::as_made,
     As::root, {"-e", "-p", "%P", "prog"}, "", using_s + none_s,
     using_s + none_s +
         "Hint: the chip on %P took the image but did not report the EEPROM programmed.\n" +
         slow_line},
    {{"NoAnswerWhileVerifying"}, {"--fault", "ack-verify:silent"}, Device::as_made,
     As::root, {"-e", "-t", "800", "-p", "%P", "prog"}, "", using_s + none_s,
     using_s + none_s +
         "Hint: the chip on %P programmed the EEPROM but did not report it verified.\n"
         "Hint: a slow or buffered line (a USB adapter, a pseudo-terminal) wants a longer -t, "
         "such as -t 1600.\n"},
    // The digits in front are taken: "2.5s" is 2 ms, too short for the
    // handshake's replies.
    {{"ATimeOutThatIsNoNumber"}, {}, Device::as_made, As::root,
     {"-t", "2.5s", "-p", "%P", "prog"}, "", "No Propeller found on port %P\n",
     "Hint: -t takes a whole number: of \"2.5s\" only 2 was taken.\n"
     "No Propeller found on port %P\n"
     "Hint: nothing answered the reset on %P: is the board powered, and its reset wired to "
     "DTR? -u 50, -r 500 or -z change the reset's timing.\n"
     "Hint: BRIMSEL_RESET=rts, dtr+rts or gpio:LINE pulses another line (man brimsel, "
     "ENVIRONMENT).\n" + chip_s},
    {{"ASearchWhereNoChipAnswers"}, {"--fault", "handshake@*:silent"}, Device::as_made,
     As::root, {"-a", "21", "-s", "%P", "prog"}, "", "No Propeller found on any port\n",
     "No Propeller found on any port\n"
     "Hint: 1 of the ports tried opened, but no Propeller answered the reset on any: name the "
     "board's port with -p; -d shows each port tried.\n" + chip_s},
    // The chip took the first file, and the search for the file after it
    // found no loader on the board's port, which opened again.
    {{"ALoaderSearchWhereNoLoaderAnswers"}, {"--fault", "connect:silent"}, Device::as_made,
     As::root, {"-a", "21", "-s", "%P", "prog", "app"}, "",
     "Using Propeller (version 1) on port %P for first download\n"
     "No Secondary Loader found on any port\n",
     "Using Propeller (version 1) on port %P for first download\n"
     "Loaded prog.binary (4096 bytes) into RAM on %P in T s\n"
     "No Secondary Loader found on any port\n"
     "Hint: 1 of the ports tried opened, but no secondary loader answered on any: -d shows each "
     "port tried.\n"},
};

struct NoAnswer : Hints {};

TEST_P(NoAnswer, NamesTheStage)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hints, NoAnswer, testing::ValuesIn(no_answers), row_name);

const std::string denied = "unable to open comport : Permission denied\n";

const Case refusals[] = {
    {{"TheGroupMay"}, {}, Device::group_may, As::nobody, {"-p", "%P", "prog"}, denied, unable,
     unable_s + "Hint: %P belongs to group %G, and you (nobody) are not in it.\n"
                "Hint: sudo usermod -aG %G nobody, then log out and in again; id -nG shows "
                "the groups in force.\n"},
    {{"OnlyTheOwnerMay"}, {}, Device::owner_only, As::nobody, {"-p", "%P", "prog"}, denied,
     unable,
     unable_s + "Hint: %P is not open to a group you could join (ls -l %P shows its owner and "
                "mode); serial ports usually belong to group dialout.\n"},
    // Entry 21 is the board, entry 22 a USB port that is not there: the
    // one port that exists refused.
    {{"ASearchWhereEveryPortRefuses"}, {}, Device::group_may, As::nobody,
     {"-a", "21", "-s", "%P", "prog"}, "", "No Propeller found on any port\n",
     "No Propeller found on any port\n"
     "Hint: no port opened: every port that exists refused access (permission denied), %P "
     "first.\n"
     "Hint: %P belongs to group %G, and you (nobody) are not in it.\n"
     "Hint: sudo usermod -aG %G nobody, then log out and in again; id -nG shows the groups "
     "in force.\n"},
};

struct APortThatRefusesTheUser : Hints {};

TEST_P(APortThatRefusesTheUser, NamesItsGroup)
{
    if (std::string why = why_not_as_nobody(); !why.empty())
        GTEST_SKIP() << why;
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hints, APortThatRefusesTheUser, testing::ValuesIn(refusals), row_name);

} // namespace
