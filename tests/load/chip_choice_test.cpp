// BRIMSEL_CHIP and BRIMSEL_LOAD_BAUD read by pure functions: every form
// taken, and the near misses refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "load/chip_choice.h"
#include "support/rows.h"
#include "tests/serial/system_rates.h"

namespace {

struct ChipRow : NamedRow {
    const char *value;
    std::optional<ChipChoice> choice;
};

const ChipRow chip_rows[] = {
    {{"Unset"}, nullptr, ChipChoice::either},
    {{"Empty"}, "", ChipChoice::either},
    {{"P1"}, "p1", ChipChoice::p1},
    {{"P1InCapitals"}, "P1", ChipChoice::p1},
    {{"P2"}, "p2", ChipChoice::p2},
    {{"P2InCapitals"}, "P2", ChipChoice::p2},
    {{"Auto"}, "auto", ChipChoice::either},
    {{"AutoInMixedCase"}, "AuTo", ChipChoice::either},
    {{"AnotherChip"}, "p3", std::nullopt},
    {{"ASpaceBefore"}, " p2", std::nullopt},
    {{"ASpaceAfter"}, "p2 ", std::nullopt},
    {{"AWordForIt"}, "propeller2", std::nullopt},
    {{"ANumberAlone"}, "2", std::nullopt},
    {{"BothChips"}, "p1,p2", std::nullopt},
};

class ChipValue : public testing::TestWithParam<ChipRow> {};

TEST_P(ChipValue, IsReadAsItsChoice)
{
    EXPECT_EQ(parse_chip_choice(GetParam().value), GetParam().choice);
}

INSTANTIATE_TEST_SUITE_P(Values, ChipValue, testing::ValuesIn(chip_rows), row_name);

TEST(LoadRate, EveryRateLinuxNamesIsTakenAndItsNeighboursAreNot)
{
    EXPECT_EQ(parse_load_rate(nullptr), 2000000);
    EXPECT_EQ(parse_load_rate(""), 2000000);
    for (const SystemRate &r : system_rates) {
        std::string text = std::to_string(r.rate);
        EXPECT_EQ(parse_load_rate(text.c_str()), r.rate) << text;
        EXPECT_EQ(parse_load_rate(std::to_string(r.rate + 1).c_str()), std::nullopt) << text;
    }
    for (const char *refused : {"0", "-115200", "+115200", "115200 ", " 115200", "115200Bd",
                                "2M", "0x1E8480", "4000001", "99999999999999999999999"})
        EXPECT_EQ(parse_load_rate(refused), std::nullopt) << refused;
}

} // namespace
