// The first file of a run as a Propeller 2 image: raw bytes loaded at hub
// address 0, padded with zeros to a whole long.
#include "p2/propeller2.h"

std::optional<FirstImage> LoadPropeller2File(const char *name, const Report &report, char *opened)
{
    // One byte more than the largest image tells a file that is too large.
    std::optional<FirstImage> image = read_first_file(name, report, opened, p2_max_image_size + 1);
    if (!image || !first_file_size_ok(report, name, image->size, p2_max_image_size))
        return std::nullopt;
    // The longs the check sums and the text sends end in zeros.
    image->bytes.resize((image->size + 3) / 4 * 4, 0);
    return image;
}
