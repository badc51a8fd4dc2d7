#pragma once
// What each protocol is told by the settings, built here, where the settings
// are read: the protocols themselves never see them. Each option keeps the
// name of the setting it comes from. And where the protocols' progress goes.
#include "boot/propeller.h"
#include "cli/settings.h"
#include "common/progress.h"
#include "common/progress_report.h"
#include "load/port_search.h"
#include "p2/propeller2.h"
#include "secondary/orvanta.h"

// The protocols' progress on the progress line, which shows it at a terminal
// and nowhere else.
inline constexpr Progress line_progress{progress_bytes, progress_pages, progress_stage,
                                        progress_tick,  progress_rename, progress_on};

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
    o.my_baudrate = s.my_baudrate;
    return o;
}
// A Propeller 2's load runs at load_rate (BRIMSEL_LOAD_BAUD; its ROM stage
// at 2,000,000 Bd at the most) by the loader BRIMSEL_P2_LOADER chose, the
// rest of the run at -b.
constexpr P2Options p2_options(const Settings &s, int load_rate,
                               P2Loader loader = P2Loader::fast)
{
    P2Options o;
    o.reset = ResetTiming{s.verbose, s.diagnose, s.reset_time, s.reset_delay, s.double_reset};
    o.my_timeout = s.my_timeout;
    o.load_rate = load_rate;
    o.loader = loader;
    return o;
}
constexpr LoaderOptions loader_options(const Settings &s)
{
    LoaderOptions o;
    o.verbose = s.verbose;
    o.diagnose = s.diagnose;
    o.max_attempts = s.max_attempts;
    o.synctime = s.synctime;
    o.interpage_delay = s.interpage_delay;
    return o;
}

// The port search from -a's port; no port is held open for it.
constexpr PortSearch auto_port_search(const Settings &s)
{
    PortSearch o;
    o.first = s.auto_port - 1;
    o.baudrate = s.my_baudrate;
    o.timeout = s.my_timeout;
    o.diagnose = s.diagnose;
    return o;
}

// The options' own defaults, which the protocols' tests start from, are the
// built-in settings.
static_assert(boot_options(built_in_settings) == BootOptions{});
static_assert(loader_options(built_in_settings) == LoaderOptions{});
static_assert(p2_options(built_in_settings, p2_raw_rate) == P2Options{});
