#include "effects/dsp/LookaheadLimiter.h"
#include "effects/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    const float truePeakMarginGain = std::pow (10.0f, -LookaheadLimiter::truePeakMarginDb / 20.0f);

    // One gain path's state in locals for a part of the loop (the audio writes could
    // otherwise alias it), and its step for one required gain.
    struct PathRun
    {
        float* required;
        float* suffixes;
        float* averages;
        int32_t ringLength, window, lookahead;
        int32_t ring, phase, avgPos;
        float prefix, smoothed;
        double sum, inverseLookahead;

        explicit PathRun (LookaheadLimiter::GainPath& p) noexcept
            : required (p.requiredGains.data()), suffixes (p.suffixMin.data()), averages (p.averageBuffer.data()),
              ringLength ((int32_t) p.requiredGains.size()), window (p.window), lookahead (p.lookahead), ring (p.ringPos),
              phase (p.stretchPhase), avgPos (p.averagePos), prefix (p.prefixMin), smoothed (p.smoothedGain), sum (p.averageSum),
              inverseLookahead (1.0 / (double) p.lookahead)
        {
        }

        void storeTo (LookaheadLimiter::GainPath& p) const noexcept
        {
            p.ringPos = ring;
            p.stretchPhase = phase;
            p.averagePos = avgPos;
            p.prefixMin = prefix;
            p.smoothedGain = smoothed;
            p.averageSum = sum;
        }

        inline float step (float gain, float release) noexcept
        {
            // Sliding minimum over the window ending here.
            required[ring] = gain;
            prefix = phase == 0 ? gain : std::min (prefix, gain);
            float m;
            if (phase == window - 1)
            {
                // The stretch is complete: it is the window, and its suffix minima serve the next one.
                m = prefix;
                float suffix = 1.0f;
                for (int32_t j = 0; j < window; ++j)
                {
                    const int32_t slot = ring - j < 0 ? ring - j + ringLength : ring - j;
                    suffix = std::min (suffix, required[slot]);
                    suffixes[slot] = suffix;
                }
                phase = 0;
            }
            else
            {
                const int32_t first = ring - window + 1;
                m = std::min (prefix, suffixes[first < 0 ? first + ringLength : first]);
                ++phase;
            }
            if (++ring == ringLength)
                ring = 0;

            // Instant attack, exponential release: the released value is above m exactly when
            // the gain was, so the minimum of the two is the step.
            smoothed = std::min (m, m + (smoothed - m) * release);

            // Running sum over the lookahead; the difference taken in double so the sum cannot drift.
            sum += (double) smoothed - (double) averages[avgPos];
            averages[avgPos] = smoothed;
            if (++avgPos >= lookahead)
                avgPos = 0;
            return (float) (sum * inverseLookahead);
        }
    };

    inline int32_t wrapBack (int32_t pos, int32_t length) noexcept { return pos < 0 ? pos + length : pos; }
} // namespace

void LookaheadLimiter::GainPath::allocate (size_t ringLength, size_t averageLength)
{
    requiredGains.assign (ringLength, 1.0f);
    suffixMin.assign (ringLength, 1.0f);
    averageBuffer.assign (averageLength, 1.0f);
}

void LookaheadLimiter::GainPath::start (int32_t lookaheadSamples, bool truePeakMode) noexcept
{
    lookahead = std::max (1, lookaheadSamples);
    truePeak = truePeakMode;
    window = windowOf (lookahead, truePeak);
    delay = delayOf (lookahead, truePeak);
    // Before the first stretch the gains count as 1.
    std::fill (suffixMin.begin(), suffixMin.end(), 1.0f);
    std::fill (averageBuffer.begin(), averageBuffer.end(), 1.0f);
    ringPos = 0;
    stretchPhase = 0;
    prefixMin = 1.0f;
    smoothedGain = 1.0f;
    averagePos = 0;
    averageSum = (double) lookahead;
}

