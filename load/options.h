#pragma once
// What each protocol is told by the settings, built here, where the settings
// are read: the protocols themselves never see them. Each option keeps the
// name of the setting it comes from.
#include "boot/propeller.h"
#include "cli/settings.h"

constexpr BootOptions boot_options(const Settings &s)
{
    BootOptions o;
    o.verbose = s.verbose;
    o.diagnose = s.diagnose;
    o.max_attempts = s.max_attempts;
    o.reset_time = s.reset_time;
    o.reset_delay = s.reset_delay;
    o.double_reset = s.double_reset;
    o.lfsr_chunking = s.lfsr_chunking;
    o.eeprom = s.eeprom;
    o.my_timeout = s.my_timeout;
    return o;
}
// The options' own defaults, which the protocols' tests start from, are the
// built-in settings.
static_assert(boot_options(built_in_settings) == BootOptions{});
