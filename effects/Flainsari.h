#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Flainsari : public EffectBase
{
public:
    Flainsari() : EffectBase (6) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            rate, depth, feedback, manual, style, sync, note, stereo, shape, age,
            count
        };
    };
};

} // namespace ruvo
