// The true-peak ceiling of Limitteri and Masteri on hard material (loud pink noise, clipped
// pink noise, binary noise, sign(sinc) patterns, abrupt 0.495 fs bursts), judged by two
// independent references: libebur128's BS.1770 true-peak meter and two 16x reconstructions
// (scipy's resample_poly and the ideal one, a linear convolution with the sinc over the whole
// signal). Every output stays within 0.1 dB of the ceiling at every lookahead, release and
// style, at 44.1, 48 and 96 kHz.
#include "MasteringTestSupport.h"
#include "effects/dsp/LookaheadLimiter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr double allowedOvershootDb = 0.1;

// A finished render kept until the end, so that the two 16x references can measure all of them in
// one call.
struct CeilingCase
{
    std::string label;
    Planar out;
    // The level the output is held to, which for Limitteri's style 3 is lower than the ceiling
    // parameter.
    double ceilingDb;
};

constexpr HardMaterial allMaterials[] = { HardMaterial::pink, HardMaterial::clippedPink, HardMaterial::binary,
                                          HardMaterial::signSinc, HardMaterial::nyquistBursts };

// The gain that drives each material well into the limiter.
float pushDbFor (HardMaterial m) { return m == HardMaterial::pink ? 12.0f : (m == HardMaterial::signSinc ? 0.0f : 3.0f); }

// Each run gets a new harness, so no limiter state carries over from one case to the next. The
// settings go in before prepareEffect, and the input is copied into a buffer because processing
// overwrites it.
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

// Measures all the renders in one batch; runs, reference results and cases share the same index,
// so their order must stay the same.
void judge (const std::vector<CeilingCase>& cases)
{
    std::vector<Planar> runs;
    for (const auto& c : cases)
        runs.push_back (c.out);
    // The variable's value is a substring to look for in the labels, and an empty value matches
    // every case. Matching renders are written as headerless floats, one file per channel, before
    // the references run, so they are there even if that step fails.
    if (const char* dump = std::getenv ("RUVO_TRUEPEAK_DUMP"))
        for (size_t i = 0; i < cases.size(); ++i)
            if (cases[i].label.find (dump) != std::string::npos)
                for (size_t ch = 0; ch < 2; ++ch)
                    juce::File ("/tmp/lim_dump_" + std::to_string (i) + "_" + std::to_string (ch) + ".f32")
                        .replaceWithData (cases[i].out[ch].data(), cases[i].out[ch].size() * sizeof (float));
    const auto refs = referencePeaksDb (runs);
    // ASSERT leaves judge here, so the loop below does not index into an empty or short result.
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

// Renders 3 rates x 5 materials x (8 Limitteri + 2 Masteri) runs, 150 cases. libebur128 judges
// each one as it is added, the other two references judge them all at the end, and EXPECT lets the
// remaining cases run after a failure.
TEST (TruePeakCeiling, LimitteriAndMasteriOnHardMaterial)
{
    struct Setting
    {
        int style;
        float lookaheadMs, releaseMs;
    };
    // Every style at the shortest lookahead and release, and the lookaheads and releases across.
    const Setting settings[] = { { 0, 0.5f, 1.0f }, { 1, 0.5f, 1.0f }, { 2, 0.5f, 1.0f }, { 3, 0.5f, 1.0f },
                                 { 0, 2.0f, 80.0f }, { 2, 5.0f, 20.0f }, { 0, 10.0f, 1.0f }, { 1, 10.0f, 1000.0f } };
    std::vector<CeilingCase> cases;
    unsigned seed = 1;
    const bool report = std::getenv ("RUVO_TRUEPEAK_REPORT") != nullptr;
    // The order inside matters: the output is measured and the label printed before both are moved
    // into the list.
    auto add = [&] (std::string label, Planar out, double effective, double fs)
    {
        const double ebu = truePeakDb (out, fs);
        EXPECT_LE (ebu, effective + allowedOvershootDb) << label << " (libebur128)";
        if (report)
            std::cout << label << ": libebur128 " << juce::String (ebu - effective, 3) << "\n";
        cases.push_back ({ std::move (label), std::move (out), effective });
    };
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto material : allMaterials)
        {
            // Each pair of rate and material has its own seed, 1 to 15, and all ten runs of the
            // pair share this input, so they differ only by effect and settings.
            const auto in = hardMaterial (material, fs, 0.25, seed++);
            const auto name = std::string (hardMaterialName (material)) + " at " + std::to_string ((int) fs);
            for (const auto& st : settings)
            {
                const float ceilingDb = -1.0f;
                auto out = runThrough ("limitteri",
                                       { { "gain", pushDbFor (material) }, { "style", (float) st.style }, { "lookahead", st.lookaheadMs },
                                         { "release", st.releaseMs }, { "ceiling", ceilingDb } },
                                       in, fs);
                // Style 3 is held to 0.3 dB below the parameter: with the ceiling at -1 dB its
                // limit is -1.3 + 0.1 = -1.2 dB.
                add ("Limitteri " + name + " style " + std::to_string (st.style) + " lookahead " + juce::String (st.lookaheadMs).toStdString()
                         + " ms release " + juce::String (st.releaseMs).toStdString() + " ms",
                     std::move (out), st.style == 3 ? ceilingDb - 0.3 : ceilingDb, fs);
            }
            for (float releaseMs : { 10.0f, 500.0f })
            {
                // Driven 3 dB harder than Limitteri, for instance 15 instead of 12 for pink noise.
                // No ceiling is set here; the output is judged against -1 dB.
                auto out = runThrough ("masteri", { { "loudness", pushDbFor (material) + 3.0f }, { "release", releaseMs } }, in, fs);
                add ("Masteri " + name + " release " + juce::String (releaseMs).toStdString() + " ms", std::move (out), -1.0, fs);
            }
        }
    judge (cases);
}
