// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "tunkit.h"

namespace tunkit {
namespace {

struct BoundCase {
    int coef;
    snd_pcm_uframes_t buffer_frames;
    int64_t bound;
};

TEST(PositionBound, MultipliesBeforeItHalves)
{
    const BoundCase cases[] = {
        {8, 4096, 16384}, // the default: four buffers either way
        {1, 4096, 2048},  // what --test-coef 0 becomes
        {3, 1001, 1501},  // not 3 * 500
        {1, 1, 0},
        // A large buffer with a large coefficient stays exact on a 32-bit target.
        {1000, 4000000, 2000000000},
        {4096, 4194304, int64_t{4096} * 4194304 / 2},
    };
    for (const BoundCase &c : cases)
        EXPECT_EQ(position_bound(c.coef, c.buffer_frames), c.bound)
            << c.coef << " x " << c.buffer_frames;
}

} // namespace
} // namespace tunkit
