#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Bittikrassari : public EffectBase
{
public:
    Bittikrassari() : EffectBase (9) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            bits, rate, noise, wobble, wobblerate, quantizer, antialias, smooth, jitter, model, glitch,
            count
        };
    };
};

} // namespace ruvo
