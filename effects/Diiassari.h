#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Diiassari : public EffectBase
{
public:
    Diiassari() : EffectBase (12) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            threshold, freq, range, mode, listen, tracking, detection, attack, release,
            count
        };
    };
};

} // namespace ruvo
