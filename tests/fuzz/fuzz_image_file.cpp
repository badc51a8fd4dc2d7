// LoadPropellerFile on a file holding the input. Besides not crashing, the
// reader must take exactly the images of 4 to 32768 bytes in whole longs and
// give their bytes unchanged; everything else gives nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "boot/propeller.h"

namespace {

// One file for the whole run, its name ending in ".binary" so that the
// extension rule leaves it as it is.
char path[1001];

void remove_file()
{
    unlink(path);
}

bool write_file(const uint8_t *data, std::size_t size)
{
    int fd = open(path, O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return done == size;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0')
        dir = "/tmp";
    std::snprintf(path, sizeof path, "%s/brimsel-fuzz-XXXXXX.binary", dir);
    int fd = mkstemps(path, static_cast<int>(std::strlen(".binary")));
    if (fd < 0) {
        std::perror("mkstemps");
        std::abort();
    }
    close(fd);
    std::atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (!write_file(data, size))
        std::abort();
    // The progress line is one more path through the reader.
    int verbose = size > 0 && (data[0] & 1);

    std::optional<FirstImage> result = LoadPropellerFile(path, Report{verbose});

    bool image = size >= 4 && size <= max_image_size && size % 4 == 0;
    if (result.has_value() != image || (result && result->size != size))
        __builtin_trap();
    if (image && (result->bytes.size() != size || std::memcmp(result->bytes.data(), data, size) != 0))
        __builtin_trap();
    return 0;
}
