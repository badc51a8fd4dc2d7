#include "cli/settings.h"

#include <cstdlib>

Settings settings;

void reset_settings()
{
    for (char *name : settings.file_name)
        std::free(name);
    settings = Settings{};
}
