// brimsel-bench: whole brimsel runs against boardsim, each set beside the
// floor that the wire and the protocol's own pauses allow.
//
// A load cannot beat the line: every byte takes 10 bit times, and the boot
// loader and the secondary loader make the host wait where the chip needs it.
// For each case the board counts the bytes that crossed in each direction,
// and the floor is their wire time plus those waits. brimsel is run as a user
// runs it (fork, exec, wait4), so wall time, CPU time and peak memory are the
// whole process's. The terminal cases give brimsel a pseudo-terminal of our
// own as its controlling terminal and measure its CPU time over a window.
//
// This is a measurement, not a test: it prints and records what it saw and
// fails only when a run does not complete.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// ---- what the protocol makes the host wait for (the program's defaults) ----
constexpr int64_t reset_wait_ms = 15 + 95; // the DTR pulse, then the boot loader's window
constexpr int64_t ack_poll_ms = 50;        // a prompt, then 50 ms before looking
constexpr int64_t interfile_ms = 100;      // before each follow-on file
constexpr int64_t program_ms = 300;        // the board's EEPROM programming time
constexpr int64_t verify_ms = 150;         // and its verification time
// While the host's 250 prompts go out, the chip's 250 replies stream back
// beside them: only the last one adds to the time.
constexpr int64_t overlapped_replies = 249;

constexpr int window_s = 10;               // the terminal cases' measuring window
constexpr int image_size = 32768;
constexpr int program_size = 262144;
constexpr int terminal_image_size = 4096;

// ---- cases ----
enum class Kind { load, idle, stream };

struct Case {
    const char *name;
    const char *title;
    Kind kind;
    int baud;      // the board's line pace; 0: unpaced
    bool eeprom;
    bool program;  // a 256 KB program file follows the first image
    int latency = 0;        // the board's adapter latency timer, ms; 0: no adapter
    bool old_style = false; // -l: the handshake one bit at a time
};

constexpr Case cases[] = {
    {"ram-115200", "32 KB image to RAM, 115200 Bd", Kind::load, 115200, false, false},
    {"eeprom-115200", "32 KB image to EEPROM, 115200 Bd", Kind::load, 115200, true, false},
    {"two-115200", "32 KB image + 256 KB program, 115200 Bd", Kind::load, 115200, false, true},
    {"two-921600", "32 KB image + 256 KB program, 921600 Bd", Kind::load, 921600, false, true},
    // A USB serial adapter: its driver's default timer, and what low latency gives.
    {"two-115200-adapter16", "32 KB image + 256 KB program, 115200 Bd, adapter at 16 ms",
     Kind::load, 115200, false, true, 16},
    {"two-115200-adapter1", "32 KB image + 256 KB program, 115200 Bd, adapter at 1 ms",
     Kind::load, 115200, false, true, 1},
    {"two-115200-l", "32 KB image + 256 KB program, 115200 Bd, -l", Kind::load, 115200, false,
     true, 0, true},
    {"two-115200-l-adapter16", "32 KB image + 256 KB program, 115200 Bd, -l, adapter at 16 ms",
     Kind::load, 115200, false, true, 16, true},
    {"two-115200-l-adapter1", "32 KB image + 256 KB program, 115200 Bd, -l, adapter at 1 ms",
     Kind::load, 115200, false, true, 1, true},
    {"ram-unpaced", "32 KB image to RAM, unpaced", Kind::load, 0, false, false},
    {"eeprom-unpaced", "32 KB image to EEPROM, unpaced", Kind::load, 0, true, false},
    {"two-unpaced", "32 KB image + 256 KB program, unpaced", Kind::load, 0, false, true},
    {"terminal-idle", "terminal idle, 115200 Bd", Kind::idle, 115200, false, false},
    {"terminal-stream", "terminal receiving a stream, 115200 Bd", Kind::stream, 115200, false,
     false},
    {"terminal-stream-921600", "terminal receiving a stream, 921600 Bd", Kind::stream, 921600,
     false, false},
};

