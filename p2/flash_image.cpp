// The flash's content for a board that boots an image: our boot stage in the
// first 1 KB, which the ROM runs, and the image after it, which the stage
// checks and starts. The stage's second, third and fourth longs are filled
// here: the long that makes the stage's 256 longs sum to "Prop", the image's
// length in bytes and its CRC-32.
#include <algorithm>

#include "p2/propeller2.h"

#ifdef BRIMSEL_HAVE_P2_LOADER
#include "chip/p2_flash_stage_code.h" // p2/flash_stage.spin2, assembled as brimsel was built
#endif

namespace {

constexpr size_t sum_fix_at = 4, size_at = 8, crc_at = 12;

void put_long(unsigned char *at, uint32_t value)
{
    for (int b = 0; b < 4; b++)
        at[b] = static_cast<unsigned char>(value >> (8 * b));
}

} // namespace

std::span<const unsigned char> p2_flash_stage_program()
{
#ifdef BRIMSEL_HAVE_P2_LOADER
    return {p2_flash_stage_code, p2_flash_stage_code_size};
#else
    return {};
#endif
}

std::vector<unsigned char> p2_flash_bytes(std::span<const unsigned char> stage,
                                          const unsigned char *image, size_t size)
{
    if (stage.size() < crc_at + 4 || stage.size() > p2_flash_image_at || size == 0 ||
        size > static_cast<size_t>(p2_max_image_size))
        return {};
    std::vector<unsigned char> flash(p2_flash_image_at + size, 0);
    std::copy(stage.begin(), stage.end(), flash.begin());
    put_long(flash.data() + sum_fix_at, 0);
    put_long(flash.data() + size_at, static_cast<uint32_t>(size));
    put_long(flash.data() + crc_at, p2_crc32(image, size));
    put_long(flash.data() + sum_fix_at, p2_check_long(flash.data(), p2_flash_image_at));
    std::copy(image, image + size, flash.begin() + p2_flash_image_at);
    return flash;
}
