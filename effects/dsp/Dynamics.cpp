#include "effects/dsp/Dynamics.h"

#include <algorithm>

namespace ruvo
{

float softKneeGainDb (float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    const float over = levelDb - thresholdDb;
    const float slope = 1.0f / std::max (1.0f, ratio) - 1.0f;
    if (kneeDb > 0.0f && std::abs (over) < kneeDb * 0.5f)
    {
        const float t = over + kneeDb * 0.5f;
        return t * t * slope / (2.0f * kneeDb);
    }
    return over > 0.0f ? over * slope : 0.0f;
}

void CompressorCore::configure (const CompressorSettings& newSettings) noexcept
{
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

    a = std::max (0.02f, a);
    r = std::max (1.0f, r);
    const auto fs = (float) sampleRate;
    attackCoeff = timeConstantCoefficient (a, fs);
    releaseCoeff = timeConstantCoefficient (r, fs);
    slowAttackCoeff = timeConstantCoefficient (6.0f * a, fs);
    slowReleaseCoeff = timeConstantCoefficient (4.0f * r, fs);
    fastReleaseCoeff = timeConstantCoefficient (0.35f * r, fs);
}

void CompressorCore::processFrame (float in0, float in1, float& gain0, float& gain1, int numChannels) noexcept
{
    const int nch = numChannels >= 2 ? 2 : 1;
    const float in[2] = {in0, in1};
    float level[2] = {};

    for (int ch = 0; ch < nch; ++ch)
    {
        const float x = in[ch];
        const float x2 = x * x;
        meanSquare[ch] = x2 + (meanSquare[ch] - x2) * rmsCoefficient;
        // 1.414 puts a sine's RMS reading at its peak.
        level[ch] = settings.rmsBlend * 1.414f * std::sqrt (meanSquare[ch]) + (1.0f - settings.rmsBlend) * std::abs (x);
    }

    const float peak = nch == 2 ? std::max (level[0], level[1]) : level[0];
    float gain[2] = {1.0f, 1.0f};

    for (int ch = 0; ch < nch; ++ch)
    {
        const float linked = settings.stereoLink * peak + (1.0f - settings.stereoLink) * level[ch];
        const float levelDb = 20.0f * std::log10 (std::max (linked, 1e-9f));

        float ratio = settings.ratio;
        if (settings.character == CompressorSettings::VariMu)
        {
            // The ratio grows from 30 % of its excess over 1 at the threshold to the full ratio 8.4 dB above.
            const float t = std::clamp ((levelDb - settings.thresholdDb) / 12.0f + 0.3f, 0.3f, 1.0f);
            ratio = 1.0f + t * (settings.ratio - 1.0f);
        }
        const float target = -softKneeGainDb (levelDb, settings.thresholdDb, ratio, settings.kneeDb);

        float env = gainReductionDb[ch];
        float c = settings.autoRelease ? fastReleaseCoeff : releaseCoeff;
        if (settings.character == CompressorSettings::Opto && env > target)
            c = std::pow (c, 1.0f / (1.0f + env / 6.0f));
        if (target > env)
            c = attackCoeff;
        env = target + (env - target) * c;
        gainReductionDb[ch] = env;

        float used = env;
        if (settings.autoRelease)
        {
            float slow = slowGainReductionDb[ch];
            slow = target + (slow - target) * (target > slow ? slowAttackCoeff : slowReleaseCoeff);
            slowGainReductionDb[ch] = slow;
            used = std::max (env, slow);
        }

        gain[ch] = std::exp (-used * 0.115129255f);
        blockMaxGainReductionDb = std::max (blockMaxGainReductionDb, used);
    }

    gain0 = gain[0];
    gain1 = nch == 2 ? gain[1] : gain[0];
}

} // namespace ruvo
