#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Masteri : public EffectBase
{
public:
    Masteri() : EffectBase (2) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            loudness, intensity, tone, glue, width, target, assistant, bass, air, warmth, monobass, ceiling, release,
            count
        };
    };
};

} // namespace ruvo
