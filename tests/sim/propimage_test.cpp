// propimage's files: what the board and the loader tests build on.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/rows.h"

namespace {

uint32_t long_at(const std::string &s, size_t at)
{
    // Little-endian: the loop starts at the highest byte and shifts the earlier ones up, so F0 01
    // 00 00 gives 0x1F0. The caller must know that at + 3 lies inside s, since operator[] does not
    // check.
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// The chip's sum over RAM: image, zeros, call frame below dbase.
unsigned chip_sum(const std::string &image)
{
    // The image may not exceed 32768 bytes: the subtraction is unsigned and would wrap to a huge
    // count.
    std::string ram = image + std::string(32768 - image.size(), '\0');
    unsigned dbase = static_cast<uint8_t>(ram[10]) | static_cast<uint8_t>(ram[11]) << 8;
    const char frame[8] = {'\xFF', '\xFF', '\xF9', '\xFF', '\xFF', '\xFF', '\xF9', '\xFF'};
    // The frame overwrites what the image has there. A dbase below 8 makes the unsigned index wrap
    // to a large number, which the bound drops: with dbase 4, i = 0 to 3 are skipped and i = 4
    // lands on address 0.
    for (unsigned i = 0; i < 8; i++)
        if (dbase - 8 + i < 32768)
            ram[dbase - 8 + i] = frame[i];
    unsigned sum = 0;
    for (char c : ram)
        sum += static_cast<uint8_t>(c);
    // Over zeros the frame adds 0x7EC, so the other bytes must sum to 0x14 modulo 256 for a result
    // of 0.
    return sum & 0xFF;
}

struct ImageSize : NamedRow {
    int size;
};
const ImageSize image_sizes[] = {{{"Smallest"}, 16}, {{"Bytes64"}, 64}, {{"Bytes1000"}, 1000},
                                 {{"Largest"}, 32768}};

struct Images : testing::TestWithParam<ImageSize> {};

TEST_P(Images, PassTheChipsCheckAndBareFilesDoNot)
{
    int size = GetParam().size;
    TempDir dir;
    ASSERT_EQ(run({PROPIMAGE_PATH, "image", std::to_string(size), dir / "i"}).status, 0);
    std::string image = read_file(dir / "i");
    // A wrong size must stop the test here, because chip_sum and image[6] rely on it.
    ASSERT_EQ(image.size(), static_cast<size_t>(size));
    EXPECT_EQ(chip_sum(image), 0u);
    EXPECT_EQ(image[6], 0x10);  // pbase
    ASSERT_EQ(run({PROPIMAGE_PATH, "bare", std::to_string(size), dir / "b"}).status, 0);
    std::string bare = read_file(dir / "b");
    EXPECT_EQ(bare.size(), static_cast<size_t>(size));
    EXPECT_NE(chip_sum(bare), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Images, testing::ValuesIn(image_sizes), row_name);

struct BadSize : NamedRow {
    const char *size;
};
// 18 fails for not being a multiple of 4, while 32772 is one and so tests the upper bound alone.
// The sizes are text so that "x" can be passed too.
const BadSize bad_sizes[] = {{{"BelowTheSmallest"}, "15"}, {{"NoWholeLong"}, "18"},
                             {{"AboveTheLargest"}, "32772"}, {{"NoNumber"}, "x"}};

struct BadImageSize : testing::TestWithParam<BadSize> {};

TEST_P(BadImageSize, IsRefused)
{
    TempDir dir;
    EXPECT_NE(run({PROPIMAGE_PATH, "image", GetParam().size, dir / "i"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BadImageSize, testing::ValuesIn(bad_sizes), row_name);

TEST(Propimage, ProgramsHaveZeroPagesAndTheirPrologue)
{
    TempDir dir;
    RunResult r = run({PROPIMAGE_PATH, "program", "40000", dir / "p", "--layout", "3",
                       "--rw-base", "0x7F0", "--rw-ends", "0x9F0", "--ro-base", "0x1F0",
                       "--ro-ends", "0x3F0"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string p = read_file(dir / "p");
    ASSERT_EQ(p.size(), 40000u);
    // The page from 0x400 to 0x5FF lies between ro_ends 0x3F0 and rw_base 0x7F0.
    EXPECT_EQ(p.substr(0x400, 512), std::string(512, '\0'));
    EXPECT_NE(p.substr(0x200, 512), std::string(512, '\0'));
    EXPECT_EQ(long_at(p, 0x8020), 3u);
    EXPECT_EQ(long_at(p, 0x8038), 0x1F0u);  // ro_base
    EXPECT_EQ(long_at(p, 0x803C), 0x7F0u);  // rw_base
    EXPECT_EQ(long_at(p, 0x8040), 0x3F0u);  // ro_ends
    EXPECT_EQ(long_at(p, 0x8044), 0x9F0u);  // rw_ends
    // The same arguments give the same file.
    ASSERT_EQ(run({PROPIMAGE_PATH, "program", "40000", dir / "q", "--layout", "3", "--rw-base",
                   "0x7F0", "--rw-ends", "0x9F0", "--ro-base", "0x1F0", "--ro-ends", "0x3F0"})
                  .status, 0);
    EXPECT_EQ(read_file(dir / "q"), p);
    // Without a layout, a long file's prologue says layout 0.
    ASSERT_EQ(run({PROPIMAGE_PATH, "program", "33000", dir / "z"}).status, 0);
    EXPECT_EQ(long_at(read_file(dir / "z"), 0x8020), 0u);
}

} // namespace
