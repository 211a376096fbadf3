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
    float follow (float& env, float in) const noexcept
    {
        const float c = in > env ? attackCoeff : releaseCoeff;
        env = in + c * (env - in);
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
    float meanSquare[2] = {};
    float gainReductionDb[2] = {};
    float slowGainReductionDb[2] = {};
    float blockMaxGainReductionDb = 0.0f;
};

} // namespace ruvo
