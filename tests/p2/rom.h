#pragma once
// The ROM's side of Prop_Txt for the tests, written from the chip's rules
// and not from the loader's encoder, so that one mistake cannot hide in both.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The data of a Prop_Txt command as the ROM takes it: '>' never parsed,
// runs of TAB, LF, CR, space and '=' skipped, six bits a character packed
// as they come. Nothing when the text is not one Prop_Txt command ending in
// '?', or holds a character that would end it.
std::optional<Bytes> rom_reads(const std::string &text);
// The sum of the data's little-endian longs, modulo 2^32.
uint32_t long_sum(const Bytes &data);
