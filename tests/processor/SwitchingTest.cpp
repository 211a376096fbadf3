/*
 * Drives the effect switcher through whole-processor runs and reads the crossfade from the output.
 * Probes with known gains or delays replace real effects before prepare, so the expected samples
 * can be worked out by hand. In non-realtime mode a parameter change switches during the next run;
 * in realtime mode the switch waits until select has prepared the new effect, which the tests call
 * directly in place of the timer. Probe counters show when effects are prepared, reset and
 * released.
 */
#include "ProbeEffect.h"

#include <gtest/gtest.h>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
// Effect 0 silences, effect 1 passes: a DC input shows the crossfade gain directly.
struct Switching
{
    explicit Switching (double sampleRate, int blockSize = 512)
        : silent (installProbe (processor, 0, 0.0f)), pass (installProbe (processor, 1, 1.0f))
    {
        // Runs after both probes are in place, so the processor prepares the silent probe and not
        // the effect it replaced.
        prepare (processor, sampleRate, blockSize);
    }

    // Must stay declared before the references: members are initialised in this order, and
    // installing a probe needs a finished processor.
    RuvoProcessor processor;
    ProbeEffect& silent;
    ProbeEffect& pass;
};
} // namespace

TEST (Switching, CrossfadeIsLinearOver30msAtEveryRate)
{
    for (const auto& [sampleRate, length] : { std::pair { 44100.0, 1323 }, std::pair { 48000.0, 1440 }, std::pair { 96000.0, 2880 } })
    {
        Switching s (sampleRate);
        EXPECT_EQ (s.processor.effectSwitcher.fadeLength, length);
        // Lets the switch start at the first chunk of the run without a call to select.
        s.processor.setNonRealtime (true);
        setPlain (s.processor, "effect", 1.0f);
        const auto output = run (s.processor, constant (2, length + 1024, 1.0f), 512);
        // With silence fading into a constant 1, the output is the gain itself: at 48 kHz, sample
        // 720 of 1440 reads 0.5.
        for (int k = 0; k < length; ++k)
            ASSERT_NEAR (output.getSample (1, k), (float) k / (float) length, 1.0e-6f) << sampleRate << " " << k;
        for (int k = length; k < output.getNumSamples(); ++k)
            ASSERT_EQ (output.getSample (0, k), 1.0f);
        EXPECT_EQ (s.processor.effectSwitcher.active.load(), 1);
        EXPECT_GE (s.pass.resetCount, 2); // after prepare, and again when it became the heard one
    }
}

TEST (Switching, TinySampleRateGivesOneSampleCrossfade)
{
    Switching s (40.0, 16);
    // 30 ms at 40 Hz is 1.2 samples, which comes out as one; a length of 0 would leave no step to
    // divide by.
    EXPECT_EQ (s.processor.effectSwitcher.fadeLength, 1);
}

TEST (Switching, RealtimeSwitchWaitsForTheTimerToPrepare)
{
    Switching s (48000.0);
    setPlain (s.processor, "effect", 1.0f);
    auto output = run (s.processor, constant (2, 2048, 1.0f), 512);
    // Effect 0 is still heard, and it turns the constant input into silence.
    EXPECT_EQ (output.getMagnitude (0, 2048), 0.0f);
    EXPECT_EQ (s.processor.effectSwitcher.active.load(), 0);
    EXPECT_EQ (s.pass.prepareCount, 0);

    s.processor.effectSwitcher.select (s.processor.getSelectedEffectIndex()); // what the timer does
    EXPECT_EQ (s.pass.prepareCount, 1);
    output = run (s.processor, constant (2, 2048, 1.0f), 512);
    // The crossfade begins on the first sample of this run at gain 0, and by sample 2047 its 1440
    // samples are over.
    EXPECT_EQ (output.getSample (0, 0), 0.0f);
    EXPECT_FLOAT_EQ (output.getSample (0, 2047), 1.0f);

    // The next select after the crossfade releases the effect no longer heard.
    s.processor.effectSwitcher.select (1);
    EXPECT_EQ (s.silent.releaseCount, 1);
    EXPECT_FALSE (s.processor.effectSwitcher.isEffectPrepared (0));
}

TEST (Switching, ChoosingTheOldEffectAgainBeforePreparationCausesNoSwitch)
{
    Switching s (48000.0);
    setPlain (s.processor, "effect", 1.0f);
    // Gives the audio path a chance to see the request for effect 1 while that effect is still
    // unprepared.
    run (s.processor, constant (2, 512, 1.0f), 512);
    setPlain (s.processor, "effect", 0.0f);
    s.processor.effectSwitcher.select (0);
    const auto output = run (s.processor, constant (2, 2048, 1.0f), 512);
    EXPECT_EQ (output.getMagnitude (0, 2048), 0.0f);
    // The request was withdrawn in time, so effect 1 was not even prepared.
    EXPECT_EQ (s.pass.prepareCount, 0);
}

