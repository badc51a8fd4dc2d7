// An ELF file for a Propeller 2: its PT_LOAD segments laid out at their hub
// addresses, as the compilers that write ELF for the chip expect.
#include "p2/propeller2.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t pt_load = 1;

// Reads four bytes, lowest first, with no bounds check: the caller must know that at + 3 is inside
// the buffer.
uint32_t u32(const std::vector<unsigned char> &b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint32_t u16(const std::vector<unsigned char> &b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}

} // namespace

bool is_elf(const FirstImage &file)
{
    // The literal is split because E is a hex digit and would otherwise join the \x7F escape.
    return file.size >= 4 && std::memcmp(file.bytes.data(), "\x7F" "ELF", 4) == 0;
}

// The magic is not tested again here, so is_elf has to come first. Each failure prints its own
// error and returns nothing.
std::optional<FirstImage> p2_elf_image(const char *name, const FirstImage &file)
{
    const std::vector<unsigned char> &b = file.bytes;
    // 32-bit, little-endian, with its program headers inside the file.
    if (file.size < 52 || b[4] != 1 || b[5] != 1) {
        std::fprintf(stderr, "Error: %s is an ELF file but not a 32-bit little-endian one\n", name);
        return std::nullopt;
    }
    // Held in 64 bits, so that the sums below cannot wrap round in 32 and slip past the range
    // checks.
    uint64_t phoff = u32(b, 0x1C), phentsize = u16(b, 0x2A), phnum = u16(b, 0x2C);
    if (phentsize < 32 || phoff + phentsize * phnum > file.size) {
        std::fprintf(stderr, "Error: %s: its program headers lie outside the file\n", name);
        return std::nullopt;
    }
    FirstImage image;
    uint64_t end = 0;
    for (uint64_t i = 0; i < phnum; i++) {
        size_t at = static_cast<size_t>(phoff + i * phentsize);
        // The long at 20 is the size in memory; an empty segment is skipped before its address is
        // checked.
        if (u32(b, at) != pt_load || u32(b, at + 20) == 0)
            continue;
        // The address is the physical one (at 12), not the virtual one at 8.
        uint64_t offset = u32(b, at + 4), address = u32(b, at + 12);
        uint64_t filesz = u32(b, at + 16), memsz = u32(b, at + 20);
        if (address + memsz > static_cast<uint64_t>(p2_max_image_size)) {
            std::fprintf(stderr,
                         "Error: %s: segment %d (0x%llX to 0x%llX) lies outside the hub RAM a load "
                         "may fill (0 to 0x%X)\n",
                         name, static_cast<int>(i), static_cast<unsigned long long>(address),
                         static_cast<unsigned long long>(address + memsz),
                         static_cast<unsigned>(p2_max_image_size));
            return std::nullopt;
        }
        if (filesz > memsz || offset + filesz > file.size) {
            std::fprintf(stderr, "Error: %s: segment %d's bytes lie outside the file\n", name,
                         static_cast<int>(i));
            return std::nullopt;
        }
        // Segments may come in any order: the image only grows, and gaps stay zero. One at 0x400
        // with 0x10 file bytes and 0x20 in memory gives 0x420 bytes, the last 0x10 zero.
        if (address + memsz > end) {
            end = address + memsz;
            image.bytes.resize(static_cast<size_t>(end), 0);
        }
        std::memcpy(image.bytes.data() + address, b.data() + offset, static_cast<size_t>(filesz));
    }
    if (end == 0) {
        std::fprintf(stderr, "Error: %s is an ELF file with nothing to load\n", name);
        return std::nullopt;
    }
    // The size stays unpadded while the bytes are filled to a whole long: 1057 keeps its size but
    // holds 1060 bytes.
    image.size = static_cast<size_t>(end);
    image.bytes.resize((image.size + 3) / 4 * 4, 0);
    return image;
}
