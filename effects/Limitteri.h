#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Limitteri : public EffectBase
{
public:
    Limitteri() : EffectBase (11) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            gain, ceiling, release, style, target, learn, lookahead, truepeak, dither,
            count
        };
    };
};

} // namespace ruvo
