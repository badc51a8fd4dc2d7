#pragma once
// boardsim's command line: what the board is and does, fixed at start.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/fault.h"

namespace sim {

enum class Start { rom, loader, program };

struct Options {
    std::string record_dir, link_path;
    std::string listen;  // --listen rfc2217:HOST:PORT or tcp:HOST:PORT
    int propeller = 1;   // the chip whose ROM the board plays
    int chip_version = 1;
    bool checksum = true;
    int cpu = 1;
    Start start = Start::rom;
    bool boot_to_program = false;  // --after-boot program
    bool boot_to_chip = false;     // --after-boot run: a Propeller 2 runs the image
    int program_ms = 300, verify_ms = 150;
    std::string greeting = "Hello from boardsim\r\n";
    std::vector<std::string> says;
    bool echo = false, forward_stdin = false;
    int64_t baud = 0;
    int latency_ms = 0;
    int net_delay_ms = 0;  // --net-delay: the listener's one-way delay
    // A Propeller 2's ROM: its revision letter, the highest rate its
    // autobaud locks to, and whether it boots from flash (after 100 ms).
    char p2_version = 'G';
    int64_t p2_max_baud = 2000000;
    bool p2_flash = false;
    // The Propeller 2 that runs code: its RC oscillator and crystal, the
    // flash's content, a file to run from hub $00000 without the ROM.
    int64_t p2_rcfast_hz = 24000000, p2_xtal_hz = 20000000;
    std::string p2_flash_file, p2_run_file;
    std::vector<Fault> faults;
    bool log = false;
};
// The options as parse_options left them; read-only for every other module.
extern const Options &opt;
// Fills the options from the command line; --help and --version print and
// exit 0, a bad option says why on stderr and exits 2.
void parse_options(int argc, char **argv);
// The message on stderr as "boardsim: MESSAGE", then exit status 2.
[[noreturn]] void fail(const std::string &message);

} // namespace sim
