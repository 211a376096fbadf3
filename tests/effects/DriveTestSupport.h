#pragma once

// Measurements shared by the distortion, bit crusher and saturator tests.
#include "EffectHarness.h"
#include "dsp/DspTestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ruvo::test
{

inline double rmsOf (const float* x, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / std::max (1, numSamples));
}

inline double peakOf (const juce::AudioBuffer<float>& b, int start = 0)
{
    double peak = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < b.getNumSamples(); ++i)
            peak = std::max (peak, (double) std::abs (b.getSample (c, i)));
    return peak;
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// Power spectrum (|X|^2 per bin, bins 0..N/2) of 2^order samples under a 4-term Blackman-Harris window.
inline std::vector<double> powerSpectrum (const float* x, int order)
{
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> work ((size_t) (2 * n), 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const double p = 2.0 * pi * i / n;
        const double w = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2 * p) - 0.01168 * std::cos (3 * p);
        work[(size_t) i] = (float) (x[i] * w);
    }
    fft.performFrequencyOnlyForwardTransform (work.data());
    std::vector<double> power ((size_t) (n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        power[(size_t) k] = (double) work[(size_t) k] * work[(size_t) k];
    return power;
}

// Energy in the bands [lowHz, highHz) of a power spectrum of 2^order bins at sampleRate.
inline double bandEnergy (const std::vector<double>& power, double sampleRate, double lowHz, double highHz)
{
    const double binHz = sampleRate / (2.0 * (double) (power.size() - 1));
    double sum = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
        if (k * binHz >= lowHz && k * binHz < highHz)
            sum += power[k];
    return sum;
}

// Share in dB of the energy outside the harmonics of f0 (and DC), each taken +-halfWidth bins.
inline double inharmonicShareDb (const std::vector<double>& power, double sampleRate, double f0, int halfWidth = 10)
{
    const double binHz = sampleRate / (2.0 * (double) (power.size() - 1));
    double harmonic = 0.0, other = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        const double f = k * binHz;
        const double nearestHarmonic = std::round (f / f0) * f0;
        const bool onHarmonic = std::abs (f - nearestHarmonic) <= halfWidth * binHz;
        if (k <= (size_t) halfWidth)
            continue;
        (onHarmonic ? harmonic : other) += power[k];
    }
    return 10.0 * std::log10 (std::max (other, 1e-30) / std::max (harmonic, 1e-30));
}

// Share in dB of the energy at the harmonics 2f0, 3f0, ... against the fundamental.
inline double harmonicShareDb (const std::vector<double>& power, double sampleRate, double f0, int halfWidth = 10)
{
    const double binHz = sampleRate / (2.0 * (double) (power.size() - 1));
    double fundamental = 0.0, harmonics = 0.0;
    for (size_t k = (size_t) halfWidth + 1; k < power.size(); ++k)
    {
        const double f = k * binHz;
        const double h = std::round (f / f0);
        if (h >= 1.0 && std::abs (f - h * f0) <= halfWidth * binHz)
            (h == 1.0 ? fundamental : harmonics) += power[k];
    }
    return 10.0 * std::log10 (std::max (harmonics, 1e-30) / std::max (fundamental, 1e-30));
}

// The largest magnitude out of the effect alone at `rate` with `values` set, on noise, a loud
// square and silence in turn, block by block; infinity where a sample is not finite.
inline float lowRatePeak (const juce::String& effectKey, const std::vector<std::pair<const char*, float>>& values, double rate)
{
    EffectHarness h (effectKey);
    for (const auto& [id, v] : values)
        h.set (id, v);
    constexpr int block = 256;
    h.prepareEffect (rate, block);
    juce::Random random (7);
    float peak = 0.0f;
    for (int b = 0; b < 24; ++b)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const float square = ((b * block + i) / 24) % 2 == 0 ? 0.99f : -0.99f;
                const float noise = 0.7f * (2.0f * random.nextFloat() - 1.0f);
                buffer.setSample (c, i, b % 3 == 2 ? 0.0f : (b % 3 == 1 ? square : noise));
            }
        h.processEffect (buffer);
        if (! allFinite (buffer))
            return std::numeric_limits<float>::infinity();
        peak = std::max (peak, (float) peakOf (buffer));
    }
    return peak;
}

// Complex response of each frequency request line from a python reference: "re im" pairs.
inline std::vector<std::complex<double>> responseLine (const std::vector<double>& line)
{
    std::vector<std::complex<double>> h;
    for (size_t k = 0; k + 1 < line.size(); k += 2)
        h.emplace_back (line[k], line[k + 1]);
    return h;
}

} // namespace ruvo::test
