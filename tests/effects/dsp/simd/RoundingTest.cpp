// Rounding to the nearest integer on every instruction set this machine runs, against the
// width-one form and against what rounding means: halves to the even neighbour, both signs.
#include "RoundingProbe.h"
#include "SimdTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace ruvo;
using namespace ruvo::test;

TEST (SimdRounding, NearestWithHalvesToEvenOnEveryInstructionSet)
{
    std::vector<float> x { 0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, -0.49999997f, 0.50000006f,
                           1.0f, -1.0f, 7.5f, 8.5f, 28.85f, -28.85f, 1.0e-30f, -1.0e-30f, 8388607.5f, 16777216.0f, -16777216.0f };
    std::minstd_rand rng (5);
    std::uniform_real_distribution<float> wide (-3.0e6f, 3.0e6f), narrow (-40.0f, 40.0f);
    while (x.size() % 64 != 0 || x.size() < 4096)
        x.push_back (x.size() % 2 == 0 ? wide (rng) : std::round (narrow (rng) * 2.0f) * 0.5f);
    const int n = (int) x.size();

    // What rounding to nearest, ties to even, gives, worked out in doubles.
    std::vector<int32_t> expected ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double v = x[(size_t) i], down = std::floor (v), rest = v - down;
        double r = rest < 0.5 ? down : (rest > 0.5 ? down + 1.0 : (std::fmod (down, 2.0) == 0.0 ? down : down + 1.0));
        expected[(size_t) i] = (int32_t) r;
    }

    std::vector<int32_t> scalar ((size_t) n);
    RoundingProbe<simd::Scalar>::run (x.data(), scalar.data(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (scalar[(size_t) i], expected[(size_t) i]) << "scalar, x = " << x[(size_t) i];

    const int ran = forEachUsableArch (RoundingProbeTargets {}, [&] (auto arch)
    {
        using A = decltype (arch);
        std::vector<int32_t> out ((size_t) n, 12345);
        RoundingProbe<A>::run (x.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (out[(size_t) i], expected[(size_t) i]) << "x = " << x[(size_t) i];
    });
    EXPECT_GE (ran, 1);
}
