// The CRC-32 that our loader on the chip computes as the image comes in:
// the reflected polynomial $EDB88320, starting from all ones and inverted at
// the end (the one of zip, PNG and Ethernet).
#include "p2/propeller2.h"

#include <array>

namespace {

constexpr uint32_t polynomial = 0xEDB88320;

// Entry i: the CRC of the eight bits of i, as the loader builds its own.
constexpr std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 1) != 0 ? c >> 1 ^ polynomial : c >> 1;
        t[i] = c;
    }
    return t;
}();

} // namespace

uint32_t p2_crc32(const unsigned char *data, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; i++)
        crc = crc >> 8 ^ table[(crc ^ data[i]) & 0xFF];
    return ~crc;
}
