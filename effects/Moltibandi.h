#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Moltibandi : public EffectBase
{
public:
    Moltibandi() : EffectBase (1) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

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
};

} // namespace ruvo
