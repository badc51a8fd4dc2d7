// The reset line: the one chosen, and the pulse on it. The serial lines move
// only through the serial layer's SetDTR, ClrDTR, SetRTS and ClrRTS; a GPIO
// line through gpio/.
#include "port/reset_line.h"

#include <cstdio>

#include "common/clock.h"
#include "serial/rs232.h"

namespace {

// Not touched by a signal handler: release_reset_line reads gpio/'s own
// state only.
ResetChoice choice;

// The one place where a pulse reaches a line. Polarity is not applied here for a GPIO line:
// active_low went to gpio/ with the GpioLineChoice when the line was taken.
void move(int port, bool active)
{
    switch (choice.line) {
    case ResetLineKind::dtr:
        active ? SetDTR(port) : ClrDTR(port);
        break;
    case ResetLineKind::rts:
        active ? SetRTS(port) : ClrRTS(port);
        break;
    case ResetLineKind::dtr_and_rts:
        if (active) {
            SetDTR(port);
            SetRTS(port);
        } else {
            ClrDTR(port);
            ClrRTS(port);
        }
        break;
    case ResetLineKind::gpio:
        gpio_drive_line(active);
        break;
    }
}

} // namespace

void use_reset_line(const ResetChoice &next)
{
    // The old line goes first: gpio_line_choice points into choice's strings, which the assignment
    // below may replace.
    release_reset_line();
    choice = next;
}

bool reset_line_chosen()
{
    return choice.chosen;
}

ResetLineKind reset_line_kind()
{
    return choice.line;
}

const char *reset_line_name()
{
    switch (choice.line) {
    case ResetLineKind::dtr:
        return "DTR";
    case ResetLineKind::rts:
        return "RTS";
    case ResetLineKind::dtr_and_rts:
        return "DTR and RTS";
    case ResetLineKind::gpio:
        break;
    }
    return gpio_line_description();
}

GpioFailure take_gpio_reset_line()
{
    if (choice.line != ResetLineKind::gpio)
        return {};
    return gpio_take_line(gpio_line_choice(choice));
}

void ready_reset_line(int port)
{
    if (choice.line == ResetLineKind::rts || choice.line == ResetLineKind::dtr_and_rts)
        ClrRTS(port);
}

// Both pauses are the chip's: the line is held long enough for the board's
// reset circuit (often the line through a capacitor) to reset the chip, and
// the chip gets the caller's pause to start before anything is sent to it.
void pulse_reset_line(int port, int reset_time_ms, int pause_ms)
{
    move(port, true);
    mdelay(reset_time_ms);
    move(port, false);
    mdelay(pause_ms);
}

namespace {

// What -d says at each reset: the line, when BRIMSEL_RESET chose it, and
// that no reset can be sent where the port has no control lines (socket://).
void say_reset_line(int port, const Report &report)
{
    if (reset_line_chosen())
        say(report, "reset: pulsing %s\n", reset_line_name());
    // socket:// carries bytes only: a board behind it is reset by the bridge
    // or by the handshake bytes themselves (boardsim), or not at all.
    if (reset_line_kind() != ResetLineKind::gpio && !ComportHasControlLines(port))
        say(report, "no reset can be sent on port %s: it has no control lines\n",
            ShortportName(port));
}

} // namespace

void reset_chip(int port, const Report &report, const ResetTiming &timing, int pause_ms)
{
    if (timing.reset_delay > 0) {
        if (report.verbose)
            say(report, "delaying before reset\n");
        mdelay(timing.reset_delay);
        if (report.verbose)
            say(report, "reset\n");
    }
    if (report.diagnose)
        say_reset_line(port, report);
    if (timing.double_reset)
        pulse_reset_line(port, timing.reset_time, timing.reset_time);
    pulse_reset_line(port, timing.reset_time, pause_ms);
}

void release_reset_line()
{
    // Called whatever the choice is, without looking at it: a signal may arrive while
    // use_reset_line is halfway through assigning its strings.
    gpio_release_line();
}
