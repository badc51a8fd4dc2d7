// The ports as the command line names them: the slots -p and -s filled, or
// the table's own paths.
#include "cli/port_names.h"

#include "cli/settings.h"
#include "serial/rs232.h"

const char *shown_port(int index)
{
    return ShortPathName(decoded_port_path(index));
}

const char *decoded_port_path(int index)
{
    int slot = ComportCount() - 1 - index;
    if (slot >= 0 && slot < 2 && settings.port_name[slot][0] != '\0')
        return settings.port_name[slot];
    return ComportName(index);
}
