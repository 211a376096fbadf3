// The layer's fused multiply-add on every instruction set this machine runs that has one, and
// the lane shift of four-lane vectors.
#include "FusedProbe.h"
#include "SimdTestSupport.h"

#include "effects/dsp/simd/ShiftLanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

bool sameBits (float a, float b)
{
    uint32_t x, y;
    std::memcpy (&x, &a, 4);
    std::memcpy (&y, &b, 4);
    return x == y;
}

} // namespace

TEST (SimdLayerAdditions, FusedMultiplyAddRoundsOnce)
{
    // Products whose low bits a separate rounding would lose, beside ordinary values, zeros,
    // infinities and NaN.
    constexpr int n = 256;
    std::vector<float> a (n), b (n), c (n);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (-2.0f, 2.0f);
    for (int i = 0; i < n; ++i)
    {
        a[(size_t) i] = u (rng);
        b[(size_t) i] = u (rng);
        c[(size_t) i] = i % 2 == 0 ? -a[(size_t) i] * b[(size_t) i] : u (rng);
    }
    const float inf = std::numeric_limits<float>::infinity(), qnan = std::numeric_limits<float>::quiet_NaN();
    const float specials[][3] = { { 0.0f, 5.0f, -0.0f }, { inf, 2.0f, 1.0f }, { qnan, 1.0f, 1.0f }, { 1.0f + 0x1p-23f, 1.0f - 0x1p-23f, -1.0f } };
    for (int k = 0; k < 4; ++k)
    {
        a[(size_t) k] = specials[k][0];
        b[(size_t) k] = specials[k][1];
        c[(size_t) k] = specials[k][2];
    }
    int fused = 0;
    const int ran = forEachUsableArch (FusedProbeTargets {}, [&] (auto arch)
    {
        using A = decltype (arch);
        std::vector<float> out (n, -1.0f);
        if (! FusedProbe<A>::run (a.data(), b.data(), c.data(), out.data(), n))
            return;
        ++fused;
        int differsFromTwoRoundings = 0;
        for (int i = 0; i < n; ++i)
        {
            const float want = std::fma (a[(size_t) i], b[(size_t) i], c[(size_t) i]);
            if (std::isnan (want))
                EXPECT_TRUE (std::isnan (out[(size_t) i])) << i;
            else
                EXPECT_TRUE (sameBits (out[(size_t) i], want)) << i << ": " << out[(size_t) i] << " vs " << want;
            const float twice = a[(size_t) i] * b[(size_t) i] + c[(size_t) i];
            differsFromTwoRoundings += ! std::isnan (want) && ! sameBits (want, twice);
        }
        // The cancelling sums show the product's rounding error, which only a fused form keeps.
        EXPECT_GT (differsFromTwoRoundings, n / 4);
    });
    EXPECT_GE (ran, 1);
    EXPECT_EQ (fused, ran - 1) << "every set but SSE2 fuses";
}

TEST (SimdLayerAdditions, ShiftInLastMovesEveryLaneUpByOne)
{
    using A = simd::Baseline;
    alignas (16) const float x[4] = { 1.0f, -2.0f, 3.5f, std::numeric_limits<float>::quiet_NaN() };
    alignas (16) const float before[4] = { 10.0f, 20.0f, 30.0f, -0.0f };
    alignas (16) float out[4];
    simd::store (out, simd::shiftInLast<A> (simd::load<A> (x), simd::load<A> (before)));
    EXPECT_TRUE (sameBits (out[0], before[3]));
    EXPECT_TRUE (sameBits (out[1], x[0]));
    EXPECT_TRUE (sameBits (out[2], x[1]));
    EXPECT_TRUE (sameBits (out[3], x[2]));
}
