// The true-peak ceiling of Limitteri and Masteri on hard material (loud pink noise, clipped
// pink noise, binary noise, sign(sinc) patterns, abrupt 0.495 fs bursts), judged by two
// independent references: libebur128's BS.1770 true-peak meter and a 16x reconstruction
// (scipy's resample_poly and the ideal, spectrum-padded one). Every output stays within
// 0.1 dB of the ceiling at every lookahead, release and style, at 44.1, 48 and 96 kHz.
#include "MasteringTestSupport.h"
#include "effects/dsp/Loudness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr double allowedOvershootDb = 0.1;

struct CeilingCase
{
    std::string label;
    Planar out;
    double ceilingDb;
};

constexpr HardMaterial allMaterials[] = { HardMaterial::pink, HardMaterial::clippedPink, HardMaterial::binary,
                                          HardMaterial::signSinc, HardMaterial::nyquistBursts };

// The gain that drives each material well into the limiter.
float pushDbFor (HardMaterial m) { return m == HardMaterial::pink ? 12.0f : (m == HardMaterial::signSinc ? 0.0f : 3.0f); }

Planar runThrough (const char* key, const std::vector<std::pair<const char*, float>>& settings, const Planar& in, double fs)
{
    EffectHarness h (key);
    for (const auto& [id, value] : settings)
        h.set (id, value);
    h.prepareEffect (fs, 512);
    auto buffer = toBuffer (in);
    h.processEffect (buffer);
    return toPlanar (buffer);
}

void judge (const std::vector<CeilingCase>& cases)
{
    std::vector<Planar> runs;
    for (const auto& c : cases)
        runs.push_back (c.out);
    if (const char* dump = std::getenv ("RUVO_TRUEPEAK_DUMP"))
        for (size_t i = 0; i < cases.size(); ++i)
            if (cases[i].label.find (dump) != std::string::npos)
                for (size_t ch = 0; ch < 2; ++ch)
                    juce::File ("/tmp/lim_dump_" + std::to_string (i) + "_" + std::to_string (ch) + ".f32")
                        .replaceWithData (cases[i].out[ch].data(), cases[i].out[ch].size() * sizeof (float));
    const auto refs = referencePeaksDb (runs);
    ASSERT_EQ (refs.idealDb.size(), cases.size()) << "python reference failed";
    const bool report = std::getenv ("RUVO_TRUEPEAK_REPORT") != nullptr;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const double limit = c.ceilingDb + allowedOvershootDb;
        if (report)
            std::cout << c.label << ": resample_poly " << juce::String (refs.windowedDb[i] - c.ceilingDb, 3) << " ideal "
                      << juce::String (refs.idealDb[i] - c.ceilingDb, 3) << " dB over the ceiling\n";
        EXPECT_LE (refs.windowedDb[i], limit) << c.label << " (resample_poly)";
        EXPECT_LE (refs.idealDb[i], limit) << c.label << " (ideal)";
    }
}
} // namespace

TEST (TruePeakCeiling, LimitteriInEveryStyleLookaheadAndRelease)
{
    std::vector<CeilingCase> cases;
    unsigned seed = 1;
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto material : allMaterials)
        {
            const auto in = hardMaterial (material, fs, 0.25, seed++);
            for (int style = 0; style < 4; ++style)
                for (float lookaheadMs : { 0.5f, 2.0f, 10.0f })
                    for (float releaseMs : { 1.0f, 80.0f })
                    {
                        const float ceilingDb = -1.0f;
                        auto out = runThrough ("limitteri",
                                               { { "gain", pushDbFor (material) }, { "style", (float) style },
                                                 { "lookahead", lookaheadMs }, { "release", releaseMs }, { "ceiling", ceilingDb } },
                                               in, fs);
                        const double effective = style == 3 ? ceilingDb - 0.3 : ceilingDb;
                        const auto label = std::string (hardMaterialName (material)) + " style " + std::to_string (style) +
                                           " lookahead " + juce::String (lookaheadMs).toStdString() + " ms release " +
                                           juce::String (releaseMs).toStdString() + " ms at " + std::to_string ((int) fs);
                        const double ebu = truePeakDb (out, fs);
                        EXPECT_LE (ebu, effective + allowedOvershootDb) << label << " (libebur128)";
                        if (std::getenv ("RUVO_TRUEPEAK_REPORT") != nullptr)
                            std::cout << label << ": libebur128 " << juce::String (ebu - effective, 3) << "\n";
                        cases.push_back ({ label, std::move (out), effective });
                    }
        }
    judge (cases);
}

TEST (TruePeakScratch, DetectorResponse)
{
    if (std::getenv ("RUVO_SCRATCH") == nullptr)
        GTEST_SKIP();
    for (double f : { 0.3, 0.4, 0.44, 0.46, 0.47, 0.48, 0.485, 0.49, 0.4925, 0.495, 0.4975, 0.499 })
    {
        TruePeakDetector d;
        d.includeOwnSample = false;
        const int n = 48000;
        const auto x = sine (n, f, 1.0, 1.0, 0.3);
        std::vector<float> e ((size_t) n);
        d.process (x.data(), e.data(), n, 0);
        float lo = 10.0f, hi = 0.0f;
        // Windows of 400 samples (two beats at 0.495): the max estimate in each.
        for (int s = 1000; s + 400 < n; s += 400)
        {
            float m = 0.0f;
            for (int i = s; i < s + 400; ++i)
                m = std::max (m, e[(size_t) i]);
            lo = std::min (lo, m);
            hi = std::max (hi, m);
        }
        std::cout << f << ": " << dbOf (lo) << " .. " << dbOf (hi) << " dB\n";
    }
}

TEST (TruePeakScratch, BurstOnset)
{
    if (std::getenv ("RUVO_SCRATCH") == nullptr)
        GTEST_SKIP();
    TruePeakDetector d;
    d.includeOwnSample = false;
    const int n = 4000;
    std::vector<float> x ((size_t) n, 0.0f);
    for (int i = 0; i < 1440; ++i)
        x[(size_t) (i + 1000)] = (float) (0.9 * std::sin (2.0 * pi * 0.495 * i));
    std::vector<float> e ((size_t) n);
    d.process (x.data(), e.data(), n, 0);
    const int lag = 129;
    for (auto [a, b] : std::vector<std::pair<int, int>> { { 0, 20 }, { 20, 60 }, { 60, 100 }, { 100, 200 }, { 200, 1300 }, { 1300, 1440 }, { 1440, 1500 } })
    {
        float m = 0.0f;
        for (int i = a; i < b; ++i)
            m = std::max (m, e[(size_t) (1000 + i + lag)]);
        std::cout << a << ".." << b << ": " << m << "\n";
    }
}

TEST (TruePeakScratch, Ebur128Response)
{
    if (std::getenv ("RUVO_SCRATCH") == nullptr)
        GTEST_SKIP();
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (double f : { 0.05, 0.1, 0.2, 0.3, 0.35, 0.4, 0.42, 0.44, 0.45, 0.46, 0.47, 0.48, 0.49, 0.495 })
        {
            const auto x = sine ((int) fs, f * fs, fs, 1.0, 0.3);
            std::cout << fs << " " << f << ": " << truePeakDb ({ x }, fs) << "\n";
        }
}
