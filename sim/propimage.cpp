// propimage: makes the files that tests and demos load.
//   propimage image SIZE OUT     a valid Propeller image (header, checksum right)
//   propimage program SIZE OUT [--layout N --rw-base X --rw-ends X --ro-base X --ro-ends X]
//                                a program file for the secondary loader
//   propimage bare SIZE OUT      SIZE bytes that are not a valid image
// Contents are deterministic, so a test can rebuild what it expects.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/chip_ram.h"

namespace {


const char usage[] =
    "usage: propimage image SIZE OUT\n"
    "       propimage program SIZE OUT [--layout N --rw-base X --rw-ends X --ro-base X "
    "--ro-ends X]\n"
    "       propimage bare SIZE OUT\n"
    "  image    a valid Propeller image of SIZE bytes (a multiple of 4, 16 .. 32768)\n"
    "  program  a program file of SIZE bytes, with all-zero pages at 0x400 and 0xA00;\n"
    "           above 32768 bytes its prologue at 0x8020 holds the given layout fields\n"
    "           (all zero, that is layout 0, without --layout)\n"
    "  bare     SIZE bytes whose image checksum is wrong\n";

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "propimage: %s\n", message.c_str());
    std::exit(2);
}

long long number(const char *text, long long low, long long high, const char *what)
{
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 0);
    if (*text == '\0' || errno != 0 || *end != '\0' || v < low || v > high)
        fail(std::string(what) + ": '" + text + "' is not a number from " + std::to_string(low) +
             " to " + std::to_string(high));
    return v;
}

// A small xorshift generator: the same bytes on every machine and build.
struct Bytes {
    uint32_t state;
    uint8_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<uint8_t>(state >> 24);
    }
};

void put16(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
    v[at] = static_cast<uint8_t>(value);
    v[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The chip's check: RAM is the image, then zeros, with the initial call frame
// written below the header's dbase word; all bytes must sum to 0 mod 256.
unsigned chip_sum(const std::vector<uint8_t> &image)
{
    ChipRam ram;
    return fill_chip_ram(ram, image.data(), image.size());
}

std::vector<uint8_t> make_image(size_t size)
{
    std::vector<uint8_t> v(size);
    Bytes body{0x2545F491u ^ static_cast<uint32_t>(size)};
    for (size_t i = 16; i < size; i++)
        v[i] = body.next();
    // Spin header: clock frequency, clock mode, checksum, then the five
    // words pbase, vbase, dbase, pcurr, dcurr. dbase stays inside RAM so
    // the call frame lands where the chip puts it.
    put32(v, 0, 80000000);
    v[4] = 0x6F;
    uint32_t vbase = static_cast<uint32_t>(size);
    uint32_t dbase = std::min<uint32_t>(vbase + 8, ram_size);
    put16(v, 6, 0x0010);
    put16(v, 8, vbase);
    put16(v, 10, dbase);
    put16(v, 12, size > 0x18 ? 0x0018 : 0x0010);
    put16(v, 14, std::min<uint32_t>(dbase + 4, ram_size));
    v[5] = 0;
    v[5] = static_cast<uint8_t>(0x100 - chip_sum(v));
    return v;
}

std::vector<uint8_t> make_program(size_t size)
{
    std::vector<uint8_t> v(size);
    Bytes body{0x9E3779B9u ^ static_cast<uint32_t>(size)};
    for (size_t i = 0; i < size; i++) {
        size_t page = i / 512;
        // Pages 2 and 5 stay all zero, so the loader's skipping shows.
        v[i] = (page == 2 || page == 5) ? 0 : body.next();
    }
    return v;
}

void write_out(const std::string &path, const std::vector<uint8_t> &v)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        fail(path + ": " + std::strerror(errno));
    if (!v.empty() && std::fwrite(v.data(), 1, v.size(), f) != v.size())
        fail(path + ": " + std::strerror(errno));
    if (std::fclose(f) != 0)
        fail(path + ": " + std::strerror(errno));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc < 4) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string kind = argv[1], out = argv[3];
    if (kind == "image") {
        if (argc != 4)
            fail("image takes SIZE OUT only");
        long long size = number(argv[2], 16, ram_size, "SIZE");
        if (size % 4 != 0)
            fail("an image's SIZE must be a multiple of 4");
        write_out(out, make_image(static_cast<size_t>(size)));
    } else if (kind == "bare") {
        if (argc != 4)
            fail("bare takes SIZE OUT only");
        long long size = number(argv[2], 0, 16 * 1024 * 1024, "SIZE");
        std::vector<uint8_t> v(static_cast<size_t>(size));
        Bytes body{0x1234567u ^ static_cast<uint32_t>(size)};
        for (uint8_t &b : v)
            b = body.next();
        // Make sure the chip would refuse it.
        if (!v.empty() && chip_sum(v) == 0)
            v[v.size() - 1] ^= 1;
        write_out(out, v);
    } else if (kind == "program") {
        long long size = number(argv[2], 0, 16 * 1024 * 1024, "SIZE");
        std::vector<uint8_t> v = make_program(static_cast<size_t>(size));
        // seglayout and code_addr .. data_addr, ends_addr, then ro_base,
        // rw_base, ro_ends, rw_ends, little-endian from file offset 0x8020.
        uint32_t fields[10] = {0, 0x0010, 0x0400, 0x0800, 0x0C00, 0x1000, 0, 0, 0, 0};
        bool layout_given = false;
        for (int i = 4; i < argc; i += 2) {
            std::string name = argv[i];
            if (i + 1 >= argc)
                fail(name + " needs a value");
            uint32_t value = static_cast<uint32_t>(
                number(argv[i + 1], INT32_MIN, UINT32_MAX, name.c_str()));
            if (name == "--layout") {
                fields[0] = value;
                layout_given = true;
            } else if (name == "--ro-base") {
                fields[6] = value;
            } else if (name == "--rw-base") {
                fields[7] = value;
            } else if (name == "--ro-ends") {
                fields[8] = value;
            } else if (name == "--rw-ends") {
                fields[9] = value;
            } else {
                fail("unknown option '" + name + "'");
            }
        }
        if (v.size() > ram_size) {
            // Without a layout the prologue is all zero: layout 0, every page
            // at its file offset.
            for (size_t i = 0; i < 10; i++) {
                size_t at = 0x8020 + 4 * i;
                if (at + 4 > v.size())
                    break;
                put32(v, at, layout_given ? fields[i] : 0);
            }
        }
        write_out(out, v);
    } else {
        std::fputs(usage, stderr);
        return 2;
    }
    return 0;
}
