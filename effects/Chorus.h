#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/DelayLine.h"
#include "effects/dsp/Filters.h"
#include "effects/dsp/RandomLfo.h"
#include "processor/EffectBase.h"

namespace ruvo
{

// One modulated read of the chorus line: its level and read delays, each with the per-sample
// increment that ramps it to the next control value.
struct ChorusVoice
{
    float gain = 0.0f, gainStep = 0.0f;
    float delayL = 0.0f, delayR = 0.0f;
    float stepL = 0.0f, stepR = 0.0f;
};

// Chorus: up to eight modulated voices per side read from one stereo delay line, in nine
// styles (three with the fixed rates and delays of a classic synthesiser's chorus). The
// line's input is high-passed, mixed with saturated feedback and saturated; the voice sum is
// normalised, low-passed and mixed with the dry signal at equal power. Controls are
// recomputed every 16 samples and ramped per sample.
class Chorus : public EffectBase
{
public:
    Chorus() : EffectBase (13) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void releaseResources() override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;
    juce::String getStatusText() const override;
    double getTailLengthSeconds() const override { return 1.0; }

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            rate, depth, voices, width, level, style, delay, feedback, tone, lowcut, drift, warmth, sync, note, killdry,
            count
        };
    };

    enum Style : int
    {
        modern = 0,
        ensemble,
        dimension,
        tape,
        poly60One,
        poly60Two,
        poly60Both,
        poly8,
        bluePedal
    };

    static constexpr int maxVoices = 8;

private:
    void updateControls (int style) noexcept;

    DelayLine delayLine;
    SvfCascade lowCutFilter;
    SvfCascade toneFilter;
    TanhAdaa saturator[2];
    ChorusVoice voices[maxVoices];
    float delayTargets[maxVoices][2] = {};
    RandomLfo drift[maxVoices];
    float lastWet[2] = {};
    float phase = 0.0f, phase2 = 0.0f;
    float rateHz = 0.6f;
    float wetGain = 0.0f, dryGain = 1.0f, wetWidth = 1.0f, delayMs = 10.0f, depthCents = 0.0f;
    float feedbackNorm = 1.0f, outputNorm = 1.0f;
    float slowCoeff = 1.0f, fastCoeff = 1.0f;
    int controlCounter = 0;
    bool snap = true;
};

} // namespace ruvo
