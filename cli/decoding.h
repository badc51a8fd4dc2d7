#pragma once
// The settings as cli/ writes them while it decodes the command line: for
// cli/'s own sources only. Everyone else reads them through `settings`.
#include "cli/settings.h"

Settings &decoded_settings();
