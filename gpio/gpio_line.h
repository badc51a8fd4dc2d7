#pragma once
// A GPIO line that resets the board, through the kernel's GPIO character
// device (/dev/gpiochipN, version 2 of its line interface, Linux 5.10 on).
// One line at a time, process-wide: found, then requested as an output
// driven inactive, pulsed, and let go.

struct GpioLineChoice {
    // "/dev/gpiochipN" (or any path), "gpiochipN", a chip label, or null for
    // the chip that has the line: the chip with a line of that name, and for
    // a line number gpiochip0.
    const char *chip;
    const char *line;  // a line number (decimal digits) or a line name
    bool active_low;   // active (the board in reset) is the low level
};

// Finds the line and requests it as an output driven inactive. True when it
// is held; false after one message on stderr naming the chip, the line and
// the reason, with nothing held and no line moved.
[[nodiscard]] bool gpio_take_line(const GpioLineChoice &choice);
// The line held, for the diagnostics: "GPIO line 17 (GPIO17) of
// /dev/gpiochip0 (pinctrl-bcm2711), active low".
[[nodiscard]] const char *gpio_line_description();
// Drives the line held active (the board in reset) or inactive.
void gpio_drive_line(bool active);
// Drives the line held inactive, when it is not, and lets it go. No effect
// when none is held. Async-signal-safe.
void gpio_release_line();
