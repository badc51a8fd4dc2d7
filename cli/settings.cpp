/*
 * One object serves both the const view and the writable accessor.
 */
#include "cli/settings.h"

#include <cstdlib>

#include "cli/decoding.h"

namespace {

Settings decoded;

} // namespace

const Settings &settings = decoded;

Settings &decoded_settings()
{
    return decoded;
}

void reset_settings()
{
    // Freed before the assignment below overwrites the pointers.
    for (char *name : decoded.file_name)
        std::free(name);
    decoded = Settings{};
}
