// The first file of a run as a Propeller image: read and checked for size.
#include "boot/propeller.h"

#include "common/first_file.h"

bool PropellerImageSizeOk(const Report &report, const char *name, size_t size)
{
    if (!first_file_size_ok(report, name, size, max_image_size))
        return false;
    if (size % 4 != 0) {
        say(report,
            "Error: %s length (%d) is not a multiple of 4, - check it is a Propeller binary\n",
            name, static_cast<int>(size));
        return false;
    }
    return true;
}

std::optional<FirstImage> LoadPropellerFile(const char *name, const Report &report, char *opened)
{
    // One byte more than the largest image tells a file that is too large.
    std::optional<FirstImage> image = read_first_file(name, report, opened, max_image_size + 1);
    if (!image || !PropellerImageSizeOk(report, name, image->size))
        return std::nullopt;
    return image;
}
