/*
 * Starts child programs and collects what they print, either to their end in one call or in the
 * background. run forks through spawn, then a single loop reaps the child, drains both outputs and
 * feeds its input; run_with_stderr_in, run_on_terminal and brimsel prepare arguments or options
 * for it. Background sends the output to temporary files instead, so nobody has to read while the
 * program runs. The remaining helpers write files, make directories and look up open descriptors
 * under /proc.
 */
#include "support/process.h"
#include "harness/process.h"
#include "support/pty.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Forks and execs; the child's stdin/stdout/stderr become the given fds.
pid_t spawn(const std::vector<std::string> &argv, const RunOptions &options, int in, int out,
            int err)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(options.env);
    // Prepared before the fork, so that the child need not build them between fork and exec.
    std::vector<char *> argp = pointers(args), envp = pointers(env);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A process group of its own keeps signals meant for the test's group, such as Ctrl-C at
        // the terminal, from reaching the child.
        setpgid(0, 0);
        exec_child(argp.data(), envp.data(), in, out, err, options.closed, options.cwd);
    }
    return pid;
}

// Ends a child we started, by its own pid and nothing else: never a group,
// never 0 or -1, which as root would reach programs that are not ours.
void end_child(pid_t pid)
{
    if (pid > 0)
        kill(pid, SIGKILL);
}

} // namespace

RunOptions with_timeout(int ms)
{
    RunOptions options;
    options.timeout_ms = ms;
    return options;
}

RunOptions with_env(std::vector<std::string> variables)
{
    RunOptions options;
    options.env = std::move(variables);
    return options;
}