struct Result {
    const Case *c = nullptr;
    bool ok = false;
    std::string failure;
    int timeout_ms = 0;       // the -t given (250 is brimsel's default)
    double wall_s = 0, user_s = 0, sys_s = 0;
    long long max_rss_kb = 0;
    long long bytes_in = 0, bytes_out = 0;  // as the board counted them
    int resets = 0;
    int pages = 0;                          // page frames the board acknowledged
    double wire_s = 0, waits_s = 0;         // the floor's two parts
    double window_s = 0, window_cpu_s = 0;  // terminal cases
};

// ---- options ----
std::string results_path = BRIMSEL_SOURCE_DIR "/bench/results.md";
std::string out_dir = BRIMSEL_SOURCE_DIR "/bench/out";
std::vector<std::string> only;
int repeat_unpaced = 3;

// ---- processes we started, ended by their ids on the way out ----
std::vector<pid_t> children;
sigset_t child_mask, original_mask;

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

[[noreturn]] void die(const char *format, ...) __attribute__((format(printf, 1, 2)));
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
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU time of a running process, in seconds; -1 when it cannot be read.
double cpu_of(pid_t pid)
{
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// ---- files ----
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool has_line(const std::vector<std::string> &lines, const std::string &want)
{
    return std::find(lines.begin(), lines.end(), want) != lines.end();
}

// ---- starting programs ----
struct Spawn {
    std::vector<std::string> argv;
    std::string in = "/dev/null", out = "/dev/null", err = "/dev/null";
    int out_fd = -1;              // instead of `out`, when set
    std::string tty;              // run as session leader with this terminal
    bool fine_timers = false;     // timer slack 1 ns: a paced line keeps time
    std::vector<std::string> env; // extra NAME=value
};

pid_t spawn(const Spawn &s)
{
    std::vector<std::string> args = s.argv;
    std::vector<char *> argp;
    for (std::string &a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        die("fork: %s", std::strerror(errno));
    if (pid > 0) {
        children.push_back(pid);
        return pid;
    }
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
        setpgid(0, 0);
        in = open(s.in.c_str(), O_RDONLY);
        out = s.out_fd >= 0 ? s.out_fd : open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    int err = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0)
        _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    for (const std::string &e : s.env)
        putenv(const_cast<char *>(e.c_str()));
    execv(argp[0], argp.data());
    _exit(127);
}

// Waits for the child to end, at most until the deadline; true when it did.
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

// ---- the board ----
struct Board {
    pid_t pid = -1;
    std::string device, record;
};

Board start_board(const std::string &dir, int baud, const std::vector<std::string> &extra,
                  const std::string &input = "/dev/null")
{
    Board b;
    b.record = dir + "/board";
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        die("pipe: %s", std::strerror(errno));
    Spawn s;
    s.argv = {BOARDSIM_PATH, "--record", b.record, "--program-ms", std::to_string(program_ms),
              "--verify-ms", std::to_string(verify_ms)};
    if (baud > 0) {
        s.argv.push_back("--baud");
        s.argv.push_back(std::to_string(baud));
    }
    s.argv.insert(s.argv.end(), extra.begin(), extra.end());
    s.in = input;
    s.out_fd = pipe_fds[1];
    s.err = dir + "/board.err";
    s.fine_timers = true;
    b.pid = spawn(s);
    close(pipe_fds[1]);
    std::string line;
    int64_t deadline = now_ns() + INT64_C(5000000000);
    while (line.find('\n') == std::string::npos && now_ns() < deadline) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    if (line.find('\n') == std::string::npos)
        die("boardsim did not start: %s", read_file(s.err).c_str());
    b.device = line.substr(0, line.find('\n'));
    return b;
}

// Ends the board (it drains the line and writes its records) and reads the
// byte counts and resets from its events.
std::vector<std::string> stop_board(const Board &b, Result &r)
{
    end_process(b.pid, SIGTERM);
    std::vector<std::string> events = lines_of(read_file(b.record + "/events.log"));
    for (const std::string &e : events) {
        long long in = 0, out = 0;
        if (std::sscanf(e.c_str(), "line in %lld out %lld", &in, &out) == 2) {
            r.bytes_in = in;
            r.bytes_out = out;
        }
        if (e == "reset")
            r.resets++;
        if (e.rfind("page ", 0) == 0)
            r.pages++;
    }
    return events;
}

// ---- the line ----
// How far a writer can run ahead of a reader that takes nothing: the bytes a
// pseudo-terminal holds before a write blocks.
long long pty_capacity()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        die("cannot open a pseudo-terminal: %s", std::strerror(errno));
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0)
        die("cannot open the pseudo-terminal's slave: %s", std::strerror(errno));
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    char chunk[64];
    std::memset(chunk, 0x55, sizeof chunk);
    long long total = 0;
    for (;;) {
        ssize_t n = write(slave, chunk, sizeof chunk);
        if (n <= 0)
            break;
        total += n;
    }
    close(slave);
    close(master);
    return total;
}

