// The dry path when the heard effect's latency changes (an effect switch, a lookahead moved):
// its delay crossfades from the old latency to the new one, so a 220 Hz sine through the dry
// share never steps. The figure is the largest sample-to-sample change of the output around
// the change, against that of the steady sine (a step is many times larger).
#include "ProbeEffect.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr int block = 256;

enum class Mode
{
    mix50,
    bypass,
    delta
};

const char* nameOf (Mode mode) { return mode == Mode::mix50 ? "mix 50 %" : (mode == Mode::bypass ? "bypass" : "delta"); }

void setMode (RuvoProcessor& processor, Mode mode)
{
    setPlain (processor, "mix", mode == Mode::mix50 ? 50.0f : 100.0f);
    setPlain (processor, "bypass", mode == Mode::bypass ? 1.0f : 0.0f);
    setPlain (processor, "delta", mode == Mode::delta ? 1.0f : 0.0f);
}

// 220 Hz at -12 dBFS on both channels, from sample `start` of one long sine.
juce::AudioBuffer<float> sine (double rate, int start, int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    for (int i = 0; i < length; ++i)
    {
        const auto x = (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (start + i) / rate));
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, x);
    }
    return buffer;
}

// Plays the sine block by block; `change` runs before the block that starts at `changeAt`.
// Returns the output of both channels joined, channel 0 first.
template <class Change>
std::vector<float> play (RuvoProcessor& processor, double rate, int total, int changeAt, Change&& change)
{
    std::vector<float> out ((size_t) total * 2);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        if (start == changeAt)
            change();
        auto buffer = sine (rate, start, block);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + block, out.begin() + c * total + start);
    }
    return out;
}

float largestStep (const std::vector<float>& out, int total, int from, int to)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = juce::jmax (1, from); i < juce::jmin (total, to); ++i)
            largest = juce::jmax (largest, std::abs (out[(size_t) (c * total + i)] - out[(size_t) (c * total + i - 1)]));
    return largest;
}

// The steady sine's largest sample-to-sample change.
float sineStep (double rate) { return (float) (0.25 * 2.0 * std::sin (juce::MathConstants<double>::pi * 220.0 / rate)); }

// Around the change: from 20 ms before it to 100 ms after (the crossfades take 30 ms).
void expectNoStep (const std::vector<float>& out, double rate, int total, int changeAt, const std::string& what)
{
    const int before = (int) (0.02 * rate), after = (int) (0.1 * rate);
    const float step = largestStep (out, total, changeAt - before, changeAt + after);
    EXPECT_LE (step, 1.25f * sineStep (rate)) << what << ": largest step " << step << " against the sine's " << sineStep (rate);
}
} // namespace

TEST (DryPath, EffectSwitchesBetweenLatenciesDoNotStep)
{
    constexpr double rate = 48000.0;
    struct Switch
    {
        int from, to;
    };
    // Iikuu (no latency) and Kuri-Kalle (its lookahead and true-peak filter), both ways; the
    // compressor with 2 ms of lookahead against the limiter.
    const Switch switches[] = { { 0, 11 }, { 11, 0 }, { 3, 11 } };
    for (const auto& s : switches)
        for (const auto mode : { Mode::mix50, Mode::bypass, Mode::delta })
        {
            RuvoProcessor processor;
            setPlain (processor, "effect", (float) s.from);
            setPlain (processor, "presoori.lookahead", 2.0f);
            setMode (processor, mode);
            prepare (processor, rate, block);
            processor.setNonRealtime (true);

            const int changeAt = 64 * block, total = changeAt + 48 * block;
            int latencyBefore = -1;
            const auto out = play (processor, rate, total, changeAt,
                                   [&]
                                   {
                                       latencyBefore = processor.effectSwitcher.getActiveEffect().getLatencySamples();
                                       setPlain (processor, "effect", (float) s.to);
                                   });
            const int latencyAfter = processor.effectSwitcher.getActiveEffect().getLatencySamples();
            ASSERT_EQ (processor.getSelectedEffectIndex(), s.to);
            ASSERT_EQ (processor.effectSwitcher.active.load(), s.to);
            ASSERT_NE (latencyBefore, latencyAfter) << s.from << " -> " << s.to;
            expectNoStep (out, rate, total, changeAt,
                          std::to_string (s.from) + " -> " + std::to_string (s.to) + " at " + nameOf (mode) + " ("
                              + std::to_string (latencyBefore) + " -> " + std::to_string (latencyAfter) + " samples)");
        }
}

