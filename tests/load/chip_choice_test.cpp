// BRIMSEL_CHIP, BRIMSEL_LOAD_BAUD and BRIMSEL_P2_LOADER read by pure functions: every form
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

struct LoaderRow : NamedRow {
    const char *value;
    std::optional<P2Loader> loader;
};

const LoaderRow loader_rows[] = {
    {{"Unset"}, nullptr, P2Loader::fast},
    {{"Empty"}, "", P2Loader::fast},
    {{"Fast"}, "fast", P2Loader::fast},
    {{"FastInCapitals"}, "FAST", P2Loader::fast},
    {{"Rom"}, "rom", P2Loader::rom},
    {{"RomInCapitals"}, "ROM", P2Loader::rom},
    {{"ASpaceAfter"}, "rom ", std::nullopt},
    {{"AnotherWord"}, "raw", std::nullopt},
    {{"BothLoaders"}, "fast,rom", std::nullopt},
};

class LoaderValue : public testing::TestWithParam<LoaderRow> {};

TEST_P(LoaderValue, IsReadAsItsLoader)
{
    EXPECT_EQ(parse_p2_loader(GetParam().value), GetParam().loader);
}

INSTANTIATE_TEST_SUITE_P(Values, LoaderValue, testing::ValuesIn(loader_rows), row_name);

TEST(LoadRate, EveryRateLinuxNamesIsTakenAndItsNeighboursAreNot)
{
    EXPECT_EQ(parse_load_rate(nullptr), 3000000);
    EXPECT_EQ(parse_load_rate(""), 3000000);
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
