// The terminal cases, brimsel -i on a pseudo-terminal of our own, and the
// references they are read against.
#include "bench/bench.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

// ---- the terminal ----
namespace {

// Runs brimsel's interactive mode on a pseudo-terminal and measures its CPU time over a fixed
// window, and times brimsel's bare start as a reference. Terminal owns the master side, which the
// benchmark reads, while spawn opens the other side by its path for the child. run_terminal starts
// the board, then brimsel, waits for the banner, measures, types CTRL+D and checks that both ended
// as they should. drain has to be called throughout, or the output would fill the terminal and
// block the child.
struct Terminal {
    int master = -1;
    std::string path, screen;

    bool open_pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        // ptsname returns a static buffer that a later call overwrites, hence the copy.
        path = ptsname(master);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        ioctl(master, TIOCSWINSZ, &size);
        // Non-blocking, so that the read loop in drain ends when nothing is left.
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
            // Cut to the last 32768 bytes only once past 65536, so that a long stream does not
            // shift the buffer at every read.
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

} // namespace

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
        // With the present as its deadline, reap looks once and does not wait.
        ended = reap(pid, now_ns(), &status, &usage);
    }
    if (!ended && tty.screen.find("interactive mode") != std::string::npos) {
        int64_t window_start = now_ns();
        double cpu_start = cpu_of(pid);
        // The last drain may run up to 20 ms past the window, so the real length is stored and the
        // share is taken from that.
        while (now_ns() - window_start < INT64_C(1000000000) * window_s)
            tty.drain(20);
        double cpu_stop = cpu_of(pid);
        r.window_s = static_cast<double>(now_ns() - window_start) / 1e9;
        r.window_cpu_s = cpu_stop - cpu_start;
        if (cpu_start < 0 || cpu_stop < 0)
            r.failure = "cannot read brimsel's CPU time";
        // The byte a terminal sends for CTRL+D; the same byte must end the board's key record,
        // which is checked below.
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
        // end_process reaps into variables of its own, so the CPU times and peak memory of a
        // killed run stay zero here.
        end_process(pid, SIGKILL);
        if (r.failure.empty())
            r.failure = "brimsel did not end after CTRL+D";
    }
    // The board is stopped before its key record is read.
    stop_board(board, r);
    std::ofstream(dir + "/screen.txt", std::ios::binary) << tty.screen;

    r.wall_s = static_cast<double>(stop - start) / 1e9;
    r.user_s = seconds(usage.ru_utime);
    r.sys_s = seconds(usage.ru_stime);
    r.max_rss_kb = usage.ru_maxrss;
    // An earlier failure is kept, as it is closer to the cause than the exit status that follows
    // from it.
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
Reference reference;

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
    // Pairs sort by wall time first, so the CPU time taken is that of the run with the median wall
    // time, the third of five, and not a median of its own.
    std::sort(runs.begin(), runs.end());
    reference.startup_wall_s = runs[runs.size() / 2].first;
    reference.startup_cpu_s = runs[runs.size() / 2].second;
}

} // namespace bench
