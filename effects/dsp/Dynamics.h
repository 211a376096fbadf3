#pragma once

#include <cmath>
#include <cstdint>

namespace ruvo
{

// One-pole coefficient of a time constant: exp(-1 / (t * 0.001 * fs)), 0 for t <= 0.
inline float timeConstantCoefficient (float timeMs, float sampleRate) noexcept
{
    return timeMs > 0.0f ? std::exp (-1.0f / (timeMs * 0.001f * sampleRate)) : 0.0f;
}

// Attack/release coefficients of a level follower and its per-sample step.
struct EnvelopeTimes
{
    void set (double newSampleRate, float attackMs, float releaseMs) noexcept
    {
        sampleRate = newSampleRate;
        attackCoeff = timeConstantCoefficient (attackMs, (float) sampleRate);
        releaseCoeff = timeConstantCoefficient (releaseMs, (float) sampleRate);
    }

    // env moves toward `in` with the attack coefficient when rising, else the release one.
    // An envelope that turns non-finite starts again from silence.
    float follow (float& env, float in) const noexcept
    {
        const float c = in > env ? attackCoeff : releaseCoeff;
        env = in + c * (env - in);
        if (! (env * 0.0f == 0.0f))
            env = 0.0f;
        return env;
    }

    double sampleRate = 44100.0;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
};

// Static soft-knee gain computer: the gain change in dB (always <= 0) for a level in dB.
float softKneeGainDb (float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept;

struct CompressorSettings
{
    enum Character : int32_t
    {
        Clean = 0,
        Opto = 1,
        Fet = 2,
        Vca = 3,
        VariMu = 4
    };

    float thresholdDb = 0.0f;
    float ratio = 1.0f;
    float kneeDb = 0.0f;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float rmsBlend = 0.0f;
    float stereoLink = 1.0f;
    bool autoRelease = false;
    int32_t character = Clean;
};

// Feed-forward compressor that computes per-frame gains (detector, soft-knee computer, dB-domain
// attack/release envelopes, five characters, two-stage auto release). configure() once per block,
// processFrame() once per frame; the owner applies the gains.
struct CompressorCore
{
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        rmsCoefficient = std::exp (-1.0f / ((float) sampleRate * (10.0f * 0.001f)));
        reset();
    }

    void configure (const CompressorSettings& newSettings) noexcept;

    void processFrame (float in0, float in1, float& gain0, float& gain1, int numChannels) noexcept;

    // Block form: detector channels in (one or two) give the gains of each frame, the same
    // values as processFrame; gains[1] may be null for one channel. Runs the widest form of
    // the block this processor has (effects/dsp/CompressorKernel.h), each with the same bits.
    void process (const float* const* detector, float* const* gains, int numChannels, int numSamples) noexcept;

    void reset() noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
            meanSquare[ch] = gainReductionDb[ch] = slowGainReductionDb[ch] = 0.0f;
        blockMaxGainReductionDb = 0.0f;
    }

    CompressorSettings settings;
    double sampleRate = 44100.0;
    float rmsCoefficient = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float slowAttackCoeff = 0.0f;
    float slowReleaseCoeff = 0.0f;
    float fastReleaseCoeff = 0.0f;
    // Natural log of the release coefficient in use, for the Opto character's level-dependent power.
    float releaseCoeffLog = 0.0f;
    float meanSquare[2] = {};
    float gainReductionDb[2] = {};
    float slowGainReductionDb[2] = {};
    float blockMaxGainReductionDb = 0.0f;
};

} // namespace ruvo
