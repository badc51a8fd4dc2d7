// boardsim's own base64 and long sum for a Propeller 2's ROM, checked with
// the protocol's test vectors. The loader's encoder is written apart; the
// two meet only on the wire.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/p2_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packed as the chip packs it: digit by digit, separators and '=' passed
// over; *ok says whether every other character was a digit.
Bytes decoded(const std::string &text, bool *ok = nullptr)
{
    sim::BitPacker packer;
    Bytes out;
    bool good = true;
    for (char c : text) {
        uint8_t byte = 0;
        int digit = sim::base64_digit(static_cast<uint8_t>(c));
        if (digit >= 0 && packer.push(static_cast<unsigned>(digit), byte))
            out.push_back(byte);
        else if (digit < 0 && !sim::p2_separator(static_cast<uint8_t>(c)))
            good = false;
    }
    if (ok)
        *ok = good;
    return out;
}

const Bytes eight{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
const Bytes twenty{0xFB, 0xF7, 0x23, 0xF6, 0xFD, 0xFB, 0x23, 0xF6, 0x25, 0x26,
                   0x80, 0xFF, 0x1F, 0x80, 0x66, 0xFD, 0xF0, 0xFF, 0x9F, 0xFD};

Bytes with(Bytes image, std::initializer_list<uint8_t> tail)
{
    image.insert(image.end(), tail);
    return image;
}

TEST(P2Base64, DecodesTheVectors)
{
    EXPECT_EQ(decoded("AAECAwQFBgdMbGdm"), with(eight, {0x4C, 0x6C, 0x67, 0x66}));
    EXPECT_EQ(decoded("AQECAwQFBgdMbGdm"),
              (Bytes{0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x4C, 0x6C, 0x67, 0x66}));
    EXPECT_EQ(decoded("+/cj9v37I/YlJoD/H4Bm/fD/n/0k2KCJ"), with(twenty, {0x24, 0xD8, 0xA0, 0x89}));
    // Separators and padding carry no bits; a short group's spare bits go.
    EXPECT_EQ(decoded("AA EC\r\nAw\tQF=BgdM bGdm"), with(eight, {0x4C, 0x6C, 0x67, 0x66}));
    EXPECT_EQ(decoded("AAE="), (Bytes{0x00, 0x01}));
    EXPECT_EQ(decoded("/w=="), (Bytes{0xFF}));
}

TEST(P2Base64, HasSixtyFourDigitsAndNothingElse)
{
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < digits.size(); i++)
        EXPECT_EQ(sim::base64_digit(static_cast<uint8_t>(digits[i])), static_cast<int>(i))
            << digits[i];
    for (char c : std::string("=-_>.~?@[` {\x7F"))
        EXPECT_EQ(sim::base64_digit(static_cast<uint8_t>(c)), -1) << c;
    EXPECT_EQ(sim::base64_digit(0xC1), -1);
    bool ok = true;
    decoded("AAEC-AwQF", &ok);
    EXPECT_FALSE(ok);
}

TEST(P2LongSum, AddsLittleEndianLongs)
{
    EXPECT_EQ(sim::long_sum(eight.data(), eight.size()), 0x0A080604u);
    EXPECT_EQ(sim::long_sum(twenty.data(), twenty.size()), 0xE6CE9A2Cu);
    Bytes checked = with(twenty, {0x24, 0xD8, 0xA0, 0x89});
    EXPECT_EQ(sim::long_sum(checked.data(), checked.size()), sim::p2_check_sum);
    // A short last long counts as padded with zeros.
    Bytes five{0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(sim::long_sum(five.data(), five.size()), 0x04030206u);
}

} // namespace
