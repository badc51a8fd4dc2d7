// Stand-in for the extension rule until boot/ provides it.
#include <cstring>

#include "boot/propeller.h"
#include "common/util.h"

int complete_file_name(char out[1001], const char *name)
{
    size_t length = std::strlen(name);
    if (length > 1000)
        return -1;
    safecpy(out, name, 1000);
    if (std::strstr(out, ".bin") || std::strstr(out, ".eeprom"))
        return 0;
    if (length + 7 > 1000)
        return -1;
    safecat(out, ".binary", 1000);
    return 0;
}