long long capacity = 0;

double byte_time(int baud)
{
    return baud > 0 ? 10.0 / baud : 0.0;
}

// How long the bytes a pseudo-terminal holds take to cross at this rate.
double backlog_s(int baud)
{
    return static_cast<double>(capacity) * byte_time(baud);
}

// A paced first image is acknowledged only after the backlog has crossed,
// so the image stage's poll budget (-t / 50 polls, 50 ms apart) must cover it.
int timeout_for(int baud)
{
    if (baud == 0)
        return 250;
    int ms = static_cast<int>(backlog_s(baud) * 1000) + 500;
    ms = (ms + 49) / 50 * 50;
    return std::min(ms, 10000);
}

// ---- the floor ----
void compute_floor(Result &r)
{
    const Case &c = *r.c;
    // With -l every reply is awaited before the next prompt goes out.
    long long overlapped = c.old_style ? 0 : overlapped_replies * r.resets;
    long long sequential = r.bytes_in + r.bytes_out - overlapped;
    r.wire_s = static_cast<double>(sequential) * byte_time(c.baud);
    double waits_ms = static_cast<double>(reset_wait_ms * r.resets);
    if (c.eeprom) {
        // The image's acknowledgement poll and the programming stage's polls
        // run while the board programs; only the poll that finds the
        // verification done adds to its two busy times.
        waits_ms += static_cast<double>(program_ms + verify_ms + ack_poll_ms);
    } else {
        // The first prompt after the image waits in the pseudo-terminal behind
        // the backlog, so its 50 ms run while the backlog crosses.
        waits_ms += std::max(0.0, static_cast<double>(ack_poll_ms) - backlog_s(c.baud) * 1000);
    }
    if (c.program)
        waits_ms += static_cast<double>(interfile_ms);
    r.waits_s = waits_ms / 1000;
}

double floor_s(const Result &r)
{
    return r.wire_s + r.waits_s;
}

// ---- fixtures ----
std::string fixtures;

void make_fixtures()
{
    fixtures = out_dir + "/files";
    fs::create_directories(fixtures);
    struct {
        std::vector<std::string> argv;
    } tools[] = {
        {{PROPIMAGE_PATH, "image", std::to_string(image_size), fixtures + "/image.binary"}},
        {{PROPIMAGE_PATH, "image", std::to_string(terminal_image_size),
          fixtures + "/small.binary"}},
        // Layout 3: the read-write part moves up, the read-only part below it.
        {{PROPIMAGE_PATH, "program", std::to_string(program_size), fixtures + "/app.binary",
          "--layout", "3", "--rw-base", "0x5F0", "--rw-ends", "0x1FFF0", "--ro-base", "0x1F0",
          "--ro-ends", "0x5F0"}},
    };
    for (const auto &t : tools) {
        Spawn s;
        s.argv = t.argv;
        s.err = fixtures + "/propimage.err";
        pid_t pid = spawn(s);
        int status = -1;
        rusage usage;
        if (!reap(pid, now_ns() + INT64_C(10000000000), &status, &usage) || status != 0)
            die("propimage failed: %s", read_file(s.err).c_str());
    }
    // Text lines for the stream case, more than the window takes at 115200 Bd.
    std::string text;
    for (int i = 0; text.size() < static_cast<size_t>(92160 * (window_s + 4)); i++) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "stream line %06d: the quick brown fox jumps over the lazy dog 0123456789\r\n",
                      i);
        text += line;
    }
    std::ofstream(fixtures + "/stream.txt", std::ios::binary) << text;
}

