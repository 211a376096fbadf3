/*
 * Runs known signals through the whole processor and compares the output with figures worked out
 * by hand. A probe effect with a set gain and latency usually stands in for a real one, so the
 * expected output is simple arithmetic on the input. Values set before prepare hold from the first
 * sample, while those changed afterwards are ramped, and the ramp tests rely on that difference.
 * The processor keeps its dry ring, level averages, ramps and meters between calls of run, so
 * successive runs on one processor continue a single stream.
 */
#include "ProbeEffect.h"

#include <gtest/gtest.h>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
// Sample positions in the tests are worked out from this rate: 20 ms is 960 samples and 200 ms is
// 9600. Changing it means changing literals such as 479 and 4799 too.
constexpr double rate = 48000.0;
constexpr int block = 512;

// Amplitude, not power: -6 dB gives about 0.501 and 12 dB about 3.98.
float dbToGain (float dB) { return std::pow (10.0f, dB / 20.0f); }

// Main input and output of `set`, side-chain off.
juce::AudioProcessor::BusesLayout mainLayout (const juce::AudioChannelSet& set)
{
    // The side-chain is listed as disabled rather than left out, since a JUCE layout has an entry
    // for each bus, in the processor's order.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (set);
    return layout;
}

// Stops at the first sample that differs, so a broken path gives one message and not thousands. A
// tolerance of 0 asks for identical samples.
void expectBuffersNear (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance, int from = 0)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = from; i < a.getNumSamples(); ++i)
            ASSERT_NEAR (a.getSample (c, i), b.getSample (c, i), tolerance) << "channel " << c << " sample " << i;
}
} // namespace

TEST (AudioPath, DefaultsGiveTheEffectOutputSampleForSample)
{
    RuvoProcessor processor;
    installProbe (processor, 0, 0.5f);
    prepare (processor, rate, block);
    // Four blocks, so that an error where one block meets the next would show as well.
    const auto input = noise (2, 4 * block);
    const auto output = run (processor, input, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_FLOAT_EQ (output.getSample (c, i), 0.5f * input.getSample (c, i));
}

TEST (AudioPath, PassThroughEffectsAreTransparent)
{
    RuvoProcessor processor;
    prepare (processor, rate, block);
    const auto input = noise (2, 4 * block);
    // No probe here: the effect selected by default has to hand its input on bit for bit, with no
    // rounding from gains or mix.
    expectBuffersNear (run (processor, input, block), input, 0.0f);
}

// Delta is the effect's output minus the dry signal. A transparent effect leaves exactly 0, and a
// gain of 0.25 leaves 0.25x - x = -0.75x, so the sign is checked too.
TEST (AudioPath, DeltaOfTransparentEffectIsSilentAndOfGainIsTheDifference)
{
    {
        RuvoProcessor processor;
        setPlain (processor, "delta", 1.0f);
        prepare (processor, rate, block);
        const auto output = run (processor, noise (2, 4 * block), block);
        EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f);
    }
    {
        RuvoProcessor processor;
        installProbe (processor, 0, 0.25f);
        setPlain (processor, "delta", 1.0f);
        prepare (processor, rate, block);
        const auto input = noise (2, 2 * block);
        const auto output = run (processor, input, block);
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (0, i), -0.75f * input.getSample (0, i), 1.0e-6f);
    }
}

TEST (AudioPath, BypassGivesTheInputDelayedByTheLatencyTimesOutputGain)
{
    // The probe's gain of 0.3 and the 12 dB of input gain must not show in the output. Only the
    // output gain and the latency remain, so bypassing does not shift the signal in time.
    constexpr int latency = 100;
    RuvoProcessor processor;
    installProbe (processor, 0, 0.3f, latency);
    setPlain (processor, "bypass", 1.0f);
    setPlain (processor, "in_gain", 12.0f);
    setPlain (processor, "out_gain", -6.0f);
    prepare (processor, rate, block);

    const auto input = noise (2, 8 * block);
    const auto output = run (processor, input, block);
    const float g = dbToGain (-6.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = latency; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), g * input.getSample (c, i - latency), 1.0e-6f);
    // The dry ring starts out cleared, so the first 100 samples are silent.
    EXPECT_EQ (output.getMagnitude (0, 0, latency), 0.0f);
}

