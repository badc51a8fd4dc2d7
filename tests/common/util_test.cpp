/*
 * Checks the limits of the two string helpers and the least wait of the delay. The buffers hold 11
 * bytes and the limit passed is 10, which leaves one byte for the terminator.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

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
