#pragma once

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

    static constexpr int maxStages = 24;

    struct Chain
    {
        float stage[maxStages] = {};
        float feedback[2] = {};
    };

    // The stage coefficients (and Endless's voice weights) are computed exactly every
    // `span` frames and interpolated in between: the two ends of the current stretch per
    // chain, how many of its frames have run, and whether it runs exact throughout (a
    // phase wraps in it). Style -1: start a stretch afresh.
    static constexpr int span = 8;
    struct Sweep
    {
        float g[2][4] = {};
        float w[2][4] = {};
        int position = 0;
        bool exact = false;
        int style = -1;
    };

private:
    Chain chains[4];
    RandomLfo lfos[2];
    float endlessPhase = 0.0f;
    Sweep sweep;
    ParamRamp feedbackRamp;
    SmoothGlide depthGlide, centreGlide, stereoGlide;
};

} // namespace ruvo
