#include "cli/settings.h"

#include <cstdlib>

int port = 0;
int auto_port = 1;
int second_port = -1;
int term = -1;
int my_baudrate = defaults::baudrate;
int my_timeout = defaults::timeout;
int synctime = defaults::synctime;
int max_attempts = defaults::max_attempts;
int reset_time = defaults::reset_time;
int reset_delay = defaults::reset_delay;
int interfile_delay = defaults::interfile_delay;
int interpage_delay = defaults::interpage_delay;
int verbose = 0;
int diagnose = 0;
int eeprom = 0;
int interactive = 0;
int waitmode = 0;
int xmm_only = 0;
int double_reset = 0;
int lfsr_chunking = 1;
int cpu = defaults::cpu;
int mode = 0;
int file_count = 0;
char *file_name[3] = {nullptr, nullptr, nullptr};
int option_failed = 0;

void reset_settings()
{
    port = 0;
    auto_port = 1;
    second_port = -1;
    term = -1;
    my_baudrate = defaults::baudrate;
    my_timeout = defaults::timeout;
    synctime = defaults::synctime;
    max_attempts = defaults::max_attempts;
    reset_time = defaults::reset_time;
    reset_delay = defaults::reset_delay;
    interfile_delay = defaults::interfile_delay;
    interpage_delay = defaults::interpage_delay;
    verbose = 0;
    diagnose = 0;
    eeprom = 0;
    interactive = 0;
    waitmode = 0;
    xmm_only = 0;
    double_reset = 0;
    lfsr_chunking = 1;
    cpu = defaults::cpu;
    mode = 0;
    for (char *&name : file_name) {
        std::free(name);
        name = nullptr;
    }
    file_count = 0;
    option_failed = 0;
}
