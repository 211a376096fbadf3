#include "effects/dsp/Loudness.h"
#include "effects/dsp/TruePeakKernel.h"
#include "effects/dsp/simd/Simd.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ruvo
{

static_assert (TruePeakDetector::halfBandTaps == truepeak::halfBandTaps && TruePeakDetector::fineTaps == truepeak::fineTaps
                   && TruePeakDetector::nyquistSegments == truepeak::nyquistSegments,
               "the detector and its stages agree on their sizes");

namespace
{
    // The half-sample interpolator's first half, designed offline (numpy): least squares
    // reweighted toward minimax over 0..0.495 fs, weighted 30 to 1 below 0.44 fs, on a target
    // that rises by 0.05 dB from 0.44 to 0.48 fs, so that its gain stays within 0.003 dB of
    // unity up to 0.44 fs and between -0.07 and +0.13 dB from there to 0.495 fs.
    constexpr float halfBandDesign[TruePeakDetector::halfBandTaps / 2] = {
        -2.155634199e-04f, 1.883030592e-04f, -2.593853076e-04f, 3.384083126e-04f,
        -4.224279637e-04f, 5.079331373e-04f, -5.910131604e-04f, 6.677114623e-04f,
        -7.342957303e-04f, 7.876417315e-04f, -8.254708927e-04f, 8.466397559e-04f,
        -8.512276724e-04f, 8.406330055e-04f, -8.174413641e-04f, 7.852967396e-04f,
        -7.485610786e-04f, 7.120143310e-04f, -6.803985823e-04f, 6.580712944e-04f,
        -6.485776423e-04f, 6.544058925e-04f, -6.767271930e-04f, 7.153682762e-04f,
        -7.687976458e-04f, 8.343496540e-04f, -9.084421108e-04f, 9.869886560e-04f,
        -1.065742560e-03f, 1.140760446e-03f, -1.208717485e-03f, 1.267265663e-03f,
        -1.315177717e-03f, 1.352486201e-03f, -1.380383090e-03f, 1.401114710e-03f,
        -1.417662608e-03f, 1.433467519e-03f, -1.452004205e-03f, 1.476474507e-03f,
        -1.509428463e-03f, 1.552574695e-03f, -1.606576288e-03f, 1.671073709e-03f,
        -1.744707543e-03f, 1.825357976e-03f, -1.910350607e-03f, 1.996826332e-03f,
        -2.082011779e-03f, 2.163582287e-03f, -2.239856154e-03f, 2.310021965e-03f,
        -2.374153931e-03f, 2.433237800e-03f, -2.488985120e-03f, 2.543680820e-03f,
        -2.599861376e-03f, 2.660082869e-03f, -2.726583965e-03f, 2.801103491e-03f,
        -2.884650651e-03f, 2.977474223e-03f, -3.079010608e-03f, 3.188036281e-03f,
        -3.302783494e-03f, 3.421225926e-03f, -3.541278584e-03f, 3.661110001e-03f,
        -3.779309163e-03f, 3.895110248e-03f, -4.008428858e-03f, 4.119928838e-03f,
        -4.230892265e-03f, 4.343131244e-03f, -4.458731943e-03f, 4.579883666e-03f,
        -4.708592290e-03f, 4.846533438e-03f, -4.994840901e-03f, 5.154075931e-03f,
        -5.324158489e-03f, 5.504488793e-03f, -5.694022109e-03f, 5.891508369e-03f,
        -6.095646098e-03f, 6.305353657e-03f, -6.519904547e-03f, 6.739133095e-03f,
        -6.963466229e-03f, 7.194001102e-03f, -7.432400525e-03f, 7.680843070e-03f,
        -7.941815716e-03f, 8.217998667e-03f, -8.512038420e-03f, 8.826461341e-03f,
        -9.163520675e-03f, 9.525220803e-03f, -9.913298981e-03f, 1.032939316e-02f,
        -1.077516032e-02f, 1.125255965e-02f, -1.176405431e-02f, 1.231294039e-02f,
        -1.290355759e-02f, 1.354159790e-02f, -1.423428100e-02f, 1.499063388e-02f,
        -1.582167032e-02f, 1.674074020e-02f, -1.776388360e-02f, 1.891050773e-02f,
        -2.020428504e-02f, 2.167468197e-02f, -2.335915976e-02f, 2.530669728e-02f,
        -2.758310339e-02f, 3.027955796e-02f, -3.352637633e-02f, 3.751654347e-02f,
        -4.254772864e-02f, 4.910297893e-02f, -5.801892466e-02f, 7.087806223e-02f,
        -9.107292014e-02f, 1.274241538e-01f, -2.122705918e-01f, 6.366417722e-01f
    };
} // namespace

void TruePeakDetector::reset() noexcept
{
    std::copy (std::begin (halfBandDesign), std::end (halfBandDesign), halfBand);

    const double pi = 3.14159265358979323846;
    const double beta = 6.0;
    auto besselI0 = [] (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    double gain = 0.0;
    for (int lane = 0; lane < 4; ++lane)
    {
        // The point (lane + 1) / 8 after tap 3 of the eight newest doubled-rate samples.
        const double position = 3.0 + (lane + 1) / 8.0;
        double taps[fineTaps], sum = 0.0;
        for (int k = 0; k < fineTaps; ++k)
        {
            const double t = k - position;
            const double r = t / (fineTaps / 2.0);
            const double window = std::abs (r) < 1.0 ? besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta) : 0.0;
            taps[k] = window * std::sin (pi * t) / (pi * t);
            sum += taps[k];
        }
        for (int k = 0; k < fineTaps / 2; ++k)
        {
            const double a = taps[k] / sum, b = taps[fineTaps - 1 - k] / sum;
            fineEven[k][lane] = (float) (0.5 * (a + b));
            fineOdd[k][lane] = (float) (0.5 * (a - b));
        }
        // Half-sample points sit on every other tap, the even or the odd ones by the point's place.
        double evenTaps = 0.0, oddTaps = 0.0;
        for (int k = 0; k < fineTaps; ++k)
            (k % 2 == 0 ? evenTaps : oddTaps) += std::abs (taps[k] / sum);
        gain = std::max ({ gain, evenTaps, oddTaps });
    }
    allowanceGain = (float) gain;

    // The half-sample interpolator's shortfall against the ideal one, sin (pi t) / (pi t) at
    // the taps' offsets t = k - 127.5, averaged per segment; before the window, all of it.
    for (int j = 0; j < nyquistSegments; ++j)
    {
        double shortfall = 0.0;
        for (int k = j * nyquistSegment - nyquistPast; k < (j + 1) * nyquistSegment - nyquistPast; ++k)
        {
            const double t = k - (halfBandTaps - 1) / 2.0;
            const double tap = k < 0 ? 0.0 : halfBand[k < halfBandTaps / 2 ? k : halfBandTaps - 1 - k];
            shortfall += std::abs (std::sin (pi * t) / (pi * t) - tap);
        }
        nyquistWeights[j] = (float) (shortfall / nyquistSegment);
    }
    clearHistory();
}

void TruePeakDetector::clearHistory() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (std::begin (forward[c]), std::end (forward[c]), 0.0f);
        std::fill (std::begin (fine[c]), std::end (fine[c]), 0.0f);
        std::fill (std::begin (nyquistSums[c]), std::end (nyquistSums[c]), 0.0f);
        std::fill (std::begin (recentBounds[c]), std::end (recentBounds[c]), 0.0f);
        nyquistPositions[c] = 0;
        positions[c] = 0;
        finePositions[c] = 0;
    }
}

