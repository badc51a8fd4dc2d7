#pragma once
// The serial port layer: a table of device paths numbered 0 to 21, and raw
// eight-bit port I/O on them. Every operation names the port by its index.
//
// The operations that the loader's protocols are built on keep the int
// results they have always had, given beside each (1/0, a count or -1, a
// byte or -1); what the layer adds says success with a bool, a reason with an
// enum class, and a value that may be missing with a std::optional.
#include <optional>
#include <span>

#include "common/report.h"
#include <signal.h>

// ---- port table ----
// /dev/ttyS0 to 15, then /dev/ttyUSB0 to 5.
constexpr int port_count = 22;
[[nodiscard]] int ComportCount();
// Full device path of an entry; prints "illegal comport number" on stdout and
// gives null for an index outside the table.
[[nodiscard]] const char *ComportName(int index);
// The path as shown in messages (a leading \\.\ is dropped).
[[nodiscard]] const char *ShortportName(int index);
// The same for any path: how messages show it.
[[nodiscard]] const char *ShortPathName(const char *path);
// Stores a device path in the entry of a named slot (0: the last entry,
// 1: the one before it) and returns that entry's 1-based port number.
// Returns -1, storing nothing, for a slot outside the table or a path that
// does not fit an entry (PATH_MAX - 1 characters).
[[nodiscard]] int SetComportName(const char *name, int slot);
// Puts the default paths back (for tests and fuzzing).
void ResetComportNames();

// ---- port I/O ----
// A port whose name is a network address, rfc2217://HOST:PORT (Telnet with
// the COM-PORT-OPTION, as ser2net serves a device) or socket://HOST:PORT
// (bytes as they are), is a TCP connection behind the same calls.
// Every call on a port that is not open fails and touches no descriptor.
// Every transfer's wait is bounded: a read waits the read time-out, a write
// the time its bytes need on the wire plus the read time-out (at least a
// second); WaitComport waits without a time-out only when asked to.

// The rates a port opens at, each with its termios speed constant (a
// speed_t); OpenComport refuses any other.
struct ComportRate {
    int rate;
    unsigned int speed;
};
[[nodiscard]] std::span<const ComportRate> ComportRates();

// Opens a port raw at the given rate with a read time-out of timeout_ms / 100
// tenths of a second. 0 on success, 1 on any failure (not a negative
// number). The reason goes to stdout when report is set ("invalid baudrate"
// always), printed here and nowhere else, and is kept (ComportOpenFailure).
// The port says what it says through `messages` while it is open: with its
// diagnose level above 0, a network port tells on stderr what its server
// refused or left unanswered (-d).
[[nodiscard]] int OpenComport(int index, int baudrate, int timeout_ms, int report,
                              const Report &messages = Report{});
// Restores the settings saved at open once the bytes written have left (what
// cannot leave in its time is dropped), and closes; no effect on a port that
// is not open.
void CloseComport(int index);
[[nodiscard]] bool ComportIsOpen(int index);
// True when the entry's path names the very device that the open port
// open_index holds (another name for it, such as a by-id link).
[[nodiscard]] bool ComportSameDevice(int index, int open_index);
// Why an open port stopped working: the device hung up (went away), or it
// stopped taking bytes. From then on every transfer on it fails at once; the
// reason stays known after the close, until the port is opened again.
enum class PortFailure { working, hung_up, stalled };
[[nodiscard]] PortFailure ComportFailure(int index);
// The read time-out of an open port as it applies, in milliseconds (0: reads
// do not wait).
[[nodiscard]] int ComportReadTimeout(int index);
// The rate an open port runs at now, in bits per second: the one it opened
// at, or the last that SetComportRate set (0 for a port not open).
[[nodiscard]] int ComportRateNow(int index);
// The rate the port was opened at, which SetComportRate leaves as it was: the
// one the run talks at (0 for a port not open).
[[nodiscard]] int ComportOwnRate(int index);
// Whole writes: SendByte gives 1 when the byte went, else 0; SendBuf the
// count, or -1. Nothing counts as sent that was not. This is the one way out
// for every byte.
[[nodiscard]] int SendBuf(int index, const unsigned char *data, int count);
[[nodiscard]] int SendByte(int index, unsigned char byte);
// The byte (0 to 255) that arrived within the read time-out, else -1.
[[nodiscard]] int ReceiveByte(int index);
// 1 when a byte can be read at once (or the port has hung up, for the read
// to find out), else 0. Never waits.
[[nodiscard]] int ByteReady(int index);
void ClearInput(int index);
// Reads what is waiting, after waiting up to wait_ms for it (whatever the
// read time-out): the count (0 when nothing came), or nothing when the port
// does not work.
[[nodiscard]] std::optional<int> ReceiveWithin(int index, unsigned char *data, int size,
                                               int wait_ms);
