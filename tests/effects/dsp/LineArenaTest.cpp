// The delay rings' shared block: zeroed when given, on its alignment, and given again whole
// after a larger or smaller request (a new rate) with what was written before gone.
#include "effects/dsp/LineArena.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST (LineArena, EachBlockIsZeroedAlignedAndReplacesTheLastOne)
{
    ruvo::LineArena arena;
    EXPECT_EQ (arena.data(), nullptr);
    for (const size_t floats : { size_t (1000), size_t (600000), size_t (17), size_t (1) << 20 })
    {
        float* p = arena.allocate (floats);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (arena.data(), p);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p) % ruvo::LineArena::alignment, 0u) << floats;
        for (size_t i = 0; i < floats; ++i)
            ASSERT_EQ (p[i], 0.0f) << floats << " at " << i;
        for (size_t i = 0; i < floats; ++i)
            p[i] = 1.0f;
    }
    arena.release();
    EXPECT_EQ (arena.data(), nullptr);
    arena.release();
}
