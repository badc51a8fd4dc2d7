#include "common/file_name.h"

#include <cstring>

#include "common/util.h"

bool complete_file_name(char out[name_limit + 1], const char *name)
{
    size_t length = std::strlen(name);
    if (length > name_limit)
        return false;
    safecpy(out, name, name_limit);
    // An ELF file is named as it stands too: it is refused by what it holds,
    // never loaded as the other file that a completed name would be.
    if (std::strstr(out, ".binary") || std::strstr(out, ".bin") || std::strstr(out, ".eeprom") ||
        std::strstr(out, ".elf"))
        return true;
    if (length + std::strlen(".binary") > name_limit)
        return false;
    safecat(out, ".binary", name_limit);
    return true;
}
