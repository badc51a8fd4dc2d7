#pragma once
// RAM as the chip checks a booted image: the image, zeros up to 32 KB, and
// the initial call frame (two longs 0xFFF9FFFF) just below the address in the
// header word at offset 10. All 32768 bytes must sum to 0 modulo 256. Both the
// board and the fixture tool judge images this way.
#include <array>
#include <cstdint>
#include <cstring>

constexpr size_t ram_size = 32768;
using ChipRam = std::array<uint8_t, ram_size>;

// Fills ram from the image; returns the sum of all its bytes modulo 256.
inline unsigned fill_chip_ram(ChipRam &ram, const uint8_t *image, size_t size)
{
    ram.fill(0);
    std::memcpy(ram.data(), image, size < ram_size ? size : ram_size);
    static constexpr uint8_t call_frame[8] = {0xFF, 0xFF, 0xF9, 0xFF, 0xFF, 0xFF, 0xF9, 0xFF};
    unsigned frame_at = (ram[10] | (ram[11] << 8)) - 8u;
    for (unsigned i = 0; i < 8; i++) {
        unsigned address = (frame_at + i) & 0xFFFF; // bytes outside RAM are dropped
        if (address < ram_size)
            ram[address] = call_frame[i];
    }
    unsigned sum = 0;
    for (uint8_t b : ram)
        sum += b;
    return sum & 0xFF;
}
