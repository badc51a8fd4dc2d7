#pragma once
// While a load draws its line, the terminal does not echo control keys: a
// CTRL+C would otherwise leave "^C" in the middle of the line before the
// program could wipe it. Only the ECHOCTL flag of standard error's terminal
// is touched, and only by the terminal's foreground job; it goes back on
// every way out.

// Turns the echo of control keys off, when standard error is a terminal
// that has it on and this process is in its foreground. While it is off,
// CTRL+Z hands the shell the flag back, and going on in the foreground
// turns it off again.
void quiet_control_echo();
// Turns it on again if quiet_control_echo turned it off; only that flag, in
// the settings the terminal has now. Async-signal-safe.
void restore_control_echo();
