/*
 * Drives a private tmux server by running the tmux client once for each command, and learns about
 * the program in the pane through small files in dir. The constructor starts the server and waits
 * for a prompt, so typing can begin at once. start types a command line whose shell code leaves
 * the program's pid and, later, its exit status in files; pid and wait_status poll for these, and
 * signal and kill_if_running build on them. Screen checks poll fresh captures in the same way, as
 * nothing in the pane happens in step with the test.
 */
#include "tmux.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

RunOptions tmux_options()
{
    RunOptions options;
    options.env = {"TMUX"}; // a test run inside tmux must not reach the outer server
    options.timeout_ms = 10000;
    return options;
}

// The condition is tested before the clock, so a time-out of 0 still looks once; kill_if_running
// relies on that.
template <typename Done> bool poll_until(int timeout_ms, Done done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

Tmux::Tmux()
{
    // The process id keeps test programs running side by side apart, the counter several servers
    // within one program.
    static std::atomic<int> count{0};
    socket = "brimsel-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    // The empty configuration keeps the user's own settings out, and PS1 fixes the prompt that the
    // constructor waits for.
    if (tmux({"-f", "/dev/null", "new-session", "-d", "-s", "main", "-x", "80", "-y", "24", "env", "PS1=$ ",
              "/bin/sh"}) != 0)
        throw std::runtime_error("cannot start tmux");
    socket_path = pane_format("socket_path");
    // Seen by the shell's first prompt: the pane is ready for typing.
    if (!wait_for("$"))
        throw std::runtime_error("no shell prompt in tmux");
}

Tmux::~Tmux()
{
    tmux({"kill-server"});
    // The server leaves its socket behind.
    if (!socket_path.empty())
        unlink(socket_path.c_str());
}

int Tmux::tmux(const std::vector<std::string> &args, std::string *out) const
{
    std::vector<std::string> argv{"/usr/bin/tmux", "-L", socket};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv, tmux_options());
    if (out != nullptr)
        *out = r.out;
    return r.status;
}

void Tmux::start(const std::string &command)
{
    std::string tag = std::to_string(runs++);
    std::string script = dir / ("run" + tag + ".sh");
    // Files of an earlier run must go first, or pid and wait_status would report the old program.
    unlink((dir / "pid").c_str());
    unlink((dir / "status").c_str());
    // exec keeps the process id, so the $$ written before it is the program's own. Writing to a
    // .tmp name and renaming means a poll never reads a half-written file.
    write_file(script, "echo $$ > " + dir / "pid.tmp" + " && mv " + dir / "pid.tmp" + " " +
                           dir / "pid" + "\nexec " + command + "\n");
    type("sh " + script + "; echo $? > " + dir / "status.tmp" + " && mv " + dir / "status.tmp" +
         " " + dir / "status");
    keys({"Enter"});
}

int Tmux::pid(int timeout_ms) const
{
    std::string text;
    poll_until(timeout_ms, [&] { return !(text = read_file(dir / "pid")).empty(); });
    return text.empty() ? -1 : std::stoi(text);
}

// A program ended by a signal shows the shell's value, 128 plus the signal number: 137 after
// SIGKILL.
int Tmux::wait_status(int timeout_ms) const
{
    std::string text;
    poll_until(timeout_ms, [&] { return !(text = read_file(dir / "status")).empty(); });
    return text.empty() ? -1 : std::stoi(text);
}

bool Tmux::signal(int sig, int timeout_ms) const
{
    // A pid of -1 or 0 would signal every process, or a whole group.
    int program = pid(timeout_ms);
    return program > 0 && kill(program, sig) == 0;
}

void Tmux::kill_if_running() const
{
    // Looks once without waiting. No status also fits a program that never started; signal then
    // finds no pid and sends nothing.
    if (wait_status(0) == -1)
        signal(SIGKILL, 0);
}

void Tmux::keys(const std::vector<std::string> &names) const
{
    std::vector<std::string> args{"send-keys", "-t", "main"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

void Tmux::type(const std::string &text) const
{
    // With -l tmux sends the characters as they are; without it a text such as Enter would be
    // taken for the key.
    tmux({"send-keys", "-t", "main", "-l", text});
}

std::string Tmux::screen() const
{
    std::string out;
    tmux({"capture-pane", "-p", "-t", "main"}, &out);
    return out;
}

std::vector<std::string> Tmux::rows() const
{
    std::vector<std::string> lines;
    std::string text = screen();
    size_t start = 0;
    // Blank rows are kept, so an index is a screen row. The newline at the end of the text adds no
    // extra row.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool Tmux::wait_for(const std::string &text, int timeout_ms) const
{
    // The text must fit on one row, since captured rows are joined by newlines.
    return poll_until(timeout_ms, [&] { return screen().find(text) != std::string::npos; });
}

std::string Tmux::pane_format(const std::string &format) const
{
    std::string out;
    tmux({"display-message", "-p", "-t", "main", "#{" + format + "}"}, &out);
    return trimmed(out);
}

void Tmux::resize(int columns, int lines) const
{
    tmux({"resize-window", "-t", "main", "-x", std::to_string(columns), "-y", std::to_string(lines)});
}

std::string Tmux::stty() const
{
    std::string file = dir / "stty";
    // Removed first so that an earlier answer is not taken for this one; the result is empty if
    // the shell does not answer in time.
    unlink(file.c_str());
    type("stty -g > " + file + ".tmp && mv " + file + ".tmp " + file);
    keys({"Enter"});
    std::string text;
    poll_until(5000, [&] { return !(text = read_file(file)).empty(); });
    return trimmed(text);
}
