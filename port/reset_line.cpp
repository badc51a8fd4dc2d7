// The reset line: which one BRIMSEL_RESET names, and the pulse on it. The
// serial lines move only through the serial layer's SetDTR, ClrDTR, SetRTS
// and ClrRTS; a GPIO line through gpio/.
#include "port/reset_line.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "common/util.h"
#include "gpio/gpio_line.h"
#include "serial/rs232.h"

namespace {

enum class Line { dtr, rts, dtr_and_rts, gpio };

// The kernel counts a chip's lines in 16 bits.
constexpr unsigned long highest_line_number = 65534;

Line line = Line::dtr;
bool chosen = false;
char gpio_chip[PATH_MAX];
char gpio_line[PATH_MAX];
GpioLineChoice gpio{};

enum class Verdict { accepted, refused, out_of_range };

// A field of the value: letters, digits and punctuation, no space.
bool printable(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (text[i] <= ' ' || text[i] > '~')
            return false;
    return length > 0;
}

bool digits(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return length > 0;
}

bool is(const char *text, size_t length, const char *word)
{
    return std::strlen(word) == length && std::strncmp(text, word, length) == 0;
}

// LINE: a number, or a name. A name that begins with a digit or a sign is
// a number with something more; one that reads like a polarity is one
// misspelt.
[[nodiscard]] Verdict check_line(const char *text, size_t length)
{
    if (!printable(text, length) || text[0] == '-' || text[0] == '+')
        return Verdict::refused;
    if (text[0] >= '0' && text[0] <= '9') {
        if (!digits(text, length))
            return Verdict::refused;
        unsigned long n = 0;
        for (size_t i = 0; i < length && n <= highest_line_number; i++)
            n = n * 10 + static_cast<unsigned long>(text[i] - '0');
        return n <= highest_line_number ? Verdict::accepted : Verdict::out_of_range;
    }
    if (std::strncmp(text, "active", 6) == 0 || is(text, length, "high") || is(text, length, "low"))
        return Verdict::refused;
    return Verdict::accepted;
}

// CHIP: gpiochipN, a label (never a bare number: that is a line, or
// gpiochipN), or an absolute path to gpiochipN. Only a chip's device is opened: a
// path mistyped could name a device that an open alone sets going (a
// watchdog, for one).
[[nodiscard]] bool check_chip(const char *text, size_t length)
{
    if (!printable(text, length) || digits(text, length))
        return false;
    const char *last = text + length;
    while (last > text && last[-1] != '/')
        last--;
    if (last == text)
        return true;
    // A path is whole: one relative to wherever brimsel runs would be taken
    // for a label when the chip is looked for.
    if (text[0] != '/')
        return false;
    size_t name = static_cast<size_t>(text + length - last);
    return name > 8 && std::strncmp(last, "gpiochip", 8) == 0 && digits(last + 8, name - 8);
}

// gpio:[CHIP:]LINE[:active-high], CHIP without a colon.
[[nodiscard]] Verdict parse_gpio(const char *text)
{
    const char *fields[3];
    size_t lengths[3];
    int count = 0;
    for (const char *p = text;;) {
        if (count == 3)
            return Verdict::refused;
        const char *colon = std::strchr(p, ':');
        fields[count] = p;
        lengths[count] = colon != nullptr ? static_cast<size_t>(colon - p) : std::strlen(p);
        count++;
        if (colon == nullptr)
            break;
        p = colon + 1;
    }
    bool active_low = true;
    if (count >= 2 && is(fields[count - 1], lengths[count - 1], "active-high")) {
        active_low = false;
        count--;
    } else if (count >= 2 && is(fields[count - 1], lengths[count - 1], "active-low")) {
        count--;
    }
    if (count > 2)
        return Verdict::refused;
    const char *line_field = fields[count - 1];
    size_t line_length = lengths[count - 1];
    if (count == 2 && !check_chip(fields[0], lengths[0]))
        return Verdict::refused;
    if (line_length >= sizeof gpio_line || (count == 2 && lengths[0] >= sizeof gpio_chip))
        return Verdict::refused;
    Verdict verdict = check_line(line_field, line_length);
    if (verdict != Verdict::accepted)
        return verdict;

    std::memcpy(gpio_line, line_field, line_length);
    gpio_line[line_length] = '\0';
    if (count == 2) {
        std::memcpy(gpio_chip, fields[0], lengths[0]);
        gpio_chip[lengths[0]] = '\0';
    }
    gpio = {count == 2 ? gpio_chip : nullptr, gpio_line, active_low};
    return Verdict::accepted;
}

void move(int port, bool active)
{
    switch (line) {
    case Line::dtr:
        active ? SetDTR(port) : ClrDTR(port);
        break;
    case Line::rts:
        active ? SetRTS(port) : ClrRTS(port);
        break;
    case Line::dtr_and_rts:
        if (active) {
            SetDTR(port);
            SetRTS(port);
        } else {
            ClrDTR(port);
            ClrRTS(port);
        }
        break;
    case Line::gpio:
        gpio_drive_line(active);
        break;
    }
}

} // namespace

