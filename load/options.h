#pragma once
// What each protocol is told by the settings, built here, where the settings
// are read: the protocols themselves never see them. Each option keeps the
// name of the setting it comes from. And where the protocols' progress goes.
#include "boot/propeller.h"
#include "cli/settings.h"
#include "common/progress.h"
#include "common/progress_report.h"
#include "load/chip_choice.h"
#include "load/chips.h"
#include "load/port_search.h"
#include "p2/propeller2.h"
#include "secondary/orvanta.h"

// The protocols' progress on the progress line, which shows it at a terminal
// and nowhere else.
inline constexpr Progress line_progress{progress_bytes, progress_pages, progress_stage,
                                        progress_tick,  progress_rename, progress_on};

// How either chip is reset.
constexpr ResetTiming reset_timing(const Settings &s)
{
    return ResetTiming{s.reset_time, s.reset_delay, s.double_reset};
}
// The options of each protocol carry the run's report, whose levels are the
// settings' -v and -d.
constexpr BootOptions boot_options(const Settings &s, const Report &report)
{
    BootOptions o;
    o.report = report;
    o.reset = reset_timing(s);
    o.max_attempts = s.max_attempts;
    o.lfsr_chunking = s.lfsr_chunking;
    o.eeprom = s.eeprom;
    o.my_timeout = s.my_timeout;
    o.my_baudrate = s.my_baudrate;
    return o;
}
// A Propeller 2's load runs at load_rate (BRIMSEL_LOAD_BAUD; its ROM stage
// at 2,000,000 Bd at the most) by the loader BRIMSEL_P2_LOADER chose, the
// rest of the run at -b.
constexpr P2Options p2_options(const Settings &s, const Report &report, int load_rate,
                               P2Loader loader = P2Loader::fast)
{
    P2Options o;
    o.report = report;
    o.reset = reset_timing(s);
    o.my_timeout = s.my_timeout;
    o.load_rate = load_rate;
    o.loader = loader;
    return o;
}
// What the chip table's rows are told.
constexpr ChipOptions chip_options(const Settings &s, const Report &report, const ChipPlan &plan)
{
    return ChipOptions{boot_options(s, report), p2_options(s, report, plan.load_rate, plan.loader)};
}
constexpr LoaderOptions loader_options(const Settings &s, const Report &report)
{
    LoaderOptions o;
    o.report = report;
    o.max_attempts = s.max_attempts;
    o.synctime = s.synctime;
    o.interpage_delay = s.interpage_delay;
    return o;
}

// The port search from -a's port; no port is held open for it.
constexpr PortSearch auto_port_search(const Settings &s, const Report &report)
{
    PortSearch o;
    o.report = report;
    o.first = s.auto_port - 1;
    o.baudrate = s.my_baudrate;
    o.timeout = s.my_timeout;
    return o;
}

// The options' own defaults, which the protocols' tests start from, are the
// built-in settings.
static_assert(boot_options(built_in_settings, Report{}) == BootOptions{});
static_assert(loader_options(built_in_settings, Report{}) == LoaderOptions{});
static_assert(p2_options(built_in_settings, Report{}, p2_raw_rate) == P2Options{});
