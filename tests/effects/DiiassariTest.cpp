// The de-esser: the split-band rule (an octave above the working frequency falls by the
// reduction, nothing below half of it moves, exact transparency without reduction), relative
// detection, Max Reduction, wideband and Listen, auto-track, status text, latency, bad input
// and the factory presets.
#include "DynamicsTestSupport.h"
#include "MotionTestSupport.h"

#include "effects/Diiassari.h"

#include <gtest/gtest.h>

using namespace ruvo::test;

namespace
{
// Fixed working frequency, and a detector that reduces by exactly Max Reduction whenever the
// band is loud: the steady reduction is then the range itself.
void fixedFrequency (EffectHarness& h, float frequency, float rangeDb)
{
    h.set ("tracking", 0.0f);
    h.set ("freq", frequency);
    h.set ("range", rangeDb);
    h.set ("threshold", -40.0f);
}

juce::AudioBuffer<float> run (EffectHarness& h, double rate, const std::vector<float>& input)
{
    h.prepareEffect (rate, 512);
    return h.runEffect (input);
}
} // namespace

TEST (Diiassari, SplitBandReducesTheOctaveAboveAndLeavesTheLowsAlone)
{
    struct Case
    {
        double rate;
        float frequency;
    };
    const Case cases[] = { { 48000, 2000 }, { 48000, 5000 }, { 48000, 8000 }, { 44100, 9500 }, { 96000, 16000 }, { 44100, 3000 } };
    for (const auto& k : cases)
        for (const float rangeDb : { 3.0f, 10.0f, 24.0f })
        {
            EffectHarness h ("diiassari");
            fixedFrequency (h, k.frequency, rangeDb);
            // A loud tone at the detector's centre holds the reduction; small probes measure it.
            const int n = 3 * (int) k.rate;
            const double w = k.frequency;
            const double probes[] = { 2.0 * w, 2.5 * w, 0.5 * w, 0.25 * w, 100.0 };
            auto input = sine (n, 1.2 * w, k.rate, 0.5);
            for (const double f : probes)
                if (f < 0.45 * k.rate)
                    input = input + sine (n, f, k.rate, 0.01);
            const auto out = run (h, k.rate, input);
            EXPECT_NEAR (h.effect().getGainReductionDb(), rangeDb, 0.01);
            for (const double f : probes)
            {
                if (f >= 0.45 * k.rate)
                    continue;
                const double change = toneDb (out, 0, f, k.rate, (int) k.rate) - dbOf (0.01);
                const auto where = juce::String (k.rate) + " Hz, working at " + juce::String (w) + " Hz, " + juce::String (rangeDb)
                                   + " dB, probe " + juce::String (f) + " Hz";
                if (f > w)
                {
                    EXPECT_NEAR (change, -rangeDb, 1.0) << where;
                }
                else
                {
                    EXPECT_NEAR (change, 0.0, 0.5) << where;
                }
            }
        }
}

TEST (Diiassari, ExactlyTransparentWithoutReduction)
{
    const auto input = pinkNoise (48000, 0.3, 11) + sine (48000, 7800.0, 48000.0, 0.3);
    // Max Reduction 0 never reduces; a threshold above the band's level never triggers.
    for (const auto& setting : { std::pair<const char*, float> { "range", 0.0f }, { "threshold", 0.0f } })
        for (const float mode : { 0.0f, 1.0f })
        {
            EffectHarness h ("diiassari");
            h.set ("mode", mode);
            h.set ("detection", 0.0f);
            h.set (setting.first, setting.second);
            const auto out = run (h, 48000.0, input);
            EXPECT_EQ (h.effect().getGainReductionDb(), 0.0f);
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (0, i), input[(size_t) i]) << setting.first << ", mode " << mode << ", sample " << i;
        }
}