// ---- one load ----
Result run_load(const Case &c, int attempt)
{
    Result r;
    r.c = &c;
    std::string dir = out_dir + "/" + c.name + (attempt > 0 ? "." + std::to_string(attempt) : "");
    fs::remove_all(dir);
    fs::create_directories(dir);
    // No greeting: the board's program would talk after the host is done.
    std::vector<std::string> options = {"--greeting", ""};
    if (c.latency > 0)
        options.insert(options.end(), {"--latency", std::to_string(c.latency)});
    Board board = start_board(dir, c.baud, options);

    r.timeout_ms = timeout_for(c.baud);
    Spawn s;
    s.argv = {BRIMSEL_PATH, "-p", board.device};
    if (c.baud > 0)
        s.argv.insert(s.argv.end(), {"-b", std::to_string(c.baud)});
    if (r.timeout_ms != 250)
        s.argv.insert(s.argv.end(), {"-t", std::to_string(r.timeout_ms)});
    if (c.eeprom)
        s.argv.push_back("-e");
    if (c.old_style)
        s.argv.push_back("-l");
    s.argv.push_back(fixtures + "/image.binary");
    if (c.program)
        s.argv.push_back(fixtures + "/app.binary");
    s.out = dir + "/brimsel.out";
    s.err = dir + "/brimsel.err";

    int status = -1;
    rusage usage{};
    int64_t start = now_ns();
    pid_t pid = spawn(s);
    bool ended = reap(pid, start + INT64_C(300000000000), &status, &usage);
    int64_t stop = now_ns();
    if (!ended) {
        end_process(pid, SIGKILL);
        r.failure = "brimsel did not end";
    }
    std::vector<std::string> events = stop_board(board, r);

    r.wall_s = static_cast<double>(stop - start) / 1e9;
    r.user_s = seconds(usage.ru_utime);
    r.sys_s = seconds(usage.ru_stime);
    r.max_rss_kb = usage.ru_maxrss;
    compute_floor(r);
    if (r.failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        r.failure = "brimsel failed: " + read_file(s.err);
    else if (r.failure.empty() && !has_line(events, c.eeprom ? "ack verify FE" : "ack image FE"))
        r.failure = "the board did not take the image";
    else if (r.failure.empty() && c.program && !has_line(events, "end 1"))
        r.failure = "the board did not take the program";
    else if (r.failure.empty() && r.bytes_in == 0)
        r.failure = "the board counted no bytes";
    r.ok = r.failure.empty();
    return r;
}

// ---- the terminal ----
struct Terminal {
    int master = -1;
    std::string path, screen;

    bool open_pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        path = ptsname(master);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        ioctl(master, TIOCSWINSZ, &size);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        return true;
    }
    // Takes what the program drew, for up to `ms`; only the tail is kept.
    void drain(int ms)
    {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return;
        char buffer[4096];
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0) {
            screen.append(buffer, static_cast<size_t>(n));
            if (screen.size() > 65536)
                screen.erase(0, screen.size() - 32768);
        }
    }
    ~Terminal()
    {
        if (master >= 0)
            close(master);
    }
};