void TruePeakDetector::process (const float* input, float* estimates, int numSamples, int channel) noexcept
{
    // Short parts keep the rings and the scratch of each in few cache lines.
    for (int done = 0; done < numSamples; done += partSize)
        processChunk (input + done, estimates + done, std::min (partSize, numSamples - done), channel);
}

// The sums are plain loops over the part, the same on every instruction set; the bounds sum
// their segments in a fixed order (truepeak::NyquistBounds).
void TruePeakDetector::nyquistAllowances (int first, int numSamples, int channel, float* allowances) noexcept
{
    constexpr int mask = ringSize - 1, segment = nyquistSegment;
    const float* fw = forward[channel];
    float* sums = nyquistSums[channel];

    // Alternating sums over 16 samples, for the part and the 15 samples before it: x[r + 30]
    // is the part's r-th sample (the doubled ring keeps the span contiguous).
    const float* x = fw + ((first - 2 * (segment - 1)) & mask);
    static_assert (segment == 16, "the sums below are written out for 16 samples");
    float boxes[partSize + segment - 1];
    for (int r = 0; r < numSamples + segment - 1; ++r)
    {
        const float* y = x + r;
        boxes[r] = (y[15] - y[14]) + (y[13] - y[12]) + (y[11] - y[10]) + (y[9] - y[8]) + (y[7] - y[6]) + (y[5] - y[4])
                   + (y[3] - y[2]) + (y[1] - y[0]);
    }
    // Alternating sums of those: a triangular window over the 31 samples up to each new one,
    // whose sidelobes keep content below about 0.44 fs out. Scaled to the box's gain.
    alignas (32) float triangles[partSize];
    for (int i = 0; i < numSamples; ++i)
    {
        const float* y = boxes + i;
        triangles[i] = (y[15] - y[14]) + (y[13] - y[12]) + (y[11] - y[10]) + (y[9] - y[8]) + (y[7] - y[6]) + (y[5] - y[4])
                       + (y[3] - y[2]) + (y[1] - y[0]);
    }
    // Into the sums' ring (each twice), in the runs before and after its end.
    constexpr int sumsMask = nyquistRingSize - 1;
    const int sumsFirst = nyquistPositions[channel];
    const int run = std::min (numSamples, nyquistRingSize - sumsFirst);
    for (int i = 0; i < run; ++i)
        sums[sumsFirst + i] = sums[sumsFirst + i + nyquistRingSize] = std::abs (triangles[i]) * (1.0f / segment);
    for (int i = run; i < numSamples; ++i)
        sums[i - run] = sums[i - run + nyquistRingSize] = std::abs (triangles[i]) * (1.0f / segment);
    nyquistPositions[channel] = (sumsFirst + numSamples) & sumsMask;

    // Each half-sample point's bound over its window's segments and the 128 samples before
    // it: the triangle centred on segment j (the newest one ending at the newest sample)
    // ends 255 - end samples back.
    // Its estimate takes the largest of the four points that its fine interpolation reads
    // (three of them from before the part).
    // (The ring's doubled copy covers whole vectors read past the part.)
    alignas (64) float bound[partSize + 3 + truepeak::groupLimit];
    float* recent = recentBounds[channel];
    for (int i = 0; i < 3; ++i)
        bound[i] = recent[i];
    const float* segments[nyquistSegments];
    for (int j = 0; j < nyquistSegments; ++j)
    {
        const int end = std::min (segment * j - nyquistPast + segment / 2 + segment - 2, halfBandTaps - 1);
        segments[j] = sums + ((sumsFirst - (halfBandTaps - 1) + end) & sumsMask);
    }
    simd::Dispatch<truepeak::NyquistBounds, truepeak::Targets>::run (segments, nyquistWeights, bound + 3, numSamples);

    using F = simd::Float<simd::Baseline>;
    constexpr int w = simd::width<simd::Baseline>;
    int i = 0;
    const F gain (allowanceGain);
    for (; i + w <= numSamples; i += w)
    {
        const F a = simd::max (simd::loadu<simd::Baseline> (bound + i), simd::loadu<simd::Baseline> (bound + i + 1));
        const F b = simd::max (simd::loadu<simd::Baseline> (bound + i + 2), simd::loadu<simd::Baseline> (bound + i + 3));
        simd::storeu (allowances + i, gain * simd::max (a, b));
    }
    for (; i < numSamples; ++i)
    {
        const float a = bound[i] > bound[i + 1] ? bound[i] : bound[i + 1];
        const float b = bound[i + 2] > bound[i + 3] ? bound[i + 2] : bound[i + 3];
        allowances[i] = allowanceGain * (a > b ? a : b);
    }
    for (int k = 0; k < 3; ++k)
        recent[k] = bound[numSamples + k];
}

