// The reset line's messages, from what the parse and gpio/ hand back.
#include "port/reset_messages.h"

#include <cstdio>
#include <cstring>

#include "port/reset_line.h"
#include "serial/rs232.h"

void say_reset_refusal(const ResetRefusal &refusal, const Report &report)
{
    switch (refusal.reason) {
    case ResetRefusalReason::out_of_range:
        say(report, "Error: BRIMSEL_RESET=\"%s\": a GPIO line number goes from 0 to %lu\n",
            refusal.shown.c_str(), highest_gpio_line_number);
        break;
    case ResetRefusalReason::not_a_line:
        say(report,
            "Error: BRIMSEL_RESET=\"%s\" is not a reset line: use dtr, rts, dtr+rts or "
            "gpio:[CHIP:]LINE[:active-high]\n",
            refusal.shown.c_str());
        break;
    }
}

void say_gpio_failure(const GpioFailure &f, const Report &report)
{
    switch (f.step) {
    case GpioStep::none:
        break;
    case GpioStep::open_chip:
    case GpioStep::line_info:
    case GpioStep::request:
        if (f.holder[0] != '\0')
            say(report, "Error: cannot use GPIO line %s of %s: %s (held by %s)\n", f.line,
                f.chip, std::strerror(f.error), f.holder);
        else
            say(report, "Error: cannot use GPIO line %s of %s: %s\n", f.line, f.chip,
                std::strerror(f.error));
        break;
    case GpioStep::no_chips:
        say(report, "Error: cannot use GPIO line %s: this machine has no GPIO chip\n",
            f.line);
        break;
    case GpioStep::no_label:
        say(report, "Error: cannot use GPIO line %s: no GPIO chip is labelled %s\n",
            f.line, f.chip);
        break;
    case GpioStep::no_name:
        say(report, "Error: cannot use GPIO line %s of %s: no line of that name\n",
            f.line, f.chip);
        break;
    case GpioStep::no_name_found:
        say(report,
            "Error: cannot use GPIO line %s: no GPIO chip has a line of that name\n",
            f.line);
        break;
    case GpioStep::too_few_lines:
        say(report, "Error: cannot use GPIO line %s of %s: the chip has %u lines\n",
            f.line, f.chip, f.lines);
        break;
    }
}

bool choose_reset_line(const char *value, const Report &report)
{
    ResetValue parsed = parse_reset_value(value);
    use_reset_line(parsed.choice);
    if (parsed.refusal)
        say_reset_refusal(*parsed.refusal, report);
    return !parsed.refusal;
}

bool take_reset_line(const Report &report)
{
    GpioFailure failure = take_gpio_reset_line();
    say_gpio_failure(failure, report);
    return failure.step == GpioStep::none;
}