Result run_terminal(const Case &c)
{
    Result r;
    r.c = &c;
    std::string dir = out_dir + "/" + c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> options = {"--after-boot", "program"};
    std::string input = "/dev/null";
    if (c.kind == Kind::stream) {
        options.insert(options.end(), {"--greeting", "", "--stdin"});
        input = fixtures + "/stream.txt";
    }
    Board board = start_board(dir, c.baud, options, input);

    Terminal tty;
    if (!tty.open_pty())
        die("cannot open a pseudo-terminal: %s", std::strerror(errno));
    r.timeout_ms = timeout_for(c.baud);
    Spawn s;
    s.argv = {BRIMSEL_PATH, "-i", "-p", board.device, "-b", std::to_string(c.baud), "-t",
              std::to_string(r.timeout_ms), fixtures + "/small.binary"};
    s.tty = tty.path;
    s.err = dir + "/brimsel.err";
    s.env = {"TERM=xterm"};

    int64_t start = now_ns();
    pid_t pid = spawn(s);
    int status = -1;
    rusage usage{};
    bool ended = false;

    // The window opens once the terminal has drawn its banner.
    int64_t deadline = start + INT64_C(60000000000);
    while (tty.screen.find("interactive mode") == std::string::npos && now_ns() < deadline &&
           !ended) {
        tty.drain(20);
        ended = reap(pid, now_ns(), &status, &usage);
    }
    if (!ended && tty.screen.find("interactive mode") != std::string::npos) {
        int64_t window_start = now_ns();
        double cpu_start = cpu_of(pid);
        while (now_ns() - window_start < INT64_C(1000000000) * window_s)
            tty.drain(20);
        double cpu_stop = cpu_of(pid);
        r.window_s = static_cast<double>(now_ns() - window_start) / 1e9;
        r.window_cpu_s = cpu_stop - cpu_start;
        if (cpu_start < 0 || cpu_stop < 0)
            r.failure = "cannot read brimsel's CPU time";
        const char ctrl_d = 4;
        if (write(tty.master, &ctrl_d, 1) != 1)
            r.failure = "cannot type CTRL+D";
    } else if (!ended) {
        r.failure = "the terminal did not start";
    }
    for (int64_t until = now_ns() + INT64_C(10000000000); !ended && now_ns() < until;) {
        tty.drain(10);
        ended = reap(pid, now_ns(), &status, &usage);
    }
    int64_t stop = now_ns();
    if (!ended) {
        end_process(pid, SIGKILL);
        if (r.failure.empty())
            r.failure = "brimsel did not end after CTRL+D";
    }
    stop_board(board, r);
    std::ofstream(dir + "/screen.txt", std::ios::binary) << tty.screen;

    r.wall_s = static_cast<double>(stop - start) / 1e9;
    r.user_s = seconds(usage.ru_utime);
    r.sys_s = seconds(usage.ru_stime);
    r.max_rss_kb = usage.ru_maxrss;
    if (r.failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        r.failure = "brimsel failed: " + read_file(s.err);
    // The prompts that queued behind the image reach the program too.
    else if (std::string keys = read_file(board.record + "/keys.bin");
             r.failure.empty() && (keys.empty() || keys.back() != '\x04'))
        r.failure = "the board did not get the CTRL+D";
    r.ok = r.failure.empty();
    return r;
}

// ---- references ----
// What brimsel costs to start and end with nothing to load (it prints its
// usage): the part of every run that does not grow with the bytes sent.
struct Reference {
    double startup_wall_s = 0, startup_cpu_s = 0;
    double sleeper_share = 0;  // a bare loop of 10 ms sleeps, share of a core
} reference;

void measure_references()
{
    std::vector<std::pair<double, double>> runs;
    for (int i = 0; i < 5; i++) {
        Spawn s;
        s.argv = {BRIMSEL_PATH};
        int status = -1;
        rusage usage{};
        int64_t start = now_ns();
        pid_t pid = spawn(s);
        if (!reap(pid, start + INT64_C(10000000000), &status, &usage))
            end_process(pid, SIGKILL);
        runs.push_back({static_cast<double>(now_ns() - start) / 1e9,
                        seconds(usage.ru_utime) + seconds(usage.ru_stime)});
    }
    std::sort(runs.begin(), runs.end());
    reference.startup_wall_s = runs[runs.size() / 2].first;
    reference.startup_cpu_s = runs[runs.size() / 2].second;

    // The idle terminal wakes every 10 ms by design; this is what such
    // wake-ups alone cost on this machine.
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < 200; i++) {
            timespec t{0, 10000000};
            nanosleep(&t, nullptr);
        }
        _exit(0);
    }
    children.push_back(pid);
    int status = -1;
    rusage usage{};
    int64_t start = now_ns();
    if (!reap(pid, start + INT64_C(10000000000), &status, &usage))
        end_process(pid, SIGKILL);
    double wall = static_cast<double>(now_ns() - start) / 1e9;
    reference.sleeper_share = (seconds(usage.ru_utime) + seconds(usage.ru_stime)) / wall;
}

