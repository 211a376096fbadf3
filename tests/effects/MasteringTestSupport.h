#pragma once

// Signals and measurements shared by the limiter and mastering-suite tests.
#include "EffectHarness.h"
#include "dsp/DspTestSupport.h"
#include "dsp/Ebur128Reference.h"
#include "presets/FactoryPresets.h"

#include <functional>

namespace ruvo::test
{

using Planar = std::vector<std::vector<float>>;

// Pink noise (-3 dB per octave) from a sum of octave-held white values; `correlation` 1 gives
// the same noise on both channels, 0 two independent ones. Scaled to `rmsDb` dBFS RMS.
inline Planar pinkNoise (int numSamples, double rmsDb, double correlation, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uni (-1.0, 1.0);
    Planar raw (2, std::vector<float> ((size_t) numSamples));
    for (auto& channel : raw)
    {
        double rows[16] = {};
        double sum = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            int row = 0;
            while (row < 15 && ((i + 1) >> row & 1) == 0)
                ++row;
            sum -= rows[row];
            rows[row] = uni (rng);
            sum += rows[row];
            channel[(size_t) i] = (float) (sum + uni (rng));
        }
    }
    const double a = std::sqrt ((1.0 + correlation) / 2.0), b = std::sqrt ((1.0 - correlation) / 2.0);
    Planar out (2, std::vector<float> ((size_t) numSamples));
    double energy = 0.0;
    for (size_t i = 0; i < (size_t) numSamples; ++i)
    {
        out[0][i] = (float) (a * raw[0][i] + b * raw[1][i]);
        out[1][i] = (float) (a * raw[0][i] - b * raw[1][i]);
        energy += (double) out[0][i] * out[0][i] + (double) out[1][i] * out[1][i];
    }
    const double scale = gainOfDb (rmsDb) / std::sqrt (energy / (2.0 * numSamples));
    for (auto& channel : out)
        for (auto& x : channel)
            x = (float) (x * scale);
    return out;
}

inline juce::AudioBuffer<float> toBuffer (const Planar& planar)
{
    juce::AudioBuffer<float> buffer ((int) planar.size(), (int) planar[0].size());
    for (size_t c = 0; c < planar.size(); ++c)
        buffer.copyFrom ((int) c, 0, planar[c].data(), (int) planar[c].size());
    return buffer;
}

inline Planar toPlanar (const juce::AudioBuffer<float>& buffer, int from = 0)
{
    Planar planar ((size_t) buffer.getNumChannels());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        planar[(size_t) c].assign (buffer.getReadPointer (c) + from, buffer.getReadPointer (c) + buffer.getNumSamples());
    return planar;
}

inline double samplePeak (const Planar& x)
{
    double peak = 0.0;
    for (const auto& channel : x)
        for (float v : channel)
            peak = std::max (peak, (double) std::abs (v));
    return peak;
}

// libebur128's true peak (dBTP) and integrated loudness (LUFS) of planar audio.
inline double truePeakDb (const Planar& x, double fs)
{
    Ebur128Reference ref ((int) x.size(), fs, EBUR128_MODE_TRUE_PEAK);
    ref.add (x, 0, x[0].size());
    return dbOf (ref.truePeak());
}

inline double integratedLufs (const Planar& x, double fs, size_t from = 0)
{
    Ebur128Reference ref ((int) x.size(), fs, EBUR128_MODE_I);
    ref.add (x, from, x[0].size() - from);
    return ref.integrated();
}

// Energy ratio of side to mid, in dB.
inline double sideToMidDb (const Planar& x, size_t from = 0)
{
    double mid = 0.0, side = 0.0;
    for (size_t i = from; i < x[0].size(); ++i)
    {
        const double m = 0.5 * (x[0][i] + x[1][i]), s = 0.5 * (x[0][i] - x[1][i]);
        mid += m * m;
        side += s * s;
    }
    return 10.0 * std::log10 (std::max (side, 1e-30) / std::max (mid, 1e-30));
}

// The first row of the factory table with this effect and name, or -1.
inline int factoryRow (int effectIndex, const std::string& name)
{
    const auto& table = getFactoryPresets();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].effectIndex == effectIndex && name == table[i].name)
            return (int) i;
    return -1;
}

// Index of the largest magnitude of a channel.
inline int argMaxAbs (const juce::AudioBuffer<float>& buffer, int channel)
{
    int best = 0;
    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}

// A programme at -20 dBFS RMS, half correlated, with a short decaying hit near -3 dBFS every
// 250 ms, band-limited to 0.3 fs.
inline Planar programmeWithHits (double seconds, double fs, unsigned seed)
{
    auto x = pinkNoise ((int) (seconds * fs), -20.0, 0.5, seed);
    const int hits = (int) (seconds * 4.0);
    for (int hit = 0; hit < hits; ++hit)
    {
        const auto burst = sine ((int) (0.003 * fs), 0.23 * fs, fs, 0.55, 0.5 + hit);
        for (size_t i = 0; i < burst.size(); ++i)
            for (auto& channel : x)
                channel[(size_t) (hit * 0.25 * fs) + 2000 + i] += burst[i] * (float) std::exp (-(double) i / (0.0005 * fs));
    }
    for (auto& channel : x)
        channel = lowPassFir (channel, 0.3);
    return x;
}

} // namespace ruvo::test
