#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Dissari : public EffectBase
{
public:
    Dissari() : EffectBase (8) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            drive, character, tone, autogain, bias, dynamics, prehp, postlp, quality, cabinet,
            count
        };
    };
};

} // namespace ruvo