void TruePeakDetector::processChunk (const float* input, float* estimates, int numSamples, int channel) noexcept
{
    constexpr int n1 = halfBandTaps;
    constexpr int mask = ringSize - 1;
    float* fw = forward[channel];
    float* f = fine[channel];

    // All of the part's samples go in first; the ring keeps the 256 before them as well.
    const int first = (positions[channel] + 1) & mask;
    for (int i = 0; i < numSamples; ++i)
    {
        const int pos = (first + i) & mask;
        fw[pos] = fw[pos + ringSize] = input[i];
    }
    positions[channel] = (first + numSamples - 1) & mask;

    // The doubled rate: each sample's half-sample point, then the input sample after it.
    const int fineFirst = (finePositions[channel] + 1) & (fineRingSize - 1);
    alignas (64) float halves[partSize + truepeak::groupLimit];
    simd::Dispatch<truepeak::HalfBand, truepeak::Targets>::run (fw + ((first - (n1 - 1)) & mask), halfBand, halves, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const int pos = (first + i) & mask;
        const float* oldestFirst = fw + ((pos - (n1 - 1)) & mask);
        const float half = halves[i];
        const int fp = (fineFirst + 2 * i) & (fineRingSize - 1);
        const int next = (fp + 1) & (fineRingSize - 1);
        f[fp] = f[fp + fineRingSize] = half;
        f[next] = f[next + fineRingSize] = oldestFirst[n1 / 2];
    }
    finePositions[channel] = (fineFirst + 2 * numSamples - 1) & (fineRingSize - 1);

    // The magnitudes that each estimate is at least: the newest samples, or none; and what
    // each adds for content near the Nyquist frequency, or nothing.
    static constexpr float noSamples[partSize] = {};
    const float* const own = includeOwnSample ? input : noSamples;
    alignas (32) float bounds[partSize];
    const float* allowances = noSamples;
    if (nyquistAllowance)
    {
        nyquistAllowances (first, numSamples, channel, bounds);
        allowances = bounds;
    }

    simd::Dispatch<truepeak::Fine, truepeak::Targets>::run (f, fineRingSize - 1, fineFirst, own, allowances, estimates, numSamples,
                                                           fineEven, fineOdd);
}

