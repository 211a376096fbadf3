#include "effects/Diiassari.h"

#include "effects/FastGainMath.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    // Largest sample magnitude taken in; non-finite samples are taken as silence.
    inline float cleanSample (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -1.0e15f, 1.0e15f) : 0.0f; }

    inline void snapToZero (float& v) noexcept
    {
        if (! (std::abs (v) > 1.0e-20f))
            v = 0.0f;
    }

    inline void snapToZero (Svf& f) noexcept
    {
        for (auto& s : f.state)
        {
            snapToZero (s.ic1eq);
            snapToZero (s.ic2eq);
        }
    }

    // One pole pair of the split shelf on a high-pass-designed section (m1 = -k): the section's
    // band and high outputs are mixed back as y = x + (a - 1) k band + (a^2 - 1) high, the
    // response (1 + a k s + a^2 s^2) / (1 + k s + s^2); exactly x when a = 1.
    inline float shelfSection (Svf& f, float x, int channel, float aMinusOne, float aSquaredMinusOne) noexcept
    {
        auto& s = f.state[channel];
        const float d = x - s.ic2eq;
        const float band = f.a1 * s.ic1eq + f.a2 * d;
        const float low = s.ic2eq + f.a2 * s.ic1eq + f.a3 * d;
        s.ic1eq = 2.0f * band - s.ic1eq;
        s.ic2eq = 2.0f * low - s.ic2eq;
        const float kBand = -f.m1 * band;
        const float high = x - kBand - low;
        return x + aMinusOne * kBand + aSquaredMinusOne * high;
    }

    constexpr float trackRatios[5] = { 0.7f, 0.85f, 1.0f, 1.2f, 1.45f };
} // namespace

void Diiassari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "threshold", "Threshold", -40.0f, 0.0f, -14.0f, Unit::Decibels, true, 0.0f);
    addFloat (group, "freq", "Frequency", 2000.0f, 16000.0f, 6500.0f, Unit::Hertz, true, 6000.0f);
    addFloat (group, "range", "Max Reduction", 0.0f, 24.0f, 10.0f, Unit::Decibels, true, 0.0f);
    addChoice (group, "mode", "Mode", { "Split-band", "Wideband" }, 0, true);
    addBool (group, "listen", "Listen", false, true);
    addBool (group, "tracking", "Auto-Track", true, false);
    addChoice (group, "detection", "Detection", { "Relative", "Absolute" }, 0, false);
    addFloat (group, "attack", "Attack", 0.1f, 10.0f, 0.5f, Unit::Milliseconds, false, 0.0f);
    addFloat (group, "release", "Release", 5.0f, 300.0f, 50.0f, Unit::Milliseconds, false, 50.0f);
}

void Diiassari::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    trackedFrequency = 6500.0f;
}

void Diiassari::reset()
{
    splitFilter.reset();
    detectorFilter.reset();
    for (int k = 0; k < 5; ++k)
    {
        trackFilters[k].reset();
        trackLevels[k] = 0.0f;
    }
    bandLevel = wideLevel = reductionDb = 0.0f;
    // Auto-track starts again from where prepare puts it, so a reset run repeats exactly.
    trackedFrequency = 6500.0f;
}

