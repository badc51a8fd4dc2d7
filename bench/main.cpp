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
#include "bench/bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace bench {

const Case cases[] = {
    {"ram-115200", "32 KB image to RAM, 115200 Bd", Kind::load, 115200, false, false, 0, false,
     Net::none, false, 0, false, p2_image_size, 0, true},
    {"eeprom-115200", "32 KB image to EEPROM, 115200 Bd", Kind::load, 115200, true, false, 0,
     false, Net::none, false, 0, false, p2_image_size, 0, true},
    // The same through an adapter whose driver kept its 16 ms timer.
    {"ram-115200-adapter16", "32 KB image to RAM, 115200 Bd, adapter at 16 ms", Kind::load,
     115200, false, false, 16, false, Net::none, false, 0, false, p2_image_size, 0, true},
    {"eeprom-115200-adapter16", "32 KB image to EEPROM, 115200 Bd, adapter at 16 ms",
     Kind::load, 115200, true, false, 16, false, Net::none, false, 0, false, p2_image_size, 0,
     true},
    {"two-115200", "32 KB image + 256 KB program, 115200 Bd", Kind::load, 115200, false, true},
    // The same over the network: boardsim's listener on loopback, RFC 2217
    // and socket://, with a link of no delay, of 5 ms and of 20 ms each way
    // (round trips of about 0, 10 and 40 ms), and a real ser2net.
    {"two-115200-rfc2217", "32 KB image + 256 KB program, 115200 Bd, RFC 2217 on loopback",
     Kind::load, 115200, false, true, 0, false, Net::rfc2217},
    {"two-115200-rfc2217-rt10",
     "32 KB image + 256 KB program, 115200 Bd, RFC 2217, 10 ms round trip", Kind::load,
     115200, false, true, 0, false, Net::rfc2217, false, 5},
    {"two-115200-rfc2217-rt40",
     "32 KB image + 256 KB program, 115200 Bd, RFC 2217, 40 ms round trip", Kind::load,
     115200, false, true, 0, false, Net::rfc2217, false, 20},
    {"two-115200-socket", "32 KB image + 256 KB program, 115200 Bd, socket:// on loopback",
     Kind::load, 115200, false, true, 0, false, Net::socket},
    {"two-115200-socket-rt10",
     "32 KB image + 256 KB program, 115200 Bd, socket://, 10 ms round trip", Kind::load,
     115200, false, true, 0, false, Net::socket, false, 5},
    {"two-115200-socket-rt40",
     "32 KB image + 256 KB program, 115200 Bd, socket://, 40 ms round trip", Kind::load,
     115200, false, true, 0, false, Net::socket, false, 20},
    {"two-115200-ser2net", "32 KB image + 256 KB program, 115200 Bd, RFC 2217 through ser2net",
     Kind::load, 115200, false, true, 0, false, Net::ser2net},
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
    // A Propeller 2: 256 KB through its ROM as Prop_Txt, at the top of the
    // ROM's range and at the usual rate.
    {"p2-2000000", "Propeller 2, 256 KB image to RAM, 2000000 Bd", Kind::load, 2000000, false,
     false, 0, false, Net::none, true},
    {"p2-115200", "Propeller 2, 256 KB image to RAM, 115200 Bd", Kind::load, 115200, false, false,
     0, false, Net::none, true},
    {"p2-largest-2000000", "Propeller 2, 496 KB image to RAM, 2000000 Bd", Kind::load, 2000000,
     false, false, 0, false, Net::none, true, 0, false, p2_largest_size},
    // Our loader on the chip model: its text through the ROM, then the image
    // as raw bytes at the load's rate (the ROM stage stays at 2,000,000 Bd).
    {"p2-fast-2000000", "Propeller 2, our loader, 256 KB image to RAM, 2000000 Bd", Kind::load,
     2000000, false, false, 0, false, Net::none, true, 0, false, p2_image_size, 0, false, true},
    {"p2-fast-3000000", "Propeller 2, our loader, 256 KB image to RAM, 3000000 Bd", Kind::load,
     3000000, false, false, 0, false, Net::none, true, 0, false, p2_image_size, 0, false, true},
    {"p2-fast-largest-2000000", "Propeller 2, our loader, 496 KB image to RAM, 2000000 Bd",
     Kind::load, 2000000, false, false, 0, false, Net::none, true, 0, false, p2_largest_size, 0,
     false, true},
    {"p2-fast-largest-3000000", "Propeller 2, our loader, 496 KB image to RAM, 3000000 Bd",
     Kind::load, 3000000, false, false, 0, false, Net::none, true, 0, false, p2_largest_size, 0,
     false, true},
    // A Propeller 2 board asked for with p2 and with auto (a Propeller 1's
    // handshake first, at -b's 115200 Bd), the ROM stage at 2000000 Bd.
    {"p2-4k-p2", "Propeller 2, 4 KB image, BRIMSEL_CHIP=p2", Kind::load, 115200, false, false, 0,
     false, Net::none, true, 0, false, p2_small_image_size, 2000000, true},
    {"p2-4k-auto", "Propeller 2, 4 KB image, BRIMSEL_CHIP=auto", Kind::load, 115200, false, false,
     0, false, Net::none, true, 0, true, p2_small_image_size, 2000000, true},
    {"p2-256k-p2", "Propeller 2, 256 KB image, BRIMSEL_CHIP=p2", Kind::load, 115200, false, false,
     0, false, Net::none, true, 0, false, p2_image_size, 2000000, true},
    {"p2-256k-auto", "Propeller 2, 256 KB image, BRIMSEL_CHIP=auto", Kind::load, 115200, false,
     false, 0, false, Net::none, true, 0, true, p2_image_size, 2000000, true},
    {"ram-unpaced", "32 KB image to RAM, unpaced", Kind::load, 0, false, false},
    {"eeprom-unpaced", "32 KB image to EEPROM, unpaced", Kind::load, 0, true, false},
    {"two-unpaced", "32 KB image + 256 KB program, unpaced", Kind::load, 0, false, true},
    {"terminal-idle", "terminal idle, 115200 Bd", Kind::idle, 115200, false, false},
    {"terminal-stream", "terminal receiving a stream, 115200 Bd", Kind::stream, 115200, false,
     false},
    {"terminal-stream-921600", "terminal receiving a stream, 921600 Bd", Kind::stream, 921600,
     false, false},
};