// Sets everything that depends on the sample rate and allocates the storage, so it belongs outside
// the audio callback. It ends with reset, so a rate change discards the measurement so far.
void LoudnessMeter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double pi = 3.14159265358979323846;

    // BS.1770 K-weighting: a high shelf near 1.7 kHz, then a high-pass near 38 Hz, designed
    // from their analogue parameters so that any rate gets the same responses.
    {
        const double f0 = 1681.974450955533, G = 3.999843853973347, Q = 0.7071752369554196;
        // The tangent pre-warps the corner frequency, so the bilinear transform puts it where the
        // analogue filter has it at any sample rate.
        const double K = std::tan (pi * f0 / sampleRate);
        const double Vh = std::pow (10.0, G / 20.0);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double a0 = 1.0 + K / Q + K * K;
        // The shelf has unity gain at DC, where both coefficient sums come to 4K² / a0, and gain
        // Vh at the Nyquist frequency, about 1.585 for 4 dB.
        shelfB0 = (Vh + Vb * K / Q + K * K) / a0;
        shelfB1 = 2.0 * (K * K - Vh) / a0;
        shelfB2 = (Vh - Vb * K / Q + K * K) / a0;
        shelfA1 = 2.0 * (K * K - 1.0) / a0;
        shelfA2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double f0 = 38.13547087602444, Q = 0.5003270373238773;
        const double K = std::tan (pi * f0 / sampleRate);
        const double d = 1.0 + K / Q + K * K;
        // The numerator 1, -2, 1 blocks DC completely. It is not divided by d, so the gain at the
        // top of the band is d itself, about 1.005 at 48 kHz.
        highPassB0 = 1.0;
        highPassB1 = -2.0;
        highPassB2 = 1.0;
        highPassA1 = 2.0 * (K * K - 1.0) / d;
        highPassA2 = (1.0 - K / Q + K * K) / d;
    }

    // A tenth of a second in samples, 4410 at 44.1 kHz. The lower bound of one keeps a block from
    // being empty, which would leave completeBlock nothing to divide by.
    blockSize = std::max (1, (int32_t) std::lround (0.1 * sampleRate));
    histogram.assign (numBins, 0);
    histogramEnergy.assign (numBins, 0.0);
    storedEnergy.assign (storedBlockLimit, 0.0f);
    // Links stored blocks of the same bin into a list: firstInBin holds the newest block's index,
    // nextInBin the one stored before it, and -1 ends the list.
    nextInBin.assign (storedBlockLimit, -1);
    firstInBin.assign (numBins, -1);
    reset();
}

