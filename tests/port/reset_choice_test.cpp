// BRIMSEL_RESET's values: each one taken, with the line it names, and each one
// refused, with the message that says so; first as the pure parse gives them,
// then through choose_reset_line, which must open and move nothing either way.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "port/reset_choice.h"
#include "port/reset_line.h"
#include "port/reset_messages.h"
#include "support/rows.h"
#include "tests/serial/fake_driver.h"
#include "tests/serial/fake_gpio.h"

namespace {

// A value that must be accepted, with the choice it must parse to. Rows that stop after said keep
// the defaults below: no chip, no GPIO line, active low.
struct Taken : NamedRow {
    const char *value;
    ResetLineKind line;
    // Tells a line the user asked for from the default: unset and "dtr" both give DTR, but only
    // "dtr" sets this.
    bool chosen;
    const char *said; // as -d names it ("" for a GPIO line, named once it is held)
    const char *chip = "", *gpio_line = "";
    // A GPIO value without a polarity is active low, so "gpio:17" expects true and only the rows
    // ending in active-high, in whatever case, expect false.
    bool active_low = true;
};

// A lone field after the prefix is the line, not the chip: "gpio:17" leaves the chip empty. With
// two fields the chip comes first, unless the second is a polarity, as in "Gpio:17:ACTIVE-HIGH".
const Taken taken[] = {
    {{"Unset"}, nullptr, ResetLineKind::dtr, false, "DTR"},
    {{"Empty"}, "", ResetLineKind::dtr, false, "DTR"},
    {{"Dtr"}, "dtr", ResetLineKind::dtr, true, "DTR"},
    {{"Rts"}, "rts", ResetLineKind::rts, true, "RTS"},
    {{"DtrAndRts"}, "dtr+rts", ResetLineKind::dtr_and_rts, true, "DTR and RTS"},
    // Our words in any case: the data sheets print them in capitals.
    {{"DtrInCapitals"}, "DTR", ResetLineKind::dtr, true, "DTR"},
    {{"RtsInCapitals"}, "RTS", ResetLineKind::rts, true, "RTS"},
    {{"RtsMixed"}, "Rts", ResetLineKind::rts, true, "RTS"},
    {{"DtrAndRtsMixed"}, "Dtr+RTS", ResetLineKind::dtr_and_rts, true, "DTR and RTS"},
    {{"GpioLineNumber"}, "gpio:17", ResetLineKind::gpio, true, "", "", "17"},
    {{"GpioLineName"}, "gpio:GPIO17", ResetLineKind::gpio, true, "", "", "GPIO17"},
    {{"GpioChipAndLine"}, "gpio:gpiochip0:17:active-low", ResetLineKind::gpio, true, "",
     "gpiochip0", "17"},
    {{"GpioPathAndName"}, "gpio:/dev/gpiochip0:GPIO17", ResetLineKind::gpio, true, "",
     "/dev/gpiochip0", "GPIO17"},
    {{"GpioLabelActiveHigh"}, "gpio:pinctrl-bcm2711:17:active-high", ResetLineKind::gpio, true,
     "", "pinctrl-bcm2711", "17", false},
    {{"GpioPrefixInCapitals"}, "GPIO:GPIO17", ResetLineKind::gpio, true, "", "", "GPIO17"},
    {{"GpioPolarityInCapitals"}, "Gpio:17:ACTIVE-HIGH", ResetLineKind::gpio, true, "", "", "17",
     false},
    {{"GpioPolarityMixed"}, "gpio:gpiochip1:2:Active-Low", ResetLineKind::gpio, true, "",
     "gpiochip1", "2"},
    // The kernel's names are its own and kept as written: a chip labelled
    // Pinctrl-BCM2711 would be another chip, a line gpio17 another line.
    {{"KernelNamesKeepTheirCase"}, "gpio:Pinctrl-BCM2711:gpio17", ResetLineKind::gpio, true, "",
     "Pinctrl-BCM2711", "gpio17"},
};

struct ResetValueTaken : testing::TestWithParam<Taken> {
    void SetUp() override { start_device_calls(); }
    // The chosen line outlives a test, so it is put back to the default here; otherwise the next
    // test would start with this row's line.
    void TearDown() override { std::ignore = choose_reset_line(nullptr); }
};

} // namespace

