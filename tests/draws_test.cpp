// The draw sequence: the Windows runtime's values, and jumps ahead.

#include "draws.hpp"

#include <gtest/gtest.h>

using casegen::draws;

TEST(Draws, MatchTheWindowsRuntimeFromTheFirstDraw)
{
    draws d;
    // The values of rand() under seed 1, so a default-constructed draws must start in that state.
    for (int expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464})
        EXPECT_EQ(d.next(), expected);
}

TEST(Draws, SkipLandsWhereAsManyDrawsWould)
{
    // A skip of 0 must leave the next draw the first, 41.
    for (std::uint64_t k : {0ull, 1ull, 2ull, 3ull, 1000ull, (1ull << 20) + 3}) {
        draws stepped;
        for (std::uint64_t j = 0; j < k; ++j)
            stepped.next();
        draws skipped;
        skipped.skip(k);
        EXPECT_EQ(skipped.next(), stepped.next()) << k;
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        // Both sequences have now moved one draw past the skip, so the pair must be draws k + 2
        // and k + 3, in that order: 18467 and 6334 for k = 0.
        skipped.next_two(a, b);
        EXPECT_EQ(static_cast<int>(a), stepped.next()) << k;
        EXPECT_EQ(static_cast<int>(b), stepped.next()) << k;
    }
}
