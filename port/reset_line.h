#pragma once
// The line that resets the board: DTR, as always, or the one that
// BRIMSEL_RESET chooses: RTS (some adapters and boards wire the reset there),
// DTR and RTS together, or a GPIO line (a board on a Raspberry Pi's header,
// whose UART has no DTR). Every reset gives the same pulse, on that line.

// Takes the choice from BRIMSEL_RESET's value: null or empty is DTR, as when
// it is unset. False after a message that names the value and what is
// accepted; nothing is opened or moved either way.
[[nodiscard]] bool choose_reset_line(const char *value);
// True when the choice came from BRIMSEL_RESET: -d then names the line at
// each reset. With it unset nothing is said.
[[nodiscard]] bool reset_line_chosen();
// The line, as -d names it: "DTR", "RTS", "DTR and RTS", or the GPIO line.
[[nodiscard]] const char *reset_line_name();
// What -d says at each reset: the line, when BRIMSEL_RESET chose it, and
// that no reset can be sent where the port has no control lines (socket://).
void say_reset_line(int port);
// Takes a GPIO line, before the first port opens: false after a message
// naming the chip, the line and the reason. Nothing to take for DTR or RTS.
[[nodiscard]] bool take_reset_line();
// A port just opened: the serial lines chosen are deasserted, as the open
// deasserts DTR, so that the pulse starts from rest and a board whose reset
// follows the line directly is not held in reset.
void ready_reset_line(int port);
// One reset pulse: the line active for reset_time_ms, inactive again, then a
// pause of pause_ms.
void pulse_reset_line(int port, int reset_time_ms, int pause_ms);
// How a chip is reset, from the settings of the same names (load/ fills it
// in): what -v and -d say, the delay before the reset, the pulse's length, and
// a pulse and a pause more before the one that resets the chip.
struct ResetTiming {
    int verbose = 0;
    int diagnose = 0;
    int reset_time = 15;
    int reset_delay = 0;
    int double_reset = 0;
    bool operator==(const ResetTiming &) const = default;
};
// The reset of a chip on an open port: the delay (which -v tells of), the
// line that -d names, the double reset's extra pulse, then the pulse that
// resets the chip, followed by pause_ms: each chip's boot loader listens
// within a window of its own after the reset.
void reset_chip(int port, const ResetTiming &timing, int pause_ms);
// Lets a GPIO line go, driven inactive first; no effect for the serial
// lines (the port's close puts them back). Async-signal-safe.
void release_reset_line();