TEST_P(ResetValueTaken, NamesItsLine)
{
    const Taken &c = GetParam();
    ResetValue parsed = parse_reset_value(c.value);
    // Stops the test here if the value was refused, since the checks below would then look at a
    // fallback choice. The shown text is read only on that failure, when there is a refusal to
    // read.
    ASSERT_FALSE(parsed.refusal) << parsed.refusal->shown;
    EXPECT_EQ(parsed.choice.line, c.line);
    EXPECT_EQ(parsed.choice.chosen, c.chosen);
    EXPECT_EQ(parsed.choice.gpio_chip, c.chip);
    EXPECT_EQ(parsed.choice.gpio_line, c.gpio_line);
    EXPECT_EQ(parsed.choice.active_low, c.active_low);
    GpioLineChoice gpio = gpio_line_choice(parsed.choice);
    // The parsed choice keeps a missing chip as an empty string, while gpio_line_choice must turn
    // it into a null pointer: "gpio:17" gives null, "gpio:gpiochip1:2:Active-Low" does not.
    EXPECT_EQ(gpio.chip == nullptr, *c.chip == '\0') << "no chip given is none, not \"\"";

    testing::internal::CaptureStderr();
    // The same value again, now through the call that changes the program's reset line; it must
    // agree with the pure parse above and print nothing.
    bool accepted = choose_reset_line(c.value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(accepted);
    EXPECT_EQ(reset_line_chosen(), c.chosen);
    EXPECT_EQ(reset_line_kind(), c.line);
    // GPIO rows stay out of this part: the fixture sets up no fake GPIO machine, so there is no
    // line here that could be taken.
    if (c.line != ResetLineKind::gpio) {
        EXPECT_STREQ(reset_line_name(), c.said);
        EXPECT_TRUE(take_reset_line()) << "nothing to take";
    }
    // Covers everything since SetUp: the parse, the choice and, for DTR and RTS rows, the taking
    // as well.
    EXPECT_TRUE(device_calls().empty()) << "no device is opened or asked";
}

INSTANTIATE_TEST_SUITE_P(Values, ResetValueTaken, testing::ValuesIn(taken), row_name);

namespace {

// The ends of the two error messages, which follow the quoted value. They are compared whole, so a
// change of wording in the program has to be made here too.
const std::string usage = " is not a reset line: use dtr, rts, dtr+rts or "
                          "gpio:[CHIP:]LINE[:active-high]\n";
const std::string range = ": a GPIO line number goes from 0 to 65534\n";

// A value that must be refused, the form in which the message quotes it, and the reason, which
// decides between the two message endings above.
struct Refused : NamedRow {
    const char *value;
    const char *shown;
    ResetRefusalReason reason;
};

constexpr auto not_a_line = ResetRefusalReason::not_a_line;
constexpr auto out_of_range = ResetRefusalReason::out_of_range;

// 309 characters: 5 for the prefix, 300 for the chip and 4 for the rest. The message keeps the
// first 200, which are the prefix and 195 x's, and adds three dots. Both strings must be defined
// before the table and outlive it, because its rows hold pointers into them.
const std::string long_value = "gpio:" + std::string(300, 'x') + ":17:";
const std::string long_shown = long_value.substr(0, 200) + "...";

// The shown text equals the value except in three rows: a line feed and an escape character each
// become '?', and the long value is cut. out_of_range is for values whose form is right but whose
// number is above 65534, so 65535 is the first one refused; a number too big for an integer type
// gets the same reason and must not wrap to a small line number.
const Refused refused[] = {
    // unknown words, and known ones written otherwise
    {{"UnknownWord"}, "rst", "rst", not_a_line},
    {{"WordsTheOtherWayRound"}, "rts+dtr", "rts+dtr", not_a_line},
    {{"GpioWithoutColon"}, "gpio", "gpio", not_a_line},
    {{"GpioJoinedToLine"}, "gpio17", "gpio17", not_a_line},
    {{"GpioInCapitalsWithoutColon"}, "GPIO17", "GPIO17", not_a_line},
    // no line
    {{"NoLine"}, "gpio:", "gpio:", not_a_line},
    {{"EmptyChip"}, "gpio::17", "gpio::17", not_a_line},
    {{"ChipWithoutLine"}, "gpio:gpiochip0:", "gpio:gpiochip0:", not_a_line},
    {{"PolarityAlone"}, "gpio:active-high", "gpio:active-high", not_a_line},
    {{"PolarityInCapitalsAlone"}, "gpio:ACTIVE-LOW", "gpio:ACTIVE-LOW", not_a_line},
    // the polarity misspelt, in any case
    {{"PolarityCut"}, "gpio:17:active-hi", "gpio:17:active-hi", not_a_line},
    {{"PolarityCutAfterName"}, "gpio:GPIO17:active-hi", "gpio:GPIO17:active-hi", not_a_line},
    {{"PolarityCutInCapitals"}, "gpio:GPIO17:ACTIVE-HI", "gpio:GPIO17:ACTIVE-HI", not_a_line},
    {{"PolarityHigh"}, "gpio:17:high", "gpio:17:high", not_a_line},
    {{"PolarityLowInCapitals"}, "gpio:GPIO17:LOW", "gpio:GPIO17:LOW", not_a_line},
    {{"PolarityWithoutDash"}, "gpio:gpiochip0:17:activehigh", "gpio:gpiochip0:17:activehigh",
     not_a_line},
    // trailing garbage
    {{"SpaceAfter"}, "rts ", "rts ", not_a_line},
    {{"SpaceBefore"}, " rts", " rts", not_a_line},
    {{"PlusAfter"}, "dtr+rts+", "dtr+rts+", not_a_line},
    {{"LineFeedAfter"}, "rts\n", "rts?", not_a_line},
    {{"LetterAfterNumber"}, "gpio:17x", "gpio:17x", not_a_line},
    {{"SpaceAfterNumber"}, "gpio:17 ", "gpio:17 ", not_a_line},
    {{"ColonAfterPolarity"}, "gpio:17:active-high:", "gpio:17:active-high:", not_a_line},
    {{"FieldAfterPolarity"}, "gpio:gpiochip0:17:active-high:x",
     "gpio:gpiochip0:17:active-high:x", not_a_line},
    {{"ThreeFields"}, "gpio:a:b:c", "gpio:a:b:c", not_a_line},
    {{"NegativeLine"}, "gpio:-1", "gpio:-1", not_a_line},
    {{"SignedLine"}, "gpio:+5", "gpio:+5", not_a_line},
    {{"SpaceInName"}, "gpio:GPIO 17", "gpio:GPIO 17", not_a_line},
    // a chip written as a bare number, or a path to something else
    {{"ChipAsNumber"}, "gpio:0:17", "gpio:0:17", not_a_line},
    {{"PathToAnotherDevice"}, "gpio:/dev/watchdog:0", "gpio:/dev/watchdog:0", not_a_line},
    {{"PathWithoutNumber"}, "gpio:/dev/gpiochip:3", "gpio:/dev/gpiochip:3", not_a_line},
    {{"PathWithMore"}, "gpio:/dev/gpiochip0x:3", "gpio:/dev/gpiochip0x:3", not_a_line},
    {{"PathToAFolder"}, "gpio:/dev/gpiochip0/:3", "gpio:/dev/gpiochip0/:3", not_a_line},
    {{"RelativePath"}, "gpio:dev/gpiochip0:3", "gpio:dev/gpiochip0:3", not_a_line},
    // what a terminal would act on is not shown as it is
    {{"EscapeSequence"}, "rts\x1b[2J", "rts?[2J", not_a_line},
    {{"LongValueIsCut"}, long_value.c_str(), long_shown.c_str(), not_a_line},
    // line numbers no chip has
    {{"LineNumberPastTheKernels"}, "gpio:65535", "gpio:65535", out_of_range},
    {{"LineNumberOfAChipPastIt"}, "gpio:gpiochip0:70000:active-high",
     "gpio:gpiochip0:70000:active-high", out_of_range},
    {{"LineNumberPastAnyInteger"}, "gpio:99999999999999999999", "gpio:99999999999999999999",
     out_of_range},
};

struct ResetValueRefused : testing::TestWithParam<Refused> {
    void SetUp() override
    {
        // A GPIO line held from before: a refused value lets it go too.
        fake_gpio_machine("pi4");
        // Both steps are needed: choosing only notes the line, and taking it opens the device
        // whose close the test later looks for. If either fails, the test body is skipped but
        // TearDown still runs.
        ASSERT_TRUE(choose_reset_line("gpio:GPIO17"));
        ASSERT_TRUE(take_reset_line());
        // Comes after the line is taken, so that the calls made in taking it are not among those
        // the test counts.
        start_device_calls();
    }
    void TearDown() override
    {
        // Goes back to the default line while the fake machine is still in place, so that a line
        // still held after a failed test is let go on the machine it came from.
        std::ignore = choose_reset_line(nullptr);
        fake_gpio_machine("");
    }
};

} // namespace

TEST_P(ResetValueRefused, SaysWhyAndLeavesDtr)
{
    const Refused &c = GetParam();
    ResetValue parsed = parse_reset_value(c.value);
    // The refusal is read through in the next lines, so the test must stop here if there is none.
    ASSERT_TRUE(parsed.refusal);
    EXPECT_EQ(parsed.refusal->reason, c.reason);
    EXPECT_EQ(parsed.refusal->shown, c.shown);
    // A refused value leaves nothing of itself behind: "rts " must not select RTS, and the result
    // is the same DTR, not chosen, that an unset variable gives.
    EXPECT_EQ(parsed.choice.line, ResetLineKind::dtr);
    EXPECT_FALSE(parsed.choice.chosen);

    testing::internal::CaptureStderr();
    bool accepted = choose_reset_line(c.value);
    // The message quotes the shown form and never the raw value, so "rts" with a line feed appears
    // as "rts?" and the message stays on one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: BRIMSEL_RESET=\"" + std::string(c.shown) + "\"" +
                  (c.reason == out_of_range ? range : usage));
    EXPECT_FALSE(accepted);
    // SetUp had chosen a GPIO line, so these checks also prove that a refusal replaces the earlier
    // choice and does not keep it.
    EXPECT_FALSE(reset_line_chosen());
    EXPECT_STREQ(reset_line_name(), "DTR");
    // The line held before is let go (one close), and nothing else is asked.
    std::vector<DeviceCall> calls = device_calls();
    // Must stop the test on a wrong count, since calls[0] does not exist when the list is empty.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, DeviceCall::close_device);
}

INSTANTIATE_TEST_SUITE_P(Values, ResetValueRefused, testing::ValuesIn(refused), row_name);
