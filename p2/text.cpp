// The image as the ROM's Prop_Txt command takes it: base64, the check long
// after the data, a "> " at the start of every line.
#include "p2/propeller2.h"

#include <cstring>

namespace {

constexpr char command[] = "> Prop_Txt 0 0 0 0 ";
// Each '>' has the chip measure the bit rate afresh. 512 characters a line
// take 2.6 ms at 2,000,000 Bd and half a second at 9,600 Bd, the slowest
// documented rate: far less than the chip's own oscillator needs to drift
// off the rate it measured; and the "\n> " costs 0.6 % of the text.
constexpr size_t line_characters = 512;
constexpr size_t line_bytes = line_characters / 4 * 3;
constexpr char line_start[] = "\n> ";
// '?': the chip sums what it took and answers '.' or '!'.
constexpr char end[] = " ?";

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint32_t little_endian(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Byte i of what is sent: the image, its padding, then the check long.
unsigned char stream_byte(const P2Text &t, size_t i)
{
    if (i < t.size)
        return t.image[i];
    if (i < t.padded)
        return 0;
    return static_cast<unsigned char>(t.check >> (8 * (i - t.padded)));
}

size_t stream_length(const P2Text &t)
{
    return t.padded + 4;
}

// Base64 of bytes from..from+count of the stream. A last group of one or
// two bytes gives two or three characters and no '=': the chip packs the
// bits as they come, and would skip the padding as whitespace.
size_t encode(const P2Text &t, size_t from, size_t count, char *out)
{
    size_t n = 0;
    for (size_t i = from; i < from + count; i += 3) {
        size_t left = from + count - i;
        uint32_t group = uint32_t{stream_byte(t, i)} << 16;
        if (left > 1)
            group |= uint32_t{stream_byte(t, i + 1)} << 8;
        if (left > 2)
            group |= stream_byte(t, i + 2);
        out[n++] = alphabet[group >> 18 & 63];
        out[n++] = alphabet[group >> 12 & 63];
        if (left > 1)
            out[n++] = alphabet[group >> 6 & 63];
        if (left > 2)
            out[n++] = alphabet[group & 63];
    }
    return n;
}

size_t characters_for(size_t bytes)
{
    return bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1);
}

} // namespace

uint32_t p2_check_long(const unsigned char *image, size_t size)
{
    uint32_t sum = 0;
    size_t whole = size / 4 * 4;
    for (size_t i = 0; i < whole; i += 4)
        sum += little_endian(image + i);
    if (whole < size) {
        unsigned char last[4] = {0, 0, 0, 0};
        std::memcpy(last, image + whole, size - whole);
        sum += little_endian(last);
    }
    return p2_check_sum - sum;
}

P2Text p2_text(const unsigned char *image, size_t size)
{
    P2Text t;
    t.image = image;
    t.size = size;
    t.padded = (size + 3) / 4 * 4;
    t.check = p2_check_long(image, size);
    return t;
}

size_t p2_text_next(P2Text &t, char *out, size_t room)
{
    size_t n = 0;
    while (t.encoded < stream_length(t)) {
        const char *start = t.encoded == 0 ? command : line_start;
        size_t start_length = std::strlen(start);
        size_t bytes = stream_length(t) - t.encoded < line_bytes ? stream_length(t) - t.encoded
                                                                 : line_bytes;
        if (n + start_length + characters_for(bytes) > room)
            return n;
        std::memcpy(out + n, start, start_length);
        n += start_length;
        n += encode(t, t.encoded, bytes, out + n);
        t.encoded += bytes;
    }
    if (!t.ended && n + std::strlen(end) <= room) {
        std::memcpy(out + n, end, std::strlen(end));
        n += std::strlen(end);
        t.ended = true;
    }
    return n;
}

size_t p2_text_length(size_t size)
{
    size_t bytes = (size + 3) / 4 * 4 + 4;
    size_t lines = (bytes + line_bytes - 1) / line_bytes;
    return std::strlen(command) + (lines - 1) * std::strlen(line_start) + characters_for(bytes) +
           std::strlen(end);
}
