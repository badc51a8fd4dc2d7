#pragma once
// The parts of brimsel-bench: starting and reaping processes, the simulated
// board and the floor, the load and terminal cases, and the report.
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "boot/propeller.h"
#include "cli/settings.h"
#include "p2/propeller2.h"
#include "harness/process.h"

namespace bench {

// ---- what the protocol makes the host wait for ----
// Taken from brimsel's own defaults, so that a changed one moves the floor.
// The DTR pulse, then the wait for the boot loader's window:
constexpr int64_t reset_wait_ms = built_in_settings.reset_time + boot_window_ms;
// Before each follow-on file:
constexpr int64_t interfile_ms = built_in_settings.interfile_delay;
// The board's EEPROM programming and verification times, which boardsim is
// given on its command line for a load.
constexpr int64_t program_ms = 300;
constexpr int64_t verify_ms = 150;
// While the host's 250 prompts go out, the chip's 250 replies stream back
// beside them: only the last one adds to the time.
constexpr int64_t overlapped_replies = 249;

// A Propeller 2's reset: the pulse, then the pause before its probe.
constexpr int64_t p2_reset_wait_ms = built_in_settings.reset_time + p2_probe_pause_ms;

constexpr int window_s = 10;               // the terminal cases' measuring window
constexpr int image_size = 32768;
constexpr int program_size = 262144;
constexpr int terminal_image_size = 4096;
constexpr int p2_image_size = 262144;
constexpr int p2_largest_size = 507904;   // the most a Propeller 2's hub RAM takes
// What our loader's exchange adds to the image on the wire: the sync, the
// load and start commands (12 bytes each) one way, the hello, the count and
// CRC, and the start's answer (12 each) the other.
constexpr int p2_fast_frame_bytes = 1 + 12 + 12 + 3 * 12;
constexpr int p2_small_image_size = 4096;

// ---- cases ----
enum class Kind { load, idle, stream };
// How brimsel reaches the board: its pseudo-terminal, boardsim's listener on
// loopback (RFC 2217, or socket:// with the bytes as they are), or a real
// ser2net in front of the pseudo-terminal.
enum class Net { none, rfc2217, socket, ser2net };

struct Case {
    const char *name;
    const char *title;
    Kind kind;
    int baud;      // the board's line pace; 0: unpaced
    bool eeprom;
    bool program;  // a 256 KB program file follows the first image
    int latency = 0;        // the board's adapter latency timer, ms; 0: no adapter
    bool old_style = false; // -l: the handshake one bit at a time
    Net net = Net::none;
    // A Propeller 2 (boardsim --propeller 2, BRIMSEL_CHIP=p2): its image
    // through the ROM as Prop_Txt, the ROM stage at `baud` (BRIMSEL_LOAD_BAUD).
    bool p2 = false;
    int net_delay_ms = 0;   // boardsim's delay each way on the network link
    // A Propeller 2 with BRIMSEL_CHIP=auto: a Propeller 1's handshake first.
    bool auto_chip = false;
    int p2_bytes = p2_image_size; // a Propeller 2's image
    // A Propeller 2's ROM stage rate (BRIMSEL_LOAD_BAUD) where it is not
    // `baud`, the board's pace until the host's '>' sets it.
    int load_baud = 0;
    // Run with --baseline's brimsel too: today's waits beside the new.
    bool compare = false;
    // A Propeller 2 loaded by our loader, which the chip model runs
    // (--after-boot run): its text at the ROM stage's rate, the image as raw
    // bytes at `baud`. Otherwise a Propeller 2 takes the ROM's text
    // (BRIMSEL_P2_LOADER=rom).
    bool fast = false;
};

extern const Case cases[];
extern const int case_count;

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
    double text_wire_s = 0;                 // our loader's text and the probe, at the ROM stage's rate
    double raw_wire_s = 0;                  // a Propeller 2's image as raw bytes on the wire
    int exchanges = 0;                      // times the host waited for the board's answer
    double round_trip_s = 0;                // the line's round trip, less the wire
    double window_s = 0, window_cpu_s = 0;  // terminal cases
    double holds_s = 0;                     // the adapter's timer on each answer waited for
    double baseline_wall_s = -1;            // --baseline's brimsel on the same case
};

// ---- options ----
extern std::string results_path;
extern std::string out_dir;
extern std::string baseline_path; // another brimsel, for the rows marked compare

// ---- processes (process.cpp), ended by their ids on the way out ----
extern std::vector<pid_t> children;
extern sigset_t child_mask, original_mask;
void forget(pid_t pid);
void end_children();
void on_stop(int);
[[noreturn]] void die(const char *format, ...) __attribute__((format(printf, 1, 2)));
int64_t now_ns();
double seconds(const timeval &t);
// CPU time of a running process, in seconds; -1 when it cannot be read.
double cpu_of(pid_t pid);
bool has_line(const std::vector<std::string> &lines, const std::string &want);

