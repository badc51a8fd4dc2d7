// The first file of a run as a Propeller image: read into buffer and checked
// for size.
#include "boot/propeller.h"

#include <cstdio>

#include "common/first_file.h"

bool PropellerImageSizeOk(const char *name, size_t size)
{
    if (!first_file_size_ok(name, size, max_image_size))
        return false;
    if (size % 4 != 0) {
        std::fprintf(stderr,
                     "Error: %s length (%d) is not a multiple of 4, - check it is a Propeller "
                     "binary\n",
                     name, static_cast<int>(size));
        return false;
    }
    return true;
}

int LoadPropellerFile(const char *name, int verbose, char *opened)
{
    // One byte more than the largest image tells a file that is too large.
    std::optional<size_t> size = read_first_file(name, verbose, opened, buffer, sizeof buffer);
    if (!size || !PropellerImageSizeOk(name, *size))
        return 0;
    return static_cast<int>(*size);
}
