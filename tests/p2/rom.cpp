/*
 * Turns a Prop_Txt command back into bytes and sums bytes as longs, so that tests can compare what
 * was sent with the image and its check.
 */
#include "rom.h"

std::optional<Bytes> rom_reads(const std::string &text)
{
    std::string words;
    for (char c : text)
        if (c != '>')
            words += c;
    const std::string head = " Prop_Txt 0 0 0 0 ";
    if (words.compare(0, head.size(), head) != 0 || words.empty() || words.back() != '?')
        return std::nullopt;
    Bytes data;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = head.size(); i + 1 < words.size(); i++) {
        char c = words[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=')
            continue;
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0)
            return std::nullopt;
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        // At most one byte completes per character, and leftover bits at the end are dropped.
        // "AAEC" gives 0, 0, 4, 2, hence bytes 00 01 02; the cast cuts off bits already used.
        if (count >= 8) {
            count -= 8;
            data.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    return data;
}

uint32_t long_sum(const Bytes &data)
{
    uint32_t sum = 0;
    // Up to three bytes after the last whole long are left out of the sum.
    for (size_t i = 0; i + 3 < data.size(); i += 4)
        sum += uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 |
               uint32_t{data[i + 3]} << 24;
    return sum;
}

