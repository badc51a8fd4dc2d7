#pragma once
// Runs programs as a user would: argument vector, environment, standard
// input, exit status and both output streams.
#include <string>
#include <sys/types.h>
#include <vector>

#include "harness/process.h" // read_file, lines_of

struct RunOptions {
    std::vector<std::string> env;  // extra "NAME=value" entries (or "NAME" to unset)
    std::string input;             // written to standard input, which then ends
    bool keep_input_open = false;  // leave standard input open (never ends) instead
    std::string cwd;               // working directory, empty for the current one
    int timeout_ms = 60000;        // killed after this long
    std::vector<int> closed;       // of 0, 1 and 2: left closed for the program
    int terminal_columns = 0;      // > 0: standard error on a pseudo-terminal this wide
    bool stdout_on_terminal = false; // standard output on that terminal too
};

struct RunResult {
    int status = -1;        // exit status, or 128 + signal number
    std::string out, err;   // standard output and standard error
    bool timed_out = false;
    double seconds = 0;     // wall time
};

// The default options with another time-out.
RunOptions with_timeout(int ms);
// The default options with these environment entries ("NAME=value", "NAME").
RunOptions with_env(std::vector<std::string> variables);

RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});

// Like run, with standard error on a pseudo-terminal of the given width, as
// in a terminal window, and with stdout_too standard output on it as well.
// err holds the bytes that reached the terminal (its line discipline raw, so
// byte for byte), out what reached standard output's pipe.
RunResult run_on_terminal(const std::vector<std::string> &argv, bool stdout_too,
                          int columns = 80, const RunOptions &options = {});

// Like run, with standard error in the file at err_path, as a script that
// logs it has it (neither a pipe nor a terminal); err holds what the file got.
RunResult run_with_stderr_in(const std::string &err_path, const std::vector<std::string> &argv,
                             const RunOptions &options = {});

// brimsel itself, with the given arguments.
RunResult brimsel(const std::vector<std::string> &args, const RunOptions &options = {});

// A program started in the background, with stdout and stderr collected into
// files, ended by signal or waited for. Its standard input is /dev/null, or
// with keep_input_open a pipe that send_input writes to.
struct Background {
    pid_t pid = -1;
    int exit_status = -1;
    std::string out_path, err_path;
    int input = -1; // the pipe's end for send_input

    Background(const std::vector<std::string> &argv, const RunOptions &options = {});
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // Waits at most timeout_ms; the exit status (as RunResult::status), or -1
    // when still running.
    int wait(int timeout_ms);
    void signal(int sig);
    // Writes the text to standard input (kept open); false when not all went.
    bool send_input(const std::string &text);
    std::string out() const;
    std::string err() const;
};

// How many descriptors this process has open (to show that nothing leaked).
int open_descriptor_count();
// True once the process has the device open (by any name), or with held
// false once it no longer has; waited for, within 5 s.
bool holds_device(pid_t pid, const std::string &path, bool held = true);
void write_file(const std::string &path, const std::string &data);
// A fresh directory under the system's temporary directory, removed at exit
// of the holder.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};
