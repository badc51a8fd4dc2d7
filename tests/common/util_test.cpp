#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "common/clock.h"
#include "common/util.h"

TEST(SafeCopy, CopiesAndAlwaysTerminates)
{
    char buf[11];
    std::memset(buf, 'x', sizeof buf);
    safecpy(buf, "short", 10);
    EXPECT_STREQ(buf, "short");

    safecpy(buf, "much longer than ten", 10);
    EXPECT_STREQ(buf, "much longe");

    safecpy(buf, nullptr, 10);
    EXPECT_STREQ(buf, "much longe") << "a null source changes nothing but the terminator";
}

TEST(SafeCat, AppendsWithinTheRoomLeft)
{
    char buf[11];
    safecpy(buf, "abc", 10);
    safecat(buf, "defg", 10);
    EXPECT_STREQ(buf, "abcdefg");
    // Seven of the ten places are taken, so just "hij" still fits.
    safecat(buf, "hijklmn", 10);
    EXPECT_STREQ(buf, "abcdefghij");
    safecat(buf, "more", 10);
    EXPECT_STREQ(buf, "abcdefghij");
    safecat(buf, nullptr, 10);
    EXPECT_STREQ(buf, "abcdefghij");
}

TEST(Mdelay, SleepsAtLeastTheTimeAsked)
{
    auto t0 = std::chrono::steady_clock::now();
    mdelay(30);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
}

// Ten bits a byte; milliseconds rounded up, so that a wait of them is never
// short, and a rate that is no rate does not divide by zero.
static_assert(wire_ms(1, 115200) == 1);
static_assert(wire_ms(11520, 115200) == 1000);
static_assert(wire_ms(11521, 115200) == 1001);
static_assert(wire_us(1, 115200) == 86);
static_assert(wire_us(200000, 2000000) == 1000000);
static_assert(wire_ms(3, 0) == 30000);
static_assert(wire_ms(0, 9600) == 0);
