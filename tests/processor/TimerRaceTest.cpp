// The timer's tick of the active effect against a host thread's prepareToPlay and
// releaseResources, and against an offline render that switches effects: the effect must
// never be released while its tick runs. Under ThreadSanitizer (tools/run-tests.sh runs the
// suite so) a tick that overlapped a release is reported as a data race; in other builds a
// tick that finds its effect released fails the test.
#include "ProbeEffect.h"
#include "processor/EffectRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
// A probe whose tick works on memory that exists only while the effect is prepared.
class TickingProbe : public ProbeEffect
{
public:
    TickingProbe (int index, int passesPerTick) : ProbeEffect (index, 1.0f), passes (passesPerTick) {}

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        ProbeEffect::prepare (spec);
        tickState.assign (256, 1.0f);
    }

    void releaseResources() override
    {
        ProbeEffect::releaseResources();
        tickState.clear();
        tickState.shrink_to_fit();
    }

    void messageThreadTick (juce::AudioProcessorValueTreeState&) override
    {
        if (tickState.empty())
            ++ticksOnReleased;
        for (int pass = 0; pass < passes; ++pass)
            for (auto& x : tickState)
                x = x * 0.5f + 1.0f;
        ++ticks;
    }

    const int passes;
    std::vector<float> tickState;
    std::atomic<int> ticks { 0 }, ticksOnReleased { 0 };
};

TickingProbe& installTickingProbe (RuvoProcessor& processor, int index, int passesPerTick)
{
    auto probe = std::make_unique<TickingProbe> (index, passesPerTick);
    auto& ref = *probe;
    processor.effectSwitcher.effects[(size_t) index] = std::move (probe);
    return ref;
}

// What the processor's timer does each time it fires.
void timerTick (RuvoProcessor& processor)
{
    processor.effectSwitcher.select (processor.getSelectedEffectIndex());
    (void) processor.effectSwitcher.tickActive (processor.apvts);
}

int ticksOf (const std::vector<TickingProbe*>& probes)
{
    int ticks = 0;
    for (auto* probe : probes)
        ticks += probe->ticks.load();
    return ticks;
}

// Runs `step` for 1.5 s, and on until `enough` holds (a loaded machine may give the threads
// little time), for a minute at most.
template <class Step, class Enough>
void race (Step&& step, Enough&& enough)
{
    const auto start = juce::Time::getMillisecondCounter();
    for (int i = 0;; ++i)
    {
        const auto elapsed = juce::Time::getMillisecondCounter() - start;
        if ((elapsed >= 1500 && enough()) || elapsed >= 60000)
            break;
        step (i);
    }
}
} // namespace

TEST (TimerRace, TickNeverOverlapsAHostThreadsPrepareOrRelease)
{
    RuvoProcessor processor;
    std::vector<TickingProbe*> probes;
    for (int i = 0; i < 3; ++i)
        probes.push_back (&installTickingProbe (processor, i, 1));
    prepare (processor, 48000.0, 256);

    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            processor.releaseResources();
            processor.prepareToPlay (i % 2 == 0 ? 44100.0 : 48000.0, 256);
        }
    });

    race (
        [&] (int i)
        {
            setPlain (processor, "effect", (float) (i / 8 % 3));
            timerTick (processor);
        },
        [&] { return ticksOf (probes) > 100; });
    stop = true;
    host.join();

    int ticks = 0;
    for (auto* probe : probes)
    {
        ticks += probe->ticks.load();
        EXPECT_EQ (probe->ticksOnReleased.load(), 0);
    }
    EXPECT_GT (ticks, 100);
}

TEST (TimerRace, TickNeverOverlapsAnOfflineSwitch)
{
    RuvoProcessor processor;
    std::vector<TickingProbe*> probes;
    // A long tick, so that the render can switch twice (and release) while one runs.
    for (int i = 0; i < 3; ++i)
        probes.push_back (&installTickingProbe (processor, i, 2048));
    prepare (processor, 48000.0, 64);
    processor.setNonRealtime (true);

    // The host automates the effect choice from the rendering thread.
    std::atomic<bool> stop { false };
    std::atomic<int> switches { 0 };
    std::thread render ([&]
    {
        juce::AudioBuffer<float> block (2, 64);
        juce::MidiBuffer midi;
        auto& effect = static_cast<juce::AudioProcessorParameter&> (*processor.effectParam);
        for (int k = 0; ! stop.load(); ++k)
        {
            // Every 24 blocks of 64 samples: just after each 30 ms crossfade has ended.
            if (k % 24 == 0)
            {
                effect.setValue ((float) (k / 24 % 3) / (float) (numEffects - 1));
                ++switches;
            }
            block.clear();
            processor.processBlock (block, midi);
        }
    });

    race ([&] (int) { timerTick (processor); }, [&] { return ticksOf (probes) > 20 && switches.load() > 40; });
    stop = true;
    render.join();

    int ticks = 0;
    for (auto* probe : probes)
    {
        ticks += probe->ticks.load();
        EXPECT_EQ (probe->ticksOnReleased.load(), 0);
    }
    EXPECT_GT (ticks, 20);
    EXPECT_GT (switches.load(), 40);
}