// Bypass wins over delta. If the dry signal were still subtracted from itself, the output would be
// silence.
TEST (AudioPath, BypassAndDeltaTogetherAfterPrepareStillGiveTheDrySignal)
{
    RuvoProcessor processor;
    setPlain (processor, "bypass", 1.0f);
    setPlain (processor, "delta", 1.0f);
    prepare (processor, rate, block);
    const auto input = noise (2, block);
    expectBuffersNear (run (processor, input, block), input, 1.0e-6f);
}

TEST (AudioPath, TurningBypassOnCrossfadesOver20ms)
{
    RuvoProcessor processor;
    // With a silent effect and a constant input of 1, each output sample is the share of the dry
    // signal, so the crossfade can be read off directly.
    installProbe (processor, 0, 0.0f);
    prepare (processor, rate, block);
    const auto input = constant (2, 4 * block, 1.0f);
    run (processor, input, block);

    setPlain (processor, "bypass", 1.0f);
    const auto output = run (processor, input, block);
    const int ramp = 960; // 20 ms at 48 kHz
    // The ramp has moved one step by its first sample: sample 0 is 1/960, sample 479 is 480/960 =
    // 0.5, sample 958 is still short of 1 and sample 960 has arrived.
    EXPECT_NEAR (output.getSample (0, 0), 1.0f / ramp, 1.0e-4f);
    EXPECT_NEAR (output.getSample (0, ramp / 2 - 1), 0.5f, 1.0e-3f);
    EXPECT_LT (output.getSample (0, ramp - 2), 1.0f);
    EXPECT_FLOAT_EQ (output.getSample (0, ramp), 1.0f);
}

TEST (AudioPath, GainsAndMix)
{
    struct Case
    {
        float inDb, outDb, mixPercent, effectGain;
    };
    for (const auto& c : { Case { 6.0f, 0.0f, 100.0f, 1.0f }, Case { 0.0f, -12.0f, 100.0f, 1.0f }, Case { 6.0f, -3.0f, 50.0f, 0.5f },
                           Case { -24.0f, 24.0f, 0.0f, 0.5f }, Case { 0.0f, 0.0f, 25.0f, 0.0f } })
    {
        RuvoProcessor processor;
        installProbe (processor, 0, c.effectGain);
        setPlain (processor, "in_gain", c.inDb);
        setPlain (processor, "out_gain", c.outDb);
        setPlain (processor, "mix", c.mixPercent);
        prepare (processor, rate, block);

        const auto input = noise (2, 2 * block);
        const auto output = run (processor, input, block);
        const float m = c.mixPercent / 100.0f;
        // Input gain acts on the wet path only, output gain on the sum. With 6 dB in, -3 dB out,
        // 50 % mix and effect gain 0.5: 0.708 * (0.5 * 0.5 * 1.995 + 0.5) = 0.707. At 0 % mix the
        // -24 dB of input gain has no effect at all.
        const float expectedGain = dbToGain (c.outDb) * (m * c.effectGain * dbToGain (c.inDb) + (1.0f - m));
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (1, i), expectedGain * input.getSample (1, i), 2.0e-5f) << c.inDb << " " << c.mixPercent;
    }
}

TEST (AudioPath, InputGainChangeRampsGeometricallyOver20ms)
{
    RuvoProcessor processor;
    prepare (processor, rate, block);
    const auto input = constant (1, 4 * block, 0.1f);
    juce::AudioBuffer<float> stereo (2, input.getNumSamples());
    stereo.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    stereo.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    // Changed after prepare, so it is ramped; set before, it would hold from the first sample. At
    // sample 479 the gain is 6 dB, giving 0.2, where a linear ramp would already be near 0.25.
    setPlain (processor, "in_gain", 12.0f);
    const auto output = run (processor, stereo, block);
    const float target = 0.1f * dbToGain (12.0f);
    // Halfway through the ramp a geometric ramp sits at the geometric mean.
    EXPECT_NEAR (output.getSample (0, 479), 0.1f * dbToGain (6.0f), 2.0e-3f);
    EXPECT_LT (output.getSample (0, 900), target);
    EXPECT_NEAR (output.getSample (0, 1000), target, 1.0e-6f);
}

