#pragma once
// The fixture of the hint tests: a failure from a table run twice, with
// standard error in a file (the bytes that scripts have always seen, to the
// last one) and on a pseudo-terminal (the same lines with the hints after
// their message), and what each run meets set up first.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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

using Lines = std::vector<std::string>;

// What the hint for a missing device lists, found here on our own.
std::string present_ports_line();
// What a program is called in a hint: its command, as the kernel names it,
// with what a terminal would act on as '?', and its pid; and its owner when
// that is not this test's user.
std::string named(pid_t pid);
// The rates that -b's entry in the manual lists, as the rate hint lists them.
std::string listed_rates();

// A server on the loopback address that turns every connection away as
// ser2net does while another connection has the port: a line, then the end.
struct TurningAway {
    int fd = -1, port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    TurningAway();
    ~TurningAway();
};

enum class As { root, nobody };
// What the run meets: the board's device as boardsim made it, given to a
// group, to its owner alone, locked by this test, or read by a cat that this
// test starts on it (or that the user nobody runs under a name of escape
// sequences); or a server that turns every connection away (%R).
enum class Device {
    as_made,
    group_may,
    owner_only,
    locked,
    read_by_cat,
    read_by_strangers_cat,
    busy_server
};

struct Case : NamedRow {
    std::vector<std::string> board; // boardsim's options; no board when it holds "none"
    Device device;
    As as;
    // %P: the board's device, %K: a link to it, %F: a plain file, %N: a closed
    // TCP port, %R: the port of a server that turns connections away. In the
    // texts, %H: the
    // programs other than brimsel that have the device open, %B: the rates.
    std::vector<std::string> args;
    std::string out;               // standard output
    std::string file_err;          // standard error in a file: as it always was
    std::string terminal;          // standard error on a terminal
    std::vector<std::string> env = {}; // the run's own variables ("NAME=value", "NAME")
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
        make_image(files / "hello.txt", 4096);
        write_file(files / "firmware", std::string("\x7F" "ELF\x01\x01\x01") + std::string(60, '\0'));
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
                                                     {"%N", std::to_string(free_loopback_port())},
                                                     {"%B", listed_rates()}};
            int held = -1;
            std::unique_ptr<Background> cat;
            std::unique_ptr<TurningAway> server;
            if (c.device == Device::busy_server) {
                server = std::make_unique<TurningAway>();
                names["%R"] = std::to_string(server->port);
            }
            if (with_board) {
                board = std::make_unique<Board>(c.board);
                names["%P"] = board->path;
                // Another name for the device, as a /dev/serial/by-id link is.
                names["%K"] = files / "board-link";
                unlink(names["%K"].c_str());
                ASSERT_EQ(symlink(board->path.c_str(), names["%K"].c_str()), 0);
                if (c.device == Device::group_may) {
                    ASSERT_EQ(chown(board->path.c_str(), 0, device_group), 0);
                    ASSERT_EQ(chmod(board->path.c_str(), 0660), 0);
                } else if (c.device == Device::owner_only) {
                    ASSERT_EQ(chmod(board->path.c_str(), 0600), 0);
                } else if (c.device == Device::locked) {
                    held = open(board->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                    ASSERT_GE(held, 0);
                    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
                    // This test holds it; boardsim, as a board would, lets go
                    // of its own hold once another program opened the device.
                    ASSERT_TRUE(holds_device(board->process->pid, board->path, false));
                    names["%H"] = named(getpid());
                } else if (c.device == Device::read_by_cat) {
                    // Open to every user, as for a user in the device's group.
                    ASSERT_EQ(chmod(board->path.c_str(), 0666), 0);
                    cat = std::make_unique<Background>(
                        std::vector<std::string>{"/bin/cat", board->path});
                    ASSERT_TRUE(holds_device(cat->pid, board->path));
                    names["%H"] = named(cat->pid);
                } else if (c.device == Device::read_by_strangers_cat) {
                    // Another user's cat, under a name that would set the
                    // window's title and clear the screen if it were shown.
                    ASSERT_EQ(chmod(board->path.c_str(), 0666), 0);
                    ASSERT_EQ(chmod(files.path.c_str(), 0711), 0);
                    std::string cat_named = files / "\x1b]0;PWN\a\x1b[2J";
                    unlink(cat_named.c_str());
                    ASSERT_EQ(symlink("/bin/cat", cat_named.c_str()), 0);
                    cat = std::make_unique<Background>(std::vector<std::string>{
                        "/usr/bin/setpriv", "--reuid=" + std::to_string(nobody),
                        "--regid=" + std::to_string(nogroup), "--clear-groups", cat_named,
                        board->path});
                    ASSERT_TRUE(holds_device(cat->pid, board->path));
                    names["%H"] = named(cat->pid);
                }
            }
            std::vector<std::string> argv = command(c, names);
            RunOptions options = here;
            options.env.insert(options.env.end(), c.env.begin(), c.env.end());
            RunResult r = terminal ? run_on_terminal(argv, false, 200, options)
                                   : run_with_stderr_in(files / "err", argv, options);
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

inline const char *const unable = "Error: Unable to initialize Propeller - check connections\n";
inline const char *const missing_out = "unable to open comport : No such file or directory\n";
inline const char *const using_port = "Using Propeller (version 1) on port %P for download\n";
inline const char *const no_response = "Error: No response received\n";
// After no chip answered where both were looked for (BRIMSEL_CHIP unset),
// the Propeller 2's probes met with silence: `where` is the port, or each
// port that opened.
inline std::string both_chips(const std::string &where)
{
    return "Hint: both chips were looked for on " + where +
           ": no Propeller 1 answered its handshake, and no Propeller 2 its Prop_Chk "
           "(BRIMSEL_CHIP=p1 or p2 looks for one only).\n"
           "Hint: a Propeller 2 that sends nothing may not be listening: its boot pins decide. "
           "No pull resistor on P59 to P61: 60 s after a reset; a pull-up on P61 (flash "
           "fitted): 100 ms; P61 up and P59 down: never.\n";
}
inline const char *const slow_line =
    "Hint: a slow or buffered line (a USB adapter, a pseudo-terminal) wants a longer -t, such "
    "as -t 1000.\n";

inline const std::string unable_s = unable;
