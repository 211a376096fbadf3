/*
 * Computes compressor gains in three stages: settings become coefficients, coefficients become a
 * flat set of laws, and a kernel applies those laws to detector samples. The configure step must
 * run after the sample rate is set and before processing, because the laws are read from the
 * stored settings and coefficients. Both processing forms copy the envelopes out of the core, run
 * the kernel on the copy and store it back, so consecutive calls continue one envelope. The audio
 * itself is never scaled here; callers receive gains.
 */
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/CompressorKernelImpl.h"

#include <algorithm>

namespace ruvo
{

// With ratio 4 the slope is -0.75. At the threshold with a 6 dB knee, t is 3 and the result is 9 *
// -0.75 / 12 = -0.5625 dB.
float softKneeGainDb (float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    const float over = levelDb - thresholdDb;
    const float slope = 1.0f / std::max (1.0f, ratio) - 1.0f;
    // The quadratic meets both straight parts: it is 0 at the lower knee edge and over * slope at
    // the upper one. Testing kneeDb first also keeps the division away from zero.
    if (kneeDb > 0.0f && std::abs (over) < kneeDb * 0.5f)
    {
        const float t = over + kneeDb * 0.5f;
        return t * t * slope / (2.0f * kneeDb);
    }
    return over > 0.0f ? over * slope : 0.0f;
}

void CompressorCore::configure (const CompressorSettings& newSettings) noexcept
{
    // Each call starts from the caller's values, so the character adjustments below don't
    // accumulate over repeated calls.
    settings = newSettings;
    float a = settings.attackMs;
    float r = settings.releaseMs;

    switch (settings.character)
    {
        case CompressorSettings::Opto:
            settings.kneeDb = std::max (8.0f, settings.kneeDb);
            settings.rmsBlend = std::max (0.7f, settings.rmsBlend);
            a = std::max (5.0f, a);
            break;
        // Attack 10 ms and release 100 ms become 3 ms and 70 ms here.
        case CompressorSettings::Fet:
            a *= 0.3f;
            r *= 0.7f;
            break;
        case CompressorSettings::Vca:
            settings.rmsBlend = std::max (0.5f, settings.rmsBlend);
            break;
        case CompressorSettings::VariMu:
            settings.kneeDb = std::max (12.0f, settings.kneeDb);
            a = std::max (15.0f, 2.0f * a);
            r *= 1.5f;
            break;
        default:
            break;
    }

    // The floors come after the character scaling, so a time shortened by it is still held to at
    // least 0.02 ms or 1 ms.
    a = std::max (0.02f, a);
    r = std::max (1.0f, r);
    const auto fs = (float) sampleRate;
    attackCoeff = timeConstantCoefficient (a, fs);
    releaseCoeff = timeConstantCoefficient (r, fs);
    slowAttackCoeff = timeConstantCoefficient (6.0f * a, fs);
    slowReleaseCoeff = timeConstantCoefficient (4.0f * r, fs);
    fastReleaseCoeff = timeConstantCoefficient (0.35f * r, fs);
    const float releaseInUse = settings.autoRelease ? fastReleaseCoeff : releaseCoeff;
    // The fallback keeps log (0), which is minus infinity, out of the kernel when the coefficient
    // underflows.
    releaseCoeffLog = releaseInUse > 0.0f ? std::log (releaseInUse) : -87.0f;
}

namespace
{
    compressor::BlockLaws lawsOf (const CompressorCore& core) noexcept
    {
        const auto& s = core.settings;
        compressor::BlockLaws k;
        k.rmsCoefficient = core.rmsCoefficient;
        k.rmsWeight = s.rmsBlend * 1.414f;
        k.peakWeight = 1.0f - s.rmsBlend;
        k.link = s.stereoLink;
        k.ownWeight = 1.0f - s.stereoLink;
        k.threshold = s.thresholdDb;
        k.slope = 1.0f / std::max (1.0f, s.ratio) - 1.0f;
        k.ratioExcess = s.ratio - 1.0f;
        k.halfKnee = s.kneeDb * 0.5f;
        // Zero stands in for the reciprocal of a hard knee, avoiding a division by zero; the knee
        // flag below tells the kernel which case holds.
        k.kneeScale = s.kneeDb > 0.0f ? 1.0f / (2.0f * s.kneeDb) : 0.0f;
        k.release = s.autoRelease ? core.fastReleaseCoeff : core.releaseCoeff;
        // Scaling the log by six gives the log of the coefficient's sixth power.
        k.releaseLog6 = 6.0f * core.releaseCoeffLog;
        k.attack = core.attackCoeff;
        k.slowAttack = core.slowAttackCoeff;
        k.slowRelease = core.slowReleaseCoeff;
        k.variMu = s.character == CompressorSettings::VariMu;
        k.opto = s.character == CompressorSettings::Opto;
        k.knee = s.kneeDb > 0.0f;
        k.autoRelease = s.autoRelease;
        return k;
    }

    // Both channels are copied whatever the channel count, so storeState has a defined value for
    // each one it writes back.
    compressor::BlockState stateOf (const CompressorCore& core) noexcept
    {
        compressor::BlockState st;
        for (int ch = 0; ch < 2; ++ch)
        {
            st.meanSquare[ch] = core.meanSquare[ch];
            st.gainReductionDb[ch] = core.gainReductionDb[ch];
            st.slowGainReductionDb[ch] = core.slowGainReductionDb[ch];
        }
        st.blockMax = core.blockMaxGainReductionDb;
        return st;
    }

    void storeState (CompressorCore& core, const compressor::BlockState& st) noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            core.meanSquare[ch] = st.meanSquare[ch];
            core.gainReductionDb[ch] = st.gainReductionDb[ch];
            core.slowGainReductionDb[ch] = st.slowGainReductionDb[ch];
        }
        core.blockMaxGainReductionDb = st.blockMax;
    }

    void runBlock (CompressorCore& core, const float* a, const float* b, float* ga, float* gb, int numSamples, int channels) noexcept
    {
        const auto laws = lawsOf (core);
        auto st = stateOf (core);
        simd::Dispatch<compressor::Block, compressor::BlockTargets>::run (laws, st, a, b, ga, gb, numSamples, channels);
        storeState (core, st);
    }
} // namespace

void CompressorCore::processFrame (float in0, float in1, float& gain0, float& gain1, int numChannels) noexcept
{
    // Laws are rebuilt for every frame here but once per runBlock call, so the block form suits
    // long runs better.
    const auto laws = lawsOf (*this);
    auto st = stateOf (*this);
    compressor::detail::frame<simd::Baseline> (laws, st, in0, in1, gain0, gain1, numChannels >= 2 ? 2 : 1);
    storeState (*this, st);
}

void CompressorCore::process (const float* const* detector, float* const* gains, int numChannels, int numSamples) noexcept
{
    if (numChannels >= 2)
    {
        // Without a second gain buffer both outputs point at the first one.
        runBlock (*this, detector[0], detector[1], gains[0], gains[1] != nullptr ? gains[1] : gains[0], numSamples, 2);
    }
    else if (numChannels == 1)
    {
        // The kernel still gets a second output pointer for mono, so its writes go to this scratch
        // array. Its length sets the chunk size: 150 samples run as 64, 64 and 22, with the
        // envelopes carried across by storeState.
        float unused[64];
        for (int start = 0; start < numSamples; start += 64)
            runBlock (*this, detector[0] + start, detector[0] + start, gains[0] + start, unused, std::min (64, numSamples - start), 1);
    }
}

} // namespace ruvo