TEST (AudioPath, LevelMatchBringsTheWetLevelBackToTheDryLevel)
{
    RuvoProcessor processor;
    installProbe (processor, 0, 0.25f);
    setPlain (processor, "gain_match", 1.0f);
    prepare (processor, rate, block);

    // Twelve seconds are eight of the averages' 1.5 s time constants. Only the last second is
    // compared, when the gain has long settled; a wet level of a quarter needs a gain of 4, which
    // is 12.04 dB.
    const auto input = noise (2, (int) rate * 12);
    const auto output = run (processor, input, block);
    const int tail = (int) rate;
    const double ratio = rms (output, 0, output.getNumSamples() - tail, tail) / rms (input, 0, input.getNumSamples() - tail, tail);
    EXPECT_NEAR (20.0 * std::log10 (ratio), 0.0, 0.1);
    EXPECT_NEAR (processor.levelMatchDb.load(), 12.04f, 0.1f);
}

TEST (AudioPath, LevelMatchGainIsLimitedTo24dBEitherWay)
{
    // A gain of 1/64 would need 36 dB of make-up; the limit is a factor of 16, which is 24.08 dB.
    // The noise is quiet so that 64 times its level still stays below full scale.
    for (const auto& [gain, expectedDb] : { std::pair { 1.0f / 64.0f, 24.08f }, std::pair { 64.0f, -24.08f } })
    {
        RuvoProcessor processor;
        installProbe (processor, 0, gain);
        setPlain (processor, "gain_match", 1.0f);
        prepare (processor, rate, block);
        run (processor, noise (2, (int) rate * 12, 0.01f), block);
        EXPECT_NEAR (processor.levelMatchDb.load(), expectedDb, 0.01f) << gain;
    }
}

TEST (AudioPath, LevelMatchTimeConstantAndSilenceHold)
{
    RuvoProcessor processor;
    installProbe (processor, 0, 0.5f);
    setPlain (processor, "gain_match", 1.0f);
    prepare (processor, rate, block);

    // The averages start at 0 and each approaches its level with a 1.5 s time constant; their
    // ratio is right from the first block, so the readout is at +6 dB at once.
    run (processor, noise (2, block * 4), block);
    EXPECT_NEAR (processor.levelMatchDb.load(), 6.02f, 0.1f);

    run (processor, noise (2, (int) rate * 4), block);
    // Compared with the readout after the silence: 40 s is over 26 time constants, long enough for
    // the dry average to fall below its floor.
    const float settled = processor.levelMatchDb.load();

    // Silence: once the dry average falls below its floor the target holds.
    run (processor, juce::AudioBuffer<float> (constant (2, (int) rate * 40, 0.0f)), block);
    EXPECT_NEAR (processor.levelMatchDb.load(), settled, 0.01f);

    // Switched off, the target returns to unity and the readout to 0 dB.
    setPlain (processor, "gain_match", 0.0f);
    run (processor, noise (2, block), block);
    // One block is enough, and exactly 0 is expected: the readout shows the target, not the gain
    // still ramping back to unity.
    EXPECT_EQ (processor.levelMatchDb.load(), 0.0f);
}

TEST (AudioPath, LevelMatchRampTakes200ms)
{
    RuvoProcessor processor;
    installProbe (processor, 0, 0.5f);
    prepare (processor, rate, block);
    const auto input = constant (2, (int) rate, 0.5f);
    // A second with the match off fills the averages, so the target is already a gain of 2 when
    // the match is switched on and the next run shows the ramp alone.
    run (processor, input, block);
    setPlain (processor, "gain_match", 1.0f);
    const auto output = run (processor, input, block);
    // From 0.25 towards 0.5 linearly over 9600 samples.
    EXPECT_NEAR (output.getSample (0, 4799), 0.375f, 2.0e-3f);
    EXPECT_LT (output.getSample (0, 9000), 0.4999f);
    EXPECT_NEAR (output.getSample (0, 9700), 0.5f, 1.0e-4f);
}

