// The interactive terminal: keys go to the board, what the board prints is
// drawn on a 24 by 80 curses screen, until CTRL+D.
#include "terminal/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <curses.h>
#include <poll.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include "common/signals.h"
#include "port/port.h"
#include "serial/rs232.h"
#include "terminal/escape.h"
#include "terminal/keys.h"

namespace {

// The board's programs are written for a screen of this size.
constexpr int screen_rows = 24;
constexpr int screen_columns = 80;
// After drawing, what the board sends next gathers this long before it is
// drawn: at a line's pace a refresh per byte would take a good share of a
// core. Keys still go out at once.
constexpr int gather_ms = 10;

// What a fatal signal needs to give the user the terminal back. It is all
// gathered before the screen is taken over, because the handler may only make
// async-signal-safe calls: no curses, no stdio.
struct termios saved_tty;
char reset_text[512];
volatile sig_atomic_t reset_length = 0;

struct sigaction previous_actions[NSIG];

void on_fatal_signal(int sig)
{
    restore_all_ports();
    if (reset_length > 0) {
        ssize_t ignored = write(STDOUT_FILENO, reset_text, static_cast<size_t>(reset_length));
        (void)ignored;
    }
    tcsetattr(STDOUT_FILENO, TCSANOW, &saved_tty);
    // On the screen given back, not on the full screen that goes with it.
    say_ending_signal(sig);
    end_by_signal(sig);
}

// A resize, noted for the loop. curses' own handler would fit the screen to
// the window, and a narrower window would cut every line for good: the board's
// programs are written for 24 by 80, so the screen keeps that size and is
// drawn again whole instead.
volatile sig_atomic_t window_resized = 0;
struct sigaction previous_resize_action;

void on_resize(int)
{
    window_resized = 1;
}

// Installed before the screen starts, so that curses keeps its hands off
// these signals (it only takes those still at their default).
void catch_screen_signals()
{
    catch_ending_signals(on_fatal_signal, previous_actions);
    struct sigaction resize{};
    resize.sa_handler = on_resize;
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, &previous_resize_action);
}

void release_screen_signals()
{
    sigaction(SIGWINCH, &previous_resize_action, nullptr);
    release_ending_signals(previous_actions);
}

size_t captured = 0;

int capture_char(int c)
{
    if (captured < sizeof reset_text)
        reset_text[captured++] = static_cast<char>(c);
    return c;
}

// The terminal's own strings for leaving the full-screen mode, expanded
// (padding included) into reset_text.
void capture_reset_strings()
{
    static const char *const names[] = {"sgr0", "cnorm", "rmkx", "rmcup"};
    captured = 0;
    for (const char *name : names) {
        char *text = tigetstr(name);
        if (text != nullptr && text != reinterpret_cast<char *>(-1))
            tputs(text, 1, capture_char);
    }
    reset_length = static_cast<sig_atomic_t>(captured);
}

int cannot_start(int term, const char *reason, const Report &report)
{
    say_screen_refusal(reason, report);
    prop_close(term);
    return 1;
}

// Waits up to ms for a key (or a signal that `waiting` lets in). False when
// the keyboard has gone: it stays readable from then on.
bool wait_for_key(int keyboard, int ms, const sigset_t *waiting)
{
    pollfd key{keyboard, POLLIN, 0};
    timespec limit{0, static_cast<long>(ms) * 1000000L};
    int ready = ppoll(&key, keyboard >= 0 ? 1 : 0, &limit, waiting);
    return !(ready > 0 && (key.revents & (POLLHUP | POLLERR | POLLNVAL)));
}

// The screen's text, row by row without the spaces at their ends and
// without the empty rows below the last: what the board printed, for the
// terminal's own screen once the full screen has gone.
std::string screen_text()
{
    std::string text;
    size_t kept = 0; // up to the last row with something on it
    for (int row = 0; row < screen_rows; row++) {
        char line[screen_columns + 1] = "";
        if (mvwinnstr(stdscr, row, 0, line, screen_columns) == ERR)
            line[0] = '\0';
        std::string shown = line;
        shown.erase(shown.find_last_not_of(' ') + 1);
        text += shown + "\n";
        if (!shown.empty())
            kept = text.size();
    }
    text.resize(kept);
    return text;
}

// True when leaving the full screen takes its picture away (the terminal
// keeps a screen of its own beside it, as xterm and tmux do).
bool screen_goes_away()
{
    const char *text = tigetstr("rmcup");
    return text != nullptr && text != reinterpret_cast<char *>(-1) && *text != '\0';
}

void set_up_screen()
{
    savetty();
    resize_term(screen_rows, screen_columns);
    wclear(stdscr);
    wrefresh(stdscr);
    cbreak();
    noecho();
    nl();
    wrefresh(stdscr);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, TRUE);
    keypad(stdscr, TRUE);
}

} // namespace

