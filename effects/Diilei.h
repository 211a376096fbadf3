#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Diilei : public EffectBase
{
public:
    Diilei() : EffectBase (4) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            sync, note, feedback, level, tone, duck, mode, time,
            pingpong, lowcut, mod, drive, spread, width, freeze, killdry,
            count
        };
    };
};

} // namespace ruvo
