#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Presoori : public EffectBase
{
public:
    Presoori() : EffectBase (3) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            threshold, ratio, attack, release, makeup, character, knee, automakeup,
            autorelease, rms, link, lookahead, scsource, schp, saturation,
            count
        };
    };
};

} // namespace ruvo
