// The double-lane operations on every instruction set this machine runs, against their
// definitions lane by lane (NaN, signed zeros, infinities and large values among them).
#include "DoubleLanesProbe.h"
#include "effects/dsp/simd/SimdTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace ruvo;

namespace
{
uint64_t bitsOf (double v)
{
    uint64_t b;
    std::memcpy (&b, &v, sizeof (b));
    return b;
}
uint32_t bitsOf (float v)
{
    uint32_t b;
    std::memcpy (&b, &v, sizeof (b));
    return b;
}
} // namespace

TEST (DoubleLanes, EveryOperationMatchesItsDefinitionOnEveryInstructionSet)
{
    constexpr int n = 64;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<double> a (n), b (n);
    std::minstd_rand rng (4);
    std::uniform_real_distribution<double> dist (-3.0, 3.0);
    const double special[] = { 0.0, -0.0, nan, -nan, inf, -inf, 1.0e300, -1.0e-310, 6755399441055744.0 - 693.0, 0.1 };
    for (int i = 0; i < n; ++i)
    {
        a[(size_t) i] = (i % 5 == 0) ? special[(size_t) (i / 5) % 10] : dist (rng);
        b[(size_t) i] = (i % 7 == 0) ? special[(size_t) (i / 7 + 3) % 10] : dist (rng);
    }
    // Whole vectors where a > b throughout, for `all`.
    for (int i = 48; i < 56; ++i)
    {
        a[(size_t) i] = 2.0 + i;
        b[(size_t) i] = 1.0;
    }
    const int ran = test::forEachUsableArch (
        test::DoubleLanesProbeTargets {},
        [&] (auto arch)
        {
            using A = decltype (arch);
            std::vector<double> back (n), smaller (n), magnitude (n), chosen (n);
            std::vector<float> narrowed (n);
            std::vector<int32_t> words (n);
            bool all[n] = {}, conditions[n] = {};
            const test::DoubleProbeData d { a.data(),         b.data(),      back.data(),  smaller.data(), magnitude.data(),
                                            chosen.data(),    narrowed.data(), words.data(), all,            conditions, n };
            const int w = test::DoubleLanesProbe<A>::run (d);
            ASSERT_GE (w, 2);
            for (int i = 0; i < n; ++i)
            {
                SCOPED_TRACE (i);
                const double x = a[(size_t) i], y = b[(size_t) i];
                const double previous = i % w == 0 ? a[(size_t) (i + w - 1)] : b[(size_t) i - 1];
                EXPECT_EQ (bitsOf (back[(size_t) i]), bitsOf (previous));
                EXPECT_EQ (bitsOf (narrowed[(size_t) i]), bitsOf ((float) y));
                const uint64_t yb = bitsOf (y);
                EXPECT_EQ (words[(size_t) i], (int32_t) (uint32_t) yb);
                EXPECT_EQ (bitsOf (smaller[(size_t) i]), bitsOf (x < y ? x : y));
                EXPECT_EQ (bitsOf (magnitude[(size_t) i]), bitsOf (std::fabs (y)));
                EXPECT_EQ (bitsOf (chosen[(size_t) i]), bitsOf (x > y ? x : y));
                EXPECT_EQ (conditions[i], x > y);
            }
            for (int v = 0; v < n / w; ++v)
            {
                bool every = true;
                for (int j = 0; j < w; ++j)
                    every = every && a[(size_t) (v * w + j)] > b[(size_t) (v * w + j)];
                EXPECT_EQ (all[v], every) << "vector " << v;
            }
        });
    EXPECT_GE (ran, 1);

    // Width one: each operation on plain doubles.
    std::vector<double> back (n), smaller (n), magnitude (n), chosen (n);
    std::vector<float> narrowed (n);
    std::vector<int32_t> words (n);
    bool all[n] = {}, conditions[n] = {};
    const test::DoubleProbeData d { a.data(), b.data(), back.data(), smaller.data(), magnitude.data(), chosen.data(), narrowed.data(), words.data(), all, conditions, n };
    EXPECT_EQ (test::DoubleLanesProbe<simd::Scalar>::run (d), 1);
    for (int i = 0; i < n; ++i)
    {
        const double x = a[(size_t) i], y = b[(size_t) i];
        EXPECT_EQ (bitsOf (back[(size_t) i]), bitsOf (x)) << i;
        EXPECT_EQ (bitsOf (smaller[(size_t) i]), bitsOf (x < y ? x : y)) << i;
        EXPECT_EQ (all[i], x > y) << i;
    }
}
