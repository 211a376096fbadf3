#pragma once

#include "processor/EffectBase.h"

namespace ruvo
{

class Iikuu : public EffectBase
{
public:
    Iikuu() : EffectBase (0) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    static constexpr int numBands = 6;

    // Per-band parameter indices; band b (0-based) starts at b * BandParam::count in paramValues.
    struct BandParam
    {
        enum : size_t
        {
            on, type, freq, gain, q, slope, route, dynthr, dynrange,
            count
        };
    };

    static constexpr size_t bandParamIndex (int band, size_t param) noexcept
    {
        return (size_t) band * BandParam::count + param;
    }
};

} // namespace ruvo