// Waits until everything written has left the host. False when the port did
// not send it in its time (it then counts as stalled) or does not work.
[[nodiscard]] bool DrainOutput(int index);
// Changes the rate of an open port at once, for the writes' bounds too;
// what is still queued goes out at the new rate, so drain first. A device
// takes any rate that Linux has a speed constant for (50 to 4,000,000), an
// rfc2217:// port asks its server (SET-BAUDRATE) and waits a while for the
// answer, a socket:// port only keeps it. False, the rate unchanged, when
// the port does not work or does not take the rate.
[[nodiscard]] bool SetComportRate(int index, int rate);
// True for a rate that Linux names a speed constant for (50 to 4,000,000):
// one that SetComportRate can ask of any kind of port, before any is open.
[[nodiscard]] bool ComportRateNamed(int rate);
void SetDTR(int index);
void ClrDTR(int index);
// RTS, for boards whose reset is wired to it.
void SetRTS(int index);
void ClrRTS(int index);
// True when the open port can move DTR and RTS (a device, or an RFC 2217
// server that took the COM-PORT-OPTION); false for socket:// and a port not
// open.
[[nodiscard]] bool ComportHasControlLines(int index);
// True when the entry names a network port (the port search leaves those out).
[[nodiscard]] bool ComportIsNetwork(int index);
// One read of up to size bytes within the read time-out: the count, 0 when
// nothing came, -1 on failure.
[[nodiscard]] int PollComport(int index, unsigned char *data, int size);
// Waits for whichever comes first: something to read on the port (a byte, or
// its end, a hang-up or an error, which the read then finds out), other_fd
// readable or gone (-1: no other descriptor), a signal caught that the mask
// let_in lets through (the mask during the wait, as ppoll takes it; null:
// the present one), or timeout_ms (-1: no time-out). So a signal blocked
// outside the wait and let in only there cannot slip in just before it. A
// network port counts as readable with decoded bytes waiting, and not for a
// socket that brought Telnet commands alone. Returns the comport_wait_ bits of
// what is ready, 0 after a signal or the time-out, -1 when the port does not
// work.
enum { comport_wait_port = 1, comport_wait_other = 2, comport_wait_other_gone = 4 };
[[nodiscard]] int WaitComport(int index, int other_fd, int timeout_ms, const sigset_t *let_in);
// 1 when CTS is asserted, else 0 (also when it cannot be told).
[[nodiscard]] int IsCTSEnabled(int index);
void cprintf(int index, const char *text);

// ---- why an open failed ----
// The last failed open of each port, kept where it happened for whoever
// explains it: the step that failed and the errno it gave. EWOULDBLOCK at the
// lock step means that another program holds the device. An open that
// succeeds clears it; an index outside the table reads as a bad index.
enum class OpenStep {
    none,            // the last open succeeded (or none was made)
    index,           // no such entry in the table
    rate,            // a rate the port cannot be set to
    device,          // open() of the device path
    lock,            // flock(): another program holds the device
    read_settings,   // tcgetattr(): ENOTTY for what is no terminal
    adjust_settings, // tcsetattr()
    connect,         // a network port: no connection (errno, or 0 for a name not found)
    // A network port whose server took the connection and ended it before
    // the port was set up, saying why (words): error EBUSY when it said that
    // the port is in use (another connection has it), else ECONNREFUSED.
    turned_away,
};
// Room for the server's words in a failed open: what is shown of them, cut
// short, and the terminator.
constexpr int server_words_room = 64;
struct OpenFailure {
    OpenStep step = OpenStep::none;
    int error = 0; // errno, or 0
    // A network port's reason where errno does not tell it (the form of the
    // address, the name lookup's own text, the server that closed): text
    // that lives for the run. Null: the system's text for error.
    const char *reason = nullptr;
    // turned_away: what the server sent before it closed, as a message may
    // show it (every character that is not printable as ?, the line's end
    // left off, cut short). Empty for every other step.
    char words[server_words_room] = {};
};
[[nodiscard]] OpenFailure ComportOpenFailure(int index);

// Puts back the saved settings of every open port, from a signal handler:
// only async-signal-safe calls are made, and the output gets a short while
// to leave first.
void RestoreAllComports();
