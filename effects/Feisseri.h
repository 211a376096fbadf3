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
};

} // namespace ruvo