// Starts a new measurement without allocating or touching the filter coefficients. Stored energies
// and links may keep old values, because numStored at zero and empty bin lists make them
// unreachable.
void LoudnessMeter::reset() noexcept
{
    runningSum = 0.0;
    sampleCount = 0;
    for (auto& s : filterState)
        s = {};
    for (auto& r : ring)
        r = 0.0;
    ringPosition = 0;
    ringFill = 0;
    std::fill (histogram.begin(), histogram.end(), 0);
    std::fill (histogramEnergy.begin(), histogramEnergy.end(), 0.0);
    std::fill (firstInBin.begin(), firstInBin.end(), -1);
    numStored = 0;
    momentaryLufs = shortTermLufs = integratedLufs = -70.0f;
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int channels = std::min (buffer.getNumChannels(), 2);
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    if (channels == 0)
        return;

    const float* data[2] = { buffer.getReadPointer (0), buffer.getReadPointer (channels - 1) };
    // A non-finite sample counts as silence; once in the recursive state it would stay there.
    auto clean = [] (float in) { return std::abs (in) <= FLT_MAX ? (double) in : 0.0; };
    // Shelf then high-pass, transposed direct form II, on one channel's state.
    auto weight = [this] (double x, ChannelState& s)
    {
        // The terms that do not wait for this sample's output are summed first, which keeps
        // the chain from one sample to the next to a multiply and two adds.
        const double y = shelfB0 * x + s.shelfZ1;
        s.shelfZ1 = (shelfB1 * x + s.shelfZ2) - shelfA1 * y;
        s.shelfZ2 = shelfB2 * x - shelfA2 * y;
        const double k = highPassB0 * y + s.highPassZ1;
        s.highPassZ1 = (highPassB1 * y + s.highPassZ2) - highPassA1 * k;
        s.highPassZ2 = highPassB2 * y - highPassA2 * k;
        return k;
    };

    for (int i = 0; i < n;)
    {
        // Up to the end of the current gating block, both channels side by side.
        const int len = std::min (n - i, std::max (1, blockSize - sampleCount));
        double sum = runningSum;
        if (channels == 2)
        {
            // Both channels in the two lanes, with the same operations in the same order as the
            // per-channel form below.
            using D = xsimd::batch<double, simd::Baseline>;
            static_assert (D::size == 2, "a pair of doubles is the baseline's vector");
            const D sb0 (shelfB0), sb1 (shelfB1), sb2 (shelfB2), sa1 (shelfA1), sa2 (shelfA2);
            const D hb0 (highPassB0), hb1 (highPassB1), hb2 (highPassB2), ha1 (highPassA1), ha2 (highPassA2);
            D z1 { filterState[0].shelfZ1, filterState[1].shelfZ1 };
            D z2 { filterState[0].shelfZ2, filterState[1].shelfZ2 };
            D h1 { filterState[0].highPassZ1, filterState[1].highPassZ1 };
            D h2 { filterState[0].highPassZ2, filterState[1].highPassZ2 };
            for (int j = i; j < i + len; ++j)
            {
                const D x { clean (data[0][j]), clean (data[1][j]) };
                const D y = sb0 * x + z1;
                z1 = (sb1 * x + z2) - sa1 * y;
                z2 = sb2 * x - sa2 * y;
                const D k = hb0 * y + h1;
                h1 = (hb1 * y + h2) - ha1 * k;
                h2 = hb2 * y - ha2 * k;
                sum += xsimd::hadd (k * k);
            }
            double lanes[2];
            z1.store_unaligned (lanes);
            filterState[0].shelfZ1 = lanes[0];
            filterState[1].shelfZ1 = lanes[1];
            z2.store_unaligned (lanes);
            filterState[0].shelfZ2 = lanes[0];
            filterState[1].shelfZ2 = lanes[1];
            h1.store_unaligned (lanes);
            filterState[0].highPassZ1 = lanes[0];
            filterState[1].highPassZ1 = lanes[1];
            h2.store_unaligned (lanes);
            filterState[0].highPassZ2 = lanes[0];
            filterState[1].highPassZ2 = lanes[1];
        }
        else
        {
            // A mono signal counts as the same signal on both channels.
            ChannelState a = filterState[0];
            for (int j = i; j < i + len; ++j)
            {
                const double k = weight (clean (data[0][j]), a);
                sum += (k * k) * 2.0;
            }
            filterState[0] = a;
        }
        runningSum = sum;
        sampleCount += len;
        i += len;
        if (sampleCount >= blockSize)
            completeBlock();
    }
}