TEST (Diiassari, RelativeDetectionAndStatusText)
{
    // A sine at 1.2 x the working frequency reads 0 dB against the full band, 14 dB over the
    // default threshold: min(14 x 0.75, 10) = 10 dB.
    EffectHarness h ("diiassari");
    h.set ("tracking", 0.0f);
    h.prepareEffect (48000.0, 512);
    EXPECT_EQ (h.effect().getStatusText(), "GR -0.0 dB  @ 6.5 kHz");
    h.runEffect (std::vector<float> (48000, 0.0f));
    EXPECT_EQ (h.effect().getStatusText(), "GR -0.0 dB  @ 6.5 kHz");
    h.runEffect (sine (48000, 7800.0, 48000.0, 0.3));
    EXPECT_NEAR (h.effect().getGainReductionDb(), 10.0f, 0.01f);
    EXPECT_EQ (h.effect().getStatusText(), "GR -10.0 dB  @ 6.5 kHz");

    // With a threshold of -6 dB: (6 x 0.75) = 4.5 dB.
    h.set ("threshold", -6.0f);
    h.runEffect (sine (48000, 7800.0, 48000.0, 0.3));
    EXPECT_NEAR (h.effect().getGainReductionDb(), 4.5f, 0.05f);

    // Absolute detection reads the band alone: a -20 dB sine is 6 dB under -14 dB, so nothing;
    // relative detection reads it at 0 dB.
    EffectHarness absolute ("diiassari");
    absolute.set ("tracking", 0.0f);
    absolute.set ("detection", 1.0f);
    run (absolute, 48000.0, sine (48000, 7800.0, 48000.0, 0.1));
    EXPECT_EQ (absolute.effect().getGainReductionDb(), 0.0f);
    absolute.set ("threshold", -30.0f);
    absolute.runEffect (sine (48000, 7800.0, 48000.0, 0.1));
    // The band's peak envelope reads a steady sine a little under its peak.
    EXPECT_NEAR (absolute.effect().getGainReductionDb(), 7.5f, 0.4f);
}

TEST (Diiassari, AttackAndReleaseTimes)
{
    // Sibilance switched on and off: the reduction (held at Max Reduction while on) rises with
    // the Attack time, the detector's own 0.5 ms adding a little. Once the band has gone quiet
    // (in relative detection the band and the full band fade together, so that takes a while)
    // the reduction falls away exponentially with the Release time.
    struct Case
    {
        float attackMs, releaseMs;
    };
    for (const auto& k : { Case { 5.0f, 300.0f }, Case { 10.0f, 150.0f } })
    {
        EffectHarness h ("diiassari");
        fixedFrequency (h, 6500.0f, 10.0f);
        h.set ("attack", k.attackMs);
        h.set ("release", k.releaseMs);
        h.prepareEffect (48000.0, 16);
        auto& effect = dynamic_cast<ruvo::Diiassari&> (h.effect());
        const int step = 48000;
        auto input = sine (3 * step, 7800.0, 48000.0, 0.5);
        std::fill (input.begin(), input.begin() + step, 0.0f);
        std::fill (input.begin() + 2 * step, input.end(), 0.0f);
        std::vector<float> reduction;
        juce::AudioBuffer<float> buffer (1, (int) input.size());
        buffer.copyFrom (0, 0, input.data(), (int) input.size());
        for (int start = 0; start < buffer.getNumSamples(); start += 16)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 1, start, 16);
            h.processEffect (block);
            reduction.push_back (effect.reductionDb);
        }
        size_t attack = step / 16, from = 2 * step / 16;
        while (reduction[attack] < 10.0f * (1.0f - std::exp (-1.0f)))
            ++attack;
        while (reduction[from] > 6.0f)
            ++from;
        size_t to = from;
        while (reduction[to] > 6.0f * std::exp (-1.0f))
            ++to;
        const double attackMs = ((double) attack * 16 - step) / 48.0, releaseMs = (double) (to - from) * 16 / 48.0;
        EXPECT_GE (attackMs, k.attackMs);
        EXPECT_LE (attackMs, k.attackMs + 1.5);
        EXPECT_NEAR (releaseMs, k.releaseMs, 0.03 * k.releaseMs);
    }
}

