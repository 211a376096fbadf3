#include "effects/dsp/LookaheadLimiter.h"
#include "effects/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

void LookaheadLimiter::prepare (double newSampleRate, float maxLookaheadMs, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, newNumChannels);

    const double capSamples = std::ceil ((double) maxLookaheadMs * 0.001 * sampleRate);
    const int cap = capSamples >= 8.0 ? (int) std::min (capSamples, 1.0e8) : 8;
    constexpr int lag = TruePeakDetector::lagSamples;
    lookaheadLimit = cap + lag;
    // Room for the longest delay, the lookahead plus the detector's lag, and the slot written now.
    const auto n = (size_t) (cap + lag + 2);

    for (auto& d : delayBuffers)
        d.assign (n, 0.0f);
    minGains.assign (n, 1.0f);
    minTimes.assign (n, 0);
    averageBuffer.assign (n, 1.0f);

    const double t = std::round (0.002 * sampleRate);
    lookahead = t < 1.0 ? 1 : (int32_t) std::min (t, (double) cap);
    reset();
}

void LookaheadLimiter::reset() noexcept
{
    for (auto& d : delayBuffers)
        std::fill (d.begin(), d.end(), 0.0f);
    std::fill (averageBuffer.begin(), averageBuffer.end(), 1.0f);
    for (auto& p : peakDetectors)
        p.clearHistory();
    delayWritePos = 0;
    averagePos = 0;
    minHead = 0;
    minTail = 0;
    sampleCounter = 0;
    blockMaxGainReductionDb = 0.0f;
    smoothedGain = 1.0f;
    averageSum = (double) lookahead;
}

void LookaheadLimiter::setParameters (float ceilingDb, float releaseMs, bool newTruePeak) noexcept
{
    ceiling = std::exp (ceilingDb * 0.115129255f);
    // A NaN or infinite ceiling would let every sample through; it falls on 0 dB instead.
    if (!std::isfinite (ceiling))
        ceiling = 1.0f;
    // max() written so that a NaN release falls on 1 ms.
    const float r = releaseMs > 1.0f ? releaseMs : 1.0f;
    releaseCoeff = std::exp (-1.0f / (r * 0.001f * (float) sampleRate));
    if (newTruePeak != truePeak)
    {
        truePeak = newTruePeak;
        reset();
    }
}

void LookaheadLimiter::setLookahead (float ms) noexcept
{
    const double n = std::round ((double) ms * 0.001 * sampleRate);
    const int32_t newLookahead =
        !(n >= 1.0) ? 1 : (int32_t) std::min (n, (double) (lookaheadLimit - TruePeakDetector::lagSamples));
    if (newLookahead != lookahead)
    {
        lookahead = newLookahead;
        reset();
    }
}

void LookaheadLimiter::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    const int channels = std::min (buffer.getNumChannels(), (int) numChannels);
    for (int c = channels; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);

    const auto N = (int32_t) averageBuffer.size();
    if (channels == 0 || N == 0)
        return;

    float* data[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels - 1) };
    // True-peak estimates trail the input by the detector's lag: the window spans that lag
    // and the audio is delayed by it too, so each reduction covers the samples around its peak.
    const int32_t lag = truePeak ? TruePeakDetector::lagSamples : 0;
    const int64_t window = lookahead + 1 + lag;
    const int32_t delay = lookahead + lag;
    float minAverage = 1.0f;
    int32_t readPos = delayWritePos - delay;
    if (readPos < 0)
        readPos += N;

    // Peaks are found a part at a time, each channel over the whole part, then the gain runs
    // sample by sample over them.
    constexpr int part = TruePeakDetector::maxChunk;
    float peaks[2][part];
    for (int start = 0; start < n; start += part)
    {
        const int len = std::min (part, n - start);
        for (int c = 0; c < channels; ++c)
        {
            // Non-finite input is taken as silence, so it can neither slip past the detector nor reach the output.
            replaceNonFinite (data[c] + start, len);
            if (truePeak)
                peakDetectors[c].process (data[c] + start, peaks[c], len, c);
            else
                for (int i = 0; i < len; ++i)
                    peaks[c][i] = std::abs (data[c][start + i]);
        }

        for (int i = 0; i < len; ++i)
        {
            const float peak = channels == 2 ? std::max (peaks[0][i], peaks[1][i]) : peaks[0][i];
            const float required = peak > ceiling ? ceiling / peak : 1.0f;

            // Sliding minimum: a queue of gains increasing from front to back.
            while (minTail != minHead)
            {
                const int32_t back = minTail == 0 ? N - 1 : minTail - 1;
                if (minGains[(size_t) back] < required)
                    break;
                minTail = back;
            }
            minGains[(size_t) minTail] = required;
            minTimes[(size_t) minTail] = sampleCounter;
            if (++minTail == N)
                minTail = 0;
            while (minTimes[(size_t) minHead] <= sampleCounter - window)
                if (++minHead == N)
                    minHead = 0;
            const float m = minGains[(size_t) minHead];
            ++sampleCounter;

            if (smoothedGain > m)
                smoothedGain = m;
            else
                smoothedGain = m + (smoothedGain - m) * releaseCoeff;

            // Running sum over the lookahead; the difference taken in double so the sum cannot drift.
            averageSum += (double) smoothedGain - (double) averageBuffer[(size_t) averagePos];
            averageBuffer[(size_t) averagePos] = smoothedGain;
            if (++averagePos >= lookahead)
                averagePos = 0;
            const auto a = (float) (averageSum / (double) lookahead);
            minAverage = std::min (minAverage, a);

            for (int c = 0; c < channels; ++c)
            {
                auto& ring = delayBuffers[c];
                float& x = data[c][start + i];
                ring[(size_t) delayWritePos] = x;
                x = juce::jlimit (-ceiling, ceiling, a * ring[(size_t) readPos]);
            }
            if (++delayWritePos >= N)
                delayWritePos = 0;
            if (++readPos >= N)
                readPos = 0;
        }
    }

    blockMaxGainReductionDb = std::max (blockMaxGainReductionDb, -20.0f * std::log10 (std::max (minAverage, 1e-9f)));
}

const juce::StringArray& loudnessTargetNames()
{
    static const juce::StringArray names {"Off", "Streaming -14", "Apple Music -16", "Podcast -16", "CD -9", "Club -8"};
    return names;
}

float loudnessTargetLufs (int index) noexcept
{
    static constexpr float lufs[] = {0.0f, -14.0f, -16.0f, -16.0f, -9.0f, -8.0f};
    return index < 0 ? 0.0f : lufs[std::min (index, 5)];
}

} // namespace ruvo