TEST (AudioPath, LevelMatchAveragesRunWhileTheMatchIsOff)
{
    // Switched on after a long time off (or off and on again), the match starts from what the
    // effect did meanwhile: the averages never stop, and the target moves on from there.
    struct Case
    {
        const char* name;
        bool onBefore; // on during the first stretch, then off for a while
    };
    for (const auto& c : { Case { "after a long time off", false }, Case { "off and on again", true } })
    {
        RuvoProcessor processor;
        // The reference is kept so that the effect's gain can be changed between runs, without
        // preparing again.
        auto& probe = installProbe (processor, 0, 0.5f);
        setPlain (processor, "gain_match", c.onBefore ? 1.0f : 0.0f);
        prepare (processor, rate, block);
        run (processor, noise (2, (int) rate * 6, 0.5f, 3), block);
        if (c.onBefore)
        {
            EXPECT_NEAR (processor.levelMatchDb.load(), 6.02f, 0.1f) << c.name;
            setPlain (processor, "gain_match", 0.0f);
        }
        // Off: the effect turns 6 dB quieter again, and the readout stays at 0 dB.
        probe.gain = 0.25f;
        // Eight seconds are more than five time constants, so the averages have all but forgotten
        // the earlier gain of 0.5.
        run (processor, noise (2, (int) rate * 8, 0.5f, 4), block);
        EXPECT_EQ (processor.levelMatchDb.load(), 0.0f) << c.name;

        setPlain (processor, "gain_match", 1.0f);
        run (processor, noise (2, block, 0.5f, 5), block);
        // Had the averages stopped while the match was off, the readout would still be near 6 dB,
        // or would have to build up from nothing. One block at 12 dB shows that they went on.
        EXPECT_NEAR (processor.levelMatchDb.load(), 12.04f, 0.15f) << c.name << ": the first block";
        const auto output = run (processor, noise (2, (int) rate * 2, 0.5f, 6), block);
        EXPECT_NEAR (processor.levelMatchDb.load(), 12.04f, 0.1f) << c.name;
        // From unity towards four times over the 200 ms ramp, then the input's level.
        const double settledRatio = rms (output, 0, (int) rate, (int) rate) / 0.5 * std::sqrt (3.0);
        EXPECT_NEAR (20.0 * std::log10 (settledRatio), 0.0, 0.1) << c.name;
    }
}

TEST (AudioPath, LongHostBlocksAreSplitIntoPreparedChunks)
{
    // Chunks are as long as the prepared block, with the remainder last: 700 becomes 512 and 188.
    // The effect must never be given more samples than it was prepared for.
    for (const auto& [hostBlock, expected] : { std::pair { 2048, std::vector<int> { 512, 512, 512, 512 } },
                                               std::pair { 700, std::vector<int> { 512, 188 } } })
    {
        RuvoProcessor processor;
        auto& probe = installProbe (processor, 0, 1.0f);
        prepare (processor, rate, block);
        const auto input = noise (2, hostBlock);
        const auto output = run (processor, input, hostBlock);
        EXPECT_EQ (probe.chunkSizes, expected);
        expectBuffersNear (output, input, 0.0f);
    }
}

TEST (AudioPath, UnpreparedOrReleasedProcessorPassesAudioThrough)
{
    RuvoProcessor processor;
    const auto input = noise (2, block);
    // A gain that would show if any processing ran: without prepare, and again after release, the
    // buffer has to come back untouched.
    setPlain (processor, "out_gain", -12.0f);
    expectBuffersNear (run (processor, input, block), input, 0.0f);

    prepare (processor, rate, block);
    processor.releaseResources();
    expectBuffersNear (run (processor, input, block), input, 0.0f);
}

TEST (AudioPath, MoreChannelsThanPreparedNeverReachTheEffect)
{
    RuvoProcessor processor;
    auto& probe = installProbe (processor, 0, 0.5f);
    // The layout has to be set before preparing, because prepareToPlay tells the effect how many
    // channels to expect.
    ASSERT_TRUE (processor.setBusesLayout (mainLayout (juce::AudioChannelSet::mono())));
    processor.prepareToPlay (rate, block);
    EXPECT_EQ (probe.preparedChannels, 1);

    // The host switches to stereo without preparing again.
    ASSERT_TRUE (processor.setBusesLayout (mainLayout (juce::AudioChannelSet::stereo())));
    const auto input = noise (2, 2 * block);
    const auto output = run (processor, input, block);
    // The buffer has two channels but the effect was prepared for one, so it may be given only the
    // first, which still has to be processed as usual.
    EXPECT_EQ (probe.maxChannelsSeen, 1);
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_FLOAT_EQ (output.getSample (0, i), 0.5f * input.getSample (0, i));
}

