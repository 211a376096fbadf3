#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/Filters.h"
#include "effects/dsp/RandomLfo.h"
#include "effects/dsp/ParamRamp.h"
#include "processor/EffectBase.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ruvo
{

// The modulated reads of the chorus line, voice by voice in lanes: their levels and read
// delays (per channel), each with the per-sample increment that ramps it to the next control
// value, and the smoothed delay targets.
struct ChorusVoices
{
    alignas (16) float gain[8] = {};
    alignas (16) float gainStep[8] = {};
    alignas (16) float delay[2][8] = {};
    alignas (16) float step[2][8] = {};
    alignas (16) float target[2][8] = {};
};

// The chorus line: one ring per channel of a power-of-two size with its first `guard` slots
// repeated past the end, so that the taps of a few neighbouring reads lie in one run of
// memory whatever the position.
struct ChorusLine
{
    static constexpr int guard = 8;

    void prepare (int maxDelaySamples)
    {
        int32_t size = 1;
        while (size < maxDelaySamples + 4)
            size *= 2;
        mask = size - 1;
        for (auto& ring : rings)
            ring.assign ((size_t) (size + guard), 0.0f);
        writePos = 0;
    }

    void write (int channel, int32_t position, float x) noexcept
    {
        float* ring = rings[channel].data();
        ring[position] = x;
        if (position < guard)
            ring[position + mask + 1] = x;
    }

    void clear() noexcept
    {
        for (auto& ring : rings)
            std::fill (ring.begin(), ring.end(), 0.0f);
    }

    void release()
    {
        for (auto& ring : rings)
            std::vector<float>().swap (ring);
    }

    bool isPrepared() const noexcept { return ! rings[0].empty(); }

    std::vector<float> rings[2];
    int32_t mask = 0;
    int32_t writePos = 0;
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
    double getTailLengthSeconds() const override;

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
    // A control value through one 16-sample period: from the last period's value, `step` per
    // sample, so that it reaches the new value on the period's last sample.
    struct ControlRamp
    {
        float from = 0.0f, step = 0.0f;
        float at (int k) const noexcept { return from + (float) k * step; }
    };

    void updateControls (int style) noexcept;
    // Voices, feedback and line writes for n samples whose reads all lie before the first
    // write of the run; low holds the low-cut input, acc receives the voice sums. position
    // is the place of the run's first sample in its control period (0 to 15).
    void runVoices (int n, int position, const float* const* low, float* const* acc) noexcept;
    // runVoices' line writes of channel c while the drive ramps, out of the hot path.
    [[gnu::noinline]] void writeLineDriveMoving (int c, int n, int position, const float* low, float* line) noexcept;

    ChorusLine delayLine;
    SvfCascade lowCutFilter;
    SvfCascade toneFilter;
    TanhAdaa saturator[2];
    ChorusVoices bank;
    RandomLfo drift[maxVoices];
    float lastWet[2] = {};
    float phase = 0.0f, phase2 = 0.0f;
    float rateHz = 0.6f;
    // The LFO rate the voices follow, gliding to rateHz on a logarithmic scale.
    float rateNow = 0.6f;
    float wetGain = 0.0f, dryGain = 1.0f, wetWidth = 1.0f, delayMs = 10.0f, depthCents = 0.0f;
    float feedbackNorm = 1.0f, outputNorm = 1.0f;
    // The settings of the block, and the drive and feedback the line has reached.
    float driveGain = 1.0f, feedbackAmount = 0.0f;
    float driveNow = 1.0f, feedbackNow = 0.0f;
    ControlRamp wetRamp, dryRamp { 1.0f, 0.0f }, widthRamp { 1.0f, 0.0f }, driveRamp { 1.0f, 0.0f }, feedbackRamp;
    FrequencyGlide lowCutHz, toneHz;
    // The cutoffs the filters' coefficients were made for.
    float lowCutDesignHz = -1.0f, toneDesignHz = -1.0f;
    float slowCoeff = 1.0f, fastCoeff = 1.0f;
    int controlCounter = 0;
    bool snap = true;
};

} // namespace ruvo
