// BRIMSEL_RESET's value read into a choice or a refusal. A pure function of
// the text: it opens nothing and prints nothing, so every form can be tried
// without a device.
//
// The words of the value (dtr, rts, dtr+rts, the gpio: prefix, active-high
// and active-low) are ours, and are taken in any case: RTS is what an
// adapter's data sheet prints. A chip's label and a line's name are the
// kernel's: two chips, or two lines, may differ in case alone, and the kernel
// matches them exactly, so they are used as written. A chip's device name
// (gpiochipN) and path are names of files, which differ by case too.
#include "port/reset_choice.h"

#include <climits>
#include <cstring>

#include "common/util.h"

namespace {

// A field that does not fit a path is refused outright.
constexpr size_t longest_field = PATH_MAX - 1;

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

// ASCII only: the locale's tolower would turn the I of a Turkish locale into
// a dotless i, and our words are ASCII.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text begins with the word (lower case), in any case.
bool starts_as(const char *text, size_t length, const char *word)
{
    size_t n = std::strlen(word);
    if (length < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (lower(text[i]) != word[i])
            return false;
    return true;
}

// The text is the word (lower case), in any case.
bool is(const char *text, size_t length, const char *word)
{
    return std::strlen(word) == length && starts_as(text, length, word);
}

// LINE: a number, or a name. A name that begins with a digit or a sign is
// a number with something more; one that reads like a polarity is one
// misspelt (in any case, as the polarity is taken in any case).
[[nodiscard]] Verdict check_line(const char *text, size_t length)
{
    if (!printable(text, length) || text[0] == '-' || text[0] == '+')
        return Verdict::refused;
    if (text[0] >= '0' && text[0] <= '9') {
        if (!digits(text, length))
            return Verdict::refused;
        unsigned long n = 0;
        for (size_t i = 0; i < length && n <= highest_gpio_line_number; i++)
            n = n * 10 + static_cast<unsigned long>(text[i] - '0');
        return n <= highest_gpio_line_number ? Verdict::accepted : Verdict::out_of_range;
    }
    if (starts_as(text, length, "active") || is(text, length, "high") || is(text, length, "low"))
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

// gpio:[CHIP:]LINE[:active-high], CHIP without a colon; text is what
// follows "gpio:".
[[nodiscard]] Verdict parse_gpio(const char *text, ResetChoice &choice)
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
    if (line_length > longest_field || (count == 2 && lengths[0] > longest_field))
        return Verdict::refused;
    Verdict verdict = check_line(line_field, line_length);
    if (verdict != Verdict::accepted)
        return verdict;

    choice.gpio_line.assign(line_field, line_length);
    if (count == 2)
        choice.gpio_chip.assign(fields[0], lengths[0]);
    choice.active_low = active_low;
    return Verdict::accepted;
}

} // namespace

ResetValue parse_reset_value(const char *value)
{
    ResetValue result;
    if (value == nullptr || *value == '\0')
        return result;
    size_t length = std::strlen(value);
    ResetChoice choice;
    choice.chosen = true;
    Verdict verdict = Verdict::accepted;
    if (is(value, length, "dtr")) {
        choice.line = ResetLineKind::dtr;
    } else if (is(value, length, "rts")) {
        choice.line = ResetLineKind::rts;
    } else if (is(value, length, "dtr+rts")) {
        choice.line = ResetLineKind::dtr_and_rts;
    } else if (starts_as(value, length, "gpio:")) {
        choice.line = ResetLineKind::gpio;
        verdict = parse_gpio(value + 5, choice);
    } else {
        verdict = Verdict::refused;
    }
    if (verdict == Verdict::accepted)
        result.choice = choice;
    else if (verdict == Verdict::out_of_range)
        result.refusal = ResetRefusal{ResetRefusalReason::out_of_range, shown_value(value)};
    else
        result.refusal = ResetRefusal{ResetRefusalReason::not_a_line, shown_value(value)};
    return result;
}

GpioLineChoice gpio_line_choice(const ResetChoice &choice)
{
    return {choice.gpio_chip.empty() ? nullptr : choice.gpio_chip.c_str(),
            choice.gpio_line.c_str(), choice.active_low};
}
