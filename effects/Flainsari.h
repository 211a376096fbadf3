#pragma once

#include "effects/dsp/DelayLine.h"
#include "effects/dsp/ParamRamp.h"
#include "effects/dsp/RandomLfo.h"
#include "processor/EffectBase.h"

#include <atomic>

namespace ruvo
{

// Flanger: a short delay swept by a (tempo-syncable) LFO, mixed half and half with the dry
// signal, with saturated feedback and a low-pass tone in the wet path. Four styles; the
// Through-Zero style delays its dry reference by the manual time, which is its latency.
class Flainsari : public EffectBase
{
public:
    Flainsari() : EffectBase (6) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void releaseResources() override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;
    int getLatencySamples() const override { return latencySamples.load(); }
    double getTailLengthSeconds() const override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            rate, depth, feedback, manual, style, sync, note, stereo, shape, age,
            count
        };
    };

    enum Style : int
    {
        jet = 0,
        tape = 1,
        studio70s = 2,
        throughZero = 3
    };

private:
    struct BlockSettings
    {
        float increment, toneCoefficient, depth, offset, manual, feedback, noiseGain, wetSign;
    };
    template <int shape, bool throughZeroStyle, bool noise>
    void runBlock (float* const* data, int channels, int numSamples, const BlockSettings& settings) noexcept;
    // The same sound, sample by sample, while the depth, manual time, feedback or the wet's
    // polarity move on their ramps.
    void runMoving (float* const* data, int channels, int numSamples, const BlockSettings& settings, int shape, bool throughZeroStyle) noexcept;
    // Outside Through-Zero: the block's input frames that style could still read, into the dry line.
    void keepDryReference (float* const* data, int channels, int numSamples) noexcept;

    DelayLine delayLine;
    DelayLine dryDelay;
    // How many of the latest input frames the dry line holds (all of it after a clear).
    int dryHistory = 0;
    RandomLfo lfos[2];
    float toneCoefficient = 0.5f;
    // The tone's cutoff the coefficient was made for, and the feedback's ramp length at the rate.
    float toneCutoffHz = -1.0f;
    int rampSamples = 1;
    float toneState[2] = {};
    uint32_t noiseState = randomSeed;
    float feedbackState[2] = {};
    std::atomic<int> latencySamples { 0 };
    SmoothGlide depthRamp, manualRamp;
    ParamRamp feedbackRamp, wetSignRamp;
};

} // namespace ruvo