// ---- the report ----
std::string machine_text()
{
    std::string model = "unknown";
    for (const std::string &line : lines_of(read_file("/proc/cpuinfo"))) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname u{};
    uname(&u);
    char text[512];
    std::snprintf(text, sizeof text, "%ld cores (nproc), %s, Linux %s %s",
                  sysconf(_SC_NPROCESSORS_ONLN), model.c_str(), u.release, u.machine);
    return text;
}

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *f, ...)
{
    char text[1024];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

double cpu_s(const Result &r)
{
    return r.user_s + r.sys_s;
}

std::string table(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | -t | measured s | floor s | measured / floor | CPU s (user+sys) | CPU share "
         "| peak KB |\n";
    t += "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        if (!r.ok) {
            t += format("| %s | %d | FAILED: %s | | | | | |\n", r.c->title, r.timeout_ms,
                        r.failure.c_str());
            continue;
        }
        if (r.c->kind == Kind::load) {
            t += format("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.2f %% | %lld |\n",
                        r.c->title, r.timeout_ms, r.wall_s, floor_s(r), r.wall_s / floor_s(r),
                        cpu_s(r), 100 * cpu_s(r) / r.wall_s, r.max_rss_kb);
        } else {
            t += format("| %s, %d s window | %d | %.3f | - | - | %.4f | %.3f %% of a core | "
                        "%lld |\n",
                        r.c->title, window_s, r.timeout_ms, r.window_s, r.window_cpu_s,
                        100 * r.window_cpu_s / r.window_s, r.max_rss_kb);
        }
    }
    return t;
}

std::string details(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | bytes to board | bytes from board | resets | wire s | waits s | "
         "measured - floor ms |\n";
    t += "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        if (!r.ok || r.c->kind != Kind::load)
            continue;
        t += format("| %s | %lld | %lld | %d | %.3f | %.3f | %.1f |\n", r.c->title, r.bytes_in,
                    r.bytes_out, r.resets, r.wire_s, r.waits_s, 1000 * (r.wall_s - floor_s(r)));
    }
    return t;
}

std::string host_cost(const std::vector<Result> &results)
{
    std::string t;
    t += format("Starting and ending brimsel with nothing to load takes %.1f ms and %.1f ms of "
                "CPU here;\nthe columns after the first two leave that out.\n\n",
                1000 * reference.startup_wall_s, 1000 * reference.startup_cpu_s);
    t += "| case | MB sent | CPU ms | CPU ms per MB | time over floor, ms per MB |\n";
    t += "|---|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        if (!r.ok || r.c->kind != Kind::load || r.c->baud != 0)
            continue;
        double mb = static_cast<double>(r.bytes_in) / 1e6;
        t += format("| %s | %.3f | %.1f | %.1f | %.1f |\n", r.c->title, mb, 1000 * cpu_s(r),
                    1000 * (cpu_s(r) - reference.startup_cpu_s) / mb,
                    1000 * (r.wall_s - floor_s(r) - reference.startup_wall_s) / mb);
    }
    return t;
}

// The same load without the adapter, when it ran.
const Result *without_adapter(const std::vector<Result> &results, const Result &r)
{
    for (const Result &o : results) {
        const Case &a = *o.c, &b = *r.c;
        if (o.ok && a.kind == Kind::load && a.latency == 0 && a.baud == b.baud &&
            a.eeprom == b.eeprom && a.program == b.program && a.old_style == b.old_style)
            return &o;
    }
    return nullptr;
}

// Each time the host waits for the board, the adapter holds the reply:
// every page, the 8 version bits, the handshake's last short packet (with
// -l each of its 250 bits) and the image's acknowledgement.
int replies_waited_for(const Result &r)
{
    return r.pages + 8 + (r.c->old_style ? 250 : 1) + 1;
}

std::string adapter_cost(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | adapter ms | pages | replies waited for | over the load without it, s | "
         "per page, ms | per reply, ms |\n";
    t += "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        const Result *base = without_adapter(results, r);
        if (!r.ok || r.c->kind != Kind::load || r.c->latency == 0 || base == nullptr)
            continue;
        double extra = r.wall_s - base->wall_s;
        t += format("| %s | %d | %d | %d | %.3f | %.2f | %.2f |\n", r.c->title, r.c->latency,
                    r.pages, replies_waited_for(r), extra, 1000 * extra / r.pages,
                    1000 * extra / replies_waited_for(r));
    }
    return t;
}

