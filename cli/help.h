#pragma once
// What brimsel says about itself, on stderr.
#include "cli/settings.h"
#include "common/report.h"

// The command line is read before the run has a report of its own: what it
// says (and the hints it gives) goes straight to the streams, at the levels
// read so far.
[[nodiscard]] Report plain_report(const Settings &s);

// The usage text, and with verbose the numbered port list.
void help(const char *program_name);
// The program's name and version.
void print_banner();
