// The flash a board boots from, as brimsel builds it: our stage at $0, which
// the ROM runs, the image at $400. Booted by boardsim's Propeller 2 from
// that flash: the image in hub RAM and its greeting on P62, or, when a bit
// of it was damaged, nothing started and the board still answering a probe
// after a reset.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <termios.h>

#include "p2/propeller2.h"
#include "p2as/p2as.h"
#include "support/board.h"
#include "tests/sim/host.h"

namespace {

constexpr double rcfast = 24e6;  // boardsim's RCFAST unless told otherwise
constexpr uint32_t prop = 0x706F7250;

uint32_t long_at(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// A program for hub $00000 that prints its greeting on P62 at 115,200 Bd on
// a 24 MHz RCFAST and then waits; its last long is the smart pin's X.
const char greeter[] = R"(
DAT     org     0
start   wrpin   #%01_11110_0, #62
        wxpin   bitx, #62
        dirh    #62
        mov     p, #text
.next   alts    p, #0
        mov     ch, 0
        tjz     ch, #.done
        wypin   ch, #62
        add     p, #1
        waitx   #2
.wait   rdpin   ch, #62 wc
  if_c  jmp     #.wait
        jmp     #.next
.done   jmp     #.done
text    long    "H", "e", "l", "l", "o", " ", "f", "r", "o", "m", " ", "f", "l", "a", "s", "h"
        long    13, 10, 0
p       long    0
ch      long    0
bitx    long    0
)";
const std::string greeting = "Hello from flash\r\n";

// The greeter, then bytes of a pattern up to `size`.
Bytes image_of(size_t size)
{
    p2as::Result r = p2as::assemble(greeter);
    EXPECT_TRUE(r.errors.empty());
    Bytes image = r.image;
    auto per_bit = static_cast<uint32_t>(rcfast / 115200 * 65536);
    uint32_t bitx = (per_bit & 0xFFFFFC00u) | 7;
    for (int b = 0; b < 4; b++)
        image[image.size() - 4 + static_cast<size_t>(b)] = static_cast<uint8_t>(bitx >> (8 * b));
    for (size_t i = image.size(); i < size; i++)
        image.push_back(static_cast<uint8_t>(i * 7 + (i >> 8)));
    return image;
}

Bytes flash_of(const Bytes &image)
{
    return p2_flash_bytes(p2_flash_stage_program(), image.data(), image.size());
}

std::string file(const TempDir &dir, const Bytes &bytes)
{
    std::string path = dir.path + "/flash.in";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(P2Flash, TheStageSumsToPropAndHoldsTheImagesLengthAndCrc)
{
    ASSERT_FALSE(p2_flash_stage_program().empty());
    ASSERT_LE(p2_flash_stage_program().size(), p2_flash_image_at);
    for (size_t size : {size_t{1}, size_t{1027}, size_t{p2_max_image_size}}) {
        SCOPED_TRACE(size);
        Bytes image = image_of(size);
        image.resize(size);
        Bytes flash = flash_of(image);
        ASSERT_EQ(flash.size(), p2_flash_image_at + size);
        uint32_t sum = 0;
        for (size_t i = 0; i < p2_flash_image_at; i += 4)
            sum += long_at(&flash[i]);
        EXPECT_EQ(sum, prop);
        EXPECT_EQ(long_at(&flash[8]), size);
        EXPECT_EQ(long_at(&flash[12]), p2_crc32(image.data(), size));
        EXPECT_EQ(Bytes(flash.begin() + p2_flash_image_at, flash.end()), image);
    }
    const unsigned char byte = 0;
    EXPECT_TRUE(p2_flash_bytes(p2_flash_stage_program(), &byte, 0).empty());
    Bytes too_big(p2_max_image_size + 1, 0);
    EXPECT_TRUE(flash_of(too_big).empty());
}

TEST(P2Flash, ABoardBootsTheImageFromItsFlash)
{
    for (size_t size : {image_of(0).size(), size_t{1027}, size_t{32772},
                        size_t{p2_max_image_size}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        Bytes image = image_of(size);
        Board board({"--propeller", "2", "--p2-boot", "flash", "--p2-flash",
                     file(dir, flash_of(image))});
        Port port(board.path);
        port.set_rate(B115200);
        EXPECT_EQ(bytes_text(port.read_n(greeting.size(), 15000)), greeting);
        EXPECT_EQ(board.stop(), 0);
        // Below 1 KB the stage's own copy is cleared after the image.
        Bytes hub = image;
        if (hub.size() < p2_flash_image_at)
            hub.resize(p2_flash_image_at, 0);
        EXPECT_EQ(board.record("hub.bin"), bytes_text(hub));
        EXPECT_TRUE(in_order(board.events(), {"p2 flash boot sum ok",
                                              "p2 cog 0 starts cog 0 at $00000 (PTRB $00000)"}))
            << testing::PrintToString(board.events());
    }
}

TEST(P2Flash, ADamagedImageIsNeverStarted)
{
    const size_t size = 1027;
    for (size_t damaged : {size_t{0}, size / 2, size - 1}) {
        SCOPED_TRACE(damaged);
        TempDir dir;
        Bytes flash = flash_of(image_of(size));
        flash[p2_flash_image_at + damaged] ^= 0x10;
        Board board({"--propeller", "2", "--p2-boot", "flash", "--p2-flash", file(dir, flash)});
        ASSERT_TRUE(board.wait_for_event("p2 cog 0 stopped", 5000));
        Port port(board.path);
        port.set_rate(B115200);
        EXPECT_EQ(bytes_text(port.read_quiet(300)), "");
        // A reset's serial window: the ROM answers.
        port.write(p2_probe());
        EXPECT_EQ(port.read_n(14, 3000), p2_version());
        EXPECT_EQ(board.stop(), 0);
        for (const std::string &line : board.events())
            EXPECT_EQ(line.find("p2 cog 0 starts cog 0"), std::string::npos) << line;
    }
}

} // namespace
