// The reset line that BRIMSEL_RESET chooses: the values taken and refused,
// and a GPIO line found, held and let go on the fake chips of
// tests/serial/fake_gpio.h, every request noted by the fake driver.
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
#include "support/process.h"
#include "tests/serial/fake_driver.h"
#include "tests/serial/fake_gpio.h"

namespace {

struct ResetLine : testing::Test {
    void SetUp() override
    {
        fake_gpio_machine("pi4");
        start_device_calls();
    }
    void TearDown() override
    {
        std::ignore = choose_reset_line(nullptr); // back to DTR: always accepted
        fake_gpio_machine("");
    }
};

std::string chosen_with_messages(const char *value, bool *accepted)
{
    testing::internal::CaptureStderr();
    *accepted = choose_reset_line(value);
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(ResetLine, EachValueNamesItsLine)
{
    struct Case {
        const char *value;
        int chosen;
        const char *name;
    };
    const Case cases[] = {
        {nullptr, 0, "DTR"},
        {"", 0, "DTR"},
        {"dtr", 1, "DTR"},
        {"rts", 1, "RTS"},
        {"dtr+rts", 1, "DTR and RTS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        bool accepted = false;
        EXPECT_EQ(chosen_with_messages(c.value, &accepted), "");
        EXPECT_TRUE(accepted);
        EXPECT_EQ(reset_line_chosen(), c.chosen);
        EXPECT_STREQ(reset_line_name(), c.name);
        EXPECT_TRUE(take_reset_line()) << "nothing to take";
    }
    EXPECT_TRUE(device_calls().empty()) << "no device is opened or asked";
}

TEST_F(ResetLine, AValueThatCannotBeUsedIsRefusedBeforeAnythingIsOpened)
{
    const std::string usage = " is not a reset line: use dtr, rts, dtr+rts or "
                              "gpio:[CHIP:]LINE[:active-high]\n";
    const std::string range = ": a GPIO line number goes from 0 to 65534\n";
    struct Case {
        const char *value;
        const char *shown;
        const std::string &why;
    };
    const Case cases[] = {
        // unknown words, and known ones written otherwise
        {"DTR", "DTR", usage},
        {"rst", "rst", usage},
        {"rts+dtr", "rts+dtr", usage},
        {"gpio", "gpio", usage},
        {"gpio17", "gpio17", usage},
        // no line
        {"gpio:", "gpio:", usage},
        {"gpio::17", "gpio::17", usage},
        {"gpio:gpiochip0:", "gpio:gpiochip0:", usage},
        {"gpio:active-high", "gpio:active-high", usage},
        // the polarity misspelt
        {"gpio:17:active-hi", "gpio:17:active-hi", usage},
        {"gpio:GPIO17:active-hi", "gpio:GPIO17:active-hi", usage},
        {"gpio:17:high", "gpio:17:high", usage},
        {"gpio:gpiochip0:17:activehigh", "gpio:gpiochip0:17:activehigh", usage},
        // trailing garbage
        {"rts ", "rts ", usage},
        {" rts", " rts", usage},
        {"dtr+rts+", "dtr+rts+", usage},
        {"rts\n", "rts?", usage},
        {"gpio:17x", "gpio:17x", usage},
        {"gpio:17 ", "gpio:17 ", usage},
        {"gpio:17:active-high:", "gpio:17:active-high:", usage},
        {"gpio:gpiochip0:17:active-high:x", "gpio:gpiochip0:17:active-high:x", usage},
        {"gpio:a:b:c", "gpio:a:b:c", usage},
        {"gpio:-1", "gpio:-1", usage},
        {"gpio:+5", "gpio:+5", usage},
        {"gpio:GPIO 17", "gpio:GPIO 17", usage},
        // a chip written as a bare number, or a path to something else
        {"gpio:0:17", "gpio:0:17", usage},
        {"gpio:/dev/watchdog:0", "gpio:/dev/watchdog:0", usage},
        {"gpio:/dev/gpiochip:3", "gpio:/dev/gpiochip:3", usage},
        {"gpio:/dev/gpiochip0x:3", "gpio:/dev/gpiochip0x:3", usage},
        {"gpio:/dev/gpiochip0/:3", "gpio:/dev/gpiochip0/:3", usage},
        {"gpio:dev/gpiochip0:3", "gpio:dev/gpiochip0:3", usage},
        // what a terminal would act on is not shown as it is
        {"rts\x1b[2J", "rts?[2J", usage},
        // line numbers no chip has
        {"gpio:65535", "gpio:65535", range},
        {"gpio:gpiochip0:70000:active-high", "gpio:gpiochip0:70000:active-high", range},
        {"gpio:99999999999999999999", "gpio:99999999999999999999", range},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        bool accepted = true;
        EXPECT_EQ(chosen_with_messages(c.value, &accepted),
                  "Error: BRIMSEL_RESET=\"" + std::string(c.shown) + "\"" + c.why);
        EXPECT_FALSE(accepted);
        EXPECT_EQ(reset_line_chosen(), 0);
        EXPECT_STREQ(reset_line_name(), "DTR");
    }
    EXPECT_TRUE(device_calls().empty()) << "no device is opened or asked";

    bool accepted = true;
    std::string long_value = "gpio:" + std::string(300, 'x') + ":17:";
    EXPECT_EQ(chosen_with_messages(long_value.c_str(), &accepted),
              "Error: BRIMSEL_RESET=\"" + long_value.substr(0, 200) + "...\"" + usage);
}

namespace {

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
    std::map<int, std::string> open;
    for (const DeviceCall &call : calls) {
        if (call.kind == DeviceCall::open_device) {
            EXPECT_EQ(call.flags & (O_ACCMODE | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                      O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) << call.text;
        }
        if (call.kind == DeviceCall::open_device && call.result >= 0)
            open[call.fd] = call.text;
        if (call.kind == DeviceCall::close_device)
            open.erase(call.fd);
    }
    for (const auto &[fd, path] : open)
        ADD_FAILURE() << path << " left open on " << fd;
}

} // namespace

TEST_F(ResetLine, AGpioLineIsFoundByNumberNameChipOrLabel)
{
    struct Case {
        const char *machine;
        const char *value;
        const char *description;
        int chip, offset;
    };
    const Case cases[] = {
        {"pi4", "gpio:GPIO17", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 17},
        {"pi4", "gpio:17", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 17},
        {"pi4", "gpio:gpiochip0:17:active-low", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 17},
        {"pi4", "gpio:/dev/gpiochip0:GPIO17", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 17},
        {"pi4", "gpio:pinctrl-bcm2711:17:active-high", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-bcm2711), active high", 0, 17},
        {"pi4", "gpio:40", "GPIO line 40 of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 40},
        {"pi4", "gpio:ID_SDA", "GPIO line 0 (ID_SDA) of /dev/gpiochip0 (pinctrl-bcm2711), active low", 0, 0},
        {"pi4", "gpio:SD_OC_N", "GPIO line 7 (SD_OC_N) of /dev/gpiochip1 (raspberrypi-exp-gpio), active low", 1, 7},
        {"pi4", "gpio:raspberrypi-exp-gpio:2:active-high", "GPIO line 2 (PWR_LED_OFF) of /dev/gpiochip1 (raspberrypi-exp-gpio), active high", 1, 2},
        {"pi5", "gpio:GPIO17", "GPIO line 17 (GPIO17) of /dev/gpiochip0 (pinctrl-rp1), active low", 0, 17},
        {"pi5", "gpio:gpio-brcmstb@107d508520:3", "GPIO line 3 of /dev/gpiochip11 (gpio-brcmstb@107d508520), active low", 11, 3},
        {"pi5", "gpio:gpiochip13:5", "GPIO line 5 of /dev/gpiochip13 (gpio-brcmstb@107d517c20), active low", 13, 5},
        // Older kernels numbered the Raspberry Pi 5's header chip 4: its
        // lines' names find it, a bare number means gpiochip0.
        {"pi5-old", "gpio:GPIO17", "GPIO line 17 (GPIO17) of /dev/gpiochip4 (pinctrl-rp1), active low", 4, 17},
        {"pi5-old", "gpio:17", "GPIO line 17 of /dev/gpiochip0 (gpio-brcmstb@107d508500), active low", 0, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + c.value);
        fake_gpio_machine(c.machine);
        ASSERT_TRUE(choose_reset_line(c.value));
        start_device_calls();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(take_reset_line());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_STREQ(reset_line_name(), c.description);
        EXPECT_EQ(fake_gpio_level(c.chip, static_cast<unsigned>(c.offset)), 0) << "held, inactive";

        std::vector<DeviceCall> calls = device_calls();
        std::vector<DeviceCall> requests;
        for (const DeviceCall &call : calls) {
            if (call.kind == DeviceCall::line_request)
                requests.push_back(call);
            EXPECT_NE(call.kind, DeviceCall::line_values) << "the line has not moved";
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].result, 0);
        EXPECT_EQ(requests[0].value, c.offset);
        bool low = std::string(c.description).ends_with("active low");
        EXPECT_EQ(flags_text(requests[0].flags), low ? "output active-low" : "output");
        EXPECT_EQ(requests[0].level, 0) << "driven inactive from the start";
        EXPECT_STREQ(requests[0].text, "brimsel");
        expect_chips_closed(calls);

        start_device_calls();
        release_reset_line();
        calls = device_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, DeviceCall::close_device);
        EXPECT_EQ(calls[0].value, 0) << "let go while inactive";
        EXPECT_EQ(fake_gpio_level(c.chip, static_cast<unsigned>(c.offset)), -1);
    }
}

TEST_F(ResetLine, AGpioLineThatCannotBeHadSaysWhyAndHoldsNothing)
{
    struct Case {
        const char *machine;
        const char *value;
        const char *message;
    };
    const Case cases[] = {
        {"pi4", "gpio:22", "Error: cannot use GPIO line 22 (GPIO22) of /dev/gpiochip0 (pinctrl-bcm2711): Device or resource busy (held by gpioset)\n"},
        {"pi4", "gpio:GPIO22:active-high", "Error: cannot use GPIO line 22 (GPIO22) of /dev/gpiochip0 (pinctrl-bcm2711): Device or resource busy (held by gpioset)\n"},
        {"pi4", "gpio:gpiochip7:17", "Error: cannot use GPIO line 17 of /dev/gpiochip7: No such file or directory\n"},
        {"pi4", "gpio:/dev/gpio/gpiochip0:17", "Error: cannot use GPIO line 17 of /dev/gpio/gpiochip0: No such file or directory\n"},
        {"pi4", "gpio:58", "Error: cannot use GPIO line 58 of /dev/gpiochip0 (pinctrl-bcm2711): the chip has 58 lines\n"},
        {"pi4", "gpio:gpiochip1:8", "Error: cannot use GPIO line 8 of /dev/gpiochip1 (raspberrypi-exp-gpio): the chip has 8 lines\n"},
        {"pi4", "gpio:gpiochip1:GPIO17", "Error: cannot use GPIO line GPIO17 of /dev/gpiochip1 (raspberrypi-exp-gpio): no line of that name\n"},
        {"pi4", "gpio:GPIO99", "Error: cannot use GPIO line GPIO99: no GPIO chip has a line of that name\n"},
        {"pi4", "gpio:pinctrl-rp1:GPIO17", "Error: cannot use GPIO line GPIO17: no GPIO chip is labelled pinctrl-rp1\n"},
        {"denied", "gpio:GPIO17", "Error: cannot use GPIO line GPIO17 of /dev/gpiochip0: Permission denied\n"},
        {"denied", "gpio:17", "Error: cannot use GPIO line 17 of /dev/gpiochip0: Permission denied\n"},
        {"denied", "gpio:pinctrl-bcm2711:17", "Error: cannot use GPIO line 17 of /dev/gpiochip0: Permission denied\n"},
        {"none", "gpio:GPIO17", "Error: cannot use GPIO line GPIO17: this machine has no GPIO chip\n"},
        {"none", "gpio:pinctrl-bcm2711:GPIO17", "Error: cannot use GPIO line GPIO17: this machine has no GPIO chip\n"},
        {"none", "gpio:17", "Error: cannot use GPIO line 17 of /dev/gpiochip0: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + c.value);
        fake_gpio_machine(c.machine);
        ASSERT_TRUE(choose_reset_line(c.value));
        start_device_calls();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(take_reset_line());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        std::vector<DeviceCall> calls = device_calls();
        for (const DeviceCall &call : calls) {
            if (call.kind == DeviceCall::line_request) {
                EXPECT_NE(call.result, 0) << "nothing held";
            }
            EXPECT_NE(call.kind, DeviceCall::line_values) << "nothing moved";
        }
        expect_chips_closed(calls);
        start_device_calls();
        pulse_reset_line(0, 0, 0);
        release_reset_line();
        EXPECT_TRUE(device_calls().empty()) << "no line to pulse or let go";
    }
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
    pulse_reset_line(0, 0, 0);
    std::vector<DeviceCall> calls = device_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, DeviceCall::line_values);
    EXPECT_EQ(calls[0].value, 1) << "active";
    EXPECT_EQ(calls[0].flags, 1) << "the one line";
    EXPECT_EQ(calls[1].kind, DeviceCall::line_values);
    EXPECT_EQ(calls[1].value, 0);
    EXPECT_EQ(fake_gpio_level(0, 17), 0);

    // What a signal during the pulse finds: the line active.
    gpio_drive_line(true);
    start_device_calls();
    release_reset_line();
    calls = device_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, DeviceCall::line_values);
    EXPECT_EQ(calls[0].value, 0);
    EXPECT_EQ(calls[1].kind, DeviceCall::close_device);
    EXPECT_EQ(calls[1].value, 0) << "inactive when let go";

    start_device_calls();
    release_reset_line();
    EXPECT_TRUE(device_calls().empty()) << "let go once";
}

TEST_F(ResetLine, ANewChoiceLetsTheHeldLineGo)
{
    ASSERT_TRUE(choose_reset_line("gpio:17"));
    ASSERT_TRUE(take_reset_line());
    EXPECT_EQ(fake_gpio_level(0, 17), 0);
    ASSERT_TRUE(choose_reset_line("rts"));
    EXPECT_EQ(fake_gpio_level(0, 17), -1);
    ASSERT_TRUE(choose_reset_line("gpio:17"));
    ASSERT_TRUE(take_reset_line()) << "free again";
    ASSERT_TRUE(take_reset_line()) << "taken again, not twice";
    EXPECT_EQ(fake_gpio_level(0, 17), 0);
}
