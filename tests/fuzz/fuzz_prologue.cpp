// The page sequence of a program file: the prologue page and the address of
// every page, on file contents. The first input byte chooses the file:
//   bit 0  the rest of the input is the whole file (a file of up to 32 KB has
//          no prologue); otherwise the file is 32 KB of zeros followed by the
//          rest, so that the rest begins with the prologue page
//   bit 1  the file's size cannot be told (a pipe)
//   bit 2  diagnostics on, so the prologue is reported too
// The pages before 0x8000 must go to their file offsets, every layout but 3
// and 4 leaves every page at its file offset, and no page goes past 24 bits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "secondary/orvanta.h"

namespace {

constexpr std::size_t first_part = 0x8000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    uint8_t choice = data[0];
    const uint8_t *rest = data + 1;
    std::size_t rest_size = size - 1;
    bool whole_file = choice & 1;
    std::size_t prefix = whole_file ? 0 : first_part;
    std::size_t file_size = prefix + rest_size;

    int diagnose = (choice & 4) ? 1 : 0;
    PageSequence sequence =
        start_page_sequence((choice & 2) ? -1 : static_cast<int64_t>(file_size));

    for (std::size_t offset = 0; offset < file_size; offset += page_size) {
        // A page as the download reads it: a short last page filled with zeros.
        unsigned char page[page_size] = {};
        if (offset + page_size > prefix) {
            std::size_t from = offset < prefix ? prefix : offset;
            std::size_t to = std::min(offset + page_size, file_size);
            std::memcpy(page + (from - offset), rest + (from - prefix), to - from);
        }
        uint32_t address;
        bool accepted = next_page_address(&sequence, page, &address, Report{0, diagnose});
        bool moved_layout = sequence.layout == 3 || sequence.layout == 4;
        // Only the prologue page may refuse the file for its layout, and only
        // for 6 and 10; otherwise its layout is the one the sequence follows.
        // Past that, only a move of layout 3 or 4 can leave the 24 bits of a
        // page address, and an address that stays is never refused.
        bool prologue = offset == first_part && file_size > first_part;
        if (prologue) {
            int32_t seglayout = static_cast<int32_t>(
                uint32_t{page[32]} | uint32_t{page[33]} << 8 | uint32_t{page[34]} << 16 |
                uint32_t{page[35]} << 24);
            bool refused = seglayout == 6 || seglayout == 10;
            if ((refused && accepted) || (!refused && !accepted && !moved_layout) ||
                (accepted && sequence.layout != seglayout))
                __builtin_trap();
        } else if (!accepted && !moved_layout) {
            __builtin_trap();
        }
        if (!accepted)
            return 0;
        if (address > 0xFFFE00)
            __builtin_trap();
        if ((offset < first_part || !moved_layout) && address != offset)
            __builtin_trap();
    }
    return 0;
}
