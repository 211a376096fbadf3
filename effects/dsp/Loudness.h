#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ruvo
{

// Inter-sample peak estimate by 4x polyphase interpolation (48-tap Blackman-windowed sinc at
// 0.9 of Nyquist, each phase normalised to unity DC gain). The interpolated points lag the
// input by 5.125..5.875 samples, so the estimate for a sample covers the sample itself and
// the signal between the samples six and five before it.
struct TruePeakDetector
{
    static constexpr int numPhases = 4;
    static constexpr int numTaps = 12;
    // Samples by which the interpolated points trail the newest input (rounded up).
    static constexpr int lagSamples = 6;

    TruePeakDetector() { reset(); }

    // Computes the coefficients and clears both histories.
    void reset() noexcept;

    // Clears both histories, keeping the coefficients.
    void clearHistory() noexcept;

    float processSample (float x, int channel) noexcept
    {
        int pos = positions[channel] + 1;
        if (pos >= numTaps)
            pos = 0;
        positions[channel] = pos;
        float* h = history[channel];
        h[pos] = x;

        float peak = std::abs (x);
        for (int p = 0; p < numPhases; ++p)
        {
            const float* c = coefficients[p];
            float y = 0.0f;
            // Tap k weights the sample k frames before the newest one.
            for (int k = 0; k <= pos; ++k)
                y += c[k] * h[pos - k];
            for (int k = pos + 1; k < numTaps; ++k)
                y += c[k] * h[pos - k + numTaps];
            peak = std::max (peak, std::abs (y));
        }
        return peak;
    }

    float coefficients[numPhases][numTaps] = {};
    float history[2][numTaps] = {};
    int32_t positions[2] = {};
};

// ITU-R BS.1770 loudness meter: K-weighting, 100 ms blocks, momentary (400 ms), short-term
// (3 s) and gated integrated loudness (absolute gate -70 LUFS, relative gate -10 LU) over a
// 0.1 LU histogram, so integration over any duration takes constant memory. Each bin keeps
// the exact energy sum of its blocks beside their count, so only the one bin that the
// relative gate cuts through is judged as a whole (by its mean).
struct LoudnessMeter
{
    static constexpr int ringSize = 30;
    static constexpr int numBins = 800;

    void prepare (double sampleRate);
    void reset() noexcept;
    void process (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    double meanOfLastBlocks (int count) const noexcept;

    float momentaryLufs = -70.0f;
    float shortTermLufs = -70.0f;
    float integratedLufs = -70.0f;

    double sampleRate = 48000.0;
    double shelfB0 = 0.0, shelfB1 = 0.0, shelfB2 = 0.0, shelfA1 = 0.0, shelfA2 = 0.0;
    double highPassB0 = 0.0, highPassB1 = 0.0, highPassB2 = 0.0, highPassA1 = 0.0, highPassA2 = 0.0;

    struct ChannelState
    {
        double shelfZ1 = 0.0, shelfZ2 = 0.0, highPassZ1 = 0.0, highPassZ2 = 0.0;
    };
    ChannelState filterState[2];

    int32_t blockSize = 4800;
    double runningSum = 0.0;
    int32_t sampleCount = 0;
    double ring[ringSize] = {};
    int32_t ringPosition = 0;
    int32_t ringFill = 0;
    std::vector<int32_t> histogram;
    std::vector<double> histogramEnergy;

private:
    void completeBlock() noexcept;
    void updateIntegrated() noexcept;
};

} // namespace ruvo
