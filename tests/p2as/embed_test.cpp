// A chip program as the build compiles it in: the source assembled by p2as
// at build time, its bytes and its size in the program that carries it.
#include <gtest/gtest.h>

#include <vector>

#include "chip/embed_image.h"

TEST(P2asEmbed, TheImageIsTheSourcesBytes)
{
    const std::vector<unsigned char> expected{0x2B, 0x1A, 0x09, 0xFF, 0x78, 0xA0, 0x07, 0xF6,
                                              0xFC, 0xFF, 0x9F, 0xFD, 0xA5};
    ASSERT_EQ(embed_image_size, expected.size());
    EXPECT_EQ(std::vector<unsigned char>(embed_image, embed_image + embed_image_size), expected);
}