const char adapter_text[] =
    "boardsim's --latency plays the adapter: what the board sends waits until the timer,\n"
    "started by the first byte held, runs out, or until 62 bytes wait. A page's reply is\n"
    "three bytes, so every page waits the whole timer: at 16 ms, an FTDI driver's default,\n"
    "about 16 ms a page on top of the 44 ms that its 512 bytes take on the wire at\n"
    "115200 Bd; at 1 ms, what the driver's low-latency flag gives (brimsel asks for it\n"
    "when it opens a port), about 1 ms. -l waits for each of the 250 handshake bits as\n"
    "well. The floor is the line's without an adapter. The model holds every reply for\n"
    "the whole timer; a real chip's timer runs on its own, so a reply waits anything up\n"
    "to it: these rows are the worst case.\n";

const char floor_text[] =
    "How the floor is made: every byte the board counted, each way, takes 10 bit times\n"
    "at the case's rate, except 249 of the chip's 250 handshake replies per reset, which\n"
    "stream back while the host's prompts still go out (with -l, which awaits each\n"
    "reply before the next prompt, none overlap). To that come the waits the\n"
    "protocol makes: per reset the 15 ms DTR pulse and the 95 ms wait; for a RAM load\n"
    "one 50 ms acknowledgement poll, less what of it overlaps the pseudo-terminal's\n"
    "backlog (the host's prompt waits behind the image, so on a paced line the poll\n"
    "runs while the image still crosses); for an EEPROM load the board's programming\n"
    "(300 ms) and verification (150 ms) times and the one 50 ms poll that finds the\n"
    "verification done (the earlier polls run while the board is busy); and 100 ms\n"
    "before the program file. Unpaced, the wire time is zero and the floor is the waits\n"
    "alone, so the difference is what the host and the simulated board cost. The\n"
    "prompts that queue behind a paced image reach the board after its answer and are\n"
    "counted all the same: they make the floor a few milliseconds too high, never low.\n"
    "boardsim runs with a timer slack of 1 ns, so that a paced line wakes on time; brimsel\n"
    "runs as it is.\n";

void write_results(const std::vector<Result> &results, const std::string &when)
{
    std::string md;
    md += "# Benchmark results\n\n";
    md += "The latest `make bench`: whole brimsel runs against boardsim, beside the floor that\n"
          "the wire and the protocol's waits allow. Written by `brimsel-bench`; the raw records\n"
          "of each run are in `bench/out/`.\n\n";
    md += "- Run: " + when + "\n";
    md += "- Machine: " + machine_text() + "\n";
    md += format("- A pseudo-terminal holds %lld bytes ahead of its reader: %.2f s of wire at "
                 "115200 Bd, %.2f s at 921600 Bd; -t is chosen to cover it.\n\n",
                 capacity, backlog_s(115200), backlog_s(921600));
    md += table(results);
    md += "\nThe line: bytes the board counted, and the floor's parts.\n\n";
    md += details(results);
    md += "\nThe host's own cost without pacing, per megabyte sent to the board.\n\n";
    md += host_cost(results);
    md += "\nThe adapter's cost: each load through the model of a USB serial adapter beside the\n"
          "same load without it.\n\n";
    md += adapter_cost(results);
    md += "\n";
    md += adapter_text;
    md += "\nUnpaced there is no wire to wait for, so what lies over the floor is the work of\n"
          "both programs and the pseudo-terminal between them: the board decoding every\n"
          "byte, and a round trip through the kernel for each of the 8 version bits and each\n"
          "acknowledged page. Those rows show cost per megabyte; the ratio to a floor made\n"
          "of pauses alone is no goal.\n\n";
    md += floor_text;
    md += format("\nCPU share: user and system time from wait4 over the run's wall time; for the\n"
                 "terminal, brimsel's CPU time over a %d s window that opens once its screen is\n"
                 "up, as a share of one core. The idle terminal sleeps 10 ms in every pass; a\n"
                 "bare loop of 10 ms sleeps takes %.3f %% of a core on this machine.\n",
                 window_s, 100 * reference.sleeper_share);
    std::ofstream out(results_path);
    out << md;
    if (!out)
        std::fprintf(stderr, "brimsel-bench: cannot write %s\n", results_path.c_str());
}

