// The processes the benchmark starts: brimsel, boardsim and propimage, each
// timed and reaped with a deadline, and all ended by their ids on the way out.
#include "bench/bench.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Starts the benchmark's programs, reaps them against a deadline and kills what is left when the
// benchmark stops early. spawn enters each new pid in children, reap removes it once wait4 has
// collected it, and end_process signals a pid and then goes through reap. die and on_stop kill
// whatever the list still holds. child_mask is the set reap sleeps on; original_mask is what a
// child gets back before its exec.
std::vector<pid_t> children;
sigset_t child_mask, original_mask;

// A pid must leave the list once reaped: the kernel may give the number to another process, which
// end_children or on_stop would then kill.
void forget(pid_t pid)
{
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
}

void end_children()
{
    for (pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    children.clear();
}

void on_stop(int)
{
    // Only async-signal-safe calls here.
    for (pid_t pid : children)
        kill(pid, SIGKILL);
    _exit(130);
}

void die(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "brimsel-bench: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    end_children();
    std::exit(2);
}

// ---- time ----
int64_t now_ns()
{
    timespec t{};
    // Monotonic, so setting the system clock during a run moves neither a deadline nor a measured
    // time.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User and system time of a process that is still running, which wait4 gives only after its end. A
// failure is -1, since a real time is never below zero.
double cpu_of(pid_t pid)
{
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// ---- files ----
bool has_line(const std::vector<std::string> &lines, const std::string &want)
{
    return std::find(lines.begin(), lines.end(), want) != lines.end();
}

// ---- starting programs ----
pid_t spawn(const Spawn &s)
{
    // Copied before the fork; argp and envp point into these strings, which must live until the
    // exec.
    std::vector<std::string> args = s.argv;
    std::vector<std::string> env = merged_environment(s.env);
    std::vector<char *> argp = pointers(args), envp = pointers(env);
    pid_t pid = fork();
    if (pid < 0)
        die("fork: %s", std::strerror(errno));
    if (pid > 0) {
        children.push_back(pid);
        return pid;
    }
    // The signal mask survives exec, so the program would otherwise start with whatever the
    // benchmark blocks.
    sigprocmask(SIG_SETMASK, &original_mask, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (s.fine_timers)
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    int in = -1, out = -1;
    if (!s.tty.empty()) {
        // A new session whose first terminal opened becomes its controlling one.
        setsid();
        in = out = open(s.tty.c_str(), O_RDWR);
    } else {
        // In a process group of its own, the child does not get a Ctrl+C typed at the benchmark's
        // terminal.
        setpgid(0, 0);
        in = open(s.in.c_str(), O_RDONLY);
        out = s.out_fd >= 0 ? s.out_fd : open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    int err = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0)
        _exit(126);
    exec_child(argp.data(), envp.data(), in, out, err);
}

// A deadline already passed still gives one look without waiting, which is how run_terminal polls.
// Read status and usage only after it returns true.
bool reap(pid_t pid, int64_t deadline_ns, int *status, rusage *usage)
{
    for (;;) {
        pid_t got = wait4(pid, status, WNOHANG, usage);
        if (got == pid) {
            forget(pid);
            return true;
        }
        int64_t left = deadline_ns - now_ns();
        if (left <= 0)
            return false;
        // Woken by the child's end at once, so the wall time stays exact.
        timespec t{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        sigtimedwait(&child_mask, nullptr, &t);
    }
}

void end_process(pid_t pid, int sig)
{
    int status;
    rusage usage;
    kill(pid, sig);
    if (!reap(pid, now_ns() + INT64_C(5000000000), &status, &usage)) {
        kill(pid, SIGKILL);
        reap(pid, now_ns() + INT64_C(5000000000), &status, &usage);
    }
}

} // namespace bench
