#pragma once

// Measurements shared by the delay and reverb tests: echo positions, window levels, octave-band
// filtering and reverberation time by Schroeder backward integration.
#include "effects/EffectHarness.h"
#include "effects/dsp/DspTestSupport.h"

#include <cmath>
#include <random>
#include <vector>

namespace ruvo::test
{

// A stereo buffer of `length` frames with `amplitude` at frame `at` on both channels.
inline juce::AudioBuffer<float> impulseBuffer (int length, int at = 0, float amplitude = 0.01f)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    buffer.setSample (0, at, amplitude);
    buffer.setSample (1, at, amplitude);
    return buffer;
}

inline double sumOfSquares (const float* x, int from, int to)
{
    double e = 0.0;
    for (int i = std::max (0, from); i < to; ++i)
        e += (double) x[i] * x[i];
    return e;
}

inline double rmsOf (const float* x, int from, int to)
{
    return std::sqrt (sumOfSquares (x, from, to) / std::max (1, to - from));
}

inline int argMaxAbs (const float* x, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}

// Position of the echo blob whose largest sample lies in [from, to): the centroid of its
// squared samples within 8 frames of that peak.
inline double echoPosition (const float* x, int from, int to)
{
    const int peak = argMaxAbs (x, from, to);
    double num = 0.0, den = 0.0;
    for (int i = peak - 8; i <= peak + 8; ++i)
    {
        const double e = (double) x[i] * x[i];
        num += e * i;
        den += e;
    }
    return den > 0.0 ? num / den : -1.0;
}

// RBJ band-pass biquad (constant 0 dB peak), run in double.
inline std::vector<double> bandPass (const std::vector<double>& x, double centreHz, double q, double rate)
{
    const double w = 2.0 * 3.14159265358979323846 * centreHz / rate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y (x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double v = b0 * x[n] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = v;
        y[n] = v;
    }
    return y;
}

// Reverberation time from an impulse response: Schroeder's backward-integrated energy decay
// curve, a least-squares line through its -5 to -25 dB part, extrapolated to 60 dB.
inline double schroederRt60 (const std::vector<double>& h, double rate, double fromDb = -5.0, double toDb = -25.0)
{
    std::vector<double> edc (h.size());
    double acc = 0.0;
    for (size_t n = h.size(); n-- > 0;)
    {
        acc += h[n] * h[n];
        edc[n] = acc;
    }
    if (acc <= 0.0)
        return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t n = 0; n < h.size(); ++n)
    {
        const double db = 10.0 * std::log10 (edc[n] / acc + 1e-300);
        if (db <= fromDb && db >= toDb)
        {
            const double t = (double) n / rate;
            sx += t;
            sy += db;
            sxx += t * t;
            sxy += t * db;
            ++count;
        }
    }
    if (count < 2)
        return 0.0;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

inline std::vector<double> channelOf (const juce::AudioBuffer<float>& b, int channel, int from = 0)
{
    std::vector<double> v;
    for (int i = from; i < b.getNumSamples(); ++i)
        v.push_back (b.getSample (channel, i));
    return v;
}

// Independent uniform noise on both channels.
inline juce::AudioBuffer<float> noiseBuffer (int length, float amplitude, unsigned seed)
{
    juce::AudioBuffer<float> b (2, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

} // namespace ruvo::test
