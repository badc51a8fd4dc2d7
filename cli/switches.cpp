// The switch tables. The usage text is their lines in letter order ('?'
// first), so each switch's line is written once, beside what it does.
#include "cli/switches.h"

#include <climits>

namespace {

constexpr int max_delay = 10000;

constexpr std::array<NumberSwitch, 10> number_switches{{
    {'b', &Settings::my_baudrate, 19200, 3000000,
     "Error: baudrate must be in the range %d to %d\n", {19200, 3000000}, true, false,
     "using baudrate %d\n", "          -b baud   use specified baudrate (default is %d)\n"},
    {'c', &Settings::cpu, 1, 255, "Error: cpu must be in the range 1 to %d\n", {255, 0}, false,
     false, "loading cpu %d\n",
     "          -c cpu    cpu destination for orvanta download (default is %d)\n"},
    {'f', &Settings::interfile_delay, 0, max_delay,
     "Error: interfile delay must be in the range 0 to %d\n", {max_delay, 0}, false, true,
     "using interfile delay %d\n",
     "          -f msec   set interfile delay in milliseconds (default is %d)\n"},
    {'k', &Settings::interpage_delay, 0, max_delay,
     "Error: interpage delay must be in the range 0 to %d\n", {max_delay, 0}, false, true,
     "using interpage delay %d\n",
     "          -k msec   set interpage delay in milliseconds (default is %d)\n"},
    {'m', &Settings::max_attempts, 1, INT_MAX, "Error: max_attempts must be greater than zero\n",
     {0, 0}, false, false, "max attempts set to %d\n",
     "          -m max    set max_attempts (default is %d)\n"},
    {'n', &Settings::synctime, 0, max_delay, "Error: sync timeout must be in the range 0 to %d\n",
     {max_delay, 0}, false, false, "using sync timeout %d\n",
     "          -n msec   set sync timeout in milliseconds (default is %d)\n"},
    {'q', &Settings::mode, 0, 15, "Error: mode must be in the range 0 to 15\n", {0, 0}, false,
     false, nullptr,
     "          -q mode   line mode (1=ignore CR,2=ignore LF,4=LF to CR,8=CR to LF)\n"},
    {'r', &Settings::reset_delay, 0, max_delay,
     "Error: reset delay must be in the range 0 to %d\n", {max_delay, 0}, false, false,
     "using reset_delay %d\n",
     "          -r msec   set reset delay in milliseconds (default is %d)\n"},
    {'t', &Settings::my_timeout, 1, max_delay, "Error: timeout must be in the range 1 to %d\n",
     {max_delay, 0}, false, false, "using timeout %d\n",
     "          -t msec   set read timeout in milliseconds (default is %d)\n"},
    {'u', &Settings::reset_time, 0, max_delay, "Error: reset time must be in the range 0 to %d\n",
     {max_delay, 0}, false, false, "using reset time %d\n",
     "          -u msec   set reset time in milliseconds (default is %d)\n"},
}};

constexpr std::array<FlagSwitch, 5> flag_switches{{
    {'e', &Settings::eeprom, 1, "eeprom mode\n",
     "          -e        program the EEPROM with the program loaded\n"},
    {'i', &Settings::interactive, 1, "interactive mode\n",
     "          -i        interactive mode - act as terminal after load\n"},
    {'l', &Settings::lfsr_chunking, 0, "lfsr check is old style\n",
     "          -l        use old style lfsr check (slower) \n"},
    {'w', &Settings::waitmode, 1, "wait mode enabled\n",
     "          -w        wait for a keypress between each load\n"},
    {'z', &Settings::double_reset, 1, "double reset enabled\n",
     "          -z        double reset\n"},
}};

constexpr std::array<OtherSwitch, 7> other_switches{{
    {'?', "options:  -? or -h  print this helpful message and exit (-v for more help)\n"},
    {'a', "          -a port   find ports automatically, starting from specified port\n"},
    {'d', "          -d        diagnostic mode (-d again for more diagnostics)\n"},
    {'p', "          -p port   use port for downloads (just first download if -s used)\n"},
    {'s', "          -s port   switch to port for second and subsequent downloads\n"},
    {'v', "          -v        verbose mode (or include port numbers in help message)\n"},
    {'x', "          -x        do orvanta download only (boot loader already loaded)\n"},
}};

} // namespace

std::span<const NumberSwitch> number_switch_table()
{
    return number_switches;
}

std::span<const FlagSwitch> flag_switch_table()
{
    return flag_switches;
}

std::span<const OtherSwitch> other_switch_table()
{
    return other_switches;
}
