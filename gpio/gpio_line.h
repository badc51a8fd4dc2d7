#pragma once
// A GPIO line that resets the board, through the kernel's GPIO character
// device (/dev/gpiochipN, version 2 of its line interface, Linux 5.10 on).
// One line at a time, process-wide: found, then requested as an output
// driven inactive, pulsed, and let go. Nothing here prints: a line that
// cannot be had comes back as a GpioFailure for the caller to report.
#include <climits>
#include <cstddef>

struct GpioLineChoice {
    // "/dev/gpiochipN" (or any path), "gpiochipN", a chip label, or null for
    // the chip that has the line: the chip with a line of that name, and for
    // a line number gpiochip0.
    const char *chip;
    const char *line;  // a line number (decimal digits) or a line name
    bool active_low;   // active (the board in reset) is the low level
};

// The kernel's names (a chip's label, a line's name, a line's holder) are at
// most this long, their end included.
inline constexpr size_t gpio_name_room = 32;

// Where taking a line stopped.
enum class GpioStep {
    none,          // the line is held
    open_chip,     // opening `chip`, or asking it for its info: error
    line_info,     // asking `chip` about a line: error
    request,       // requesting the line: error, and the holder when it is busy
    no_chips,      // the machine has no GPIO chip at all
    no_label,      // no chip carries the label `chip`
    no_name,       // `chip` has no line of that name
    no_name_found, // no chip has a line of that name
    too_few_lines, // `chip` has only `lines` lines
};
// Why a line could not be had, and what a message names: the chip and the
// line as far as they were found ("/dev/gpiochip0 (pinctrl-bcm2711)",
// "17 (GPIO17)"), as given before that.
struct GpioFailure {
    GpioStep step = GpioStep::none;
    int error = 0;      // errno of the step, or 0
    unsigned lines = 0; // too_few_lines: how many the chip has
    // The chip: its path and label once opened; for no_label the label sought.
    char chip[PATH_MAX + gpio_name_room + 4] = {};
    char line[gpio_name_room + 24] = {};
    // The program holding the line, when the kernel names one (request).
    char holder[gpio_name_room + 1] = {};
};

// Finds the line and requests it as an output driven inactive. Step none when
// it is held; otherwise why not, with nothing held and no line moved.
[[nodiscard]] GpioFailure gpio_take_line(const GpioLineChoice &choice);
// The line held, for the diagnostics: "GPIO line 17 (GPIO17) of
// /dev/gpiochip0 (pinctrl-bcm2711), active low".
[[nodiscard]] const char *gpio_line_description();
// Drives the line held active (the board in reset) or inactive.
void gpio_drive_line(bool active);
// Drives the line held inactive, when it is not, and lets it go. No effect
// when none is held. Async-signal-safe.
void gpio_release_line();
