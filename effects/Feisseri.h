#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Feisseri : public EffectBase
{
public:
    Feisseri() : EffectBase (7) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            rate, depth, feedback, stages, centre, style, sync, note, stereo,
            count
        };
    };
};

} // namespace ruvo
