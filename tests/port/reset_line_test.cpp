// The GPIO line that BRIMSEL_RESET chooses: found, held and let go on the
// fake chips of tests/serial/fake_gpio.h, every request noted by the fake
// driver, or the reason it cannot be had and its message. The values
// themselves are reset_choice_test.cpp's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/gpio.h>
#include <unistd.h>

#include "gpio/gpio_line.h"
#include "port/reset_line.h"
#include "port/reset_messages.h"
#include "support/process.h"
#include "support/rows.h"
#include "tests/serial/fake_driver.h"
#include "tests/serial/fake_gpio.h"

namespace {

// Shared by the tests here: each starts on a fake Raspberry Pi 4 with a fresh call log. The
// parameterized tests then set their row's machine in place of it before they choose a line.
struct ResetLine : testing::Test {
    void SetUp() override
    {
        fake_gpio_machine("pi4");
        start_device_calls();
    }
    // A new choice lets a held line go, so the choice comes first, while the machine the line was
    // taken on is still set. This also covers a test that an ASSERT ended with the line held.
    void TearDown() override
    {
        std::ignore = choose_reset_line(nullptr); // back to DTR: always accepted
        fake_gpio_machine("");
    }
};

// Turns request flags into words so that a mismatch reads well. Output with active-low gives
// "output active-low"; any further bit adds " other", so an exact comparison also fails on a flag
// nobody expected.
std::string flags_text(int flags)
{
    std::string text;
    if (flags & GPIO_V2_LINE_FLAG_OUTPUT)
        text += "output";
    if (flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW)
        text += " active-low";
    if (flags & ~(GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW))
        text += " other";
    return text;
}

// Every chip descriptor opened is closed again; the line request's is the
// one left open while the line is held. Whatever a path turns out to be,
// its open neither waits nor takes a controlling terminal.
void expect_chips_closed(const std::vector<DeviceCall> &calls)
{
    // Descriptors open at this point of the replay, with their paths. The kernel reuses numbers,
    // so the calls must be walked in the order they were made: a close frees the number for the
    // next open.
    std::map<int, std::string> open;
    for (const DeviceCall &call : calls) {
        if (call.kind == DeviceCall::open_device) {
            // O_ACCMODE is in the mask because the access mode is a field, not a single bit. Flags
            // outside the mask are ignored, and an open that failed is checked like one that
            // succeeded.
            EXPECT_EQ(call.flags & (O_ACCMODE | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                      O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) << call.text;
        }
        // A failed open leaves nothing to close. The descriptor of a line request does not come
        // from an open, so it never enters the map and may stay open.
        if (call.kind == DeviceCall::open_device && call.result >= 0)
            open[call.fd] = call.text;
        // Erasing a number that is not in the map does nothing, so closing a line's descriptor
        // does no harm here.
        if (call.kind == DeviceCall::close_device)
            open.erase(call.fd);
    }
    for (const auto &[fd, path] : open)
        ADD_FAILURE() << path << " left open on " << fd;
}

} // namespace

namespace {

// One value that leads to a line: the fake machine, the value to choose, the exact text
// reset_line_name() must give, and where the line sits. The chip is the number in gpiochipN, the
// offset counts from 0 within that chip.
struct Found : NamedRow {
    const char *machine;
    const char *value;
    const char *description;
    int chip, offset;
};

const Found found[] = {
    {{"Pi4ByName"}, "pi4", "gpio:GPIO17", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 17},
    {{"Pi4ByNumber"}, "pi4", "gpio:17", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 17},
    {{"Pi4ByChipName"}, "pi4", "gpio:gpiochip0:17:active-low", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 17},
    {{"Pi4ByChipPath"}, "pi4", "gpio:/dev/gpiochip0:GPIO17", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 17},
    {{"Pi4ByLabelActiveHigh"}, "pi4", "gpio:pinctrl-bcm2711:17:active-high", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active high", 0, 17},
    {{"Pi4LineWithoutName"}, "pi4", "gpio:40", "GPIO line 40 of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 40},
    {{"Pi4FirstLine"}, "pi4", "gpio:ID_SDA", "GPIO line 0 (ID_SDA) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 0},
    {{"Pi4NameOnTheSecondChip"}, "pi4", "gpio:SD_OC_N", "GPIO line 7 (SD_OC_N) of /dev/gpiochip1 (raspberrypi-exp-gpio), active low", 1, 7},
    {{"Pi4SecondChipByLabel"}, "pi4", "gpio:raspberrypi-exp-gpio:2:active-high", "GPIO line 2 (PWR_LED_OFF) of /dev/gpiochip1 (raspberrypi-exp-gpio), active high", 1, 2},
    {{"Pi4PrefixAndPolarityInCapitals"}, "pi4", "GPIO:GPIO17:ACTIVE-HIGH", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active high", 0, 17},
    {{"Pi5ByName"}, "pi5", "gpio:GPIO17", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-rp1), active low", 0, 17},
    {{"Pi5ByLabel"}, "pi5", "gpio:gpio-brcmstb@107d508520:3", "GPIO line 3 of /dev/gpiochip11 (gpio-brcmstb@107d508520), active low", 11, 3},
    {{"Pi5ByChipName"}, "pi5", "gpio:gpiochip13:5", "GPIO line 5 of /dev/gpiochip13 (gpio-brcmstb@107d517c20), active low", 13, 5},
    // Older kernels numbered the Raspberry Pi 5's header chip 4: its
    // lines' names find it, a bare number means gpiochip0.
    {{"Pi5OldByName"}, "pi5-old", "gpio:GPIO17", "GPIO line 17 (GPIO17) of /dev/gpiochip4 (pinctrl-rp1), active low", 4, 17},
    {{"Pi5OldByNumber"}, "pi5-old", "gpio:17", "GPIO line 17 of /dev/gpiochip0 (gpio-brcmstb@107d508500), active low", 0, 17},
};

// ResetLine already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
struct GpioLineFound : ResetLine, testing::WithParamInterface<Found> {};

} // namespace

TEST_P(GpioLineFound, IsHeldInactiveAndLetGo)
{
    const Found &c = GetParam();
    fake_gpio_machine(c.machine);
    ASSERT_TRUE(choose_reset_line(c.value));
    // Starts the log again after the choice, so that what is checked below comes from taking the
    // line alone.
    start_device_calls();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(take_reset_line());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(reset_line_name(), c.description);
    // The level is the logical one: 0 means inactive for active-low and active-high rows alike,
    // whatever the voltage on the pin. A line that nobody holds reads -1, as the end of this test
    // shows.
    EXPECT_EQ(fake_gpio_level(c.chip, static_cast<unsigned>(c.offset)), 0) << "held, inactive";

    std::vector<DeviceCall> calls = device_calls();
    std::vector<DeviceCall> requests;
    // The inactive level has to travel with the request itself. Setting it by a separate call
    // afterwards would leave a moment in which the line is an output at a level not yet chosen,
    // and could reset the board.
    for (const DeviceCall &call : calls) {
        if (call.kind == DeviceCall::line_request)
            requests.push_back(call);
        EXPECT_NE(call.kind, DeviceCall::line_values) << "the line has not moved";
    }
    // Stops the test here if the count is wrong, since the checks below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].result, 0);
    // What value holds depends on the kind of call: the line's offset for a request, the level for
    // line_values, and the level at that moment for a close.
    EXPECT_EQ(requests[0].value, c.offset);
    // The expected polarity is read from the end of the row's description, so the text shown to
    // the user and the flags given to the driver cannot disagree unnoticed.
    bool low = std::string(c.description).ends_with("active low");
    EXPECT_EQ(flags_text(requests[0].flags), low ? "output active-low" : "output");
    EXPECT_EQ(requests[0].level, 0) << "driven inactive from the start";
    EXPECT_STREQ(requests[0].text, "brimsel");
    expect_chips_closed(calls);

    start_device_calls();
    release_reset_line();
    calls = device_calls();
    // The close alone: the line is already inactive, so no line_values call comes before it.
    // Compare the release of an active line further down, which needs two calls.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, DeviceCall::close_device);
    EXPECT_EQ(calls[0].value, 0) << "let go while inactive";
    EXPECT_EQ(fake_gpio_level(c.chip, static_cast<unsigned>(c.offset)), -1);
}

INSTANTIATE_TEST_SUITE_P(Machines, GpioLineFound, testing::ValuesIn(found), row_name);

namespace {

// One value that leads to no line: the step at which taking it fails, and the whole message,
// newline included.
struct NotHad : NamedRow {
    const char *machine;
    const char *value;
    GpioStep step;
    const char *message;
};

// Offsets end one below the line count: with 58 lines, 57 is the last and 58 is refused. A chip's
// label appears only once the chip could be opened. A search that meets a chip it may not open
// reports that, not a missing name or label. With no chips at all, a search ends in no_chips, but
// a bare number still tries gpiochip0 and fails at the open.
const NotHad not_had[] = {
    {{"Pi4LineHeld"}, "pi4", "gpio:22", GpioStep::request, "Error: cannot use GPIO line 22 (GPIO22) of /dev/gpiochip0 (pinctrl-bcm2711): Device or resource busy (held by gpioset)\n"},
    {{"Pi4LineHeldActiveHigh"}, "pi4", "gpio:GPIO22:active-high", GpioStep::request, "Error: cannot use GPIO line 22 (GPIO22) of /dev/gpiochip0 (pinctrl-bcm2711): Device or resource busy (held by gpioset)\n"},
    {{"Pi4NoSuchChip"}, "pi4", "gpio:gpiochip7:17", GpioStep::open_chip, "Error: cannot use GPIO line 17 of /dev/gpiochip7: No such file or directory\n"},
    {{"Pi4NoSuchPath"}, "pi4", "gpio:/dev/gpio/gpiochip0:17", GpioStep::open_chip, "Error: cannot use GPIO line 17 of /dev/gpio/gpiochip0: No such file or directory\n"},
    {{"Pi4LinePastTheChip"}, "pi4", "gpio:58", GpioStep::too_few_lines, "Error: cannot use GPIO line 58 of /dev/gpiochip0 (pinctrl-bcm2711): the chip has 58 lines\n"},
    {{"Pi4LinePastTheSecondChip"}, "pi4", "gpio:gpiochip1:8", GpioStep::too_few_lines, "Error: cannot use GPIO line 8 of /dev/gpiochip1 (raspberrypi-exp-gpio): the chip has 8 lines\n"},
    {{"Pi4NameNotOnTheChip"}, "pi4", "gpio:gpiochip1:GPIO17", GpioStep::no_name, "Error: cannot use GPIO line GPIO17 of /dev/gpiochip1 (raspberrypi-exp-gpio): no line of that name\n"},
    {{"Pi4NameNowhere"}, "pi4", "gpio:GPIO99", GpioStep::no_name_found, "Error: cannot use GPIO line GPIO99: no GPIO chip has a line of that name\n"},
    // The kernel's names are matched as written.
    {{"Pi4NameInAnotherCase"}, "pi4", "gpio:gpio17", GpioStep::no_name_found, "Error: cannot use GPIO line gpio17: no GPIO chip has a line of that name\n"},
    {{"Pi4NoSuchLabel"}, "pi4", "gpio:pinctrl-rp1:GPIO17", GpioStep::no_label, "Error: cannot use GPIO line GPIO17: no GPIO chip is labelled pinctrl-rp1\n"},
    {{"Pi4LabelInAnotherCase"}, "pi4", "gpio:PINCTRL-BCM2711:17", GpioStep::no_label, "Error: cannot use GPIO line 17: no GPIO chip is labelled PINCTRL-BCM2711\n"},
    {{"DeniedSearchByName"}, "denied", "gpio:GPIO17", GpioStep::open_chip, "Error: cannot use GPIO line GPIO17 of /dev/gpiochip0: Permission denied\n"},
    {{"DeniedByNumber"}, "denied", "gpio:17", GpioStep::open_chip, "Error: cannot use GPIO line 17 of /dev/gpiochip0: Permission denied\n"},
    {{"DeniedSearchByLabel"}, "denied", "gpio:pinctrl-bcm2711:17", GpioStep::open_chip, "Error: cannot use GPIO line 17 of /dev/gpiochip0: Permission denied\n"},
    {{"NoChipsSearchByName"}, "none", "gpio:GPIO17", GpioStep::no_chips, "Error: cannot use GPIO line GPIO17: this machine has no GPIO chip\n"},
    {{"NoChipsSearchByLabel"}, "none", "gpio:pinctrl-bcm2711:GPIO17", GpioStep::no_chips, "Error: cannot use GPIO line GPIO17: this machine has no GPIO chip\n"},
    {{"NoChipsByNumber"}, "none", "gpio:17", GpioStep::open_chip, "Error: cannot use GPIO line 17 of /dev/gpiochip0: No such file or directory\n"},
};

struct GpioLineNotHad : ResetLine, testing::WithParamInterface<NotHad> {};

} // namespace

// gpio/ reports the step; the one printer says it; take_reset_line is both.
TEST_P(GpioLineNotHad, SaysWhyAndHoldsNothing)
{
    const NotHad &c = GetParam();
    fake_gpio_machine(c.machine);
    ASSERT_TRUE(choose_reset_line(c.value));
    start_device_calls();
    testing::internal::CaptureStderr();
    // The failure is taken first without a word, then printed, then the whole is run again through
    // take_reset_line(). The same message must come out, so a failed attempt may leave nothing
    // behind that changes the next one.
    GpioFailure failure = take_gpio_reset_line();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "gpio/ prints nothing";
    EXPECT_EQ(failure.step, c.step);
    testing::internal::CaptureStderr();
    say_gpio_failure(failure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(take_reset_line());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);

    // The log covers both attempts. A busy line shows up as a request that failed; rows that fail
    // at an earlier step need not have any request.
    std::vector<DeviceCall> calls = device_calls();
    for (const DeviceCall &call : calls) {
        if (call.kind == DeviceCall::line_request) {
            EXPECT_NE(call.result, 0) << "nothing held";
        }
        EXPECT_NE(call.kind, DeviceCall::line_values) << "nothing moved";
    }
    expect_chips_closed(calls);
    // The GPIO choice still stands though no line is held. Pulsing and releasing must then do
    // nothing, rather than use a descriptor that was never obtained or fall back to a modem line
    // of the port.
    start_device_calls();
    pulse_reset_line(0, 0, 0);
    release_reset_line();
    EXPECT_TRUE(device_calls().empty()) << "no line to pulse or let go";
}

INSTANTIATE_TEST_SUITE_P(Machines, GpioLineNotHad, testing::ValuesIn(not_had), row_name);

// A path that ends in gpiochipN but leads to a device that an open alone
// may set going: never opened.
TEST_F(ResetLine, ALinkToAnotherDeviceIsNeverOpened)
{
    TempDir dir;
    std::string link = dir / "gpiochip5";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    // The path given is the link's, and the message must repeat it as chosen, not the /dev/null it
    // leads to.
    std::string value = "gpio:" + link + ":3";
    ASSERT_TRUE(choose_reset_line(value.c_str()));
    start_device_calls();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(take_reset_line());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: cannot use GPIO line 3 of " + link + ": Inappropriate ioctl for device\n");
    // The error text is the system's for ENOTTY, yet no open may be in the log: the device has to
    // be told apart before it is opened.
    for (const DeviceCall &call : device_calls())
        EXPECT_NE(call.kind, DeviceCall::open_device) << call.text;
}

// A path that ends in gpiochipN but leads elsewhere: opened (without waiting,
// and never as a controlling terminal), asked, and closed again.
TEST_F(ResetLine, ADeviceThatIsNoGpioChipSaysSo)
{
    TempDir dir;
    std::string link = dir / "gpiochip5";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    std::string value = "gpio:" + link + ":3";
    ASSERT_TRUE(choose_reset_line(value.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(take_reset_line());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: cannot use GPIO line 3 of " + link + ": Inappropriate ioctl for device\n");
    expect_chips_closed(device_calls());
}

TEST_F(ResetLine, ALineCutShortInItsPulseIsDrivenInactiveBeforeItIsLetGo)
{
    ASSERT_TRUE(choose_reset_line("gpio:GPIO17"));
    ASSERT_TRUE(take_reset_line());
    start_device_calls();
    // A pulse of zero milliseconds still makes both moves, active and then inactive, so the order
    // can be checked without waiting.
    pulse_reset_line(0, 0, 0);
    std::vector<DeviceCall> calls = device_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, DeviceCall::line_values);
    EXPECT_EQ(calls[0].value, 1) << "active";
    // The mask counts lines within the request, not offsets on the chip: GPIO17 is the only line
    // requested, so it is bit 0 and the mask is 1, not 1 shifted by 17.
    EXPECT_EQ(calls[0].flags, 1) << "the one line";
    EXPECT_EQ(calls[1].kind, DeviceCall::line_values);
    EXPECT_EQ(calls[1].value, 0);
    EXPECT_EQ(fake_gpio_level(0, 17), 0);

    // What a signal during the pulse finds: the line active.
    gpio_drive_line(true);
    // Begins after the line was driven active, so only the calls of the release are counted.
    start_device_calls();
    release_reset_line();
    calls = device_calls();
    // The order matters: once the descriptor is closed there is nothing left to drive the line
    // with, and the board could stay in reset.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, DeviceCall::line_values);
    EXPECT_EQ(calls[0].value, 0);
    EXPECT_EQ(calls[1].kind, DeviceCall::close_device);
    EXPECT_EQ(calls[1].value, 0) << "inactive when let go";

    // A second release must not touch the old descriptor number, which the process may have given
    // to another file by then.
    start_device_calls();
    release_reset_line();
    EXPECT_TRUE(device_calls().empty()) << "let go once";
}

TEST_F(ResetLine, ANewChoiceLetsTheHeldLineGo)
{
    ASSERT_TRUE(choose_reset_line("gpio:17"));
    ASSERT_TRUE(take_reset_line());
    EXPECT_EQ(fake_gpio_level(0, 17), 0);
    // Choosing a line of another kind is enough to free the GPIO line; no release is called in
    // between.
    ASSERT_TRUE(choose_reset_line("rts"));
    EXPECT_EQ(fake_gpio_level(0, 17), -1);
    ASSERT_TRUE(choose_reset_line("gpio:17"));
    ASSERT_TRUE(take_reset_line()) << "free again";
    ASSERT_TRUE(take_reset_line()) << "taken again, not twice";
    EXPECT_EQ(fake_gpio_level(0, 17), 0);
}