TEST (DryPath, AHeardEffectsLatencyChangeDoesNotStep)
{
    // A silent probe: whatever the mode, the output is the dry share alone.
    struct Change
    {
        int from, to, thenTo; // thenTo: a second change 5 ms later, during the first crossfade
    };
    const Change changes[] = { { 0, 300, 300 }, { 300, 0, 0 }, { 37, 2000, 2000 }, { 0, 300, 120 } };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& ch : changes)
            for (const auto mode : { Mode::mix50, Mode::bypass, Mode::delta })
            {
                RuvoProcessor processor;
                auto& probe = installProbe (processor, 0, 0.0f, ch.from);
                setMode (processor, mode);
                prepare (processor, rate, block);

                const int changeAt = 64 * block, total = changeAt + 96 * block;
                const int secondAt = changeAt + ((int) (0.005 * rate) / block + 1) * block;
                std::vector<float> out ((size_t) total * 2);
                juce::MidiBuffer midi;
                for (int start = 0; start < total; start += block)
                {
                    if (start == changeAt)
                        probe.latency = ch.to;
                    if (start == secondAt)
                        probe.latency = ch.thenTo;
                    auto buffer = sine (rate, start, block);
                    processor.processBlock (buffer, midi);
                    for (int c = 0; c < 2; ++c)
                        std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + block, out.begin() + c * total + start);
                }
                const auto what = std::to_string (ch.from) + " -> " + std::to_string (ch.to) + " -> " + std::to_string (ch.thenTo)
                                  + " samples at " + std::to_string ((int) rate) + " Hz, " + nameOf (mode);
                expectNoStep (out, rate, total, changeAt, what);

                // Once the crossfades are over the dry path is the input delayed by the new latency.
                const float share = mode == Mode::delta ? -1.0f : (mode == Mode::mix50 ? 0.5f : 1.0f);
                const auto reference = sine (rate, total - block - ch.thenTo, block);
                for (int i = 0; i < block; ++i)
                    ASSERT_NEAR (out[(size_t) (total - block + i)], share * reference.getSample (0, i), 1.0e-6f) << what << " " << i;
            }
}

TEST (DryPath, LookaheadChangesOfTheRealEffectsDoNotStepTheDryPath)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        int effect;
        const char* id;
        float from, to;
    };
    const Case cases[] = { { 11, "limitteri.lookahead", 2.0f, 5.0f }, { 11, "limitteri.lookahead", 5.0f, 0.5f },
                           { 3, "presoori.lookahead", 0.0f, 2.0f }, { 3, "presoori.lookahead", 2.0f, 0.0f } };
    for (const auto& c : cases)
    {
        RuvoProcessor processor;
        setPlain (processor, "effect", (float) c.effect);
        setPlain (processor, c.id, c.from);
        // Bypassed: the output is the dry path alone, the effect still runs and reports.
        setMode (processor, Mode::bypass);
        prepare (processor, rate, block);

        const int changeAt = 64 * block, total = changeAt + 48 * block;
        int latencyBefore = -1;
        const auto out = play (processor, rate, total, changeAt,
                               [&]
                               {
                                   latencyBefore = processor.effectSwitcher.getActiveEffect().getLatencySamples();
                                   setPlain (processor, c.id, c.to);
                               });
        const int latencyAfter = processor.effectSwitcher.getActiveEffect().getLatencySamples();
        ASSERT_NE (latencyBefore, latencyAfter) << c.id;
        expectNoStep (out, rate, total, changeAt,
                      std::string (c.id) + " " + std::to_string (c.from) + " -> " + std::to_string (c.to) + " ms");
    }
}

TEST (DryPath, TheHostIsToldTheNewLatency)
{
    RuvoProcessor processor;
    auto& probe = installProbe (processor, 0, 1.0f, 0);
    prepare (processor, 48000.0, block);
    setPlain (processor, "mix", 50.0f);
    probe.latency = 480;
    run (processor, constant (2, 4 * block, 0.1f), block);
    // The 50 ms timer tells the host; a loaded machine may take a few periods.
    for (int i = 0; i < 40 && processor.getLatencySamples() != 480; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (processor.getLatencySamples(), 480);
}