TEST (Diiassari, WidebandAndListen)
{
    const int n = 2 * 48000;
    const auto input = sine (n, 7800.0, 48000.0, 0.5) + sine (n, 200.0, 48000.0, 0.01);
    {
        EffectHarness h ("diiassari");
        fixedFrequency (h, 6500.0f, 10.0f);
        h.set ("mode", 1.0f);
        const auto out = run (h, 48000.0, input);
        EXPECT_NEAR (toneDb (out, 0, 200.0, 48000.0, 48000) - dbOf (0.01), -10.0, 0.05) << "wideband lowers everything";
    }
    for (const float mode : { 0.0f, 1.0f })
    {
        // Listen outputs what the reduction removes: the two outputs add up to the input.
        EffectHarness normal ("diiassari"), listen ("diiassari");
        fixedFrequency (normal, 6500.0f, 10.0f);
        fixedFrequency (listen, 6500.0f, 10.0f);
        normal.set ("mode", mode);
        listen.set ("mode", mode);
        listen.set ("listen", 1.0f);
        const auto a = run (normal, 48000.0, input);
        const auto b = run (listen, 48000.0, input);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (a.getSample (0, i) + b.getSample (0, i), input[(size_t) i], 1.0e-6f) << "mode " << mode << ", sample " << i;

        // Without reduction Listen is silent.
        EffectHarness quiet ("diiassari");
        quiet.set ("mode", mode);
        quiet.set ("listen", 1.0f);
        quiet.set ("range", 0.0f);
        const auto silent = run (quiet, 48000.0, input);
        EXPECT_EQ (silent.getMagnitude (0, n), 0.0f) << "mode " << mode;
    }
}

TEST (Diiassari, AutoTrack)
{
    // From prepare the tracked frequency is 6.5 kHz; the working frequency stays within
    // 0.6 .. 1.6 x the chosen one.
    EffectHarness low ("diiassari");
    low.set ("freq", 2000.0f);
    run (low, 48000.0, std::vector<float> (4096, 0.0f));
    EXPECT_EQ (low.effect().getStatusText(), "GR -0.0 dB  @ 3.2 kHz");
    low.set ("tracking", 0.0f);
    low.runEffect (std::vector<float> (512, 0.0f));
    EXPECT_EQ (low.effect().getStatusText(), "GR -0.0 dB  @ 2.0 kHz");
    low.set ("tracking", 1.0f);
    low.runEffect (std::vector<float> (512, 0.0f));
    EXPECT_EQ (low.effect().getStatusText(), "GR -0.0 dB  @ 2.0 kHz") << "turned back on, it starts from the frequency";

    // Sibilance at 1.45 x 5 kHz pulls the working frequency up toward 7.25 kHz while reducing.
    EffectHarness high ("diiassari");
    high.set ("freq", 5000.0f);
    high.set ("threshold", -30.0f);
    run (high, 48000.0, sine (2 * 48000, 7250.0, 48000.0, 0.3));
    const float working = high.effect().getStatusText().fromFirstOccurrenceOf ("@ ", false, false).getFloatValue();
    EXPECT_NEAR (working, 7.2f, 0.051f);
}

TEST (Diiassari, NoLatencyThroughTheProcessor)
{
    for (const double r : { 44100.0, 48000.0, 96000.0 })
        for (const float mode : { 0.0f, 1.0f })
        {
            EffectHarness h ("diiassari");
            h.set ("mode", mode);
            h.prepareProcessor (r, 512);
            EXPECT_EQ (h.processor->getLatencySamples(), 0);
            EXPECT_EQ (impulseOnset (h, 8192), 0) << r << " Hz, mode " << mode;
        }
}

TEST (Diiassari, NonFiniteInputActsAsSilenceAndExtremeSettingsStayBounded)
{
    const auto input = stereo (pinkNoise (8192, 0.3, 12) + sine (8192, 7000.0, 48000.0, 0.3), pinkNoise (8192, 0.3, 13));
    for (const float mode : { 0.0f, 1.0f })
        expectNonFiniteActsAsSilence ("diiassari",
                                      [mode] (EffectHarness& h)
                                      {
                                          h.set ("mode", mode);
                                          h.set ("threshold", -30.0f);
                                      },
                                      input, 512, 5);

    std::vector<float> square (48000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i < 24000 ? ((i / 3) % 2 == 0 ? 1.0f : -1.0f) : 0.0f;
    juce::Random random (9);
    for (int round = 0; round < 32; ++round)
    {
        EffectHarness h ("diiassari");
        for (const auto& info : h.effect().getParamInfos())
            if (auto* p = h.param (info.id))
                p->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);
        h.prepareEffect (round % 3 == 0 ? 22050.0 : 44100.0, 64 + 448 * (round % 2));
        const auto out = h.runEffect (square);
        EXPECT_TRUE (finiteAndBounded (out, 4.0f)) << "round " << round;
    }
}