// Meters 0 and 1 are the input's left and right, 2 and 3 the output's. With a mono layout the
// right-hand ones stay at 0 and do not copy the left.
TEST (AudioPath, MonoLayoutMetersOnlyTheLeftChannel)
{
    RuvoProcessor processor;
    ASSERT_TRUE (processor.setBusesLayout (mainLayout (juce::AudioChannelSet::mono())));
    processor.prepareToPlay (rate, block);
    run (processor, constant (1, block, 0.5f), block);
    EXPECT_FLOAT_EQ (processor.meters[0].exchange (0.0f), 0.5f);
    EXPECT_FLOAT_EQ (processor.meters[2].exchange (0.0f), 0.5f);
    EXPECT_EQ (processor.meters[1].load(), 0.0f);
    EXPECT_EQ (processor.meters[3].load(), 0.0f);
}

TEST (AudioPath, MetersHoldThePeakUntilRead)
{
    RuvoProcessor processor;
    setPlain (processor, "out_gain", -6.0f);
    prepare (processor, rate, block);
    auto input = constant (2, block, 0.1f);
    // One negative peak in the first block: the meter takes the absolute value, and the quieter
    // second block must not lower it.
    input.setSample (1, 100, -0.8f);
    run (processor, input, block);
    run (processor, constant (2, block, 0.1f), block);
    EXPECT_FLOAT_EQ (processor.meters[1].exchange (0.0f), 0.8f);
    EXPECT_NEAR (processor.meters[3].exchange (0.0f), 0.8f * dbToGain (-6.0f), 1.0e-6f);
    EXPECT_FLOAT_EQ (processor.meters[0].exchange (0.0f), 0.1f);
    // The exchange above read the peak and set the meter back to 0, so nothing is left until
    // another block runs.
    EXPECT_EQ (processor.meters[1].load(), 0.0f);
}

TEST (AudioPath, SidechainReachesTheEffectOnlyWhenItsBusIsEnabled)
{
    RuvoProcessor processor;
    auto& probe = installProbe (processor, 0, 1.0f);
    prepare (processor, rate, block);
    // Four channels go to both processors, so it is the state of the bus and not the buffer's size
    // that decides whether the effect gets a side-chain.
    juce::AudioBuffer<float> withExtra (4, block);
    withExtra.clear();
    juce::MidiBuffer midi;
    processor.processBlock (withExtra, midi);
    EXPECT_FALSE (probe.sawSidechain);
    EXPECT_EQ (probe.lastBpm, 120.0);

    RuvoProcessor withSidechain;
    auto& probe2 = installProbe (withSidechain, 0, 1.0f);
    ASSERT_TRUE (withSidechain.enableAllBuses());
    withSidechain.prepareToPlay (rate, block);
    withSidechain.processBlock (withExtra, midi);
    EXPECT_TRUE (probe2.sawSidechain);
}

