// The fast tanh against std::tanh over the whole float line: the saturator curves it serves,
// tanh(0.9 y) / 0.9 and tanh(1.5 s) / 1.5, within 1e-4, and never past 1 in magnitude; the
// narrow fit over its +-2.
#include "effects/dsp/TanhFit.h"
#include "effects/dsp/simd/Lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace ruvo;

namespace
{
// The vector form (its reciprocal is the estimate; the float form's the exact one).
float fitted (float z)
{
    return simd::firstLane (tanhfit::tanh (simd::Float<simd::Baseline> (z)));
}

float fittedNarrow (float z)
{
    return simd::firstLane (tanhfit::narrowTanh (simd::Float<simd::Baseline> (z)));
}
} // namespace

TEST (TanhFit, CurvesWithinATenThousandthAndBounded)
{
    std::vector<float> zs;
    for (double z = -12.0; z <= 12.0; z += 1.0e-4)
        zs.push_back ((float) z);
    for (float m = 1.0e-30f; m < 1.0e30f; m *= 1.7f)
        for (float sign : { -1.0f, 1.0f })
            zs.push_back (sign * m);
    const float inf = std::numeric_limits<float>::infinity();
    for (float z : { std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), inf, -inf, std::numeric_limits<float>::denorm_min(), 0.0f, -0.0f })
        zs.push_back (z);

    for (double scale : { 0.9, 1.5 })
    {
        double worst = 0.0;
        for (float z : zs)
        {
            const float y = (float) (z / scale);
            const double exact = std::tanh (scale * (double) y) / scale;
            const double fast = fitted ((float) (scale * y)) / scale;
            worst = std::max (worst, std::abs (fast - exact));
            ASSERT_LE (std::abs (fitted ((float) (scale * y))), 1.0f) << y;
        }
        EXPECT_LT (worst, 1.0e-4) << "tanh (" << scale << " y) / " << scale;
        EXPECT_GT (worst, 1.0e-7); // a fit, not the library function
    }
    // The narrow fit, over its range.
    double worst = 0.0;
    for (double z = -2.0; z <= 2.0; z += 1.0e-5)
        worst = std::max (worst, std::abs ((double) fittedNarrow ((float) z) - std::tanh ((double) (float) z)));
    EXPECT_LT (worst, 2.0e-5);

    // Odd, and 0 at 0.
    for (float z : { 0.1f, 0.7f, 2.0f, 5.9f, 40.0f })
        EXPECT_EQ (fitted (-z), -fitted (z)) << z;
    EXPECT_EQ (fitted (0.0f), 0.0f);

    // NaN gives a bounded, finite value.
    const float n = fitted (std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isfinite (n));
    EXPECT_LE (std::abs (n), 1.0f);
}

TEST (TanhFit, ChainFitsHoldTheirStatedErrors)
{
    // The constants of the fits the phaser's chain runs on, over |z| <= 2, against the curves
    // they stand for: the coarse tanh (within 3.6e-4), the fed-back F (z) = tanh (5/3 tanh (z))
    // (within 1.1e-5) and its coarse form (within 1.4e-3).
    double coarse = 0.0, fedBack = 0.0, fedBackCoarse = 0.0;
    for (double z = -2.0; z <= 2.0; z += 1.0e-5)
    {
        const double u = z * z;
        {
            namespace c = tanhfit::coarse;
            coarse = std::max (coarse, std::abs (c::alpha * z + c::gamma * z / (u + c::r) - std::tanh (z)));
        }
        const double F = std::tanh (5.0 / 3.0 * std::tanh (z));
        {
            namespace f = tanhfit::fedBack;
            fedBack = std::max (fedBack, std::abs (z * (f::alpha + f::beta * u) + f::gamma1 * z / (u + f::r1) + f::gamma2 * z / (u + f::r2) - F));
        }
        {
            namespace f = tanhfit::fedBackCoarse;
            fedBackCoarse = std::max (fedBackCoarse, std::abs (z * (f::alpha + f::beta * u) + f::gamma * z / (u + f::r) - F));
        }
    }
    EXPECT_LT (coarse, 3.6e-4);
    EXPECT_LT (fedBack, 1.1e-5);
    EXPECT_LT (fedBackCoarse, 1.4e-3);
}
