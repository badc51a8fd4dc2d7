#include "cli/settings.h"

#include <cstdlib>

int port = 0;
int auto_port = 1;
int second_port = -1;
int term = -1;
int my_baudrate = 115200;
int my_timeout = 250;
int synctime = 100;
int max_attempts = 5;
int reset_time = 15;
int reset_delay = 0;
int interfile_delay = 100;
int interpage_delay = 0;
int verbose = 0;
int diagnose = 0;
int eeprom = 0;
int interactive = 0;
int waitmode = 0;
int xmm_only = 0;
int double_reset = 0;
int lfsr_chunking = 1;
int cpu = 1;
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
    my_baudrate = 115200;
    my_timeout = 250;
    synctime = 100;
    max_attempts = 5;
    reset_time = 15;
    reset_delay = 0;
    interfile_delay = 100;
    interpage_delay = 0;
    verbose = 0;
    diagnose = 0;
    eeprom = 0;
    interactive = 0;
    waitmode = 0;
    xmm_only = 0;
    double_reset = 0;
    lfsr_chunking = 1;
    cpu = 1;
    mode = 0;
    for (char *&name : file_name) {
        std::free(name);
        name = nullptr;
    }
    file_count = 0;
    option_failed = 0;
}
