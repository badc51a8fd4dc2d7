// The kinds of line a port's name can choose, by its prefix: the first that
// matches. A new kind of line is a file with its table of operations
// (serial/port.h) and a line here.
#include "serial/port.h"

#include <cstring>
#include <iterator>

namespace serial {

namespace {

constexpr Kind kinds[] = {
    {"rfc2217://", &rfc2217_ops},
    {"socket://", &tcp_ops},
    // Everything else is a device's path.
    {"", &device_ops},
};

} // namespace

const Kind &kind_of(const char *name)
{
    for (const Kind &k : kinds) {
        if (std::strncmp(name, k.prefix, std::strlen(k.prefix)) == 0)
            return k;
    }
    return kinds[std::size(kinds) - 1];
}

} // namespace serial
