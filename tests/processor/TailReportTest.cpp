// What the processor tells the host as its tail: the heard effect's ring-out plus its latency,
// at least what a crossfade under way still plays, infinite when the effect never falls silent.
#include "ProbeEffect.h"
#include "processor/EffectRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr double infinite = std::numeric_limits<double>::infinity();
}

TEST (TailReport, TheEffectsTailPlusItsLatency)
{
    struct Case
    {
        double effectTail;
        int latency;
        double rate;
        double expected; // NaN: effectTail + latency / rate
    };
    const double sum = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { 0.0, 0, 48000.0, 0.0 },
        { 0.5, 0, 48000.0, 0.5 },
        { 0.5, 64, 48000.0, sum },
        { 2.0, 226, 44100.0, sum },
        { 0.0, 480, 96000.0, sum },
        { 6.7, 2000, 192000.0, sum },
        // A ring-out that never ends stays infinite.
        { infinite, 226, 48000.0, infinite },
        // Nothing a host could count in samples: reported as never ending rather than wrapped.
        { 1.0e9, 0, 48000.0, infinite },
        { std::numeric_limits<double>::quiet_NaN(), 0, 48000.0, infinite },
        // A negative figure is no tail; the latency still is.
        { -1.0, 96, 48000.0, 96.0 / 48000.0 },
    };
    for (const auto& c : cases)
    {
        RuvoProcessor processor;
        auto& probe = installProbe (processor, 0, 1.0f, c.latency);
        probe.tail = c.effectTail;
        prepare (processor, c.rate, 512);
        const double expected = std::isnan (c.expected) ? c.effectTail + c.latency / c.rate : c.expected;
        if (std::isinf (expected))
            EXPECT_EQ (processor.getTailLengthSeconds(), infinite) << c.effectTail;
        else
            EXPECT_NEAR (processor.getTailLengthSeconds(), expected, 1.0e-12) << c.effectTail << " " << c.latency << " " << c.rate;
    }
}

TEST (TailReport, FollowsTheEffectAndItsLatencyAsTheyChange)
{
    RuvoProcessor processor;
    auto& probe = installProbe (processor, 0, 1.0f, 0);
    probe.tail = 0.25;
    prepare (processor, 48000.0, 480);
    EXPECT_NEAR (processor.getTailLengthSeconds(), 0.25, 1.0e-12);
    probe.tail = 3.0;
    EXPECT_NEAR (processor.getTailLengthSeconds(), 3.0, 1.0e-12);
    probe.latency = 4800;
    run (processor, constant (2, 48000, 0.0f), 480);
    EXPECT_NEAR (processor.getTailLengthSeconds(), 3.1, 1.0e-12);
    probe.tail = infinite;
    EXPECT_EQ (processor.getTailLengthSeconds(), infinite);
}

TEST (TailReport, CoversACrossfadeUnderWay)
{
    // Two effects without any tail: during the 30 ms crossfade the one fading out (and the
    // dry path's old delay) is still heard until the crossfade ends.
    for (const int outgoingLatency : { 0, 300 })
    {
        RuvoProcessor processor;
        auto& outgoing = installProbe (processor, 0, 1.0f, outgoingLatency);
        auto& incoming = installProbe (processor, 1, 1.0f, 0);
        outgoing.tail = 0.0;
        incoming.tail = 0.0;
        prepare (processor, 48000.0, 256);
        processor.setNonRealtime (true);
        EXPECT_NEAR (processor.getTailLengthSeconds(), outgoingLatency / 48000.0, 1.0e-12);

        setPlain (processor, "effect", 1.0f);
        run (processor, constant (2, 256, 0.1f), 256);
        ASSERT_EQ (processor.effectSwitcher.active.load(), 1);
        EXPECT_NEAR (processor.getTailLengthSeconds(), (1440 - 256) / 48000.0, 1.0e-12) << outgoingLatency;

        run (processor, constant (2, 1024, 0.1f), 256);
        EXPECT_NEAR (processor.getTailLengthSeconds(), (1440 - 1280) / 48000.0, 1.0e-12) << outgoingLatency;

        run (processor, constant (2, 256, 0.1f), 256);
        EXPECT_EQ (processor.getTailLengthSeconds(), 0.0) << outgoingLatency;

        // A longer tail of the incoming effect covers the crossfade by itself.
        incoming.tail = 1.5;
        EXPECT_NEAR (processor.getTailLengthSeconds(), 1.5, 1.0e-12);
    }
}

TEST (TailReport, IsSafeToAskFromAnyThreadWhileTheAudioSwitches)
{
    RuvoProcessor processor;
    for (int i = 0; i < 3; ++i)
    {
        auto& probe = installProbe (processor, i, 1.0f, 100 * i);
        probe.tail = i == 2 ? infinite : 0.1 * i;
    }
    prepare (processor, 48000.0, 64);
    processor.setNonRealtime (true);

    std::atomic<bool> stop { false };
    std::atomic<int> asked { 0 }, wrong { 0 };
    std::thread host ([&]
    {
        while (! stop.load())
        {
            const double tail = processor.getTailLengthSeconds();
            if (! (tail >= 0.0))
                ++wrong;
            ++asked;
        }
    });

    // On a loaded machine the asking thread may not have run yet: the switching starts once it does.
    while (asked.load() == 0)
        std::this_thread::yield();

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    auto& effect = static_cast<juce::AudioProcessorParameter&> (*processor.effectParam);
    for (int k = 0; k < 3000; ++k)
    {
        if (k % 25 == 0)
            effect.setValue ((float) (k / 25 % 3) / (float) (numEffects - 1));
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
    stop = true;
    host.join();
    EXPECT_GT (asked.load(), 0);
    EXPECT_EQ (wrong.load(), 0);
}