const char usage_text[] =
    "usage: brimsel-bench [--only NAME[,NAME...]] [--repeat N] [--results FILE|-] [--out DIR]\n"
    "  Runs brimsel against boardsim and prints measured times beside the floor.\n"
    "  --only     run only the cases whose names contain one of these words\n"
    "  --repeat   runs of each unpaced case; the median by time is reported (default 3)\n"
    "  --results  where the table goes (default bench/results.md; - for nowhere)\n"
    "  --out      where the runs' records go (default bench/out)\n";

void parse(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die("%s needs a value", a.c_str());
            return argv[++i];
        };
        if (a == "--only") {
            std::stringstream words(value());
            for (std::string w; std::getline(words, w, ',');)
                only.push_back(w);
        } else if (a == "--repeat") {
            repeat_unpaced = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--results") {
            results_path = value();
        } else if (a == "--out") {
            out_dir = value();
        } else if (a == "--help") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        } else {
            std::fputs(usage_text, stderr);
            std::exit(2);
        }
    }
}

bool selected(const Case &c)
{
    if (only.empty())
        return true;
    for (const std::string &w : only)
        if (std::string(c.name).find(w) != std::string::npos)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    parse(argc, argv);
    sigemptyset(&child_mask);
    sigaddset(&child_mask, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_mask, &original_mask);
    signal(SIGINT, on_stop);
    signal(SIGTERM, on_stop);
    signal(SIGPIPE, SIG_IGN);

    time_t started = time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", gmtime(&started));
    // The kernel moves bytes to the reader's side while we fill it: take the
    // largest of a few tries.
    for (int i = 0; i < 5; i++)
        capacity = std::max(capacity, pty_capacity());
    make_fixtures();
    measure_references();
    std::printf("brimsel-bench: %s\n", machine_text().c_str());
    std::printf("pseudo-terminal backlog: %lld bytes; brimsel starts and ends in %.1f ms "
                "(%.1f ms CPU);\na bare 10 ms sleep loop takes %.3f %% of a core\n\n",
                capacity, 1000 * reference.startup_wall_s, 1000 * reference.startup_cpu_s,
                100 * reference.sleeper_share);

    std::vector<Result> results;
    bool all_ok = true;
    for (const Case &c : cases) {
        if (!selected(c))
            continue;
        std::printf("%-18s ", c.name);
        std::fflush(stdout);
        Result r;
        if (c.kind == Kind::load) {
            int runs = c.baud == 0 ? repeat_unpaced : 1;
            std::vector<Result> tries;
            for (int i = 0; i < runs; i++)
                tries.push_back(run_load(c, i));
            std::sort(tries.begin(), tries.end(),
                      [](const Result &a, const Result &b) { return a.wall_s < b.wall_s; });
            r = tries[tries.size() / 2];
            for (const Result &t : tries)
                if (!t.ok)
                    r = t;
        } else {
            r = run_terminal(c);
        }
        if (!r.ok)
            std::printf("FAILED: %s\n", r.failure.c_str());
        else if (c.kind == Kind::load)
            std::printf("%8.3f s, floor %8.3f s, x %.3f, CPU %.2f %%\n", r.wall_s, floor_s(r),
                        r.wall_s / floor_s(r), 100 * cpu_s(r) / r.wall_s);
        else
            std::printf("%8.3f s window, CPU %.3f %% of a core\n", r.window_s,
                        100 * r.window_cpu_s / r.window_s);
        all_ok = all_ok && r.ok;
        results.push_back(r);
    }
    end_children();

    std::printf("\n%s", table(results).c_str());
    if (results_path != "-" && only.empty()) {
        write_results(results, when);
        std::printf("\nwritten to %s\n", results_path.c_str());
    }
    return all_ok ? 0 : 1;
}
