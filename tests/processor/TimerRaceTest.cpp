// The timer's tick of the active effect against a host thread's prepareToPlay and
// releaseResources, and against an offline render that switches effects: the effect must
// never be released while its tick runs. Under ThreadSanitizer (tools/run-tests.sh runs the
// suite so) a tick that overlapped a release is reported as a data race; in other builds a
// tick that finds its effect released fails the test.
#include "ProbeEffect.h"
#include "processor/EffectRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

    race (
        [&] (int)
        {
            timerTick (processor);
            // A real timer leaves time between ticks; on a loaded machine a loop that does not
            // could keep the rendering thread from the lock for most of the run.
            std::this_thread::yield();
        },
        [&] { return ticksOf (probes) > 20 && switches.load() > 40; });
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

namespace
{
// A probe whose tick writes one of its parameters each time, as the gain learning does when
// it has its result.
class WritingProbe : public ProbeEffect
{
public:
    explicit WritingProbe (int index) : ProbeEffect (index, 1.0f) {}

    void messageThreadTick (juce::AudioProcessorValueTreeState& apvts) override
    {
        setParam (apvts, "gain", next);
        next = next == 3.0f ? 6.0f : 3.0f;
        ++ticks;
    }

    float next = 3.0f;
    std::atomic<int> ticks { 0 };
};

constexpr int limiterIndex = 11;

WritingProbe& installWritingProbe (RuvoProcessor& processor)
{
    auto probe = std::make_unique<WritingProbe> (limiterIndex);
    auto& ref = *probe;
    processor.effectSwitcher.effects[(size_t) limiterIndex] = std::move (probe);
    return ref;
}

// Runs `work` on a thread of its own; a run that has not ended after 20 s is a deadlock, and
// the program stops there (the stuck thread holds the processor).
template <class Work>
void expectFinishes (const char* what, Work&& work)
{
    std::atomic<bool> done { false };
    std::thread worker ([&]
    {
        work();
        done = true;
    });
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! done.load() && juce::Time::getMillisecondCounter() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    if (! done.load())
    {
        std::fprintf (stderr, "DEADLOCK: %s did not return within 20 s\n", what);
        std::fflush (stderr);
        std::_Exit (1);
    }
    worker.join();
}

// A host whose parameter callback (VST3 performEdit, a CLAP host's callback) calls back into
// the processor.
struct ReenteringHost : public juce::AudioProcessorListener
{
    explicit ReenteringHost (std::function<void()> onEdit) : edit (std::move (onEdit)) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
        if (inside)
            return;
        inside = true;
        edit();
        ++edits;
        inside = false;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::function<void()> edit;
    bool inside = false;
    std::atomic<int> edits { 0 };
};
} // namespace

TEST (TimerRace, ATickWhoseWriteReentersPrepareOrReleaseFinishes)
{
    RuvoProcessor processor;
    auto& probe = installWritingProbe (processor);
    setPlain (processor, "effect", (float) limiterIndex);
    prepare (processor, 48000.0, 256);

    ReenteringHost host ([&]
    {
        processor.releaseResources();
        processor.prepareToPlay (44100.0, 256);
    });
    processor.addListener (&host);
    expectFinishes ("a tick whose host callback re-enters releaseResources and prepareToPlay", [&]
    {
        for (int i = 0; i < 20; ++i)
            timerTick (processor);
    });
    processor.removeListener (&host);

    EXPECT_EQ (probe.ticks.load(), 20);
    EXPECT_EQ (host.edits.load(), 20);
    // The write reached the parameter, and the effect is prepared again for the next tick.
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("limitteri.gain")->load(), 6.0f);
    EXPECT_TRUE (processor.effectSwitcher.isEffectPrepared (limiterIndex));
}

TEST (TimerRace, ATickWhoseParameterListenerReentersFinishes)
{
    RuvoProcessor processor;
    installWritingProbe (processor);
    setPlain (processor, "effect", (float) limiterIndex);
    prepare (processor, 48000.0, 256);

    // A listener on the parameter itself, as hosts and wrappers attach them.
    struct Listener : public juce::AudioProcessorParameter::Listener
    {
        explicit Listener (RuvoProcessor& p) : processor (p) {}
        void parameterValueChanged (int, float) override
        {
            processor.releaseResources();
            processor.prepareToPlay (48000.0, 128);
            ++calls;
        }
        void parameterGestureChanged (int, bool) override {}
        RuvoProcessor& processor;
        std::atomic<int> calls { 0 };
    } listener (processor);

    auto* gain = processor.apvts.getParameter ("limitteri.gain");
    gain->addListener (&listener);
    expectFinishes ("a tick whose parameter listener re-enters the processor", [&]
    {
        for (int i = 0; i < 20; ++i)
            timerTick (processor);
    });
    gain->removeListener (&listener);
    EXPECT_EQ (listener.calls.load(), 20);
}

TEST (TimerRace, ATickWhoseHostWaitsOnAnOfflineSwitchFinishes)
{
    // The host's callback waits for its rendering thread, which switches effects offline and so
    // needs the switcher's lock.
    RuvoProcessor processor;
    installWritingProbe (processor);
    installProbe (processor, 0, 1.0f);
    setPlain (processor, "effect", (float) limiterIndex);
    prepare (processor, 48000.0, 64);
    processor.setNonRealtime (true);

    int target = 0;
    ReenteringHost host ([&]
    {
        std::thread render ([&]
        {
            setPlain (processor, "effect", (float) target);
            juce::AudioBuffer<float> block (2, 64);
            juce::MidiBuffer midi;
            for (int k = 0; k < 30; ++k)
            {
                block.clear();
                processor.processBlock (block, midi);
            }
        });
        render.join();
        target = target == 0 ? limiterIndex : 0;
    });
    processor.addListener (&host);
    expectFinishes ("a tick whose host waits on an offline render that switches effects", [&]
    {
        for (int i = 0; i < 10; ++i)
            timerTick (processor);
    });
    processor.removeListener (&host);
    EXPECT_GT (host.edits.load(), 0);
}

TEST (TimerRace, AHostsResetBesideTheTimersSelectAndTick)
{
    // A host thread resets (as VST3 setProcessing and CLAP reset do, between blocks) while the
    // timer prepares and releases other effects and ticks the heard one.
    RuvoProcessor processor;
    setPlain (processor, "effect", 2.0f);
    setPlain (processor, "masteri.assistant", 1.0f);
    prepare (processor, 48000.0, 256);
    run (processor, noise (2, 4096, 0.3f), 256);

    std::atomic<bool> stop { false };
    std::atomic<int> resets { 0 };
    std::thread host ([&]
    {
        while (! stop.load())
        {
            processor.reset();
            ++resets;
        }
    });
    const int choices[] = { 5, 11, 2 };
    const auto end = juce::Time::getMillisecondCounter() + 1000;
    for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
    {
        setPlain (processor, "effect", (float) choices[i / 4 % 3]);
        timerTick (processor);
    }
    stop = true;
    host.join();
    EXPECT_GT (resets.load(), 10);
    EXPECT_TRUE (processor.effectSwitcher.isEffectPrepared (2));
}
