#include "common/signals.h"

#include <cstring>

#include <unistd.h>

namespace {

// Signals that report a fault in the program itself.
constexpr int program_faults[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

struct Named {
    int sig;
    const char *name;
};

// The other signals whose default ends the process (SIGKILL aside: nothing
// can catch it), with the real-time ones from SIGRTMIN to SIGRTMAX.
constexpr Named ending[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},
    {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"},     {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},     {SIGPOLL, "SIGPOLL"},     {SIGPROF, "SIGPROF"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGPWR, "SIGPWR"},       {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},       {SIGSEGV, "SIGSEGV"},     {SIGSYS, "SIGSYS"},
};

bool caught[NSIG];
bool decided = false;

bool is_program_fault(int sig)
{
    for (int s : program_faults)
        if (s == sig)
            return true;
    return false;
}

void decide_caught()
{
    decided = true;
    auto consider = [](int sig) {
        struct sigaction present {};
        if (sig <= 0 || sig >= NSIG || sigaction(sig, nullptr, &present) != 0)
            return;
        // INT, TERM and HUP are caught whatever the caller set, as they always
        // were. Any other signal that the caller ignored, or that a runtime
        // (a sanitizer) already handles, is left as it is.
        bool ours = sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
        caught[sig] = ours || present.sa_handler == SIG_DFL;
    };
    for (const Named &n : ending)
        consider(n.sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        consider(sig);
}

void say(const char *text)
{
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

} // namespace

void catch_ending_signals(void (*handler)(int), struct sigaction *previous)
{
    if (!decided)
        decide_caught();
    struct sigaction action {};
    action.sa_handler = handler;
    // Nothing cuts into the clean-up.
    sigfillset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
        if (caught[sig])
            sigaction(sig, &action, previous != nullptr ? &previous[sig] : nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

void release_ending_signals(const struct sigaction *previous)
{
    for (int sig = 1; sig < NSIG; sig++) {
        if (caught[sig])
            sigaction(sig, &previous[sig], nullptr);
    }
}

void say_ending_signal(int sig)
{
    if (sig == SIGINT) {
        say("\nError: interrupted (SIGINT)\n");
    } else if (sig == SIGTERM) {
        say("\nError: terminated (SIGTERM)\n");
    } else if (sig == SIGHUP) {
        say("\nError: hung up (SIGHUP)\n");
    } else if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
        // SIGRTMIN+N, the number written out without stdio.
        char text[] = "\nError: ended by signal SIGRTMIN+00\n";
        char *digits = std::strchr(text, '+');
        int n = sig - SIGRTMIN;
        if (n == 0) {
            std::strcpy(digits, "\n");
        } else if (n < 10) {
            digits[1] = static_cast<char>('0' + n);
            std::strcpy(digits + 2, "\n");
        } else {
            digits[1] = static_cast<char>('0' + n / 10 % 10);
            digits[2] = static_cast<char>('0' + n % 10);
        }
        say(text);
    } else {
        say("\nError: ended by signal ");
        for (const Named &n : ending)
            if (n.sig == sig)
                say(n.name);
        say("\n");
    }
}

void end_by_signal(int sig)
{
    if (is_program_fault(sig)) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(sig, &fallback, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(sig);
    }
    _exit(1);
}
