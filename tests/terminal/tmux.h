#pragma once
// A terminal emulator for tests: a tmux server of its own (its own socket)
// with one 80 by 24 pane running a plain shell. A test starts a program in
// the pane as the shell's foreground job, types keys, reads the screen and
// learns the program's pid and exit status. The server is killed at the end.
//
//     Tmux tmux;
//     tmux.start(BRIMSEL_PATH " -i -p /dev/pts/7 prog");
//     tmux.wait_for("press CTRL+D to exit");
//     tmux.keys({"a", "C-d"});
//     EXPECT_EQ(tmux.wait_status(), 0);
#include <string>
#include <vector>

#include "support/process.h"

struct Tmux {
    std::string socket;      // the server's name for tmux -L
    std::string socket_path; // where the server listens
    TempDir dir;        // the pid and status files of the started program

    Tmux();
    ~Tmux();
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    // Runs a tmux command on this server; its exit status, its output in out.
    int tmux(const std::vector<std::string> &args, std::string *out = nullptr) const;

    // Types a shell command line into the pane: the command runs through exec
    // (so the pid is the program's own) with any redirections it holds.
    void start(const std::string &command);
    // The started program's pid, or -1 when it did not start in time.
    int pid(int timeout_ms = 5000) const;
    // The started program's exit status, or -1 while it still runs.
    int wait_status(int timeout_ms = 10000) const;
    // Sends the started program a signal by its own pid, never a broadcast;
    // false when its pid is not known within timeout_ms.
    bool signal(int sig, int timeout_ms = 5000) const;
    // Kills the started program if it still runs (for a test's end).
    void kill_if_running() const;

    // Key names as tmux send-keys takes them ("Up", "C-d", "x").
    void keys(const std::vector<std::string> &names) const;
    // Text typed literally.
    void type(const std::string &text) const;
    // The visible screen, one line per row.
    std::string screen() const;
    std::vector<std::string> rows() const;
    // Waits until the screen shows the text; false after timeout_ms.
    bool wait_for(const std::string &text, int timeout_ms = 5000) const;
    // A pane variable such as "alternate_on" or "cursor_flag".
    std::string pane_format(const std::string &format) const;
    void resize(int columns, int lines) const;

    // The pane's terminal settings as `stty -g` prints them (run in the shell,
    // so only while no program holds the pane).
    std::string stty() const;

  private:
    int runs = 0;
};
