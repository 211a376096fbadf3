#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Riiverbi : public EffectBase
{
public:
    Riiverbi() : EffectBase (5) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            mode, size, decay, predelay, damping, level, lowcut, highcut,
            early, diffusion, moddepth, width, bassmult, duck, freeze, killdry,
            count
        };
    };
};

} // namespace ruvo
