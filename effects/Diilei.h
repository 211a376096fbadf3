#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/DelayLine.h"
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "effects/dsp/LazyDelay.h"
#include "effects/dsp/ParamRamp.h"
#include "effects/dsp/RandomLfo.h"
#include "effects/dsp/StereoFeedback.h"
#include "processor/EffectBase.h"

#include <atomic>

namespace ruvo
{

// Stereo delay: two lines with a filtered, saturated feedback path, three characters
// (Digital, Tape, BBD), tempo sync, ping-pong, wow and flutter, ducking, a left/right time
// offset, echo width, freeze and kill dry.
class Diilei : public EffectBase
{
public:
    Diilei() : EffectBase (4) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void releaseResources() override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;
    juce::String getStatusText() const override;
    double getTailLengthSeconds() const override;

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

    enum Mode : int
    {
        Digital = 0,
        Tape = 1,
        Bbd = 2
    };

    // Delay time in ms for the current settings at `bpm` (before the 4 s limit).
    double delayTimeMs (double bpm) const noexcept;

    DelayLine delayLine;
    SvfCascade toneFilter;
    SvfCascade lowCutFilter;
    TanhAdaa saturator[2];
    EnvelopeTimes duckTimes;
    float duckEnvelope = 0.0f;
    RandomLfo wow;
    RandomLfo flutter;
    SineRampMemo wowSineMemo, flutterSineMemo;
    uint32_t noiseState = randomSeed;
    float lastOut[2] = {};
    // In double: a float glide stalls up to 30 samples (48 kHz) short of a 4 s target.
    double smoothedDelay = -1.0;
    // The right line's delay, gliding beside the left one (the offset glides too).
    double smoothedRightDelay = -1.0;
    // A jump of the delay that a glide would sweep too fast (in Digital) crossfades from the
    // reads at the old delays to those at the new ones.
    double fadeFromLeft = 0.0, fadeFromRight = 0.0;
    float fadePosition = 1.0f;
    // Echo level, width, duck amount and modulation depth, each on a short ramp.
    ParamRamp echoRamp, widthRamp, duckRamp, modulationRamp;
    // The host tempo of the last block, for the tail.
    std::atomic<double> lastBpm { 120.0 };
    // 0 = free, 1 = frozen: while frozen the reads glide to whole-sample delays without
    // modulation, so the recirculating loop is copied exactly and neither grows nor decays.
    // On the way the written value crossfades between the fed and the recirculated one, so
    // that the loop's splice is as smooth as the fade.
    float freezeAmount = 0.0f;
    std::atomic<float> delayMsForStatus { 0.0f };
    LazyClear lazy;

private:
    struct Block;
    // The coefficients for the rate, tone and low cut last seen: worked out again only when one
    // of them changes (a block with nothing moving calls no tan or exp).
    struct Laws
    {
        double rate = 0.0;
        float tone = -1.0f, lowCut = -1.0f;
        double glide = 0.0;
        float freezeStep = 0.0f, fadeStep = 1.0f;
        int gainRamp = 1;
    };
    Laws laws;
    [[gnu::cold, gnu::noinline]] void updateLaws (float tone, float lowCut) noexcept;
    template <bool Lazy>
    void run (const Block& block, float* left, float* right, int n) noexcept;
};

} // namespace ruvo