void LookaheadLimiter::prepare (double newSampleRate, float maxLookaheadMs, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, newNumChannels);

    const double capSamples = std::ceil ((double) maxLookaheadMs * 0.001 * sampleRate);
    const int cap = capSamples >= 8.0 ? (int) std::min (capSamples, 1.0e8) : 8;
    lookaheadLimit = cap;
    // Room for the longest delay and the slot written now.
    const auto n = (size_t) (delayOf (cap, true) + 2);
    for (auto& d : delayBuffers)
        d.assign (n, 0.0f);
    // Two windows' worth: the current stretch and the one before it.
    const auto ringLength = (size_t) (2 * (windowOf (cap, true) + 1));
    for (auto& p : paths)
        p.allocate (ringLength, (size_t) cap + 1);
    for (auto& d : peakDetectors)
    {
        d.includeOwnSample = false;
        d.nyquistAllowance = true;
    }
    fadeLength = std::max (1, (int32_t) std::lround (crossfadeMs * 0.001 * sampleRate));

    const double t = std::round (0.002 * sampleRate);
    lookahead = t < 1.0 ? 1 : (int32_t) std::min (t, (double) cap);
    reset();
}

void LookaheadLimiter::reset() noexcept
{
    for (auto& d : delayBuffers)
        std::fill (d.begin(), d.end(), 0.0f);
    for (auto& p : peakDetectors)
        p.clearHistory();
    delayWritePos = 0;
    blockMaxGainReductionDb = 0.0f;
    current = 0;
    changing = false;
    warmUpLeft = 0;
    fadePos = 0;
    // The detector's cleared history reads as silence, which is what the delay holds.
    detectorFresh = TruePeakDetector::settlingSamples;
    if (! paths[0].averageBuffer.empty())
        paths[0].start (lookahead, truePeak);
}

void LookaheadLimiter::setParameters (float ceilingDb, float releaseMs, bool newTruePeak) noexcept
{
    // Worked out again only when a setting or the rate has moved.
    if (! (ceilingDb == lastCeilingDb && releaseMs == lastReleaseMs && sampleRate == lastRate))
    {
        lastCeilingDb = ceilingDb;
        lastReleaseMs = releaseMs;
        lastRate = sampleRate;
        ceiling = std::exp (ceilingDb * 0.115129255f);
        // A NaN or infinite ceiling would let every sample through; it falls on 0 dB instead.
        if (! std::isfinite (ceiling))
            ceiling = 1.0f;
        // max() written so that a NaN release falls on 1 ms.
        const float r = releaseMs > 1.0f ? releaseMs : 1.0f;
        releaseCoeff = std::exp (-1.0f / (r * 0.001f * (float) sampleRate));
    }
    if (newTruePeak != truePeak)
    {
        truePeak = newTruePeak;
        requestChange();
    }
}

void LookaheadLimiter::setLookahead (float ms) noexcept
{
    const double n = std::round ((double) ms * 0.001 * sampleRate);
    const int32_t newLookahead = ! (n >= 1.0) ? 1 : (int32_t) std::min (n, (double) lookaheadLimit);
    if (newLookahead != lookahead)
    {
        lookahead = newLookahead;
        requestChange();
    }
}

void LookaheadLimiter::requestChange() noexcept
{
    if (paths[0].averageBuffer.empty())
        return;
    const auto& sounding = paths[current];
    auto& incoming = paths[1 - current];
    const bool soundingIsLatest = sounding.lookahead == lookahead && sounding.truePeak == truePeak;
    if (changing)
    {
        // A crossfade under way finishes first; the latest settings follow after it.
        if (fadePos > 0 || (incoming.lookahead == lookahead && incoming.truePeak == truePeak))
            return;
        // Moved back before the incoming path was heard: it is dropped.
        if (soundingIsLatest)
        {
            changing = false;
            return;
        }
    }
    else if (soundingIsLatest)
        return;
    // The incoming path is trusted once its whole window and lookahead have seen the input.
    incoming.start (lookahead, truePeak);
    changing = true;
    fadePos = 0;
    warmUpLeft = incoming.window + incoming.lookahead + 1;
}

