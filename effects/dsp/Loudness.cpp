#include "effects/dsp/Loudness.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

void TruePeakDetector::reset() noexcept
{
    const double pi = 3.14159265358979323846;
    const double beta = 5.0;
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
    const double half = numTaps / 2.0;

    for (int p = 0; p < numPhases; ++p)
    {
        // The point p + 1 eighths of a sample after the sample lagSamples frames back.
        const double position = lagSamples - (p + 1) / 8.0;
        double taps[numTaps];
        double sum = 0.0;
        for (int k = 0; k < numTaps; ++k)
        {
            const double t = k - position; // the tap's distance from the point, in samples
            const double r = t / half;
            const double window = std::abs (r) < 1.0 ? besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta) : 0.0;
            taps[k] = window * std::sin (pi * t) / (pi * t);
            sum += taps[k];
        }
        for (int k = 0; k < numTaps; ++k)
            coefficients[numTaps - 1 - k][p] = (float) (taps[k] / sum);
    }
    clearHistory();
}

void TruePeakDetector::clearHistory() noexcept
{
    for (auto& channel : history)
        for (auto& v : channel)
            v = 0.0f;
    positions[0] = positions[1] = 0;
}

void LoudnessMeter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double pi = 3.14159265358979323846;

    // BS.1770 K-weighting: a high shelf near 1.7 kHz, then a high-pass near 38 Hz, designed
    // from their analogue parameters so that any rate gets the same responses.
    {
        const double f0 = 1681.974450955533, G = 3.999843853973347, Q = 0.7071752369554196;
        const double K = std::tan (pi * f0 / sampleRate);
        const double Vh = std::pow (10.0, G / 20.0);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double a0 = 1.0 + K / Q + K * K;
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
        highPassB0 = 1.0;
        highPassB1 = -2.0;
        highPassB2 = 1.0;
        highPassA1 = 2.0 * (K * K - 1.0) / d;
        highPassA2 = (1.0 - K / Q + K * K) / d;
    }

    blockSize = std::max (1, (int32_t) std::lround (0.1 * sampleRate));
    histogram.assign (numBins, 0);
    histogramEnergy.assign (numBins, 0.0);
    storedEnergy.assign (storedBlockLimit, 0.0f);
    nextInBin.assign (storedBlockLimit, -1);
    firstInBin.assign (numBins, -1);
    reset();
}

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

    const float* data[2] = {buffer.getReadPointer (0), buffer.getReadPointer (channels - 1)};

    for (int i = 0; i < n; ++i)
    {
        double frameSum = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            auto& s = filterState[c];
            // A non-finite sample counts as silence; once in the recursive state it would stay there.
            const float in = data[c][i];
            const double x = std::isfinite (in) ? (double) in : 0.0;
            const double y = shelfB0 * x + s.shelfZ1;
            s.shelfZ1 = shelfB1 * x - shelfA1 * y + s.shelfZ2;
            s.shelfZ2 = shelfB2 * x - shelfA2 * y;
            const double k = highPassB0 * y + s.highPassZ1;
            s.highPassZ1 = highPassB1 * y - highPassA1 * k + s.highPassZ2;
            s.highPassZ2 = highPassB2 * y - highPassA2 * k;
            frameSum += k * k;
        }
        // A mono signal counts as the same signal on both channels.
        if (channels == 1)
            frameSum *= 2.0;

        runningSum += frameSum;
        if (++sampleCount >= blockSize)
            completeBlock();
    }
}

static float energyToLufs (double energy) noexcept
{
    return energy <= 1e-10 ? -70.0f : (float) (10.0 * std::log10 (energy) - 0.691);
}

void LoudnessMeter::completeBlock() noexcept
{
    ring[ringPosition] = runningSum / sampleCount;
    runningSum = 0.0;
    sampleCount = 0;
    ringPosition = (ringPosition + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);

    if (ringFill > 3)
    {
        const double energy = meanOfLastBlocks (4);
        momentaryLufs = energyToLufs (energy);
        if (momentaryLufs > -70.0f && !histogram.empty())
        {
            const int bin = juce::jlimit (0, numBins - 1, (int) ((momentaryLufs + 70.0f) * 10.0f));
            histogram[(size_t) bin] += 1;
            histogramEnergy[(size_t) bin] += energy;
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

    if (ringFill > 0)
        shortTermLufs = energyToLufs (meanOfLastBlocks (ringFill));
}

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
    if (count == 0)
        return;
    const double absoluteMean = sum / (double) count;

    // Relative gate, 10 LU below, in energy as libebur128 takes it: a block counts when its
    // energy is at least a tenth of the mean. Bins clear of the gate count whole; the bin it
    // falls in and its two neighbours (a block's bin comes from its rounded loudness) are
    // judged block by block.
    const double threshold = absoluteMean * 0.1;
    const double thresholdLufs = 10.0 * std::log10 (threshold) - 0.691;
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
                if (e >= threshold)
                {
                    sum += e;
                    ++count;
                }
            }
        // Blocks beyond the stored ones are judged by their mean.
        const int32_t restCount = histogram[(size_t) k] - storedCount;
        const double restSum = histogramEnergy[(size_t) k] - storedSum;
        if (restCount > 0 && restSum >= threshold * restCount)
        {
            sum += restSum;
            count += restCount;
        }
    }
    if (count > 0)
        integratedLufs = energyToLufs (sum / (double) count);
}

double LoudnessMeter::meanOfLastBlocks (int count) const noexcept
{
    count = juce::jlimit (1, ringSize, count);
    double sum = 0.0;
    for (int i = 1; i <= count; ++i)
        sum += ring[(ringPosition - i + ringSize) % ringSize];
    return sum / count;
}

} // namespace ruvo
