// What brimsel says about itself: the banner and the usage text, on stderr.
#include "cli/options.h"

#include <cstdio>

#include "cli/settings.h"
#include "serial/rs232.h"

void print_banner()
{
    std::fprintf(stderr, "Orvanta Brimsel %s\n", brimsel_version);
}

// Runs for -? or -h, where decoding then stops, and when no file was named.
void help(const char *program_name)
{
    // A null or empty name would leave a gap in the usage line, so both fall back to the literal.
    const char *program = program_name != nullptr && program_name[0] != '\0' ? program_name : "brimsel";
    // Not the live settings: after "-b 19200 -h" those already hold 19200, which is not the
    // default.
    const Settings &defaults = built_in_settings;
    std::fprintf(stderr, "\nusage: %s [options] propeller_file [orvanta_file ...]\n\n", program);
    std::fprintf(stderr, "options:  -? or -h  print this helpful message and exit (-v for more help)\n");
    std::fprintf(stderr, "          -a port   find ports automatically, starting from specified port\n");
    std::fprintf(stderr, "          -b baud   use specified baudrate (default is %d)\n", defaults.my_baudrate);
    std::fprintf(stderr, "          -c cpu    cpu destination for orvanta download (default is %d)\n", defaults.cpu);
    std::fprintf(stderr, "          -d        diagnostic mode (-d again for more diagnostics)\n");
    std::fprintf(stderr, "          -e        program the EEPROM with the program loaded\n");
    std::fprintf(stderr, "          -f msec   set interfile delay in milliseconds (default is %d)\n", defaults.interfile_delay);
    std::fprintf(stderr, "          -i        interactive mode - act as terminal after load\n");
    std::fprintf(stderr, "          -k msec   set interpage delay in milliseconds (default is %d)\n", defaults.interpage_delay);
    std::fprintf(stderr, "          -l        use old style lfsr check (slower) \n");
    std::fprintf(stderr, "          -m max    set max_attempts (default is %d)\n", defaults.max_attempts);
    std::fprintf(stderr, "          -n msec   set sync timeout in milliseconds (default is %d)\n", defaults.synctime);
    std::fprintf(stderr, "          -p port   use port for downloads (just first download if -s used)\n");
    // The values are bits and add up, 0 to 15: 5 is 1 + 4, ignore CR and turn LF into CR.
    std::fprintf(stderr, "          -q mode   line mode (1=ignore CR,2=ignore LF,4=LF to CR,8=CR to LF)\n");
    std::fprintf(stderr, "          -r msec   set reset delay in milliseconds (default is %d)\n", defaults.reset_delay);
    std::fprintf(stderr, "          -s port   switch to port for second and subsequent downloads\n");
    std::fprintf(stderr, "          -t msec   set read timeout in milliseconds (default is %d)\n", defaults.my_timeout);
    std::fprintf(stderr, "          -u msec   set reset time in milliseconds (default is %d)\n", defaults.reset_time);
    std::fprintf(stderr, "          -v        verbose mode (or include port numbers in help message)\n");
    std::fprintf(stderr, "          -w        wait for a keypress between each load\n");
    std::fprintf(stderr, "          -x        do orvanta download only (boot loader already loaded)\n");
    std::fprintf(stderr, "          -z        double reset\n");
    // Only switches decoded so far count: "-v -h" lists the ports, "-h -v" does not.
    if (!settings.verbose)
        return;
    std::fprintf(stderr, "\nport can be:\n");
    // The index is 0-based, but the number printed is the 1-based one that -a, -p and -s take. A
    // device name already stored by -p or -s shows in the last or next-to-last entry.
    for (int i = 0; i < ComportCount(); i++)
        std::fprintf(stderr, "          %s%d = %s\n", i + 1 < 10 ? " " : "", i + 1,
                     shown_port(i));
}
