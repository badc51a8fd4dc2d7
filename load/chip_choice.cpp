// BRIMSEL_CHIP, BRIMSEL_LOAD_BAUD and BRIMSEL_P2_LOADER: read, and refused
// with their message.
#include "load/chip_choice.h"

#include <utility>
#include <strings.h>

#include "common/util.h"
#include "p2/propeller2.h"
#include "serial/rs232.h"

namespace {

// What a port's rate can be set to at the most.
constexpr int highest_load_rate = 4000000;

// BRIMSEL_CHIP's words, each with the rows of the chip table it tries.
struct Choice {
    const char *word;
    // A word with one row leaves the second pointer null, and rows_of skips it.
    const char *rows[2];
};

// Each row name must match one in the chip table letter for letter, since chip_row compares with
// strcmp and choose_chip dereferences what it returns without a null check. The order within a row
// list is the order of the plan's rows.
constexpr Choice choices[] = {
    {"p1", {"p1"}},
    {"p2", {"p2"}},
    {"auto", {"p1", "p2"}},
};

// What an unset or empty BRIMSEL_CHIP picks.
constexpr const char *unset_choice = "auto";

ChipChoice rows_of(const Choice &choice)
{
    ChipChoice rows;
    for (const char *name : choice.rows) {
        if (name != nullptr)
            rows.push_back(chip_row(name));
    }
    return rows;
}

} // namespace

std::optional<ChipChoice> parse_chip_choice(const char *value)
{
    if (value == nullptr || *value == '\0')
        value = unset_choice;
    for (const Choice &choice : choices) {
        if (strcasecmp(value, choice.word) == 0)
            return rows_of(choice);
    }
    return std::nullopt;
}

std::optional<int> parse_load_rate(const char *value)
{
    if (value == nullptr || *value == '\0')
        return p2_raw_rate;
    long long rate = 0;
    for (const char *p = value; *p != '\0'; p++) {
        // The bound is tested before each digit is added, so rate is at most 4000000 going into
        // the multiplication and 40000009 after it: a digit string of any length cannot overflow.
        if (*p < '0' || *p > '9' || rate > highest_load_rate)
            return std::nullopt;
        rate = rate * 10 + (*p - '0');
    }
    // The loop never tests the value its last digit made: "4000001" passes it and is refused here.
    // The range test comes first, so the cast to int cannot lose anything.
    if (rate > highest_load_rate || !ComportRateNamed(static_cast<int>(rate)))
        return std::nullopt;
    return static_cast<int>(rate);
}

std::optional<P2Loader> parse_p2_loader(const char *value)
{
    if (value == nullptr || *value == '\0' || strcasecmp(value, "fast") == 0)
        return P2Loader::fast;
    if (strcasecmp(value, "rom") == 0)
        return P2Loader::rom;
    return std::nullopt;
}

std::optional<ChipPlan> choose_chip(const Report &report, const char *chip, const char *load_rate,
                                    const char *p2_loader)
{
    std::optional<ChipChoice> choice = parse_chip_choice(chip);
    if (!choice) {
        // The value is never null here, because parse_chip_choice takes null and empty as auto.
        say(report, "Error: BRIMSEL_CHIP=\"%s\" is not a chip: use p1, p2 or auto\n",
            shown_value(chip).c_str());
        return std::nullopt;
    }
    ChipPlan plan;
    plan.rows = std::move(*choice);
    // Taken from the raw value, since the rows cannot tell: "auto" spelled out counts as chosen,
    // while unset gives the same two rows and does not.
    plan.chosen = chip != nullptr && *chip != '\0';
    bool uses_rate = false;
    for (const ChipRow *row : plan.rows)
        uses_rate = uses_rate || row->load_rate;
    // With p1 alone the plan keeps load_rate 0 and the fast loader, and a malformed rate or loader
    // value does not end the run.
    if (!uses_rate)
        return plan;
    std::optional<int> rate = parse_load_rate(load_rate);
    if (!rate) {
        say(report,
            "Error: BRIMSEL_LOAD_BAUD=\"%s\" is not a rate: use one that Linux names, "
            "up to %d (such as 115200, 921600, 2000000 or 3000000)\n",
            shown_value(load_rate).c_str(), highest_load_rate);
        return std::nullopt;
    }
    plan.load_rate = *rate;
    std::optional<P2Loader> loader = parse_p2_loader(p2_loader);
    if (!loader) {
        say(report, "Error: BRIMSEL_P2_LOADER=\"%s\" is not a loader: use fast or rom\n",
            shown_value(p2_loader).c_str());
        return std::nullopt;
    }
    plan.loader = *loader;
    return plan;
}
