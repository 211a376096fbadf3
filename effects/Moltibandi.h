#pragma once

#include "processor/EffectBase.h"

#include <atomic>

namespace ruvo
{

// Three-band dynamics: two Linkwitz-Riley crossovers, per band downward compression above a
// threshold and optional upward lift below it, a per-band output gain, and the bands summed.
class Moltibandi : public EffectBase
{
public:
    Moltibandi() : EffectBase (1) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    bool hasGainReduction() const override { return true; }
    float getGainReductionDb() const override { return gainReductionDb.load(); }
    juce::String getStatusText() const override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            lowamount, midamount, highamount, speed, upward, lowx, highx,
            lowthr, lowgain, midthr, midgain, highthr, highgain,
            count
        };
    };

    // Crossover cutoffs for a block: the upper at least 1.5 times the lower, both at most 0.45 fs.
    static std::pair<float, float> crossoverFrequencies (float lowX, float highX, double sampleRate) noexcept;

    juce::dsp::LinkwitzRileyFilter<float> lowMidSplit;
    juce::dsp::LinkwitzRileyFilter<float> midHighSplit;
    juce::dsp::LinkwitzRileyFilter<float> lowBandAllpass;
    float envelope[3] = {};
    float gainDb[3] = {};
    std::atomic<float> bandGainReductionDb[3] { { 0.0f }, { 0.0f }, { 0.0f } };
    std::atomic<float> gainReductionDb { 0.0f };
};

} // namespace ruvo
