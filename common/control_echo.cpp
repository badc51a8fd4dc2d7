#include "common/control_echo.h"

#include <cerrno>
#include <csignal>

#include <termios.h>
#include <unistd.h>

namespace {

// Set while the load wants the echo off; `off` while this process has turned
// it off and owes the terminal the flag back.
volatile sig_atomic_t wanted = 0;
volatile sig_atomic_t off = 0;
struct sigaction previous_tstp, previous_cont;

// Async-signal-safe, as everything here.
void echo_off()
{
    // A job in the background that changed the terminal's settings would be
    // stopped for it, and the settings are the foreground job's to keep.
    if (off || tcgetpgrp(STDERR_FILENO) != getpgrp())
        return;
    termios settings{};
    if (tcgetattr(STDERR_FILENO, &settings) != 0 || (settings.c_lflag & ECHOCTL) == 0)
        return;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    // Marked first: a signal right after the change must still undo it (and
    // turning on a flag that was on does no harm).
    off = 1;
    if (tcsetattr(STDERR_FILENO, TCSANOW, &settings) != 0)
        off = 0;
}

void echo_on()
{
    if (!off)
        return;
    off = 0;
    // Put back from the background too (after CTRL+Z and bg) without being
    // stopped for it: the one flag, in whatever settings the terminal has now.
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    termios settings{};
    if (tcgetattr(STDERR_FILENO, &settings) == 0) {
        settings.c_lflag |= ECHOCTL;
        tcsetattr(STDERR_FILENO, TCSANOW, &settings);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// CTRL+Z: the shell gets the terminal as it was while the load is stopped;
// when it goes on in the foreground (fg), the echo goes off again, since the
// shell may have put its own settings back in between.
void on_stop(int)
{
    int saved = errno;
    echo_on();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine {};
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    sigaction(SIGTSTP, &mine, nullptr);
    errno = saved;
}

void on_continue(int)
{
    int saved = errno;
    if (wanted)
        echo_off();
    errno = saved;
}

} // namespace

void quiet_control_echo()
{
    if (wanted)
        return;
    echo_off();
    if (!off)
        return;
    wanted = 1;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A CTRL+Z that the caller had ignored stays ignored.
    sigaction(SIGTSTP, nullptr, &previous_tstp);
    if (previous_tstp.sa_handler == SIG_DFL) {
        action.sa_handler = on_stop;
        sigaction(SIGTSTP, &action, nullptr);
    }
    action.sa_handler = on_continue;
    sigaction(SIGCONT, &action, &previous_cont);
}

void restore_control_echo()
{
    if (!wanted)
        return;
    wanted = 0;
    sigaction(SIGTSTP, &previous_tstp, nullptr);
    sigaction(SIGCONT, &previous_cont, nullptr);
    echo_on();
}