static float energyToLufs (double energy) noexcept
{
    // The floor keeps log10 away from zero, so silence reads -70. A summed mean square of 1.0
    // reads -0.691 LUFS.
    return energy <= 1e-10 ? -70.0f : (float) (10.0 * std::log10 (energy) - 0.691);
}

// Turns the finished sum into one ring entry and derives the readings from the ring. The ring
// moves on before meanOfLastBlocks is called, as that method counts back from the next free slot.
void LoudnessMeter::completeBlock() noexcept
{
    // The mean square with both channels already summed, which is the energy that BS.1770 takes
    // for left and right at unit weight.
    ring[ringPosition] = runningSum / sampleCount;
    runningSum = 0.0;
    sampleCount = 0;
    ringPosition = (ringPosition + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);

    // A momentary value needs four blocks, 400 ms, and stays at -70 until then. Afterwards it is
    // renewed with each block, so successive gating windows overlap by three quarters.
    if (ringFill > 3)
    {
        const double energy = meanOfLastBlocks (4);
        momentaryLufs = energyToLufs (energy);
        // The absolute gate: the floor value and anything quieter stay out of the integrated
        // loudness. It also keeps the bin offset below positive. An empty histogram means prepare
        // has not allocated the storage yet.
        if (momentaryLufs > -70.0f && !histogram.empty())
        {
            // Bins are 0.1 LU wide from -70 upwards: -23.04 LUFS is 46.96 above the bottom and
            // falls into bin 469. Louder values than the range covers go into the last bin.
            const int bin = juce::jlimit (0, numBins - 1, (int) ((momentaryLufs + 70.0f) * 10.0f));
            histogram[(size_t) bin] += 1;
            // The bin keeps the exact energy sum beside the count, so averaging over whole bins
            // loses nothing to the bin width.
            histogramEnergy[(size_t) bin] += energy;
            // Individual energies are kept only while there is room, and nothing is allocated
            // here. Later blocks still count in the histogram, and updateIntegrated judges them by
            // their mean.
            if (numStored < (int32_t) storedEnergy.size() && firstInBin.size() == (size_t) numBins)
            {
                storedEnergy[(size_t) numStored] = (float) energy;
                nextInBin[(size_t) numStored] = firstInBin[(size_t) bin];
                firstInBin[(size_t) bin] = numStored;
                ++numStored;
            }
            updateIntegrated();
        }
    }

    // Averages as many blocks as the ring holds, so the short-term value starts with the first 100
    // ms and its window grows until the ring is full.
    if (ringFill > 0)
        shortTermLufs = energyToLufs (meanOfLastBlocks (ringFill));
}

