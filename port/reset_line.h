#pragma once
// The line that resets the board: DTR, as always, or the one that
// BRIMSEL_RESET chooses: RTS (some adapters and boards wire the reset there),
// DTR and RTS together, or a GPIO line (a board on a Raspberry Pi's header,
// whose UART has no DTR). Every reset gives the same pulse, on that line.
// The value is read by port/reset_choice.h; port/reset_messages.h says what
// goes wrong with it, and reads it from the environment's text in one call.
#include "common/report.h"
#include "gpio/gpio_line.h"
#include "port/reset_choice.h"

// The line to pulse from now on. A GPIO line held for an earlier choice is
// let go; the new one is taken by take_gpio_reset_line.
void use_reset_line(const ResetChoice &choice);
// True when the choice came from BRIMSEL_RESET: -d then names the line at
// each reset. With it unset nothing is said.
[[nodiscard]] bool reset_line_chosen();
[[nodiscard]] ResetLineKind reset_line_kind();
// The line, as -d names it: "DTR", "RTS", "DTR and RTS", or the GPIO line.
[[nodiscard]] const char *reset_line_name();
// Takes a GPIO line, before the first port opens: step none when it is held,
// or when the line is DTR or RTS (nothing to take); otherwise why not.
[[nodiscard]] GpioFailure take_gpio_reset_line();
// A port just opened: the serial lines chosen are deasserted, as the open
// deasserts DTR, so that the pulse starts from rest and a board whose reset
// follows the line directly is not held in reset.
void ready_reset_line(int port);
// One reset pulse: the line active for reset_time_ms, inactive again, then a
// pause of pause_ms.
void pulse_reset_line(int port, int reset_time_ms, int pause_ms);
// How a chip is reset, from the settings of the same names (load/ fills it
// in): the delay before the reset, the pulse's length, and a pulse and a
// pause more before the one that resets the chip.
struct ResetTiming {
    int reset_time = 15;
    int reset_delay = 0;
    int double_reset = 0;
    bool operator==(const ResetTiming &) const = default;
};
// The reset of a chip on an open port: the delay (which -v tells of), the
// line that -d names, the double reset's extra pulse, then the pulse that
// resets the chip, followed by pause_ms: each chip's boot loader listens
// within a window of its own after the reset.
void reset_chip(int port, const Report &report, const ResetTiming &timing, int pause_ms);
// Lets a GPIO line go, driven inactive first; no effect for the serial
// lines (the port's close puts them back). Async-signal-safe.
void release_reset_line();
