#pragma once
// What BRIMSEL_RESET's value says, read without touching anything: the line
// that resets the board, or why the value cannot be used. Nothing is opened,
// moved or printed here; port/reset_messages.h says the refusal.
#include <optional>
#include <string>

#include "gpio/gpio_line.h"

enum class ResetLineKind { dtr, rts, dtr_and_rts, gpio };

struct ResetChoice {
    ResetLineKind line = ResetLineKind::dtr;
    // Given by the variable: -d then names the line at each reset. Unset or
    // empty is DTR unchosen, as before the variable existed.
    bool chosen = false;
    // gpio: the chip as written (empty: the chip that has the line), the
    // line, and its polarity.
    std::string gpio_chip;
    std::string gpio_line;
    bool active_low = true;
};

// A GPIO line number no chip can have: the kernel counts lines in 16 bits.
inline constexpr unsigned long highest_gpio_line_number = 65534;

enum class ResetRefusalReason {
    not_a_line,   // none of the forms taken
    out_of_range, // a GPIO line number past highest_gpio_line_number
};
struct ResetRefusal {
    ResetRefusalReason reason;
    // The value as a message may show it: what a terminal would act on, or
    // not show, as '?', and a long one cut, with "..." after it.
    std::string shown;
};

struct ResetValue {
    ResetChoice choice;                  // DTR unchosen when refused
    std::optional<ResetRefusal> refusal; // set when the value cannot be used
};

// dtr, rts, dtr+rts, gpio:[CHIP:]LINE[:active-high|:active-low]; null or
// empty is DTR. The words, the gpio: prefix and the polarity are taken in any
// case; CHIP and LINE are not (see the .cpp).
[[nodiscard]] ResetValue parse_reset_value(const char *value);

// The GPIO line of a choice, as gpio/ takes it: pointers into the choice.
[[nodiscard]] GpioLineChoice gpio_line_choice(const ResetChoice &choice);
