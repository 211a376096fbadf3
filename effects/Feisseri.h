#pragma once

#include "effects/FeisseriKernel.h"
#include "effects/dsp/ParamRamp.h"
#include "effects/dsp/RandomLfo.h"
#include "processor/EffectBase.h"

namespace ruvo
{

// Phaser: a chain of 2 to 24 first-order allpass stages sharing one exponentially swept
// frequency, mixed half and half with the dry signal, with the chain's output fed back.
// Vintage saturates stages and feedback, Modern is clean, Endless crossfades two chains
// swept half a cycle apart so that the sweep seems to rise without end.
class Feisseri : public EffectBase
{
public:
    Feisseri() : EffectBase (7) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;
    double getTailLengthSeconds() const override;

    // Whether Vintage may take its fused multiply-add path where the processor has one (for
    // tests to hold the plain SSE2 path too). On by default.
    static void allowFma (bool allowed) noexcept;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            rate, depth, feedback, stages, centre, style, sync, note, stereo,
            count
        };
    };

    enum Style : int
    {
        vintage = 0,
        modern = 1,
        endless = 2
    };

    static constexpr int maxStages = phaser::maxStages;
    using Chain = phaser::Chain;

    // The stage coefficients' sweep between exact values (see phaser::Sweep).
    static constexpr int span = phaser::span;
    using Sweep = phaser::Sweep;

private:
    Chain chains[4];
    RandomLfo lfos[2];
    float endlessPhase = 0.0f;
    Sweep sweep;
    ParamRamp feedbackRamp;
    SmoothGlide depthGlide, centreGlide, stereoGlide;
    int feedbackRampLength = 1;
    // The last centre setting and its octave.
    float centreSeen = -1.0f, centreOctave = 0.0f;
};

} // namespace ruvo
