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
    // Two windows' worth: the current stretch and the one before it.
    requiredGains.assign (2 * n, 1.0f);
    suffixMin.assign (2 * n, 1.0f);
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
    // Before the first stretch the gains count as 1.
    std::fill (suffixMin.begin(), suffixMin.end(), 1.0f);
    delayWritePos = 0;
    averagePos = 0;
    ringPos = 0;
    stretchPhase = 0;
    prefixMin = 1.0f;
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
    const auto R = (int32_t) requiredGains.size();
    if (channels == 0 || N == 0)
        return;

    float* data[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels - 1) };
    // True-peak estimates trail the input by the detector's lag: the window spans that lag
    // and the audio is delayed by it too, so each reduction covers the samples around its peak.
    const int32_t lag = truePeak ? TruePeakDetector::lagSamples : 0;
    const int32_t window = lookahead + 1 + lag;
    const int32_t delay = lookahead + lag;
    const double inverseLookahead = 1.0 / (double) lookahead;

    // The state in locals for the loop (the audio writes could otherwise alias it).
    const float limit = ceiling, release = releaseCoeff;
    float* const required = requiredGains.data();
    float* const suffixes = suffixMin.data();
    float* const averages = averageBuffer.data();
    float* const rings[2] = { delayBuffers[0].data(), delayBuffers[channels - 1].data() };
    int32_t ring = ringPos, phase = stretchPhase, avgPos = averagePos, writePos = delayWritePos;
    float prefix = prefixMin, smoothed = smoothedGain, minAverage = 1.0f;
    double sum = averageSum;
    int32_t readPos = writePos - delay;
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
            const float gain = peak > limit ? limit / peak : 1.0f;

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
                    const int32_t slot = ring - j < 0 ? ring - j + R : ring - j;
                    suffix = std::min (suffix, required[slot]);
                    suffixes[slot] = suffix;
                }
                phase = 0;
            }
            else
            {
                const int32_t first = ring - window + 1;
                m = std::min (prefix, suffixes[first < 0 ? first + R : first]);
                ++phase;
            }
            if (++ring == R)
                ring = 0;

            // Instant attack, exponential release: the released value is above m exactly when
            // the gain was, so the minimum of the two is the step.
            smoothed = std::min (m, m + (smoothed - m) * release);

            // Running sum over the lookahead; the difference taken in double so the sum cannot drift.
            sum += (double) smoothed - (double) averages[avgPos];
            averages[avgPos] = smoothed;
            if (++avgPos >= lookahead)
                avgPos = 0;
            const auto a = (float) (sum * inverseLookahead);
            minAverage = std::min (minAverage, a);

            for (int c = 0; c < channels; ++c)
            {
                float& x = data[c][start + i];
                rings[c][writePos] = x;
                x = juce::jlimit (-limit, limit, a * rings[c][readPos]);
            }
            if (++writePos >= N)
                writePos = 0;
            if (++readPos >= N)
                readPos = 0;
        }
    }

    ringPos = ring;
    stretchPhase = phase;
    averagePos = avgPos;
    delayWritePos = writePos;
    prefixMin = prefix;
    smoothedGain = smoothed;
    averageSum = sum;
    sampleCounter += n;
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
