#pragma once

#include "processor/EffectBase.h"

namespace ruvo::test
{

// An effect that does nothing but open EffectBase's protected registration calls and
// parameter readers to the tests.
class EffectProbe : public EffectBase
{
public:
    explicit EffectProbe (int typeIdToUse) : EffectBase (typeIdToUse) {}

    void prepare (const juce::dsp::ProcessSpec&) override {}
    void reset() override {}
    void process (const ProcessContext&) noexcept override {}

    using EffectBase::addFloat;
    using EffectBase::bindValues;
    using EffectBase::boolParam;
    using EffectBase::choiceParam;
    using EffectBase::floatParam;
};

} // namespace ruvo::test
