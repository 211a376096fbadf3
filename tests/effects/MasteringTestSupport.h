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

namespace ruvo::test
{

// Hard material for a true-peak limiter, stereo, `seconds` long at `fs`, followed by 20 ms of
// silence so that the limiter's delayed output comes out whole:
// - "pink": pink noise at -14 dBFS RMS, half correlated (pushed by the caller's gain);
// - "clipped pink": pink noise driven 12 dB into a hard clip at full scale;
// - "binary": random full-scale +-0.9 samples, the two channels independent;
// - "sign sinc": bursts of the sign of a sinc centred between two samples, the pattern whose
//   reconstruction peaks highest for its sample peak, over 8, 32 and 128 samples either side;
// - "nyquist bursts": 0.495 fs sine bursts at 0.9 with abrupt starts and ends.
enum class HardMaterial
{
    pink,
    clippedPink,
    binary,
    signSinc,
    nyquistBursts
};

inline const char* hardMaterialName (HardMaterial m)
{
    switch (m)
    {
        case HardMaterial::pink: return "pink noise";
        case HardMaterial::clippedPink: return "clipped pink noise";
        case HardMaterial::binary: return "binary noise";
        case HardMaterial::signSinc: return "sign(sinc) patterns";
        case HardMaterial::nyquistBursts: return "0.495 fs bursts";
    }
    return "";
}

inline Planar hardMaterial (HardMaterial kind, double fs, double seconds, unsigned seed)
{
    const int n = (int) (seconds * fs);
    Planar x (2, std::vector<float> ((size_t) n, 0.0f));
    std::mt19937 rng (seed);
    switch (kind)
    {
        case HardMaterial::pink:
            x = pinkNoise (n, -14.0, 0.5, seed);
            break;
        case HardMaterial::clippedPink:
            x = pinkNoise (n, -14.0, 0.5, seed);
            for (auto& channel : x)
                for (auto& v : channel)
                    v = std::clamp (v * 4.0f, -1.0f, 1.0f);
            break;
        case HardMaterial::binary:
            for (auto& channel : x)
                for (auto& v : channel)
                    v = (rng() & 1) ? 0.9f : -0.9f;
            break;
        case HardMaterial::signSinc:
        {
            const int spacing = (int) (0.02 * fs);
            int burst = 0;
            for (int centre = spacing / 2; centre + spacing / 2 < n; centre += spacing, ++burst)
            {
                const int half = burst % 3 == 0 ? 8 : (burst % 3 == 1 ? 32 : 128);
                const float sign = burst % 2 ? 1.0f : -1.0f;
                for (int k = -half; k <= half; ++k)
                {
                    const double t = k - 0.5;
                    const float v = std::sin (pi * t) / t >= 0.0 ? 0.45f : -0.45f;
                    x[0][(size_t) (centre + k)] = sign * v;
                    x[1][(size_t) (centre + k)] = (burst % 4 < 2 ? sign : -sign) * v;
                }
            }
            break;
        }
        case HardMaterial::nyquistBursts:
        {
            const int on = (int) (0.03 * fs), period = (int) (0.05 * fs);
            for (int start = 0, b = 0; start + on < n; start += period, ++b)
                for (int i = 0; i < on; ++i)
                {
                    const float v = (float) (0.9 * std::sin (2.0 * pi * 0.495 * i + 0.37 * b));
                    x[0][(size_t) (start + i)] = v;
                    x[1][(size_t) (start + i)] = b % 2 ? v : -v;
                }
            break;
        }
    }
    for (auto& channel : x)
        channel.resize ((size_t) n + (size_t) (0.02 * fs), 0.0f);
    return x;
}

// The true peak in dB of each channel of each run by both 16x references (resample_poly and
// the ideal one), in one call of the python reference: per run, the larger over channels.
struct ReferencePeaks
{
    std::vector<double> windowedDb, idealDb;
};

inline ReferencePeaks referencePeaksDb (const std::vector<Planar>& runs)
{
    std::vector<juce::File> files;
    std::string request;
    for (const auto& run : runs)
        for (const auto& channel : run)
        {
            files.push_back (juce::File::createTempFile ("ruvo-peak.f32"));
            files.back().replaceWithData (channel.data(), channel.size() * sizeof (float));
            request += files.back().getFullPathName().toStdString() + " 0 " + std::to_string (channel.size()) + "\n";
        }
    const auto lines = parseNumberLines (runPythonReference ("true_peak_reference.py", request));
    for (auto& f : files)
        f.deleteFile();
    ReferencePeaks r;
    size_t line = 0;
    for (const auto& run : runs)
    {
        double windowed = 0.0, ideal = 0.0;
        for (size_t c = 0; c < run.size(); ++c, ++line)
            if (line < lines.size() && lines[line].size() >= 2)
            {
                windowed = std::max (windowed, lines[line][0]);
                ideal = std::max (ideal, lines[line][1]);
            }
            else
                return {};
        r.windowedDb.push_back (dbOf (windowed));
        r.idealDb.push_back (dbOf (ideal));
    }
    return r;
}

} // namespace ruvo::test
