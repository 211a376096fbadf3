// The delay's and the reverb's factory presets, rendered through the whole processor, do what
// their names say.
#include "effects/SpaceTestSupport.h"
#include "presets/FactoryPresets.h"

#include <gtest/gtest.h>

namespace
{
enum class Check
{
    EchoAtMs,     // the loudest echo after the dry impulse lies at this time
    PingPongAtMs, // echoes at this spacing, the first on the left, the second on the right
    NoDry,        // nothing at the impulse, and an effect signal later
    Rt60AtLeast,  // reverberation time (1 kHz band) at least this many seconds
    Rt60AtMost,   // and at most this many
};

struct Case
{
    const char* name;
    Check check;
    double value;
};

// A processor at 48 kHz with the named factory preset applied, and its response to an impulse.
juce::AudioBuffer<float> renderPreset (const char* name, double seconds)
{
    ruvo::test::EffectHarness h ("diilei");
    const auto& table = ruvo::getFactoryPresets();
    int index = -1;
    for (int i = 0; i < (int) table.size(); ++i)
        if (juce::String::fromUTF8 (table[(size_t) i].name) == juce::String (name) &&
            (table[(size_t) i].effectIndex == 4 || table[(size_t) i].effectIndex == 5))
            index = i;
    EXPECT_GE (index, 0) << name;
    if (index < 0)
        return {};
    ruvo::PresetEntry entry;
    entry.name = name;
    entry.kind = ruvo::PresetEntry::Kind::Factory;
    entry.factoryIndex = index;
    EXPECT_TRUE (h.processor->presetStore.loadPreset (entry)) << name;
    h.prepareProcessor (48000.0, 512);
    EXPECT_EQ (h.processor->effectSwitcher.active.load(), table[(size_t) index].effectIndex) << name;
    auto buffer = ruvo::test::impulseBuffer ((int) (seconds * 48000.0), 0, 0.5f);
    h.processProcessor (buffer);
    return buffer;
}

double rt60 (const juce::AudioBuffer<float>& response)
{
    std::vector<double> sum;
    for (int c = 0; c < 2; ++c)
    {
        // From 1 ms on: the dry impulse is not part of the decay.
        auto band = ruvo::test::channelOf (response, c, 48);
        for (int stage = 0; stage < 3; ++stage)
            band = ruvo::test::bandPass (band, 1000.0, 1.41, 48000.0);
        sum.resize (band.size());
        for (size_t i = 0; i < band.size(); ++i)
            sum[i] += band[i] * band[i];
    }
    for (auto& v : sum)
        v = std::sqrt (v);
    return ruvo::test::schroederRt60 (sum, 48000.0);
}
} // namespace

TEST (SpacePresets, FactoryPresetsDoWhatTheirNamesSay)
{
    const Case cases[] = {
        { "Vocal: Dotted Eighth Throw", Check::EchoAtMs, 375.0 },
        { "Vocal: Quarter Note, Tucked In", Check::EchoAtMs, 500.0 },
        { "Vocal: Big Chorus, Half Note", Check::EchoAtMs, 1000.0 },
        { "Vocal: Slapback", Check::EchoAtMs, 110.0 },
        { "Vocal: Rap Ad-Libs, Side to Side", Check::PingPongAtMs, 250.0 },
        { "Vocal: Breathy Ping-Pong", Check::PingPongAtMs, 375.0 },
        { "Send: Vocal Delay, Echo Only", Check::NoDry, 0.0 },
        { "Send: Vocal Plate, Reverb Only", Check::NoDry, 0.0 },
        { "Drums: Kick, Short Thump Room", Check::Rt60AtMost, 0.6 },
        { "Vocal: Intimate Room", Check::Rt60AtMost, 1.0 },
        { "Vocal: Ballad Hall", Check::Rt60AtLeast, 2.0 },
        { "Space: Cathedral", Check::Rt60AtLeast, 6.0 },
        { "Synth: Pad, Endless", Check::Rt60AtLeast, 8.0 },
    };
    for (const auto& c : cases)
    {
        const double seconds = c.check == Check::Rt60AtLeast ? c.value + 1.0 : 2.5;
        const auto out = renderPreset (c.name, seconds);
        if (out.getNumSamples() == 0)
            continue;
        const float* l = out.getReadPointer (0);
        const float* r = out.getReadPointer (1);
        switch (c.check)
        {
            case Check::EchoAtMs:
            {
                const int at = ruvo::test::argMaxAbs (l, 2400, out.getNumSamples());
                EXPECT_NEAR (at / 48.0, c.value, 1.0) << c.name;
                break;
            }
            case Check::PingPongAtMs:
            {
                const int d = (int) (c.value * 48.0);
                const double l1 = ruvo::test::sumOfSquares (l, d - 100, d + 100),
                             r1 = ruvo::test::sumOfSquares (r, d - 100, d + 100);
                const double l2 = ruvo::test::sumOfSquares (l, 2 * d - 100, 2 * d + 100),
                             r2 = ruvo::test::sumOfSquares (r, 2 * d - 100, 2 * d + 100);
                EXPECT_GT (l1, 100.0 * r1) << c.name;
                EXPECT_GT (r2, 100.0 * l2) << c.name;
                EXPECT_GT (r2, 1.0e-6) << c.name;
                break;
            }
            case Check::NoDry:
            {
                EXPECT_LT (std::abs (l[0]) + std::abs (r[0]), 1.0e-4f) << c.name;
                EXPECT_LT (ruvo::test::rmsOf (l, 0, 480), 1.0e-4) << c.name;
                EXPECT_GT (std::abs (l[ruvo::test::argMaxAbs (l, 480, out.getNumSamples())]), 1.0e-2) << c.name;
                break;
            }
            case Check::Rt60AtLeast:
                EXPECT_GE (rt60 (out), c.value) << c.name;
                break;
            case Check::Rt60AtMost:
                EXPECT_LE (rt60 (out), c.value) << c.name;
                EXPECT_GT (rt60 (out), 0.1) << c.name;
                break;
        }
    }

    // A hall decays longer than a room.
    EXPECT_GT (rt60 (renderPreset ("Vocal: Ballad Hall", 3.5)), 2.0 * rt60 (renderPreset ("Vocal: Intimate Room", 3.5)));
}
