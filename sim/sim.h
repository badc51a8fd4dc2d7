#pragma once
// boardsim's modules: the options, the line (pseudo-terminal and pacing),
// the records, the faults, and the three programs the board can be running
// (ROM boot loader, secondary loader, user program). The board is one
// process-wide state machine fed one received byte at a time.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>
#include <vector>

namespace sim {

// Monotonic time in nanoseconds (64-bit on every build).
using Nanos = int64_t;
Nanos now();
constexpr Nanos millis(int64_t ms) { return ms * 1000000; }

// ---- faults (fault.cpp) ----
enum class Stage { handshake, version, ack_image, ack_program, ack_verify, connect, page, frame,
                   end, program };
enum class Kind { silent, wrong, bit, stray, slow, hangup, nolrc, othercpu, deaf, split };

struct Fault {
    Stage stage = Stage::handshake;
    std::string stage_text;  // as written on the command line, for the event log
    uint32_t address = 0;    // page=ADDR
    int64_t frame = 0;       // frame=N
    int64_t occurrence = 0;  // @K, or -1 for @*
    Kind kind = Kind::silent;
    int64_t arg = 0;         // bit=I, stray=N, slow=MS, split=N
};

// What the faults that apply to one occasion ask for, all together.
struct Effect {
    bool silent = false, wrong = false, hangup = false, nolrc = false, othercpu = false;
    bool deaf = false;  // stop reading the line
    int bit = -1;      // handshake bit index to invert
    int stray = 0;     // stray bytes before the answer
    int slow_ms = 0;   // hold the answer back
    int split = 0;     // the adapter's packet ends after this many bytes of the reply
    bool any() const { return silent || wrong || hangup || nolrc || othercpu || deaf ||
                              bit >= 0 || stray > 0 || slow_ms > 0 || split > 0; }
};

bool parse_fault(const std::string &text, Fault &fault, std::string &error);
// The faults for this occasion; each one applied is written to the event log.
Effect faults_for(Stage stage, int64_t occurrence, uint32_t address = 0, int64_t frame = -1);

// ---- options (options.cpp) ----
enum class Start { rom, loader, program };

struct Options {
    std::string record_dir, link_path;
    std::string listen;  // --listen rfc2217:HOST:PORT or tcp:HOST:PORT
    int chip_version = 1;
    bool checksum = true;
    int cpu = 1;
    Start start = Start::rom;
    bool boot_to_program = false;  // --after-boot program
    int program_ms = 300, verify_ms = 150;
    std::string greeting = "Hello from boardsim\r\n";
    std::vector<std::string> says;
    bool echo = false, forward_stdin = false;
    int64_t baud = 0;
    int latency_ms = 0;
    std::vector<Fault> faults;
    bool log = false;
};
extern Options opt;
// Fills opt from the command line; --help and --version print and exit 0, a
// bad option says why on stderr and exits 2.
void parse_options(int argc, char **argv);
// The message on stderr as "boardsim: MESSAGE", then exit status 2.
[[noreturn]] void fail(const std::string &message);

// ---- records (record.cpp) ----
bool records_open(const std::string &dir, std::string &error);
void event(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));  // --log only
void record_ram(const std::vector<uint8_t> &image);
void record_eeprom(const uint8_t *bytes, size_t size);
void record_page(const uint8_t *bytes);
void record_keys(const uint8_t *bytes, size_t count);
void records_close();

// Prompt counting: one stage at a time; ending it writes "prompts STAGE N".
void stage_begin(const char *name);
void stage_prompt();
void stage_end();

// ---- line (line.cpp) ----
extern int master_fd;
bool line_open(std::string &device, std::string &error);
void line_close();
void line_pacing(int64_t baud);
// Who has the line: the host that sends a byte is talking, and the master's
// hang-up then means that it closed the line; line_hold keeps the line open
// for the next host (and is how line_open starts).
void line_host_talking();
bool line_hold(std::string &error);
// Drops every byte queued for the host, and once the host has gone, what it
// had not read.
void drop_output();
// Holds what goes to the host as a USB serial adapter does: until ms have
// passed since the first byte held, or 62 bytes wait (0: not at all).
void line_latency(int ms);
// Queues bytes for the host; none leaves before `not_before`, and every byte
// leaves after the ones queued before it.
void send(uint8_t byte, Nanos not_before = 0);
void send(const std::string &bytes, Nanos not_before = 0);
// The adapter (--latency) passes on what it holds once the byte queued last
// has crossed the wire, as when a USB packet ends there; what follows waits
// for the next packet.
void packet_end();
// Writes what is due; returns the time of the next due byte (0: nothing
// queued) and sets `blocked` when the host is not taking bytes.
Nanos pump_output(Nanos t, bool &blocked);
// Input pacing: with a baud rate, bytes are read from the host no faster
// than they would arrive on the wire, so the host's writes back up.
bool pacing();
bool input_idle();                 // paced: no burst in progress
void input_started(Nanos t);       // paced: poll saw input while idle
size_t input_allowance(Nanos t);   // bytes that may be read now
Nanos input_next();                // paced: when the next byte has arrived
void input_consumed(size_t count, size_t allowed);
// From here on nothing more is read from the host, not even at the end: its
// writes back up as behind a board that has stopped.
void line_deafen();
bool line_deaf();
// Bytes that crossed the line: read from the host, written to the host.
void line_count_in(size_t count);
// Writes "line in N out M" once, for a benchmark that computes the wire time.
void line_report();

// ---- the line over TCP (listen.cpp) ----
// --listen: binds and listens; url is what a host names the board by
// (rfc2217://HOST:PORT or socket://HOST:PORT, with the port bound).
bool listen_open(const std::string &spec, std::string &url, std::string &error);
bool line_network();
int listen_fd();
// Takes the waiting host: master_fd becomes its connection. False when none.
bool listen_accept();
// The host has gone: its connection is closed, the next may come.
void listen_drop_host();
void listen_close();
// One read of what the host sent: raw bytes read (for pacing), data bytes
// among them (Telnet taken out), and whether the connection ended.
struct LineRead {
    size_t raw = 0, data = 0;
    bool closed = false;
};
LineRead line_read(uint8_t *data, size_t allowed);
// Writes to the host (IAC doubled with rfc2217): the count taken, which may
// sit in a short queue of the server's until the socket takes it.
ssize_t line_write(const uint8_t *bytes, size_t n);
// Hands that queue to the socket: true when it is empty.
bool line_flush();

// ---- the board (rom.cpp, loader.cpp) ----
enum class State { rom_idle, handshake, version, longs, ack, loader, program };
extern State state;

void board_start();
void board_feed(const uint8_t *bytes, size_t count);
void board_flush();            // at exit: bytes held back are handed on
// The DTR line (rfc2217 SET-CONTROL): asserted, it holds the chip in reset;
// released, the chip starts its boot loader afresh.
void board_dtr(bool on);
void program_input(uint8_t byte);  // --stdin

void rom_reset();
// DTR holds the chip in reset: an exchange in progress ends, and the chip
// answers nothing until the handshake of the next one.
void rom_hold();
void rom_byte(uint8_t byte);
// The host closed the line: an exchange with the boot loader ends there; a
// loader or a program that runs keeps running.
void rom_host_closed();

int handshake_bit(int index);  // bit `index` (0..499) of the handshake sequence
void loader_enter(bool selected);
void loader_byte(uint8_t byte);
void program_enter(int delay_ms = 0);
void program_byte(uint8_t byte);

// Closes the line, writes the records and ends the process with status 0.
[[noreturn]] void hangup();
[[noreturn]] void finish(int status);

} // namespace sim
