#include "common/control_echo.h"

#include <csignal>

#include <termios.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t quieted = 0;

} // namespace

void quiet_control_echo()
{
    // A job in the background that changed the terminal's settings would be
    // stopped for it, and the settings are the foreground job's to keep.
    if (quieted || tcgetpgrp(STDERR_FILENO) != getpgrp())
        return;
    termios settings{};
    if (tcgetattr(STDERR_FILENO, &settings) != 0 || (settings.c_lflag & ECHOCTL) == 0)
        return;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    // Marked first: a signal right after the change must still undo it (and
    // turning on a flag that was on does no harm).
    quieted = 1;
    if (tcsetattr(STDERR_FILENO, TCSANOW, &settings) != 0)
        quieted = 0;
}

void restore_control_echo()
{
    if (!quieted)
        return;
    quieted = 0;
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