const int case_count = static_cast<int>(sizeof cases / sizeof cases[0]);

// ---- options ----
std::string results_path = BRIMSEL_SOURCE_DIR "/bench/results.md";
std::string out_dir = BRIMSEL_SOURCE_DIR "/bench/out";
std::vector<std::string> only;
std::string baseline_path;
int repeat_unpaced = 3;

} // namespace bench

namespace {

using namespace bench;

const char usage_text[] =
    "usage: brimsel-bench [--only NAME[,NAME...]] [--repeat N] [--results FILE|-] [--out DIR]\n"
    "                     [--baseline BRIMSEL]\n"
    "  Runs brimsel against boardsim and prints measured times beside the floor.\n"
    "  --only     run only the cases whose names contain one of these words\n"
    "  --repeat   runs of each unpaced case; the median by time is reported (default 3)\n"
    "  --results  where the table goes (default bench/results.md; - for nowhere)\n"
    "  --out      where the runs' records go (default bench/out)\n"
    "  --baseline another brimsel (an earlier build) to run beside this one on the rows\n"
    "             that compare waits\n";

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
        } else if (a == "--baseline") {
            baseline_path = value();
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
    std::string why;
    for (int k = 0; k < case_count; k++)
        if (selected(cases[k]) && can_run(cases[k], why))
            measure_round_trip(cases[k]);
    p2_model = p2_model_text();
    p2_stream = p2_stream_text();
    std::printf("brimsel-bench: %s\n", machine_text().c_str());
    std::printf("%s.\n", p2_model.c_str());
    std::printf("%s.\n", p2_stream.c_str());
    std::printf("pseudo-terminal backlog: %lld bytes; brimsel starts and ends in %.1f ms "
                "(%.1f ms CPU);\nthe line's round trip: %s\n\n",
                capacity, 1000 * reference.startup_wall_s, 1000 * reference.startup_cpu_s,
                round_trip_text().c_str());

    std::vector<Result> results;
    bool all_ok = true;
    for (int k = 0; k < case_count; k++) {
        const Case &c = cases[k];
        if (!selected(c))
            continue;
        std::printf("%-18s ", c.name);
        std::fflush(stdout);
        if (!can_run(c, why)) {
            std::printf("skipped: %s\n", why.c_str());
            continue;
        }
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
            if (!baseline_path.empty() && c.compare && r.ok) {
                Result before = run_load(c, 0, baseline_path);
                if (before.ok)
                    r.baseline_wall_s = before.wall_s;
                else
                    std::printf("(baseline failed: %s) ", before.failure.c_str());
            }
        } else {
            r = run_terminal(c);
        }
        if (!r.ok)
            std::printf("FAILED: %s\n", r.failure.c_str());
        else if (c.kind == Kind::load && c.fast)
            std::printf("%8.3f s, floor %8.3f s, x %.3f, CPU %.2f %%\n", r.wall_s, floor_s(r),
                        r.wall_s / floor_s(r), 100 * cpu_s(r) / r.wall_s);
        else if (c.kind == Kind::load && c.p2)
            std::printf("%8.3f s, Prop_Txt floor %8.3f s, x %.3f, raw-bytes floor %8.3f s, x %.3f, "
                        "CPU %.2f %%\n",
                        r.wall_s, floor_s(r), r.wall_s / floor_s(r), raw_floor_s(r),
                        r.wall_s / raw_floor_s(r), 100 * cpu_s(r) / r.wall_s);
        else if (c.kind == Kind::load)
            std::printf("%8.3f s, floor %8.3f s, x %.3f, with round trips x %.3f, CPU %.2f %%\n",
                        r.wall_s, floor_s(r), r.wall_s / floor_s(r),
                        r.wall_s / floor_with_round_trips_s(r), 100 * cpu_s(r) / r.wall_s);
        else
            std::printf("%8.3f s window, CPU %.3f %% of a core\n", r.window_s,
                        100 * r.window_cpu_s / r.window_s);
        all_ok = all_ok && r.ok;
        results.push_back(r);
    }
    end_children();

    std::printf("\n%s", table(results).c_str());
    std::printf("\n%s\n%s", waits_table(results).c_str(), auto_table(results).c_str());
    if (results_path != "-" && only.empty()) {
        write_results(results, when);
        std::printf("\nwritten to %s\n", results_path.c_str());
    }
    return all_ok ? 0 : 1;
}
