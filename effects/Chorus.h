#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Chorus : public EffectBase
{
public:
    Chorus() : EffectBase (13) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            rate, depth, voices, width, level, style, delay, feedback, tone, lowcut, drift, warmth, sync, note, killdry,
            count
        };
    };
};

} // namespace ruvo
