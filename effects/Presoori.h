#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/DelayLine.h"
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "processor/EffectBase.h"

#include <atomic>

namespace ruvo
{

// Single-band compressor: the shared compressor core with five characters, peak/RMS blend,
// stereo link, auto gain, up to 10 ms of lookahead (reported as latency), an internal or
// external key with a detector high-pass, and an anti-aliased tanh stage after the gain.
class Presoori : public EffectBase
{
public:
    Presoori();

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void releaseResources() override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    bool hasGainReduction() const override { return true; }
    float getGainReductionDb() const override { return gainReductionDb.load(); }
    juce::String getStatusText() const override;
    bool wantsSidechain() const override { return true; }
    int getLatencySamples() const override { return latencySamples.load(); }

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            threshold, ratio, attack, release, makeup, character, knee, automakeup,
            autorelease, rms, link, lookahead, scsource, schp, saturation,
            count
        };
    };

    CompressorCore compressor;
    SvfCascade sidechainFilter;
    TanhAdaa saturator[2];
    DelayLine lookahead;
    std::atomic<int> latencySamples { 0 };
    std::atomic<float> gainReductionDb { 0.0f };

private:
    // Moves that would step the sound: the make-up gain ramps (in dB, as a geometric ramp),
    // the saturation drive ramps and the stage fades in and out, a new lookahead crossfades
    // from the old delay's read to the new one.
    struct Motion
    {
        float makeupGain = 1.0f, makeupTarget = 1.0f, makeupRatio = 1.0f;
        int makeupLeft = 0;
        float drive = 1.0f, driveTarget = 1.0f, driveStep = 0.0f;
        int driveLeft = 0;
        float saturationMix = 0.0f, saturationMixStep = 0.0f;
        int saturationMixLeft = 0;
        int delay = 0, previousDelay = 0, delayFadeLeft = 0;
        bool snap = true;
    };
    Motion motion;

    // The lookahead in samples that the current setting asks for, within the line's capacity.
    int lookaheadSamplesFor (float lookaheadMs) const noexcept;

    // What the parameters make of the compressor, the key filter, the gains and the lookahead,
    // worked out again only when a parameter is set (or the rate changes).
    struct Derived
    {
        float makeupGain = 1.0f, driveTarget = 1.0f, saturationTarget = 0.0f;
        int delay = 0;
        bool highPass = false, externalKey = false;
    };
    [[gnu::noinline]] void deriveSettings() noexcept;
    // The lookahead line's write without lookahead: the write position moves on by the chunk,
    // and only the frames from `firstNeeded` on are stored.
    void keepLookaheadHistory (float* const* chunkOut, int numChannels, int firstNeeded, int numSamples) noexcept;
    Derived derived;
    uint32_t derivedAtChanges = 0;
    bool derivedValid = false;
    // Ramp and crossfade lengths at the rate; the longest lookahead a read can reach.
    int rampSamples = 1, fadeSamples = 1, lookaheadLimit = 0;
};

} // namespace ruvo
