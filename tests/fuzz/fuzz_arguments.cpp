// decode_arguments on command lines made from the input: the arguments are
// the input split at NUL bytes, after argv[0] = "brimsel". Every run starts
// from the default settings and port table, as a fresh process would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "cli/options.h"
#include "cli/settings.h"
#include "serial/rs232.h"

namespace {

// A real command line is short; more arguments only slow the fuzzer down.
constexpr std::size_t max_arguments = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    std::vector<std::string> strings{"brimsel"};
    std::string current;
    for (std::size_t i = 0; i < size && strings.size() <= max_arguments; i++) {
        if (data[i] == '\0') {
            strings.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0 && strings.size() <= max_arguments)
        strings.push_back(current);

    // argv as main gets it: writable strings and a terminating null.
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    reset_settings();
    ResetComportNames();
    std::ignore = decode_arguments(static_cast<int>(strings.size()), argv.data());
    return 0;
}