// Recomputes the integrated loudness from the histogram in two passes: the first mean sets the
// relative gate, the second averages what passes it. The gate moves with each new block, so
// earlier blocks can drop out or return, and a running total would not do.
void LoudnessMeter::updateIntegrated() noexcept
{
    // Absolute gate: every block in the histogram is above -70 LUFS.
    double sum = 0.0;
    int64_t count = 0;
    for (int k = 0; k < numBins; ++k)
    {
        sum += histogramEnergy[(size_t) k];
        count += histogram[(size_t) k];
    }
    // Without any block above the absolute gate there is no mean, and the previous reading stays.
    if (count == 0)
        return;
    const double absoluteMean = sum / (double) count;

    // Relative gate, 10 LU below, in energy as libebur128 takes it: a block counts when its
    // energy is at least a tenth of the mean. Bins clear of the gate count whole; the bin it
    // falls in and its two neighbours (a block's bin comes from its rounded loudness) are
    // judged block by block.
    const double threshold = absoluteMean * 0.1;
    const double thresholdLufs = 10.0 * std::log10 (threshold) - 0.691;
    // A mean energy of 0.01 gives a threshold of 0.001, or -30.691 LUFS, which is bin 393. Bins
    // 392 to 394 are then examined block by block, those from 395 up count whole and those below
    // 392 not at all. A threshold under -70 LUFS is clamped to bin 0.
    const int gateBin = juce::jlimit (0, numBins - 1, (int) ((thresholdLufs + 70.0) * 10.0));
    const int firstExact = std::max (0, gateBin - 1), lastExact = std::min (numBins - 1, gateBin + 1);
    sum = 0.0;
    count = 0;
    for (int k = lastExact + 1; k < numBins; ++k)
    {
        sum += histogramEnergy[(size_t) k];
        count += histogram[(size_t) k];
    }
    for (int k = firstExact; k <= lastExact; ++k)
    {
        double storedSum = 0.0;
        int32_t storedCount = 0;
        if (firstInBin.size() == (size_t) numBins)
            for (int32_t j = firstInBin[(size_t) k]; j >= 0; j = nextInBin[(size_t) j])
            {
                const double e = storedEnergy[(size_t) j];
                storedSum += e;
                ++storedCount;
                // Compares energies, not loudness values, so the logarithm's rounding cannot tip a
                // block that lies right on the gate.
                if (e >= threshold)
                {
                    sum += e;
                    ++count;
                }
            }
        // Blocks beyond the stored ones are judged by their mean.
        const int32_t restCount = histogram[(size_t) k] - storedCount;
        // The stored energies are rounded to float, so this difference may leave a tiny residue
        // even when all the bin's blocks are stored. The restCount test below keeps it out of the
        // sum.
        const double restSum = histogramEnergy[(size_t) k] - storedSum;
        if (restCount > 0 && restSum >= threshold * restCount)
        {
            sum += restSum;
            count += restCount;
        }
    }
    // Averages energies and converts once at the end, since averaging the loudness values would
    // give a different, lower result.
    if (count > 0)
        integratedLufs = energyToLufs (sum / (double) count);
}

// Averages the newest count entries. Callers ask for no more than ringFill, as slots not yet
// filled hold zero and would pull the mean down.
double LoudnessMeter::meanOfLastBlocks (int count) const noexcept
{
    count = juce::jlimit (1, ringSize, count);
    double sum = 0.0;
    // ringPosition is the next slot to write, so i = 1 is the newest block. Adding ringSize keeps
    // the index positive: position 0 with i = 1 gives the last slot.
    for (int i = 1; i <= count; ++i)
        sum += ring[(ringPosition - i + ringSize) % ringSize];
    return sum / count;
}

} // namespace ruvo
