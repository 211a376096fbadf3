#pragma once

// Helpers shared by the signal-processing tests: signal generators, spectra and the python
// reference runner.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ruvo::test
{

constexpr double pi = 3.14159265358979323846;

inline double dbOf (double linear) { return 20.0 * std::log10 (std::max (linear, 1e-30)); }
inline double gainOfDb (double db) { return std::pow (10.0, db / 20.0); }

inline std::vector<float> sine (int numSamples, double frequency, double sampleRate, double amplitude, double phase = 0.0)
{
    std::vector<float> v ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        v[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / sampleRate + phase));
    return v;
}

inline std::vector<float> whiteNoise (int numSamples, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<float> v ((size_t) numSamples);
    for (auto& x : v)
        x = (float) (amplitude * dist (rng));
    return v;
}

// Windowed-sinc (Blackman) low-pass FIR applied to a signal, for band-limited test noise.
inline std::vector<float> lowPassFir (const std::vector<float>& x, double cutoffOverFs, int numTaps = 255)
{
    std::vector<double> h ((size_t) numTaps);
    const int mid = numTaps / 2;
    double sum = 0.0;
    for (int i = 0; i < numTaps; ++i)
    {
        const double t = i - mid;
        const double s = t == 0 ? 2.0 * cutoffOverFs : std::sin (2.0 * pi * cutoffOverFs * t) / (pi * t);
        const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / (numTaps - 1)) + 0.08 * std::cos (4.0 * pi * i / (numTaps - 1));
        h[(size_t) i] = s * w;
        sum += h[(size_t) i];
    }
    std::vector<float> y (x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double acc = 0.0;
        for (int k = 0; k < numTaps; ++k)
            if (n >= (size_t) k)
                acc += h[(size_t) k] / sum * x[n - (size_t) k];
        y[n] = (float) acc;
    }
    return y;
}

// Complex response of a sampled sequence (an impulse response) at one frequency.
inline std::complex<double> dtft (const std::vector<double>& h, double frequency, double sampleRate)
{
    const double w = 2.0 * pi * frequency / sampleRate;
    const std::complex<double> step (std::cos (w), -std::sin (w));
    std::complex<double> rot (1.0, 0.0), acc (0.0, 0.0);
    for (size_t n = 0; n < h.size(); ++n)
    {
        acc += h[n] * rot;
        rot *= step;
        if ((n & 1023) == 1023)
            rot /= std::abs (rot);
    }
    return acc;
}

// Amplitude and phase of one frequency in a signal, by correlation over whole cycles.
inline std::complex<double> toneOf (const float* x, int numSamples, double frequency, double sampleRate)
{
    std::complex<double> acc (0.0, 0.0);
    for (int n = 0; n < numSamples; ++n)
        acc += (double) x[n] * std::polar (1.0, -2.0 * pi * frequency * n / sampleRate);
    return acc * (2.0 / numSamples);
}

// Runs a python script of this folder with /usr/bin/python3 (numpy, scipy) on a request file;
// returns its standard output.
inline std::string runPythonReference (const std::string& scriptName, const std::string& request)
{
    const auto requestFile = juce::File::createTempFile ("ruvo-dsp-request.txt");
    requestFile.replaceWithText (request);
    const std::string command = std::string (RUVO_PYTHON) + " \"" + RUVO_SOURCE_DIR + "/tests/effects/dsp/" + scriptName +
                                "\" \"" + requestFile.getFullPathName().toStdString() + "\"";
    std::string out;
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char chunk[4096];
        size_t n;
        while ((n = fread (chunk, 1, sizeof (chunk), pipe)) > 0)
            out.append (chunk, n);
        pclose (pipe);
    }
    requestFile.deleteFile();
    return out;
}

// Splits text into lines of numbers.
inline std::vector<std::vector<double>> parseNumberLines (const std::string& text)
{
    std::vector<std::vector<double>> lines;
    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
    {
        if (line.trim().isEmpty())
            continue;
        std::vector<double> values;
        for (const auto& token : juce::StringArray::fromTokens (line, " ", ""))
            if (token.isNotEmpty())
                values.push_back (token.getDoubleValue());
        lines.push_back (std::move (values));
    }
    return lines;
}

} // namespace ruvo::test

namespace ruvo::test
{

// The 16x band-limited true peak of each signal between its frames [start, end), from
// true_peak_reference.py (scipy's resample_poly with a long windowed sinc, or with `ideal` the
// signal's linear convolution with the sinc). Empty on failure.
struct PeakJob
{
    std::vector<float> samples;
    int start = 0, end = 0;
};

inline std::vector<double> referenceTruePeaks (const std::vector<PeakJob>& jobs, bool ideal = false)
{
    std::vector<juce::File> files;
    std::string request;
    for (const auto& job : jobs)
    {
        files.push_back (juce::File::createTempFile ("ruvo-peak.f32"));
        files.back().replaceWithData (job.samples.data(), job.samples.size() * sizeof (float));
        request += files.back().getFullPathName().toStdString() + " " + std::to_string (job.start) + " " +
                   std::to_string (job.end) + "\n";
    }
    std::vector<double> peaks;
    for (const auto& line : parseNumberLines (runPythonReference ("true_peak_reference.py", request)))
        if (line.size() >= 2)
            peaks.push_back (line[ideal ? 1 : 0]);
    for (auto& f : files)
        f.deleteFile();
    if (peaks.size() != jobs.size())
        peaks.clear();
    return peaks;
}

// Pink noise (a three-pole approximation of a 1/f spectrum), normalised to a peak of 1.
inline std::vector<float> pinkNoise (int numSamples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss (0.0, 1.0);
    const double b[] = { 0.049922035, -0.095993537, 0.050612699, -0.004408786 };
    const double a[] = { 1.0, -2.494956002, 2.017265875, -0.522189400 };
    double xs[4] = {}, ys[4] = {};
    std::vector<float> v ((size_t) numSamples);
    double peak = 1e-30;
    for (auto& out : v)
    {
        for (int k = 3; k > 0; --k)
        {
            xs[k] = xs[k - 1];
            ys[k] = ys[k - 1];
        }
        xs[0] = gauss (rng);
        ys[0] = b[0] * xs[0] + b[1] * xs[1] + b[2] * xs[2] + b[3] * xs[3] - a[1] * ys[1] - a[2] * ys[2] - a[3] * ys[3];
        out = (float) ys[0];
        peak = std::max (peak, std::abs (ys[0]));
    }
    for (auto& out : v)
        out = (float) (out / peak);
    return v;
}

} // namespace ruvo::test
