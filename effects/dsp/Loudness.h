#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ruvo
{

// Inter-sample peak estimate: the newest sample's magnitude and the magnitudes of seven points
// interpolated at eighths of a sample between the samples eight and seven frames back
// (16-tap Kaiser-windowed sinc phases, each normalised to unity gain at DC). The interpolation
// is within 0.03 dB of the band-limited signal up to 0.3 fs and 0.05 dB up to 0.4 fs, and the
// eighth-sample grid misses a peak by at most 0.06 dB at 0.3 fs, so a limiter that holds these
// estimates under its ceiling holds the signal's true peak there too.
struct TruePeakDetector
{
    static constexpr int numPhases = 7;
    static constexpr int numTaps = 16;
    // Samples by which the interpolated points trail the newest input (rounded up).
    static constexpr int lagSamples = numTaps / 2;

    TruePeakDetector() { reset(); }

    // Computes the coefficients and clears both histories.
    void reset() noexcept;

    // Clears both histories, keeping the coefficients.
    void clearHistory() noexcept;

    float processSample (float x, int channel) noexcept
    {
        // Each sample is written twice, so the sixteen newest always lie contiguous, oldest first.
        const int pos = (positions[channel] + 1) & (numTaps - 1);
        positions[channel] = pos;
        float* h = history[channel];
        h[pos] = x;
        h[pos + numTaps] = x;
        const float* oldestFirst = h + pos + 1;

        // All phases at once, tap by tap, in SIMD registers across the phases.
        using Vec = juce::dsp::SIMDRegister<float>;
        constexpr int lanes = (int) Vec::SIMDNumElements;
        constexpr int numVecs = paddedPhases / lanes;
        Vec acc[numVecs];
        for (auto& a : acc)
            a = Vec (0.0f);
        for (int k = 0; k < numTaps; ++k)
        {
            const Vec v = Vec::expand (oldestFirst[k]);
            for (int r = 0; r < numVecs; ++r)
                acc[r] += Vec::fromRawArray (coefficients[k] + r * lanes) * v;
        }
        alignas (32) float y[paddedPhases];
        for (int r = 0; r < numVecs; ++r)
            acc[r].copyToRawArray (y + r * lanes);

        float peak = std::abs (x);
        for (int p = 0; p < numPhases; ++p)
            peak = std::max (peak, std::abs (y[p]));
        return peak;
    }

    // Tap k, phase p: the weight of the sample 15 - k frames before the newest one; the eighth
    // phase is zero padding.
    static constexpr int paddedPhases = 8;
    alignas (32) float coefficients[numTaps][paddedPhases] = {};
    float history[2][2 * numTaps] = {};
    int32_t positions[2] = {};
};

// ITU-R BS.1770 loudness meter: K-weighting, 100 ms blocks, momentary (400 ms), short-term
// (3 s) and gated integrated loudness (absolute gate -70 LUFS, relative gate -10 LU) over a
// 0.1 LU histogram. Each bin keeps the exact energy sum of its blocks beside their count, and
// the energy of every gating block is kept too (for the first storedBlockLimit blocks,
// allocated in prepare), chained per bin: the bins next to the relative gate are judged
// block by block, so the gate is exact, and the cost per block stays one pass over the bins
// plus the blocks of the bins at the gate. Past the stored blocks, a bin at the gate judges
// its remaining blocks by their mean.
struct LoudnessMeter
{
    static constexpr int ringSize = 30;
    static constexpr int numBins = 800;
    // Three hours of gating blocks, 100 ms apart.
    static constexpr int storedBlockLimit = 3 * 3600 * 10;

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
    std::vector<float> storedEnergy;       // each stored gating block's energy
    std::vector<int32_t> nextInBin;        // the next stored block of the same bin, or -1
    std::vector<int32_t> firstInBin;       // per bin, its newest stored block, or -1
    int32_t numStored = 0;

private:
    void completeBlock() noexcept;
    void updateIntegrated() noexcept;
};

} // namespace ruvo