TEST (Diiassari, MinutesOfSilenceReturnToRest)
{
    for (const float mode : { 0.0f, 1.0f })
        expectSilenceReturnsToRest (
            "diiassari",
            [mode] (EffectHarness& h)
            {
                h.set ("mode", mode);
                h.set ("tracking", 0.0f);
                h.set ("threshold", -30.0f);
            },
            pinkNoise (48000, 0.3, 24) + sine (48000, 7800.0, 48000.0, 0.2));
}

TEST (Diiassari, FactoryPresetsReduceSibilanceAtTheirFrequency)
{
    // A voice-like 150 Hz tone and steady "ess" tones at 1.0, 1.2 and 1.4 x the preset's frequency.
    const double rate = 48000.0;
    const int n = 2 * (int) rate;
    const auto presets = factoryPresetsOf (12);
    ASSERT_FALSE (presets.empty());
    for (const auto* preset : presets)
    {
        const juce::String name (juce::CharPointer_UTF8 (preset->name));
        float frequency = 6500.0f, mode = 0.0f;
        for (const auto& [id, value] : preset->values)
        {
            if (juce::String (id) == "freq")
                frequency = value;
            if (juce::String (id) == "mode")
                mode = value;
        }
        const double ess[] = { 1.0 * frequency, 1.2 * frequency, 1.4 * frequency };
        auto input = sine (n, 150.0, rate, 0.25);
        for (const double f : ess)
            input = input + sine (n, f, rate, 0.15);

        EffectHarness h ("diiassari");
        applyPreset (h, *preset);
        h.prepareProcessor (rate, 512);
        auto buffer = stereo (input, input);
        h.processProcessor (buffer);
        ASSERT_TRUE (finiteAndBounded (buffer, 2.0f)) << name;

        double reduction = 0.0;
        for (const double f : ess)
            reduction += (dbOf (0.15) - toneDb (buffer, 0, f, rate, (int) rate)) / 3.0;
        EXPECT_GT (reduction, 1.5) << name << " at " << frequency << " Hz";
        if (mode == 0.0f)
        {
            EXPECT_NEAR (toneDb (buffer, 0, 150.0, rate, (int) rate), dbOf (0.25), 0.5) << name << ": the voice stays";
        }
    }
}

TEST (Diiassari, ModeChangeCrossfadesAndArrivesOnTheOtherMode)
{
    // Held reducing (absolute detection far below the level), so the two modes differ.
    const auto settings = [] (EffectHarness& h)
    {
        h.set ("threshold", -40.0f);
        h.set ("detection", 1.0f);
        h.set ("freq", 2000.0f);
        h.set ("range", 24.0f);
    };
    const auto left = pinkNoise (3 * 48000, 0.1, 5), right = pinkNoise (3 * 48000, 0.1, 6);
    for (const SettingMove m : { SettingMove { "mode", 0.0f, 1.0f }, SettingMove { "mode", 1.0f, 0.0f } })
    {
        for (const double r : { 44100.0, 96000.0 })
            for (const int block : { 64, 100 })
            {
                const auto f = measureMove ("diiassari", settings, "diiassari.mode", m.from, m.to, MotionSignal::lowSine, r, block);
                EXPECT_LE (f.excessDb, 10.0) << m.from << " -> " << m.to << " at " << r << ", blocks of " << block;
            }
        EXPECT_LT (differenceAfterMove ("diiassari", settings, m, 48000.0, 100, 1.0, left, right), 1.0e-5f) << m.from;
    }
}