const char *screen_refusal()
{
    static char reason[200];
    // initscr would end the process itself when the screen cannot be had.
    if (!isatty(STDIN_FILENO))
        return "standard input is not a terminal";
    if (!isatty(STDOUT_FILENO))
        return "standard output is not a terminal";
    if (tcgetattr(STDOUT_FILENO, &saved_tty) != 0) {
        std::snprintf(reason, sizeof reason, "%s", std::strerror(errno));
        return reason;
    }
    const char *type = std::getenv("TERM");
    if (type == nullptr || *type == '\0')
        return "TERM is not set";
    // Asked of the terminal database first: newterm would report the same
    // failure but leaves its half-built screen behind.
    int found = 0;
    if (setupterm(type, STDOUT_FILENO, &found) != OK) {
        std::snprintf(reason, sizeof reason, "unknown terminal type \"%.100s\"", type);
        return reason;
    }
    del_curterm(cur_term);
    return nullptr;
}

void say_screen_refusal(const char *reason, const Report &report)
{
    say(report, "Error: cannot start interactive mode: %s\n", reason);
}

int interactive_terminal(int term, int mode, bool &interactive, const Report &report)
{
    const char *port_name = ShortportName(term);

    // Asked before any port opened too; the terminal may have changed since.
    if (const char *reason = screen_refusal())
        return cannot_start(term, reason, report);
    const char *type = std::getenv("TERM");

    reset_length = 0;
    catch_screen_signals();
    std::fflush(stdout);
    SCREEN *screen = newterm(type, stdout, stdin);
    if (screen == nullptr) {
        release_screen_signals();
        return cannot_start(term, "the screen cannot be set up", report);
    }
    capture_reset_strings();
    set_up_screen();

    wprintw(stdscr, "Entering interactive mode on port ");
    waddstr(stdscr, port_name);
    wprintw(stdscr, " - press CTRL+D to exit\n\n");

    // A resize is let in only while the loop waits, so that one that comes
    // just before the wait still ends it; on_resize notes it for the loop.
    sigset_t resize, outside, waiting;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    sigprocmask(SIG_BLOCK, &resize, &outside);
    waiting = outside;
    sigdelset(&waiting, SIGWINCH);
    int keyboard = STDIN_FILENO;

    EscapeInterpreter escape{mode};
    bool lost = false;
    while (interactive && !lost) {
        // The window's old contents are gone or re-wrapped by the emulator,
        // whatever curses remembers of them: all of it is drawn again.
        if (window_resized) {
            window_resized = 0;
            clearok(curscr, TRUE);
            wrefresh(stdscr);
        }
        int key = wgetch(stdscr);
        if (key != ERR)
            send_key(term, key, interactive);

        bool output = false;
        while (ByteReady(term)) {
            // What is waiting comes in one read rather than one read (and one
            // readiness poll) per byte: the same bytes in the same order, at a
            // fraction of the system calls while the board streams text.
            unsigned char block[512];
            int count = PollComport(term, block, static_cast<int>(sizeof block));
            if (count <= 0)
                break;
            for (int i = 0; i < count; i++) {
                if (escape_feed(escape, stdscr, block[i]))
                    output = true;
            }
        }
        // Ready yet nothing to read (the device has gone: a hung-up line, an
        // unplugged adapter, a pty whose other end closed), or a board that
        // no longer takes the keys.
        lost = ComportFailure(term) != PortFailure::working;

        if (output) {
            wrefresh(stdscr);
            if (key == ERR && !wait_for_key(keyboard, gather_ms, &waiting))
                keyboard = -1;
        }
        // Nothing to do until a key, a byte or a resize comes. After a key
        // the keys are read again first: curses may hold more than it gave
        // (the rest of what one read brought, or of an escape sequence that
        // turned out to be none), and the descriptor does not show those.
        else if (!lost && key == ERR) {
            int ready = WaitComport(term, keyboard, -1, &waiting);
            // A keyboard that has gone is not waited on again (it would
            // wake every wait), and the board is still shown until the port
            // goes too, as before.
            if (ready > 0 && (ready & comport_wait_other_gone))
                keyboard = -1;
            lost = ready < 0;
        }
    }
    sigprocmask(SIG_SETMASK, &outside, nullptr);

    if (!lost) {
        wprintw(stdscr, "\nExiting interactive mode\n");
        // Shown on terminals that keep the screen after the end.
        wrefresh(stdscr);
    }
    // Where the full screen goes away with its picture, what the board
    // printed is written again on the terminal's own screen.
    std::string shown = screen_goes_away() ? screen_text() : std::string();
    prop_close(term);
    nocbreak();
    resetty();
    endwin();
    delscreen(screen);
    release_screen_signals();
    if (!shown.empty()) {
        std::fputs(shown.c_str(), stdout);
        std::fflush(stdout);
    }

    if (lost) {
        report_port_failure(term, report);
        return 1;
    }
    return 0;
}