TEST (Switching, AChangeDuringACrossfadeWaitsForItToEnd)
{
    RuvoProcessor processor;
    installProbe (processor, 0, 0.0f);
    installProbe (processor, 1, 1.0f);
    installProbe (processor, 2, 0.5f);
    prepare (processor, 48000.0, 512);
    processor.setNonRealtime (true);

    setPlain (processor, "effect", 1.0f);
    run (processor, constant (2, 512, 1.0f), 512);
    setPlain (processor, "effect", 2.0f);
    const auto output = run (processor, constant (2, 4096, 1.0f), 512);
    // The first crossfade (to 1) runs to sample 1439 of the whole run; the one to 2 starts with
    // the next chunk, at 1536 (index 1024 here).
    EXPECT_NEAR (output.getSample (0, 927), 1439.0f / 1440.0f, 1.0e-5f);
    // Between the end of the first crossfade and the next chunk, effect 1 is heard alone.
    EXPECT_FLOAT_EQ (output.getSample (0, 1023), 1.0f);
    // Halfway through the second crossfade, from 1.0 to 0.5, the output is their mean, 0.75.
    EXPECT_NEAR (output.getSample (0, 1024 + 720), 0.75f, 1.0e-3f);
    EXPECT_FLOAT_EQ (output.getSample (0, 4095), 0.5f);
}

TEST (Switching, OutgoingEffectProcessesACopyOfTheInput)
{
    RuvoProcessor processor;
    installProbe (processor, 0, 1.0f, 10);
    installProbe (processor, 1, 1.0f, 0);
    prepare (processor, 48000.0, 256);
    processor.setNonRealtime (true);
    const auto warm = noise (2, 1024, 0.5f, 7);
    // Fills the old effect's delay line, so it has real history when the switch comes.
    run (processor, warm, 256);
    setPlain (processor, "effect", 1.0f);
    const auto input = noise (2, 2048, 0.5f, 8);
    const auto output = run (processor, input, 256);
    // At crossfade position k: old = input delayed by 10 (history from `warm`), new = input.
    for (int k = 20; k < 1440; k += 97)
    {
        const float g = (float) k / 1440.0f;
        // The loop starts at 20, which keeps k - 10 inside this input. At k = 117 the gain is 117
        // / 1440 = 0.08125, so the output is still about 92 percent old signal.
        const float old = input.getSample (0, k - 10);
        // The dry path follows the heard effect's latency (0 after the switch).
        EXPECT_NEAR (output.getSample (0, k), (input.getSample (0, k) - old) * g + old, 1.0e-5f) << k;
    }
}

TEST (Switching, SelectClampsAndDoesNothingUnprepared)
{
    RuvoProcessor processor;
    auto& first = installProbe (processor, 0, 1.0f);
    auto& last = installProbe (processor, 13, 1.0f);
    processor.effectSwitcher.select (5);
    EXPECT_EQ (processor.effectSwitcher.preparedMask.load(), 0u);

    prepare (processor, 48000.0, 512);
    // 99 is clamped to 13, the last effect, and -3 below to 0.
    processor.effectSwitcher.select (99);
    EXPECT_EQ (last.prepareCount, 1);
    processor.effectSwitcher.select (-3);
    EXPECT_EQ (first.prepareCount, 1); // already prepared by prepareToPlay
    // Going back to effect 0 releases effect 13, which was prepared but had not been heard.
    EXPECT_EQ (last.releaseCount, 1);

    processor.releaseResources();
    EXPECT_EQ (processor.effectSwitcher.preparedMask.load(), 0u);
    processor.effectSwitcher.select (13);
    // After releaseResources, select does nothing again, so the count stays at 1.
    EXPECT_EQ (last.prepareCount, 1);
}

TEST (Switching, TimerReportsTheActiveEffectLatencyAndTail)
{
    RuvoProcessor processor;
    installProbe (processor, 0, 1.0f, 0);
    installProbe (processor, 3, 1.0f, 64);
    prepare (processor, 48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    processor.setNonRealtime (true);
    setPlain (processor, "effect", 3.0f);
    // These 512 samples end well inside the 1440-sample crossfade, so the latency reported below
    // is already that of the incoming effect.
    run (processor, constant (2, 512, 1.0f), 512);
    // Processing alone does not change the reported latency; that waits until the message loop
    // runs the timer.
    EXPECT_EQ (processor.getLatencySamples(), 0);
    // The 50 ms timer reports it; a loaded machine may take a few periods.
    for (int i = 0; i < 40 && processor.getLatencySamples() != 64; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (processor.getLatencySamples(), 64);
    // The effect's ring-out follows its latency.
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.5 + 64 / 48000.0);
}