TEST (AudioPath, DelayedDrySignalIsExactWithAnyHostBlockAndLatency)
{
    // The dry signal lies in a ring that wraps many times over the run: with host blocks of
    // odd lengths, longer ones split into chunks, and latencies up to the longest, the output
    // is the wet and dry signals both delayed by the latency.
    struct Case
    {
        int latency, prepared;
        std::vector<int> hostBlocks;
        bool bypass;
        int channels;
    };
    const Case cases[] = {
        { 0, 512, { 512 }, false, 2 },          { 37, 512, { 333, 512, 7, 1000, 64 }, false, 2 },
        { 4091, 512, { 512, 129 }, false, 2 },  { 100, 1024, { 1024, 3000, 1 }, true, 2 },
        { 2000, 256, { 250, 256, 900 }, false, 1 },
    };
    for (const auto& c : cases)
    {
        RuvoProcessor processor;
        installProbe (processor, 0, 0.5f, c.latency);
        setPlain (processor, "mix", 50.0f);
        setPlain (processor, "bypass", c.bypass ? 1.0f : 0.0f);
        prepare (processor, rate, c.prepared, c.channels);
        const auto input = noise (c.channels, 40000, 0.5f, 21);
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        for (int start = 0, k = 0; start < output.getNumSamples(); ++k)
        {
            // Goes through the listed lengths over and over and cuts the last block to what is
            // left, so the run always covers exactly 40000 samples.
            const int n = juce::jmin (c.hostBlocks[(size_t) k % c.hostBlocks.size()], output.getNumSamples() - start);
            // Refers to the output's own memory from sample start on, so processBlock works in
            // place and nothing has to be copied back.
            juce::AudioBuffer<float> hostBlock (output.getArrayOfWritePointers(), c.channels, start, n);
            processor.processBlock (hostBlock, midi);
            start += n;
        }
        // At 50 % mix with an effect gain of 0.5 the sum is 0.5 * 0.5 + 0.5 = 0.75. This holds
        // only if wet and dry are delayed alike; one sample of difference would break it for
        // noise.
        const float gain = c.bypass ? 1.0f : 0.75f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_NEAR (output.getSample (ch, i), i >= c.latency ? gain * input.getSample (ch, i - c.latency) : 0.0f, 1.0e-6f)
                    << "latency " << c.latency << ", channel " << ch << ", sample " << i;
    }
}

TEST (AudioPath, EffectLatencyBeyondTheRingIsClamped)
{
    RuvoProcessor processor;
    // Asks for more delay than the ring can give. The effect is silent and bypass is on, so only
    // the delayed dry signal can reach the output.
    installProbe (processor, 0, 0.0f, 5000);
    setPlain (processor, "bypass", 1.0f);
    prepare (processor, rate, block);
    ASSERT_EQ (processor.dryRing.delayLimit, 4091);
    auto input = juce::AudioBuffer<float> (2, 5000);
    input.clear();
    input.setSample (0, 0, 1.0f);
    const auto output = run (processor, input, block);
    // The impulse is at sample 0, so the index where it comes out is the delay itself. A delay of
    // the full 5000 would push it past the end of the buffer and leave -1 here.
    int peakAt = -1;
    for (int i = 0; i < output.getNumSamples(); ++i)
        if (output.getSample (0, i) > 0.5f)
            peakAt = i;
    EXPECT_EQ (peakAt, 4091);
}

TEST (AudioPath, SidechainMissingFromTheHostBufferIsNotHandedOn)
{
    RuvoProcessor processor;
    auto& probe = installProbe (processor, 0, 0.5f);
    // The bus is enabled but the host's buffer lacks its channels, so the channel count has to be
    // checked before a side-chain is made from them. The main signal is processed all the same.
    ASSERT_TRUE (processor.enableAllBuses());
    processor.prepareToPlay (rate, block);
    auto input = noise (2, block);
    const auto output = run (processor, input, block); // two channels only: no room for the side-chain
    EXPECT_FALSE (probe.sawSidechain);
    EXPECT_FLOAT_EQ (output.getSample (1, 10), 0.5f * input.getSample (1, 10));
}

TEST (AudioPath, ResetSilencesWhatStillRings)
{
    // A long reverb and a delay with feedback, each after a burst: after reset, silence in
    // gives silence out (no old reverb, no old echo, no old dry samples).
    for (const int effect : { 5, 4 })
    {
        RuvoProcessor processor;
        setPlain (processor, "effect", (float) effect);
        // Half dry, so that old samples left in the dry ring would be heard as well as the
        // effect's tail.
        setPlain (processor, "mix", 50.0f);
        prepare (processor, rate, block);
        processor.effectSwitcher.select (processor.getSelectedEffectIndex());
        auto burst = noise (2, 8 * block);
        run (processor, burst, block);
        processor.reset();
        const auto after = run (processor, constant (2, 8 * block, 0.0f), block);
        // Exactly 0, not merely quiet: reset has to clear the stored samples themselves, without a
        // new prepare.
        EXPECT_EQ (after.getMagnitude (0, after.getNumSamples()), 0.0f) << effect;
    }
}
