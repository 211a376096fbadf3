#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Nakkimuki : public EffectBase
{
public:
    Nakkimuki() : EffectBase (10) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            fat, grease, lard, source, autogain, low, mid, high, sub, squash, ceiling, monobass,
            count
        };
    };
};

} // namespace ruvo
