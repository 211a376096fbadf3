// The centred anti-aliased tanh's block form (four samples at a time) against its per-sample
// form and against the double-precision antiderivative difference, over quiet, loud, jumping
// and non-finite input, in parts of every length.
#include "effects/dsp/CentredTanh.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace ruvo;

TEST (DspCentredTanh, BlockFormMatchesThePerSampleFormAndTheAntiderivative)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    const int n = 200000;
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // Quiet, moderate, loud and deep in saturation (steps large enough for the antiderivative case).
        const float scale = i < 50000 ? 1e-3f : (i < 100000 ? 0.5f : (i < 150000 ? 4.0f : 30.0f));
        x[(size_t) i] = (i % 7 == 0 ? uni (rng) : 0.3f * std::sin (0.01f * (float) i) + 0.05f * uni (rng)) * scale;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int i : {1001, 60002, 60003, 120004, 170005})
        x[(size_t) i] = i % 2 ? nan : -inf;

    const float inScale = 1.7f, outScale = 0.6f;
    CentredTanh perSample, perBlock;
    TanhAdaa reference;
    reference.reset();
    std::vector<float> a ((size_t) n), b = x;
    std::vector<double> r ((size_t) n);
    double worstBlock = 0.0, worstReference = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float u = std::isfinite (x[(size_t) i]) ? x[(size_t) i] * inScale : 0.0f;
        a[(size_t) i] = perSample.process (u) * outScale;
        r[(size_t) i] = reference.processFlat (u) * outScale;
    }
    for (int start = 0, len = 1; start < n; start += len, len = len * 7 % 601 + 1)
        perBlock.processBlock (b.data() + start, std::min (len, n - start), inScale, outScale);
    for (int i = 0; i < n; ++i)
    {
        ASSERT_TRUE (std::isfinite (b[(size_t) i])) << i;
        worstBlock = std::max (worstBlock, (double) std::abs (a[(size_t) i] - b[(size_t) i]) /
                                               std::max (1e-3, (double) std::abs (a[(size_t) i])));
        worstReference = std::max (worstReference, std::abs (b[(size_t) i] - r[(size_t) i]) / std::max (1e-3, std::abs (r[(size_t) i])));
    }
    EXPECT_LT (worstBlock, 2e-6);
    EXPECT_LT (worstReference, 2e-5);
    EXPECT_EQ (perBlock.prevInput, perSample.prevInput);
}
