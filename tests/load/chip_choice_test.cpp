// BRIMSEL_CHIP, BRIMSEL_LOAD_BAUD and BRIMSEL_P2_LOADER read by pure functions: every form
// taken, and the near misses refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "load/chip_choice.h"
#include "support/rows.h"
#include "tests/serial/system_rates.h"

namespace {

// The value is handed to the parser as it stands, so nullptr is the variable left unset, apart
// from the empty string. A row whose rows is nullopt expects the value to be refused.
struct ChoiceRow : NamedRow {
    const char *value;
    // The names of the chip table's rows it tries, in order.
    std::optional<std::string> rows;
};

const ChoiceRow choice_rows[] = {
    {{"Unset"}, nullptr, "p1 p2"},
    {{"Empty"}, "", "p1 p2"},
    {{"P1"}, "p1", "p1"},
    {{"P1InCapitals"}, "P1", "p1"},
    {{"P2"}, "p2", "p2"},
    {{"P2InCapitals"}, "P2", "p2"},
    {{"Auto"}, "auto", "p1 p2"},
    {{"AutoInMixedCase"}, "AuTo", "p1 p2"},
    {{"AnotherChip"}, "p3", std::nullopt},
    {{"ASpaceBefore"}, " p2", std::nullopt},
    {{"ASpaceAfter"}, "p2 ", std::nullopt},
    {{"AWordForIt"}, "propeller2", std::nullopt},
    {{"ANumberAlone"}, "2", std::nullopt},
    {{"BothChips"}, "p1,p2", std::nullopt},
};

// Flattens a parsed choice to one string, so that a single comparison checks both which rows were
// picked and their order: the p1 row followed by the p2 row gives "p1 p2". A refused value stays
// nullopt and so can't be mistaken for an empty choice.
std::optional<std::string> names(const std::optional<ChipChoice> &choice)
{
    if (!choice)
        return std::nullopt;
    std::string text;
    for (const ChipRow *row : *choice) {
        // A null entry becomes text that no table row expects, so the test fails with a readable
        // message instead of crashing on row->name.
        if (row == nullptr)
            return "a row missing from the table";
        text += (text.empty() ? "" : " ") + std::string(row->name);
    }
    return text;
}

class ChipValue : public testing::TestWithParam<ChoiceRow> {};

TEST_P(ChipValue, IsReadAsItsRows)
{
    EXPECT_EQ(names(parse_chip_choice(GetParam().value)), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Values, ChipValue, testing::ValuesIn(choice_rows), row_name);

// BRIMSEL_LOAD_BAUD is refused only where a row that uses it is tried.
TEST(ChipPlan, ReadsTheLoadRateOnlyForARowThatUsesIt)
{
    // One capture spans all three calls, so the checks on the text below also show which of them
    // kept quiet.
    testing::internal::CaptureStderr();
    std::optional<ChipPlan> p1 = choose_chip(Report{}, "p1", "fast");
    std::optional<ChipPlan> either = choose_chip(Report{}, "auto", "fast");
    std::optional<ChipPlan> p2 = choose_chip(Report{}, "p2", "921600");
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(p1.has_value());
    EXPECT_TRUE(p1->chosen);
    // This refusal comes after the capture has ended, so whatever it prints stays out of said.
    EXPECT_EQ(choose_chip(Report{}, nullptr, "fast"), std::nullopt) << "unset is auto";
    EXPECT_EQ(either, std::nullopt);
    ASSERT_TRUE(p2.has_value());
    EXPECT_TRUE(p2->chosen);
    EXPECT_EQ(p2->load_rate, 921600);
    EXPECT_EQ(said.find("Error: BRIMSEL_LOAD_BAUD=\"fast\""), 0u) << said;
    // The first newline is also the last character, so exactly one line was written: the refusal
    // for auto, with nothing from p1 or p2. Empty text would pass here, as both sides are then
    // npos, but the check above fails on it.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

// A loader of nullopt means the value is refused.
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
    // Adding one gives a near miss, 115201 for 115200, which works only while no two rates in the
    // table are adjacent.
    for (const SystemRate &r : system_rates) {
        std::string text = std::to_string(r.rate);
        EXPECT_EQ(parse_load_rate(text.c_str()), r.rate) << text;
        EXPECT_EQ(parse_load_rate(std::to_string(r.rate + 1).c_str()), std::nullopt) << text;
    }
    // The last entry has 23 digits, more than 64 bits hold, so it must be refused rather than wrap
    // to some other number.
    for (const char *refused : {"0", "-115200", "+115200", "115200 ", " 115200", "115200Bd",
                                "2M", "0x1E8480", "4000001", "99999999999999999999999"})
        EXPECT_EQ(parse_load_rate(refused), std::nullopt) << refused;
}

} // namespace