void Diiassari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int n = std::min (buffer.getNumChannels(), 2);
    const int N = buffer.getNumSamples();

    const float f = floatParam (Param::freq);
    const bool tracking = boolParam (Param::tracking);
    const float w = juce::jlimit (0.6f * f, 1.6f * f, tracking ? trackedFrequency : f);

    splitFilter.setup (true, sampleRate, shelfPoleRatio * w, 4);
    detectorFilter.setup (Svf::BandPass, sampleRate, 1.2f * w, 1.0f, 0.0f);
    if (tracking)
        for (int k = 0; k < 5; ++k)
            trackFilters[k].setup (Svf::BandPass, sampleRate, trackRatios[k] * f, 3.0f, 0.0f);

    bandTimes.set (sampleRate, 0.5f, 30.0f);
    wideTimes.set (sampleRate, 0.5f, 30.0f);
    const float attackCoeff = timeConstantCoefficient (floatParam (Param::attack), (float) sampleRate);
    const float releaseCoeff = timeConstantCoefficient (floatParam (Param::release), (float) sampleRate);

    const float thresholdDb = floatParam (Param::threshold);
    const float maxReductionDb = floatParam (Param::range);
    const bool relative = choiceParam (Param::detection) != 1;
    const bool wideband = choiceParam (Param::mode) == 1;
    const bool listen = boolParam (Param::listen);
    const float channelScale = n > 0 ? 1.0f / (float) n : 0.0f;

    float* data[2] = { n > 0 ? buffer.getWritePointer (0) : nullptr, n > 1 ? buffer.getWritePointer (1) : nullptr };
    float blockMax = 0.0f;

    for (int i = 0; i < N; ++i)
    {
        float x[2] = { 0.0f, 0.0f };
        for (int c = 0; c < n; ++c)
            x[c] = cleanSample (data[c][i]);
        const float m = (x[0] + x[1]) * channelScale;

        bandTimes.follow (bandLevel, std::abs (detectorFilter.processSample (m, 0)));
        wideTimes.follow (wideLevel, std::abs (m));

        float target = 0.0f;
        if (bandLevel > 1.0e-4f)
        {
            // In relative detection the band's level over the full band's, in dB.
            const float level = fastgain::gainToDb (relative ? bandLevel / std::max (wideLevel, 1.0e-9f) : bandLevel);
            if (level > thresholdDb)
                target = std::min ((level - thresholdDb) * 0.75f, maxReductionDb);
        }

        const float c = target > reductionDb ? attackCoeff : releaseCoeff;
        reductionDb = (reductionDb - target) * c + target;
        if (reductionDb < 1.0e-6f)
            reductionDb = 0.0f;
        blockMax = std::max (blockMax, reductionDb);

        // Shelf factor a = g^(1/4), so a^4 is the gain 10^(-reduction / 20).
        const float a = fastgain::dbToGain (-0.25f * reductionDb);
        const float a2 = a * a;
        const float g = a2 * a2;

        if (tracking && target > 0.0f)
            for (int k = 0; k < 5; ++k)
            {
                const float level = std::abs (trackFilters[k].processSample (m, 0));
                trackLevels[k] = (trackLevels[k] - level) * 0.999f + level;
            }

        for (int ch = 0; ch < n; ++ch)
        {
            // The shelf runs in both modes, so its state is current when the mode changes.
            const float y1 = shelfSection (splitFilter.sections[0], x[ch], ch, a - 1.0f, a2 - 1.0f);
            const float y = shelfSection (splitFilter.sections[1], y1, ch, a - 1.0f, a2 - 1.0f);
            if (wideband)
                data[ch][i] = listen ? x[ch] * (1.0f - g) : x[ch] * g;
            else
                data[ch][i] = listen ? x[ch] - y : y;
        }
    }

    if (tracking)
    {
        int strongest = 0;
        for (int k = 1; k < 5; ++k)
            if (trackLevels[k] > trackLevels[strongest])
                strongest = k;
        if (trackLevels[strongest] > 1.0e-4f)
            trackedFrequency += (f * trackRatios[strongest] - trackedFrequency) * 0.05f;
    }
    else
    {
        trackedFrequency = f;
    }

    // Silence decays the recursive states into the subnormal range; flush them, and start
    // again from silence should any of them have left the finite range.
    snapToZero (bandLevel);
    snapToZero (wideLevel);
    snapToZero (detectorFilter);
    for (int s = 0; s < 2; ++s)
        snapToZero (splitFilter.sections[s]);
    for (int k = 0; k < 5; ++k)
    {
        snapToZero (trackFilters[k]);
        snapToZero (trackLevels[k]);
    }
    if (! std::isfinite (bandLevel + wideLevel + reductionDb + splitFilter.sections[0].state[0].ic1eq
                         + splitFilter.sections[0].state[1].ic1eq + splitFilter.sections[1].state[0].ic1eq
                         + splitFilter.sections[1].state[1].ic1eq))
    {
        reset();
        blockMax = 0.0f;
    }
    if (! std::isfinite (trackedFrequency))
        trackedFrequency = f;

    gainReductionDb.exchange (blockMax);
    workingFrequency.exchange (w);
}

juce::String Diiassari::getStatusText() const
{
    const float reduction = gainReductionDb.load();
    return "GR -" + juce::String (reduction > 0.0f ? (double) reduction : 0.0, 1) + " dB  @ "
           + juce::String ((double) workingFrequency.load() / 1000.0, 1) + " kHz";
}

} // namespace ruvo
