#include "cli/options.h"
#include "cli/settings.h"

int decode_arguments(int, char *[]) { option_failed = 0; return -1; }
void help(const char *) {}
int alldigits(const char *) { return 1; }
