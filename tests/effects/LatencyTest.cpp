// The latency a host reads right after prepareToPlay, before any block, against the delay an
// impulse shows through the whole processor, for every effect at each setting that changes
// its latency: a host that compensates by what it read at activation must line up.
#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
struct LatencyCase
{
    std::string name;
    const char* effectKey;
    std::vector<std::pair<const char*, float>> settings; // short ids of the effect, plain values
};

std::vector<LatencyCase> latencyCases()
{
    std::vector<LatencyCase> cases = {
        { "IikuuDefaults", "iikuu", {} },
        { "MoltibandiDefaults", "moltibandi", {} },
        { "DiiassariSplitBand", "diiassari", { { "mode", 0.0f } } },
        { "DiiassariWideband", "diiassari", { { "mode", 1.0f } } },
        { "MasteriDefaults", "masteri", {} },
        { "FeisseriDefaults", "feisseri", {} },
        // Linear at a small signal: "Tape" at 0 dB, no auto gain.
        { "DissariGood2x", "dissari", { { "character", 1.0f }, { "drive", 0.0f }, { "autogain", 0.0f }, { "quality", 0.0f } } },
        { "DissariBest4x", "dissari", { { "character", 1.0f }, { "drive", 0.0f }, { "autogain", 0.0f }, { "quality", 1.0f } } },
        { "BittikrassariFullRate", "bittikrassari", { { "bits", 16.0f }, { "rate", 48000.0f } } },
        { "NakkimukiDefaults", "nakkimuki", {} },
        { "DiileiDefaults", "diilei", {} },
        { "RiiverbiDefaults", "riiverbi", {} },
        { "ChorusDefaults", "chorus", {} },
    };
    for (float lookahead : { 0.0f, 2.5f, 10.0f })
        cases.push_back ({ "PresooriLookahead" + std::to_string ((int) (lookahead * 10)) + "Tenths", "presoori", { { "lookahead", lookahead } } });
    for (int style = 0; style < 4; ++style)
        for (float lookahead : { 0.5f, 2.0f, 10.0f })
            for (int truePeak : { 0, 1 })
                cases.push_back ({ "LimitteriStyle" + std::to_string (style) + "Lookahead" + std::to_string ((int) (lookahead * 10))
                                       + "Tenths" + (truePeak != 0 ? "TruePeak" : "SamplePeak"),
                                   "limitteri",
                                   { { "style", (float) style }, { "lookahead", lookahead }, { "truepeak", (float) truePeak } } });
    // A still flanger: its dry path and the manual delay; Through-Zero delays both by the manual time.
    for (int style = 0; style < 4; ++style)
        for (float manual : { 0.2f, 2.5f, 10.0f })
            cases.push_back ({ "FlainsariStyle" + std::to_string (style) + "Manual" + std::to_string ((int) (manual * 10)) + "Tenths",
                               "flainsari",
                               { { "style", (float) style }, { "manual", manual }, { "depth", 0.0f }, { "feedback", 0.0f } } });
    return cases;
}

// The output of an impulse of 1e-3 at sample `at` through the processor prepared as the case
// sets it, less what the same settings put out on silence; and the latency read after prepare.
std::vector<double> impulseThrough (const LatencyCase& c, double rate, int at, int length, int& reportedAfterPrepare,
                                    int& effectReported)
{
    std::vector<double> response ((size_t) length, 0.0);
    for (const bool withImpulse : { false, true })
    {
        EffectHarness h (c.effectKey);
        h.setGlobal ("mix", 100.0f);
        for (const auto& [id, value] : c.settings)
            h.set (id, value);
        h.prepareProcessor (rate, 512);
        reportedAfterPrepare = h.processor->getLatencySamples();
        effectReported = h.effect().getLatencySamples();
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        if (withImpulse)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, at, 1.0e-3f);
        h.processProcessor (buffer);
        for (int i = 0; i < length; ++i)
            response[(size_t) i] += (withImpulse ? 1.0 : -1.0) * buffer.getSample (0, i) / 1.0e-3;
    }
    return response;
}

class LatencyAfterPrepare : public ::testing::TestWithParam<size_t>
{
};
} // namespace

// The delay shown is where the response first reaches half its peak: the dry or direct path of
// every effect here (a pure delay for the lookahead ones, the oversampler's main lobe).
TEST_P (LatencyAfterPrepare, EqualsTheDelayTheOutputShows)
{
    const auto c = latencyCases()[GetParam()];
    for (const double rate : { 44100.0, 48000.0 })
    {
        const int at = 64, length = 4096;
        int reported = -1, effectReported = -1;
        const auto response = impulseThrough (c, rate, at, length, reported, effectReported);
        double peak = 0.0;
        for (double v : response)
            peak = std::max (peak, std::abs (v));
        ASSERT_GT (peak, 0.1) << c.name << " at " << rate << " Hz: no impulse came through";
        int onset = 0;
        while (onset < length && std::abs (response[(size_t) onset]) < 0.5 * peak)
            ++onset;
        EXPECT_EQ (reported, effectReported) << c.name << " at " << rate << " Hz";
        EXPECT_NEAR (onset - at, reported, 1) << c.name << " at " << rate << " Hz: the output shows " << onset - at
                                              << " samples, the host read " << reported << " after prepare";
    }
}

INSTANTIATE_TEST_SUITE_P (EveryEffect, LatencyAfterPrepare, ::testing::Range ((size_t) 0, latencyCases().size()),
                          [] (const ::testing::TestParamInfo<size_t>& info) { return latencyCases()[info.param].name; });
