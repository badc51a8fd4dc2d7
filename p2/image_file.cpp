// The first file of a run as a Propeller 2 image: raw bytes loaded at hub
// address 0, read into p2_image and padded with zeros to a whole long.
#include "p2/propeller2.h"

#include <cstring>

#include "common/first_file.h"

unsigned char p2_image[p2_max_image_size + 4];

int LoadPropeller2File(const char *name, int verbose, char *opened)
{
    // One byte more than the largest image tells a file that is too large.
    std::optional<size_t> size =
        read_first_file(name, verbose, opened, p2_image, p2_max_image_size + 1);
    if (!size || !first_file_size_ok(name, *size, p2_max_image_size))
        return 0;
    // The longs the check sums and the text sends end in zeros, whatever an
    // earlier read left there.
    std::memset(p2_image + *size, 0, sizeof p2_image - *size);
    return static_cast<int>(*size);
}
