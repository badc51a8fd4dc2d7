// The Prop_Txt text and the check long, held to the ROM's own vectors and
// decoded back here the way the ROM reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "p2/propeller2.h"
#include "rom.h"
#include "support/rows.h"

namespace {

// The whole text, in pieces of the given room.
std::string whole_text(const Bytes &image, size_t room = 1 << 20)
{
    P2Text text = p2_text(image.data(), image.size());
    std::string out;
    std::vector<char> piece(room);
    while (size_t n = p2_text_next(text, piece.data(), room))
        out.append(piece.data(), n);
    return out;
}

Bytes pattern(size_t size)
{
    Bytes b(size);
    uint32_t x = 0x12345678;
    for (unsigned char &c : b) {
        x = x * 1103515245 + 12345;
        c = static_cast<unsigned char>(x >> 16);
    }
    return b;
}

} // namespace

TEST(P2Text, TheRomsVectorsComeOutAsTheRomExpects)
{
    Bytes eight = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    EXPECT_EQ(p2_check_long(eight.data(), eight.size()), 0x66676C4Cu);
    EXPECT_EQ(whole_text(eight), "> Prop_Txt 0 0 0 0 AAECAwQFBgdMbGdm ?");

    Bytes twenty = {0xFB, 0xF7, 0x23, 0xF6, 0xFD, 0xFB, 0x23, 0xF6, 0x25, 0x26,
                    0x80, 0xFF, 0x1F, 0x80, 0x66, 0xFD, 0xF0, 0xFF, 0x9F, 0xFD};
    EXPECT_EQ(p2_check_sum - p2_check_long(twenty.data(), twenty.size()), 0xE6CE9A2Cu);
    EXPECT_EQ(p2_check_long(twenty.data(), twenty.size()), 0x89A0D824u);
    EXPECT_EQ(whole_text(twenty), "> Prop_Txt 0 0 0 0 +/cj9v37I/YlJoD/H4Bm/fD/n/0k2KCJ ?");
}

struct SizeCase : NamedRow {
    size_t size;
};

class P2TextSize : public testing::TestWithParam<SizeCase> {};

// Every size the ROM takes, around the groups of three, the longs and the
// lines: what the ROM reads back is the image, its zeros up to a whole long
// and the check long, whose sum is "Prop"; every line begins with "> ".
TEST_P(P2TextSize, TheRomReadsTheImagePaddedAndItsCheckLong)
{
    Bytes image = pattern(GetParam().size);
    std::string text = whole_text(image);
    EXPECT_EQ(text.size(), p2_text_length(image.size()));
    std::optional<Bytes> data = rom_reads(text);
    ASSERT_TRUE(data);
    size_t padded = (image.size() + 3) / 4 * 4;
    ASSERT_EQ(data->size(), padded + 4);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), data->begin()));
    EXPECT_TRUE(std::all_of(data->begin() + static_cast<long>(image.size()),
                            data->begin() + static_cast<long>(padded),
                            [](unsigned char c) { return c == 0; }));
    EXPECT_EQ(long_sum(*data), p2_check_sum);
    EXPECT_EQ(text.compare(0, 2, "> "), 0);
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        EXPECT_EQ(text.compare(at + 1, 2, "> "), 0) << "line at " << at;
    EXPECT_EQ(text.compare(text.size() - 2, 2, " ?"), 0);
    // Given the least room, the pieces make the same text.
    EXPECT_EQ(whole_text(image, p2_text_least_room), text);
}

const SizeCase sizes[] = {
    {{"one_byte"}, 1},        {{"two_bytes"}, 2},         {{"three_bytes"}, 3},
    {{"one_long"}, 4},        {{"five_bytes"}, 5},        {{"a_line_less_the_check"}, 380},
    {{"a_line"}, 384},        {{"a_line_and_a_byte"}, 385}, {{"one_kilobyte"}, 1024},
    {{"past_a_propeller_1"}, 32772}, {{"the_largest"}, static_cast<size_t>(p2_max_image_size)},
};
INSTANTIATE_TEST_SUITE_P(Sizes, P2TextSize, testing::ValuesIn(sizes), row_name);

TEST(P2Text, OneWrongCharacterBreaksTheSum)
{
    Bytes eight = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    std::string text = whole_text(eight);
    text[text.find("AAEC")] = 'Q'; // the ROM's own example: AQEC...
    std::optional<Bytes> data = rom_reads(text);
    ASSERT_TRUE(data);
    EXPECT_NE(long_sum(*data), p2_check_sum);
}
