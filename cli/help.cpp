// What brimsel says about itself: the banner and the usage text, on stderr.
// The usage text is the switch tables' lines, in letter order.
#include "cli/help.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/port_names.h"
#include "cli/settings.h"
#include "cli/switches.h"
#include "serial/rs232.h"

namespace {

struct Line {
    char letter;
    const char *text;
    int value; // for a "%d" in the text
};

// Every switch's line, '?' (which sorts before the letters) first.
std::vector<Line> usage_lines()
{
    std::vector<Line> lines;
    for (const NumberSwitch &sw : number_switch_table())
        lines.push_back({sw.letter, sw.usage, built_in_settings.*sw.setting});
    for (const FlagSwitch &sw : flag_switch_table())
        lines.push_back({sw.letter, sw.usage, 0});
    for (const OtherSwitch &sw : other_switch_table())
        lines.push_back({sw.letter, sw.usage, 0});
    std::sort(lines.begin(), lines.end(),
              [](const Line &a, const Line &b) { return a.letter < b.letter; });
    return lines;
}

} // namespace

Report plain_report(const Settings &s)
{
    return Report{s.verbose, s.diagnose, write_to_stdio};
}

void print_banner()
{
    const Report report = plain_report(settings);
    say(report, "Orvanta Brimsel %s\n", brimsel_version);
}

void help(const char *program_name)
{
    const char *program = program_name != nullptr && program_name[0] != '\0' ? program_name : "brimsel";
    const Report report = plain_report(settings);
    say(report, "\nusage: %s [options] propeller_file [orvanta_file ...]\n\n", program);
    for (const Line &line : usage_lines())
        say(report, line.text, line.value);
    if (!settings.verbose)
        return;
    say(report, "\nport can be:\n");
    for (int i = 0; i < ComportCount(); i++)
        say(report, "          %s%d = %s\n", i + 1 < 10 ? " " : "", i + 1,
            shown_port(i));
}
