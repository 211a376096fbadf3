#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ruvo
{

// Inter-sample peak estimate on a sixteenth-sample grid, flat to 0.49 fs. Two stages: a
// 256-tap half-sample interpolator (within 0.003 dB up to 0.44 fs, -0.07 to +0.13 dB from
// there to 0.495 fs, where clipped material still has content that shapes its overshoots)
// doubles the rate; an 8-tap Kaiser-windowed sinc (beta 6, within 0.01 dB over the doubled
// signal's band) then gives seven points between each pair of the doubled rate's samples. The estimate is the largest magnitude of
// the newest sample, of the doubled rate's samples and of the fourteen interpolated points,
// which together cover one input interval about lagSamples back.
struct TruePeakDetector
{
    static constexpr int halfBandTaps = 256;
    static constexpr int fineTaps = 8;
    // Samples by which the interpolated points trail the newest input (rounded up).
    static constexpr int lagSamples = halfBandTaps / 2 + 2;
    // Samples after which a constant input reads as itself on every point.
    static constexpr int settlingSamples = halfBandTaps + fineTaps;

    // The most samples a caller's part should hold (the limiter's part); the block form works
    // through any length in parts of partSize, whose rings and scratch stay within few cache lines.
    static constexpr int maxChunk = 256;
    static constexpr int partSize = 128;

    TruePeakDetector() { reset(); }

    // Computes the coefficients and clears both histories.
    void reset() noexcept;

    // Clears both histories, keeping the coefficients.
    void clearHistory() noexcept;

    // Pushes x into the channel's history; returns the estimate, never below |x|.
    float processSample (float x, int channel) noexcept
    {
        float estimate;
        process (&x, &estimate, 1, channel);
        return estimate;
    }

    // Block form: pushes numSamples samples into the channel's history and writes each one's
    // estimate, the same values as processSample. The histories are written a whole part
    // ahead of the reads, so no read waits on a store just made. The points are worked out
    // many outputs to a vector (truepeak::HalfBand, Fine, NyquistBounds: the same values with
    // AVX2 and AVX-512, which fuse their multiply-adds, and the same values with SSE2 and at
    // width one, which do not).
    void process (const float* input, float* estimates, int numSamples, int channel) noexcept;

    // Whether each estimate is at least the newest sample's magnitude. A limiter that places
    // the estimates lagSamples back turns this off: that sample is then counted where it lies,
    // when it reaches the interpolated points.
    bool includeOwnSample = true;

    // Whether each estimate adds an allowance for what the half-sample interpolator misses of
    // content near the Nyquist frequency, where it rolls off and where its taps fall short of
    // the ideal reconstruction's sinc (whose tails reach past its window): per segment of 16
    // samples of its window and of the 128 samples before it, the mean shortfall of the taps
    // there times the magnitude of an alternating sum (a triangular window over 31 samples)
    // centred on the segment, which only content near the Nyquist frequency builds up. The
    // allowance is added to the interpolated points only; the input samples among them are
    // exact. A limiter turns this on, so that a reconstruction flat up to the Nyquist frequency
    // stays under its ceiling: content above about 0.46 fs then reads up to a few dB high,
    // content below 0.44 fs barely (up to 0.1 dB on loud pink noise). Meters leave it off.
    // Set it before processing.
    bool nyquistAllowance = false;
    static constexpr int nyquistSegment = 16;
    static constexpr int nyquistPast = 128;
    static constexpr int nyquistSegments = (halfBandTaps + nyquistPast) / nyquistSegment;

    // Half-sample interpolator taps 0..127 (the other half mirrors them), oldest sample first.
    alignas (32) float halfBand[halfBandTaps / 2] = {};
    // Fine interpolation: for the sum and the difference of mirrored taps k and 7 - k, the
    // weights of the points 1/8 .. 4/8 after the fourth-newest doubled-rate sample (one lane
    // each); the points 7/8 .. 4/8 use the same weights with the difference negated.
    alignas (16) float fineEven[fineTaps / 2][4] = {};
    alignas (16) float fineOdd[fineTaps / 2][4] = {};
    // Per segment of the half-sample window and the samples before it, oldest first: the mean
    // of |sinc - tap| over its taps (of |sinc| before the window).
    float nyquistWeights[nyquistSegments] = {};
    // The most that a half-sample point's error reaches a fine point by (the fine taps' sum of
    // magnitudes on the half-sample points).
    float allowanceGain = 1.0f;

    // Rings that hold every sample twice, so that any recent span lies contiguous: the input
    // and the doubled rate, oldest first. A part's doubled-rate samples and the seven before
    // them fit in the fine ring, with room for the vectors read past the part.
    static constexpr int ringSize = 2 * halfBandTaps;
    static constexpr int fineRingSize = 4 * partSize;
    alignas (64) float forward[2][2 * ringSize] = {};
    alignas (64) float fine[2][2 * fineRingSize] = {};
    int32_t positions[2] = {};
    int32_t finePositions[2] = {};
    // Ring of the magnitudes of the triangular alternating sums over the 31 inputs up to each
    // one (only while nyquistAllowance is on), with the input ring's positions; the newest
    // three half-sample points' bounds.
    // A part's bounds read its window and the 128 samples before it after the part's own sums
    // are in.
    static constexpr int nyquistRingSize = ringSize;
    static_assert (nyquistRingSize >= halfBandTaps + nyquistPast + partSize, "a part's sums and their reach fit in the ring");
    alignas (64) float nyquistSums[2][2 * nyquistRingSize] = {};
    int32_t nyquistPositions[2] = {}; // where the next sum goes
    float recentBounds[2][3] = {};

private:
    void processChunk (const float* input, float* estimates, int numSamples, int channel) noexcept;
    void nyquistAllowances (int first, int numSamples, int channel, float* allowances) noexcept;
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
