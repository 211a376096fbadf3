#pragma once

// An effect that works out its settings only when a parameter is set must sound as one that
// works them out every block. Two copies run the same programme of settings and audio: one as
// it is, one whose parameters are all announced again before every block (so it can take
// nothing as unchanged); every output bit must match, signed zeros included.
#include "EffectHarness.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace ruvo::test
{

struct SettingStep
{
    int block;
    const char* id; // short id of the effect's parameter
    float value;
};

inline void expectSameBitsAsWorkingEveryBlock (const char* key, const std::vector<SettingStep>& steps, double rate,
                                               const std::vector<int>& blockSizes, int numBlocks, int channels = 2)
{
    EffectHarness alone (key), announced (key);
    int largest = 1;
    for (int n : blockSizes)
        largest = juce::jmax (largest, n);
    for (auto* h : { &alone, &announced })
        for (const auto& s : steps)
            if (s.block < 0)
                h->set (s.id, s.value);
    alone.prepareEffect (rate, largest, channels);
    announced.prepareEffect (rate, largest, channels);

    std::minstd_rand rng (11);
    std::uniform_real_distribution<float> sample (-0.7f, 0.7f);
    for (int b = 0; b < numBlocks; ++b)
    {
        for (auto* h : { &alone, &announced })
            for (const auto& s : steps)
                if (s.block == b)
                    h->set (s.id, s.value);
        for (const auto& id : announced.effect().paramIds)
            if (auto* p = announced.param (id))
                p->setValueNotifyingHost (p->getValue());

        const int n = blockSizes[(size_t) b % blockSizes.size()];
        // Loud and quiet stretches, silence, and a negative zero now and then.
        const float level = (b / 13) % 4 == 3 ? 0.0f : ((b / 13) % 4 == 2 ? 0.003f : 1.0f);
        juce::AudioBuffer<float> x (channels, n), y (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                x.setSample (c, i, level * sample (rng));
        if (b % 7 == 3)
            x.setSample (0, n / 2, -0.0f);
        y.makeCopyOf (x);
        alone.processEffect (x);
        announced.processEffect (y);
        for (int c = 0; c < channels; ++c)
            ASSERT_EQ (std::memcmp (x.getReadPointer (c), y.getReadPointer (c), sizeof (float) * (size_t) n), 0)
                << key << ": block " << b << ", channel " << c;
    }
}

} // namespace ruvo::test