RunResult run(const std::vector<std::string> &argv, const RunOptions &options)
{
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out))
        throw std::runtime_error("pipe failed");
    // Standard error on a pipe, or on a terminal (the pseudo-terminal's master
    // is read like the pipe's end; its line discipline is raw, so the bytes
    // come as written).
    std::unique_ptr<Pty> terminal;
    if (options.terminal_columns > 0) {
        terminal = std::make_unique<Pty>();
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(options.terminal_columns);
        // The width is set before the child starts, so it is right the first time the program asks
        // for it.
        ioctl(terminal->master, TIOCSWINSZ, &size);
        err[0] = terminal->master;
        err[1] = open(terminal->path.c_str(), O_RDWR | O_NOCTTY);
        if (err[1] < 0)
            throw std::runtime_error("cannot open the terminal");
    } else if (pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = spawn(argv, options, in[0], options.stdout_on_terminal ? err[1] : out[1], err[1]);
    // The parent gives up its copies of the child's ends. While it held a write end open, the
    // reads below could never see the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Standard input: the given text, then end of input (unless kept open).
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int in_fd = in[1];
    if (options.input.empty() && !options.keep_input_open) {
        close(in_fd);
        in_fd = -1;
    }
    // Non-blocking ends let each drain loop below stop when nothing is left for now. A blocking
    // read on one stream could wait forever while the child is stuck on the other, full one.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    if (in_fd >= 0)
        fcntl(in_fd, F_SETFL, O_NONBLOCK);

    RunResult result;
    int raw = 0;
    bool exited = false;
    auto deadline = start + std::chrono::milliseconds(options.timeout_ms);
    bool out_open = true, err_open = true;
    // Both streams at their end and the child reaped: one alone is not enough, as output can
    // remain after the exit and a program can close its streams long before it.
    while (out_open || err_open || !exited) {
        if (!exited && waitpid(pid, &raw, WNOHANG) == pid)
            exited = true;
        if (std::chrono::steady_clock::now() > deadline && !result.timed_out) {
            result.timed_out = true;
            end_child(pid);
        }
        pollfd fds[3];
        int n = 0;
        if (out_open)
            fds[n++] = {out[0], POLLIN, 0};
        if (err_open)
            fds[n++] = {err[0], POLLIN, 0};
        bool want_input = in_fd >= 0 && written < options.input.size();
        if (want_input)
            fds[n++] = {in_fd, POLLOUT, 0};
        // The 20 ms limit brings the loop round to check for the exit and the deadline even when
        // no descriptor has anything to report.
        poll(fds, static_cast<nfds_t>(n), 20);
        char chunk[8192];
        ssize_t r;
        if (out_open) {
            while ((r = read(out[0], chunk, sizeof chunk)) > 0)
                result.out.append(chunk, static_cast<size_t>(r));
            if (r == 0)
                out_open = false;
        }
        if (err_open) {
            while ((r = read(err[0], chunk, sizeof chunk)) > 0)
                result.err.append(chunk, static_cast<size_t>(r));
            // A terminal whose every other holder has gone reads as EIO.
            if (r == 0 || (r < 0 && errno == EIO))
                err_open = false;
        }
        if (want_input) {
            r = write(in_fd, options.input.data() + written, options.input.size() - written);
            // A full pipe (EAGAIN) is tried again on the next round. Another error, such as EPIPE
            // from a program that has closed its input, counts the rest as written so that the
            // loop stops offering it.
            if (r > 0)
                written += static_cast<size_t>(r);
            else if (r < 0 && errno != EAGAIN)
                written = options.input.size();
            if (written == options.input.size() && !options.keep_input_open) {
                close(in_fd);
                in_fd = -1;
            }
        }
        // A grandchild that keeps the pipes open must not hold us past the deadline.
        if (exited && result.timed_out)
            break;
    }
    if (in_fd >= 0)
        close(in_fd);
    close(out[0]);
    // On a terminal err[0] is the Pty's own master, which its destructor closes; closing it here
    // as well would close that number twice.
    if (!terminal)
        close(err[0]);
    if (!exited)
        waitpid(pid, &raw, 0);
    result.status = decode_status(raw);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

RunResult run_with_stderr_in(const std::string &err_path, const std::vector<std::string> &argv,
                             const RunOptions &options)
{
    // The shell sees err_path as $0 and the program with its arguments as "$@", so none of them
    // needs quoting. exec replaces the shell under the same pid, so the status and the time-out's
    // kill concern the program itself.
    std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", err_path};
    shell.insert(shell.end(), argv.begin(), argv.end());
    RunResult r = run(shell, options);
    // Replaces what run read from its own pipe, which gets only what the shell says before the
    // redirection.
    r.err = read_file(err_path);
    return r;
}

RunResult run_on_terminal(const std::vector<std::string> &argv, bool stdout_too, int columns,
                          const RunOptions &options)
{
    RunOptions on_terminal = options;
    on_terminal.terminal_columns = columns;
    on_terminal.stdout_on_terminal = stdout_too;
    return run(argv, on_terminal);
}

RunResult brimsel(const std::vector<std::string> &args, const RunOptions &options)
{
    std::vector<std::string> argv{BRIMSEL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

// mkstemp creates the file, which reserves the name; the descriptor is closed because the caller
// opens the path again.
static std::string temp_name()
{
    char templ[] = "/tmp/brimsel-out-XXXXXX";
    int fd = mkstemp(templ);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    return templ;
}

Background::Background(const std::vector<std::string> &argv, const RunOptions &options)
{
    out_path = temp_name();
    err_path = temp_name();
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    int pipe_ends[2];
    // The pipe takes the place of /dev/null. The read end goes to the child and is closed here
    // after the spawn, the write end stays in input.
    if (options.keep_input_open && pipe(pipe_ends) == 0) {
        close(in);
        in = pipe_ends[0];
        input = pipe_ends[1];
    }
    pid = spawn(argv, options, in, out, err);
    close(in);
    close(out);
    close(err);
}

Background::~Background()
{
    // Closing the input first gives a program that reads to the end of its input the chance to
    // finish.
    if (input >= 0)
        close(input);
    // wait(0) looks once without sleeping. A program still running is killed, and the second wait
    // reaps it so that no zombie stays behind.
    if (pid > 0 && wait(0) == -1) {
        end_child(pid);
        wait(5000);
    }
    unlink(out_path.c_str());
    unlink(err_path.c_str());
}

// Polls every 5 ms. Once the child is reaped pid becomes -1: later calls return the stored status,
// and signal cannot hit a process that has been given the same number since.
int Background::wait(int timeout_ms)
{
    if (pid <= 0)
        return exit_status;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int raw;
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            pid = -1;
            exit_status = decode_status(raw);
            return exit_status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Background::signal(int sig)
{
    if (pid > 0)
        kill(pid, sig);
}

bool Background::send_input(const std::string &text)
{
    // A program that has ended must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    // A pipe may take only part of the text, so the rest is offered again. Without an input pipe
    // the loop is skipped, and the result is true only for an empty text.
    while (input >= 0 && done < text.size()) {
        ssize_t n = write(input, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return done == text.size();
}

std::string Background::out() const
{
    return read_file(out_path);
}

std::string Background::err() const
{
    return read_file(err_path);
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

TempDir::TempDir()
{
    char templ[] = "/tmp/brimsel-test-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = templ;
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

int open_descriptor_count()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *entry = readdir(dir)) {
        // Leaves out the entries "." and "..".
        if (entry->d_name[0] != '.')
            count++;
    }
    closedir(dir);
    return count - 1; // the directory's own
}

namespace {

// Compares device numbers rather than paths, so a device opened through a link or another node
// still matches. stat follows the /proc links to the open files themselves.
bool has_device_open(pid_t pid, const struct stat &device)
{
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = opendir(folder.c_str());
    if (fds == nullptr)
        return false;
    bool found = false;
    while (const dirent *e = readdir(fds)) {
        struct stat st {};
        if (stat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == device.st_rdev)
            found = true;
    }
    closedir(fds);
    return found;
}

} // namespace

bool holds_device(pid_t pid, const std::string &path, bool held)
{
    struct stat device {};
    if (stat(path.c_str(), &device) != 0)
        return false;
    // 500 rounds of 10 ms make the 5 s. A process whose descriptor folder cannot be opened, for
    // instance because it has ended, counts as not holding the device, so waiting with held false
    // then succeeds.
    for (int i = 0; i < 500; i++) {
        if (has_device_open(pid, device) == held)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
