#include "effects/dsp/CentredTanhBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace ruvo;

TEST (DspCentredTanhBlock, BlockFormGivesThePerSampleForm)
{
    // Quiet, moderate, loud and deeply saturated programmes, steps of every size (and none),
    // over blocks of odd lengths: the block form stays within a few units in the last place of
    // CentredTanh::process, and keeps the same record for the next block.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    const int n = 120000;
    std::vector<float> in ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float scale = i < 30000 ? 1e-3f : (i < 60000 ? 0.5f : (i < 90000 ? 4.0f : 30.0f));
        const float x = (i % 7 == 0 ? uni (rng) : 0.3f * std::sin (0.01f * (float) i) + 0.05f * uni (rng)) * scale;
        in[(size_t) i] = (i / 500) % 9 == 4 ? in[(size_t) std::max (0, i - 1)] : x;
    }
    CentredTanh perSample, block;
    std::vector<float> expected ((size_t) n), got = in;
    for (int i = 0; i < n; ++i)
        expected[(size_t) i] = perSample.process (in[(size_t) i]);
    for (int start = 0, len = 1; start < n; start += len, len = len % 37 + 3)
        processCentredTanhBlock (block, got.data() + start, std::min (len, n - start));

    double worst = 0.0;
    int deep = 0;
    for (int i = 0; i < n; ++i)
    {
        const float a = got[(size_t) i], b = expected[(size_t) i];
        ASSERT_TRUE (std::isfinite (a)) << i;
        worst = std::max (worst, (double) std::abs (a - b) / std::max (1e-6, (double) std::abs (b)));
        deep += std::abs (b) > 0.999f ? 1 : 0;
    }
    EXPECT_LT (worst, 2e-6);
    EXPECT_GT (deep, 1000) << "the programme must reach deep saturation";
    EXPECT_EQ (block.prevInput, perSample.prevInput);
}
