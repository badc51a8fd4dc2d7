#pragma once
// The signals whose default action ends the process. A run catches them (and
// ignores SIGPIPE: a reader that leaves must not end a load), so that the
// ports, and the user's terminal, are put back before it ends.
#include <csignal>

// Installs the handler for every ending signal the run catches, keeping the
// actions it replaces in `previous` (NSIG entries) when that is given. The
// first call decides the set; later ones (the terminal's) take the same.
void catch_ending_signals(void (*handler)(int), struct sigaction *previous);
// Puts back the actions kept by catch_ending_signals.
void release_ending_signals(const struct sigaction *previous);
// The signal's message on standard error: "\nError: interrupted (SIGINT)\n"
// and its two siblings for INT, TERM and HUP, "\nError: ended by signal
// SIGQUIT\n" and the like for the others. Async-signal-safe.
void say_ending_signal(int sig);
// Ends the process once the clean-up is done: with status 1, or, for a signal
// that reports a fault of the program itself (SIGSEGV, SIGABRT, ...), by that
// signal again at its default action, so that it ends as it would have.
// Async-signal-safe.
[[noreturn]] void end_by_signal(int sig);
