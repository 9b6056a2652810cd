// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "tunkit.h"

namespace tunkit {
namespace {

TEST(StoppedFor, NanosecondsBorrowFromTheSecond)
{
    // The nanosecond part goes negative, 1500000 - 999000000 = -997500000, so a whole second has
    // to make up for it: 1000 ms - 997.5 ms leaves 2.5 ms.
    EXPECT_DOUBLE_EQ(interval_ms(timespec{10, 999000000}, timespec{11, 1500000}), 2.5);
    EXPECT_DOUBLE_EQ(interval_ms(timespec{10, 500000}, timespec{10, 3000000}), 2.5);
    // The odd 250 ns are 0.00025 ms on top of 2000 ms.
    EXPECT_DOUBLE_EQ(interval_ms(timespec{7, 0}, timespec{9, 250}), 2000.00025);
}

TEST(StoppedFor, MicrosecondsBorrowFromTheSecond)
{
    EXPECT_DOUBLE_EQ(interval_ms(timeval{10, 999000}, timeval{11, 1500}), 2.5);
    EXPECT_DOUBLE_EQ(interval_ms(timeval{10, 500}, timeval{10, 3000}), 2.5);
    EXPECT_DOUBLE_EQ(interval_ms(timeval{5, 0}, timeval{5, 0}), 0.0);
}

} // namespace
} // namespace tunkit