struct Spawn {
    std::vector<std::string> argv;
    std::string in = "/dev/null", out = "/dev/null", err = "/dev/null";
    int out_fd = -1;              // instead of `out`, when set
    std::string tty;              // run as session leader with this terminal
    bool fine_timers = false;     // timer slack 1 ns: a paced line keeps time
    std::vector<std::string> env; // extra NAME=value
};
pid_t spawn(const Spawn &s);
// Waits for the child to end, at most until the deadline; true when it did.
bool reap(pid_t pid, int64_t deadline_ns, int *status, rusage *usage);
void end_process(pid_t pid, int sig);

// ---- the board and the floor (board.cpp) ----
struct Board {
    pid_t pid = -1;
    std::string device, record;
};
Board start_board(const std::string &dir, int baud, const std::vector<std::string> &extra,
                  const std::string &input = "/dev/null");
// Ends the board (it drains the line and writes its records) and reads the
// byte counts and resets from its events.
std::vector<std::string> stop_board(const Board &b, Result &r);
// How far a writer can run ahead of a reader that takes nothing: the bytes a
// pseudo-terminal holds before a write blocks.
long long pty_capacity();
extern long long capacity;
// How long the bytes a pseudo-terminal holds take to cross at this rate.
double backlog_s(int baud);
// The -t that a case at this rate runs with.
int timeout_for(int baud);
double byte_time(int baud);
// Every time the host waits for the board's answer: each page, the 8
// version bits, the handshake's last short packet (with -l each of its 250
// bits), each acknowledgement (three for an EEPROM load); over the network
// the connection's own (network_exchanges) too.
int exchanges(const Result &r);
void compute_floor(Result &r);
double floor_s(const Result &r);
// The floor with the line's round trip added for every exchange: what a
// host that costs nothing itself would take on this line.
double floor_with_round_trips_s(const Result &r);
// A Propeller 2's image as raw bytes instead of its text, with the same
// waits: the floor of any loader, which the text's cost stands over.
double raw_floor_s(const Result &r);

// ---- the network lines (network.cpp) ----
bool network(const Case &c);
// False, with the reason, when this machine cannot run the case.
bool can_run(const Case &c, std::string &why);
// boardsim's options that put its line on the network for the case (its
// listener, the link's delay): none for the pseudo-terminal or ser2net.
std::vector<std::string> listen_options(const Case &c);
// What brimsel names the board by: its device, its listener's address, or
// that of ser2net, started here in front of the device for a ser2net case.
struct Server {
    pid_t pid = -1;
    std::string address;
};
Server serve_board(const Case &c, const Board &b, const std::string &dir);
void end_server(Server &s);
// "at 115200 Bd over RFC 2217 on loopback, 5 ms each way", ...
std::string line_text(const Case &c);
// The round trips a network port waits for beyond the protocol's own.
int network_exchanges(const Case &c);

// ---- the line's round trip (round_trip.cpp), measured at start-up ----
// For the line a load case runs on (its rate; pseudo-terminal or network),
// once per line.
void measure_round_trip(const Case &c);
// Seconds, or -1 when it was not measured.
double round_trip_s(const Case &c);
// "N us at 115200 Bd, ..." for each line measured.
std::string round_trip_text();

// ---- the Propeller 2 model's own speed (p2_model.cpp), measured at start-up ----
// One sentence: instructions a second, and what a fast stream's clocks cost.
std::string p2_model_text();
extern std::string p2_model;
// The model with the wire: a 496 KB stream at 3,000,000 Bd (p2_stream.cpp).
std::string p2_stream_text();
extern std::string p2_stream;

// ---- the cases (load.cpp, terminal.cpp) ----
extern std::string fixtures;
void make_fixtures();
Result run_load(const Case &c, int attempt, const std::string &brimsel = BRIMSEL_PATH);
Result run_terminal(const Case &c);
// What brimsel costs to start and end with nothing to load (it prints its
// usage): the part of every run that does not grow with the bytes sent.
struct Reference {
    double startup_wall_s = 0, startup_cpu_s = 0;
};
extern Reference reference;
void measure_references();

// ---- the report (report.cpp) ----
std::string machine_text();
double cpu_s(const Result &r);
std::string table(const std::vector<Result> &results);
// The rows that compare waits (with --baseline, today's beside the new), and
// auto beside p2 on a Propeller 2 board.
std::string waits_table(const std::vector<Result> &results);
std::string auto_table(const std::vector<Result> &results);
void write_results(const std::vector<Result> &results, const std::string &when);

} // namespace bench
