#pragma once
// What the reset line says on stderr: a BRIMSEL_RESET value refused and a
// GPIO line that cannot be had (what -d says at each reset is the reset's
// own, in port/reset_line.cpp). The one place these texts are printed, through
// the report given (a default one writes straight to stderr); below it,
// port/reset_choice.h and gpio/ only report.
#include "common/report.h"
#include "gpio/gpio_line.h"
#include "port/reset_choice.h"

void say_reset_refusal(const ResetRefusal &refusal, const Report &report = Report{});
// "Error: cannot use GPIO line ...": the chip, the line and the reason.
void say_gpio_failure(const GpioFailure &failure, const Report &report = Report{});

// Takes the choice from BRIMSEL_RESET's value: null or empty is DTR, as when
// it is unset. False after a message that names the value and what is
// accepted, the line then DTR; nothing is opened or moved either way.
[[nodiscard]] bool choose_reset_line(const char *value, const Report &report = Report{});
// Takes a GPIO line, before the first port opens: false after a message
// naming the chip, the line and the reason. Nothing to take for DTR or RTS.
[[nodiscard]] bool take_reset_line(const Report &report = Report{});