void LookaheadLimiter::processPart (float* const* data, int channels, int start, int len, const float* truePeaks,
                                    const float* samplePeaks, int32_t fresh) noexcept
{
    if (changing)
    {
        processCrossfade (data, channels, start, len, truePeaks, samplePeaks, fresh);
        return;
    }

    const auto N = (int32_t) delayBuffers[0].size();
    float* const rings[2] = { delayBuffers[0].data(), delayBuffers[channels - 1].data() };
    const float limit = ceiling, release = releaseCoeff;
    const float truePeakLimit = ceiling * truePeakMarginGain;
    int32_t writePos = delayWritePos;
    float minGain = 1.0f;

    auto& sounding = paths[current];
    PathRun a (sounding);
    const float* peaksA = sounding.truePeak ? truePeaks : samplePeaks;
    const float limitA = sounding.truePeak ? truePeakLimit : limit;
    int32_t readA = wrapBack (writePos - sounding.delay, N);
    for (int i = 0; i < len; ++i)
    {
        const float peak = peaksA[i];
        const float g = a.step (peak > limitA ? limitA / peak : 1.0f, release);
        minGain = std::min (minGain, g);
        for (int c = 0; c < channels; ++c)
        {
            float& x = data[c][start + i];
            rings[c][writePos] = x;
            x = juce::jlimit (-limit, limit, g * rings[c][readA]);
        }
        if (++writePos >= N)
            writePos = 0;
        if (++readA >= N)
            readA = 0;
    }
    a.storeTo (sounding);
    delayWritePos = writePos;
    blockMaxGainReductionDb = std::max (blockMaxGainReductionDb, -20.0f * std::log10 (std::max (minGain, 1e-9f)));
}

// The part while an old configuration still sounds: both paths run and the output crossfades.
void LookaheadLimiter::processCrossfade (float* const* data, int channels, int start, int len, const float* truePeaks,
                                         const float* samplePeaks, int32_t fresh) noexcept
{
    const auto N = (int32_t) delayBuffers[0].size();
    float* const rings[2] = { delayBuffers[0].data(), delayBuffers[channels - 1].data() };
    const float limit = ceiling, release = releaseCoeff;
    const float truePeakLimit = ceiling * truePeakMarginGain;
    int32_t writePos = delayWritePos;
    float minGain = 1.0f;

    auto& sounding = paths[current];
    PathRun a (sounding);
    const float* peaksA = sounding.truePeak ? truePeaks : samplePeaks;
    const float limitA = sounding.truePeak ? truePeakLimit : limit;
    int32_t readA = wrapBack (writePos - sounding.delay, N);

    auto& incoming = paths[1 - current];
    PathRun b (incoming);
    const float* peaksB = incoming.truePeak ? truePeaks : samplePeaks;
    const float limitB = incoming.truePeak ? truePeakLimit : limit;
    int32_t readB = wrapBack (writePos - incoming.delay, N);
    const float fadeStep = 1.0f / (float) fadeLength;
    // The detector's first samples after an idle spell are not trusted.
    const int32_t settle = incoming.truePeak ? TruePeakDetector::settlingSamples : 0;
    for (int i = 0; i < len; ++i)
    {
        const float peak = peaksA[i];
        const float ga = a.step (peak > limitA ? limitA / peak : 1.0f, release);
        float gb = 1.0f, w = 0.0f;
        if (fresh >= settle)
        {
            const float peakB = peaksB[i];
            gb = b.step (peakB > limitB ? limitB / peakB : 1.0f, release);
            if (warmUpLeft > 0)
                --warmUpLeft;
            else
            {
                const float t = (float) fadePos * fadeStep;
                w = t * t * (3.0f - 2.0f * t);
                ++fadePos;
            }
        }
        else
            ++fresh;
        minGain = std::min (minGain, ga + (gb - ga) * w);
        for (int c = 0; c < channels; ++c)
        {
            float& x = data[c][start + i];
            rings[c][writePos] = x;
            const float u = juce::jlimit (-limit, limit, ga * rings[c][readA]);
            const float v = juce::jlimit (-limit, limit, gb * rings[c][readB]);
            x = u + (v - u) * w;
        }
        if (++writePos >= N)
            writePos = 0;
        if (++readA >= N)
            readA = 0;
        if (++readB >= N)
            readB = 0;
        if (fadePos >= fadeLength)
        {
            // The incoming path alone from here on.
            a.storeTo (sounding);
            b.storeTo (incoming);
            current = 1 - current;
            changing = false;
            delayWritePos = writePos;
            blockMaxGainReductionDb = std::max (blockMaxGainReductionDb, -20.0f * std::log10 (std::max (minGain, 1e-9f)));
            // A setting that moved during the crossfade starts the next change at the next part.
            if (i + 1 < len)
                processPart (data, channels, start + i + 1, len - i - 1, truePeaks + i + 1, samplePeaks + i + 1, fresh);
            return;
        }
    }
    a.storeTo (sounding);
    b.storeTo (incoming);

    delayWritePos = writePos;
    blockMaxGainReductionDb = std::max (blockMaxGainReductionDb, -20.0f * std::log10 (std::max (minGain, 1e-9f)));
}

