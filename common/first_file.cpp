// The first file of a run: found with the extension rule and the toolchain's
// bin directory, and read.
#include "common/first_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file.h"
#include "common/file_name.h"
#include "common/util.h"

namespace {

constexpr const char *default_install_dir = "/usr/local/lib/orvanta";

// The toolchain's bin directory: $LCCDIR/bin, or the default install's.
std::string bin_directory()
{
    const char *install = std::getenv("LCCDIR");
    return std::string(install != nullptr && install[0] != '\0' ? install : default_install_dir) +
           "/bin";
}

// The toolchain's bin directory path of a completed name, or false when it
// does not fit: a path cut short would name some other file.
[[nodiscard]] bool bin_directory_path(char path[name_limit + 1], const char *completed)
{
    std::string whole = bin_directory() + "/" + completed;
    if (whole.size() > name_limit)
        return false;
    std::memset(path, 0, name_limit + 1);
    safecpy(path, whole.c_str(), name_limit);
    return true;
}

} // namespace

std::optional<FirstImage> read_first_file(const char *name, const Report &report, char *opened,
                                          size_t room)
{
    char unused[name_limit + 1];
    if (opened == nullptr)
        opened = unused;
    char completed[name_limit + 1];
    if (!complete_file_name(completed, name)) {
        say(report, "Error: file name too long: %s\n", name);
        return std::nullopt;
    }
    if (report.verbose)
        say(report, "Loading Propeller binary %s\n", completed);

    FileHandle file = open_file(completed, "rb");
    safecpy(opened, completed, name_limit);
    if (!file) {
        if (report.verbose)
            say(report, "Error: Unable to open local file %s\n - trying bin directory %s\n",
                completed, bin_directory().c_str());
        char path[name_limit + 1];
        if (bin_directory_path(path, completed)) {
            file = open_file(path, "rb");
            safecpy(opened, path, name_limit);
        }
        if (!file) {
            say(report, "Error: Unable to open file %s\n", completed);
            return std::nullopt;
        }
    }

    FirstImage image;
    image.bytes.resize(room);
    image.size = std::fread(image.bytes.data(), 1, room, file.get());
    // A failed read (a directory, an I/O error) must not pass for a short image.
    if (std::ferror(file.get())) {
        say(report, "Error: Unable to read file %s\n", name);
        return std::nullopt;
    }
    image.bytes.resize(image.size);
    return image;
}

bool first_file_size_ok(const Report &report, const char *name, size_t size, size_t limit)
{
    if (size == 0) {
        say(report, "Error: %s is an empty file\n", name);
        return false;
    }
    if (size > limit) {
        say(report,
            "Error: %s is larger than %d bytes - this is too large to load as the first file\n",
            name, static_cast<int>(limit));
        return false;
    }
    return true;
}
