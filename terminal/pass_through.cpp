// The terminal without a screen: bytes both ways between the port and the
// standard descriptors, until CTRL+D, the program's exit mark, the line's
// loss or the time given.
#include "terminal/pass_through.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <termios.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/signals.h"
#include "port/port.h"
#include "serial/rs232.h"

namespace {

constexpr unsigned char ctrl_d = 4;

// A terminal on standard input, in the settings it had before its keys were
// taken as typed: what a signal's clean-up puts back.
struct termios saved_input;
volatile sig_atomic_t input_changed = 0;
struct sigaction previous_actions[NSIG];

void restore_input()
{
    if (input_changed) {
        input_changed = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_input);
    }
}

void on_ending_signal(int sig)
{
    restore_all_ports();
    restore_input();
    say_ending_signal(sig);
    end_by_signal(sig);
}

// Keys as they are typed, CTRL+D among them, instead of lines: a terminal's
// line editing would take CTRL+D as the end of the input. Its signal keys
// and echo stay.
void take_keys_as_typed()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_input) != 0)
        return;
    termios keys = saved_input;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    input_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0)
        input_changed = 0;
}

// All of the bytes to standard output, resumed after a signal or a partial
// write. False when it refuses them.
bool write_out(const unsigned char *data, size_t count)
{
    while (count > 0) {
        ssize_t n = write(STDOUT_FILENO, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The board's bytes on their way out, with the exit mark taken out: a byte
// that may begin the mark is held until the next one tells.
struct Output {
    int held = 0; // bytes of the mark seen so far: 0, 1 or 2
    bool ended = false;
    int status = 0;
    bool failed = false;
    int error = 0; // why standard output refused

    void send(const unsigned char *data, size_t count)
    {
        if (!failed && !write_out(data, count)) {
            failed = true;
            error = errno;
        }
    }

    void pass(const unsigned char *data, int count)
    {
        unsigned char out[1024];
        size_t n = 0;
        auto put = [&](unsigned char c) {
            if (n == sizeof out) {
                send(out, n);
                n = 0;
            }
            out[n++] = c;
        };
        for (int i = 0; i < count && !ended; i++) {
            unsigned char c = data[i];
            if (held == 2) {
                ended = true;
                status = c;
            } else if (c == exit_mark[held]) {
                held++;
            } else {
                // What was held was no mark; an 0xFF may begin one itself.
                for (int k = 0; k < held; k++)
                    put(exit_mark[k]);
                held = c == exit_mark[0] ? 1 : 0;
                if (held == 0)
                    put(c);
            }
        }
        if (n > 0)
            send(out, n);
    }

    // The end came another way: what was held was the program's too.
    void flush()
    {
        if (held > 0 && !ended)
            send(exit_mark, static_cast<size_t>(held));
        held = 0;
    }
};

} // namespace

TerminalMode terminal_mode()
{
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? TerminalMode::screen
                                                         : TerminalMode::pass_through;
}

std::optional<int> parse_term_seconds(const char *value)
{
    if (value == nullptr || *value == '\0')
        return 0;
    long long seconds = 0;
    for (const char *p = value; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || seconds > most_term_seconds)
            return std::nullopt;
        seconds = seconds * 10 + (*p - '0');
    }
    if (seconds < 1 || seconds > most_term_seconds)
        return std::nullopt;
    return static_cast<int>(seconds);
}

int pass_through(int term, int seconds, const Report &report)
{
    std::fflush(stdout);
    catch_ending_signals(on_ending_signal, previous_actions);
    take_keys_as_typed();

    const int64_t deadline = seconds > 0 ? now_ms() + int64_t{seconds} * 1000 : 0;
    int input = STDIN_FILENO;
    Output output;
    bool lost = false, timed_out = false, ctrl_d_sent = false;
    while (!output.ended && !output.failed && !ctrl_d_sent) {
        int wait = -1;
        if (deadline != 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            wait = static_cast<int>(left);
        }
        int ready = WaitComport(term, input, wait, nullptr);
        if (ready < 0) {
            lost = true;
            break;
        }
        if (ready & comport_wait_port) {
            unsigned char block[512];
            int count = PollComport(term, block, static_cast<int>(sizeof block));
            if (count > 0)
                output.pass(block, count);
            // Ready yet nothing to read: the device has gone.
            if (ComportFailure(term) != PortFailure::working) {
                lost = true;
                break;
            }
        }
        if (ready & (comport_wait_other | comport_wait_other_gone)) {
            unsigned char keys[512];
            ssize_t n = read(input, keys, sizeof keys);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The end of the input: the board is still passed on.
                input = -1;
                continue;
            }
            // Up to CTRL+D and with it, as the screen sends it.
            int count = static_cast<int>(n);
            if (const void *at = std::memchr(keys, ctrl_d, static_cast<size_t>(n))) {
                count = static_cast<int>(static_cast<const unsigned char *>(at) - keys) + 1;
                ctrl_d_sent = true;
            }
            if (SendBuf(term, keys, count) != count) {
                lost = true;
                break;
            }
        }
    }
    output.flush();
    restore_input();
    release_ending_signals(previous_actions);

    int status = 0;
    if (lost) {
        report_port_failure(term, report);
        status = 1;
    } else if (output.failed) {
        std::fprintf(stderr, "Error: standard output took no more of the board's bytes: %s\n",
                     std::strerror(output.error));
        status = 1;
    } else if (timed_out) {
        std::fprintf(stderr, "Error: no exit from the program within %d s (BRIMSEL_TERM_SECONDS)\n",
                     seconds);
        status = 1;
    } else if (output.ended) {
        status = output.status;
    }
    prop_close(term);
    return status;
}