void LookaheadLimiter::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    const int channels = std::min (buffer.getNumChannels(), (int) numChannels);
    for (int c = channels; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);

    if (channels == 0 || delayBuffers[0].empty())
        return;

    float* data[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels - 1) };

    // Peaks are found a part at a time, each channel over the whole part, then the gain runs
    // sample by sample over them.
    constexpr int part = TruePeakDetector::maxChunk;
    float estimates[2][part];
    float truePeaks[part], samplePeaks[part];
    for (int start = 0; start < n; start += part)
    {
        const int len = std::min (part, n - start);
        requestChange();
        const bool wantTrue = paths[current].truePeak || (changing && paths[1 - current].truePeak);
        const bool wantSample = ! paths[current].truePeak || (changing && ! paths[1 - current].truePeak);
        for (int c = 0; c < channels; ++c)
            // Non-finite input is taken as silence, so it can neither slip past the detector nor reach the output.
            replaceNonFinite (data[c] + start, len);
        if (wantTrue)
        {
            for (int c = 0; c < channels; ++c)
                peakDetectors[c].process (data[c] + start, estimates[c], len, c);
            for (int i = 0; i < len; ++i)
                truePeaks[i] = channels == 2 ? std::max (estimates[0][i], estimates[1][i]) : estimates[0][i];
        }
        if (wantSample)
            for (int i = 0; i < len; ++i)
                samplePeaks[i] = channels == 2 ? std::max (std::abs (data[0][start + i]), std::abs (data[1][start + i]))
                                               : std::abs (data[0][start + i]);
        processPart (data, channels, start, len, truePeaks, samplePeaks, detectorFresh);
        detectorFresh = wantTrue ? std::min (detectorFresh + len, (int32_t) TruePeakDetector::settlingSamples) : 0;
    }
}

const juce::StringArray& loudnessTargetNames()
{
    static const juce::StringArray names { "Off", "Streaming -14", "Apple Music -16", "Podcast -16", "CD -9", "Club -8" };
    return names;
}

float loudnessTargetLufs (int index) noexcept
{
    static constexpr float lufs[] = { 0.0f, -14.0f, -16.0f, -16.0f, -9.0f, -8.0f };
    return index < 0 ? 0.0f : lufs[std::min (index, 5)];
}

} // namespace ruvo