bool choose_reset_line(const char *value)
{
    release_reset_line();
    line = Line::dtr;
    chosen = false;
    if (value == nullptr || *value == '\0')
        return true;
    Verdict verdict = Verdict::accepted;
    if (std::strcmp(value, "rts") == 0) {
        line = Line::rts;
    } else if (std::strcmp(value, "dtr+rts") == 0) {
        line = Line::dtr_and_rts;
    } else if (std::strncmp(value, "gpio:", 5) == 0) {
        line = Line::gpio;
        verdict = parse_gpio(value + 5);
    } else if (std::strcmp(value, "dtr") != 0) {
        verdict = Verdict::refused;
    }
    if (verdict != Verdict::accepted)
        line = Line::dtr;

    if (verdict == Verdict::out_of_range) {
        std::fprintf(stderr, "Error: BRIMSEL_RESET=\"%s\": a GPIO line number goes from 0 to %lu\n",
                     shown_value(value), highest_line_number);
        return false;
    }
    if (verdict == Verdict::refused) {
        std::fprintf(stderr,
                     "Error: BRIMSEL_RESET=\"%s\" is not a reset line: use dtr, rts, dtr+rts or "
                     "gpio:[CHIP:]LINE[:active-high]\n",
                     shown_value(value));
        return false;
    }
    chosen = true;
    return true;
}

bool reset_line_chosen()
{
    return chosen;
}

const char *reset_line_name()
{
    switch (line) {
    case Line::dtr:
        return "DTR";
    case Line::rts:
        return "RTS";
    case Line::dtr_and_rts:
        return "DTR and RTS";
    case Line::gpio:
        break;
    }
    return gpio_line_description();
}

void say_reset_line(int port)
{
    if (chosen)
        std::fprintf(stderr, "reset: pulsing %s\n", reset_line_name());
    // socket:// carries bytes only: a board behind it is reset by the bridge
    // or by the handshake bytes themselves (boardsim), or not at all.
    if (line != Line::gpio && !ComportHasControlLines(port))
        std::fprintf(stderr, "no reset can be sent on port %s: it has no control lines\n",
                     ShortportName(port));
}

bool take_reset_line()
{
    return line != Line::gpio || gpio_take_line(gpio);
}

void ready_reset_line(int port)
{
    if (line == Line::rts || line == Line::dtr_and_rts)
        ClrRTS(port);
}

void pulse_reset_line(int port, int reset_time_ms, int pause_ms)
{
    move(port, true);
    mdelay(reset_time_ms);
    move(port, false);
    mdelay(pause_ms);
}

void reset_chip(int port, const ResetTiming &timing, int pause_ms)
{
    if (timing.reset_delay > 0) {
        if (timing.verbose)
            std::fprintf(stderr, "delaying before reset\n");
        mdelay(timing.reset_delay);
        if (timing.verbose)
            std::fprintf(stderr, "reset\n");
    }
    if (timing.diagnose)
        say_reset_line(port);
    if (timing.double_reset)
        pulse_reset_line(port, timing.reset_time, timing.reset_time);
    pulse_reset_line(port, timing.reset_time, pause_ms);
}

void release_reset_line()
{
    gpio_release_line();
}
