// The port table: 22 device paths, the last two of which the command line may
// replace with paths of the user's choice.
#include "serial/rs232.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int ttyS_entries = 16;

// Whole device paths: the stable /dev/serial/by-id names of USB adapters are
// far longer than a short fixed field would hold.
char comports[port_count][PATH_MAX];

bool table_ready = false;

void fill_defaults()
{
    for (int i = 0; i < port_count; i++) {
        if (i < ttyS_entries)
            std::snprintf(comports[i], PATH_MAX, "/dev/ttyS%d", i);
        else
            std::snprintf(comports[i], PATH_MAX, "/dev/ttyUSB%d", i - ttyS_entries);
    }
    table_ready = true;
}

char *entry(int index)
{
    if (!table_ready)
        fill_defaults();
    return comports[index];
}

} // namespace

int ComportCount()
{
    return port_count;
}

const char *ComportName(int index)
{
    if (index < 0 || index >= port_count) {
        std::printf("illegal comport number\n");
        return nullptr;
    }
    return entry(index);
}

const char *ShortportName(int index)
{
    if (index < 0 || index >= port_count) {
        std::printf("illegal comport number\n");
        return nullptr;
    }
    return ShortPathName(entry(index));
}

const char *ShortPathName(const char *path)
{
    if (path != nullptr && std::strncmp(path, "\\\\.\\", 4) == 0)
        return path + 4;
    return path;
}

int SetComportName(const char *name, int slot)
{
    int index = port_count - 1 - slot;
    if (slot < 0 || index < 0 || std::strlen(name) >= PATH_MAX)
        return -1;
    char *target = entry(index);
    std::memset(target, 0, PATH_MAX);
    std::memcpy(target, name, std::strlen(name));
    return port_count - slot;
}

void ResetComportNames()
{
    fill_defaults();
}
