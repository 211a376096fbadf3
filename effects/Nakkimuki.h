#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "processor/EffectBase.h"

namespace ruvo
{

// Source-dependent three-band saturator: the chosen material sets the crossovers and how
// strongly the Fat, Grease and Lard macros act on each band; auto gain, a soft ceiling and
// mono bass finish the chain.
class Nakkimuki : public EffectBase
{
public:
    Nakkimuki() : EffectBase (10) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;
    juce::String getStatusText() const override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            fat, grease, lard, source, autogain, low, mid, high, sub, squash, ceiling, monobass,
            count
        };
    };

    static constexpr int numSources = 9;

    struct SourceModel
    {
        float lowCrossoverHz, highCrossoverHz, lowWeight, midWeight, exciterWeight, subWeight, squashWeight,
            lardWeight, slowAttackMs;
    };

    static const SourceModel sourceModels[numSources];

    juce::dsp::LinkwitzRileyFilter<float> lowSplit, highSplit, lowAllpass;
    TanhAdaa lowState[2], midState[2];
    AtanAdaa highState[2];
    CubicAdaa ceilingState[2];
    TanhAdaa lardState[2];
    float subLowPassCoefficient = 0.5f;
    float subLowPassState[2] = {};
    float subHighPassCoefficient = 0.5f;
    float subHighPassState[2] = {};
    CompressorCore squashCompressor, lardCompressor;
    EnvelopeTimes fastEnvelopeCoefficients;
    float fastEnvelope = 0.0f;
    EnvelopeTimes slowEnvelopeCoefficients;
    float slowEnvelope = 0.0f;
    AutoGain autoGain;
    float appliedGain = 1.0f;
};

} // namespace ruvo
