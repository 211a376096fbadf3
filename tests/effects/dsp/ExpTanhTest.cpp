// The distortion's block tanh through one exponential: every instruction set's form gives the
// width-one form's bits, at every length and in place, and all are within a few 1e-7 of tanh,
// exactly +-1 far out.
#include "effects/dsp/ExpTanh.h"

#include "simd/SimdTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
std::vector<float> tanhArguments()
{
    std::vector<float> x { 0.0f, -0.0f, 1.0e-30f, -1.0e-30f, 1.0e-7f, 0.5f, -0.5f, 0.34657359f, 1.0f, -1.0f, 4.9f, 5.0f, 9.99f,
                           10.0f, -10.0f, 10.5f, -11.0f, 100.0f, -1000.0f, 3.0e38f, -3.0e38f };
    std::minstd_rand rng (3);
    std::uniform_real_distribution<float> near (-3.0f, 3.0f), far (-14.0f, 14.0f);
    for (int i = 0; i < 8000; ++i)
        x.push_back (i % 2 == 0 ? near (rng) : far (rng));
    return x;
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
} // namespace

TEST (ExpTanh, EveryInstructionSetGivesTheScalarBitsAtEveryLength)
{
    const auto x = tanhArguments();
    std::vector<float> reference (x.size());
    exptanh::Block<simd::Scalar>::run (x.data(), reference.data(), (int) x.size());

    const int ran = forEachUsableArch (exptanh::BlockTargets {}, [&] (auto arch)
    {
        using A = decltype (arch);
        // Lengths around every width, from a start that is no multiple of one.
        for (int n : { 0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 128, 1999 })
        {
            std::vector<float> out ((size_t) n + 1, 7.0f);
            exptanh::Block<A>::run (x.data() + 3, out.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (sameBits (out[(size_t) i], reference[(size_t) i + 3])) << "n " << n << ", x = " << x[(size_t) i + 3];
            EXPECT_EQ (out[(size_t) n], 7.0f) << "wrote past n " << n;
        }
        std::vector<float> inPlace = x;
        exptanh::Block<A>::run (inPlace.data(), inPlace.data(), (int) inPlace.size());
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_TRUE (sameBits (inPlace[i], reference[i])) << "in place, x = " << x[i];
    });
    EXPECT_GE (ran, 1);

    // The dispatched form is one of them.
    std::vector<float> dispatched (x.size());
    exptanh::block (x.data(), dispatched.data(), (int) x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_TRUE (sameBits (dispatched[i], reference[i])) << "x = " << x[i];
}

TEST (ExpTanh, FollowsTanhAndSaturatesExactly)
{
    const auto x = tanhArguments();
    std::vector<float> y (x.size());
    exptanh::block (x.data(), y.data(), (int) x.size());
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double expected = std::tanh ((double) x[i]);
        worst = std::max (worst, std::abs ((double) y[i] - expected));
        ASSERT_LE (std::abs (y[i]), 1.0f) << "x = " << x[i];
        if (std::abs (x[i]) >= 10.0f)
        {
            ASSERT_EQ (y[i], x[i] > 0.0f ? 1.0f : -1.0f) << "x = " << x[i];
        }
        // Never the wrong sign.
        ASSERT_GE ((double) y[i] * (double) x[i], 0.0) << "x = " << x[i];
    }
    EXPECT_LT (worst, 3.0e-7);
}
