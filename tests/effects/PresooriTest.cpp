// The compressor: static curves per character, knee, ratio and auto gain; attack and release
// times; lookahead and latency; the external key and its fallback; status text; bad input;
// the factory presets.
#include "AtRestTestSupport.h"
#include "DynamicsTestSupport.h"
#include "MotionTestSupport.h"

#include <gtest/gtest.h>

using namespace ruvo::test;

namespace
{
constexpr double rate = 48000.0;

// The static reduction in dB that a steady level gets: the soft-knee curve with the
// character's wider knee and, for Vari-Mu, the ratio that grows with the level.
double expectedReductionDb (int character, double levelDb, double thresholdDb, double ratio, double kneeDb)
{
    // The character sets a minimum knee, so a case with knee 0 still gets a soft one. At -27 dB
    // over -30 dB the knee is 8 dB and 3 dB over gives 49 * 0.75 / 16 = 2.3 dB, where a hard knee
    // would give 2.25 dB.
    if (character == 1)
        kneeDb = std::max (8.0, kneeDb);
    if (character == 4)
    {
        kneeDb = std::max (12.0, kneeDb);
        // The share of the ratio in force runs from 0.3 at or below the threshold to 1 from 8.4 dB
        // above it. At 4 dB over with 4:1 it is 0.633, so the ratio is 2.9, and in the 12 dB knee
        // the reduction is 100 * 0.655 / 24 = 2.7 dB.
        ratio = 1.0 + std::clamp ((levelDb - thresholdDb) / 12.0 + 0.3, 0.3, 1.0) * (ratio - 1.0);
    }
    const double over = levelDb - thresholdDb;
    // Ratios below 1 count as 1, so the curve cannot expand. At exactly 1 the slope is zero and so
    // is the reduction.
    const double slope = 1.0 / std::max (1.0, ratio) - 1.0;
    // The parabola joins both straight parts without a step: it is zero half a knee below the
    // threshold and equals the linear curve half a knee above. With 4:1 and a 12 dB knee, 2 dB
    // over gives 64 * 0.75 / 24 = 2 dB. A zero knee must skip this branch, which divides by the
    // knee.
    if (kneeDb > 0.0 && std::abs (over) < kneeDb / 2.0)
        return -(over + kneeDb / 2.0) * (over + kneeDb / 2.0) * slope / (2.0 * kneeDb);
    return over > 0.0 ? -over * slope : 0.0;
}

// With the automatic make-up off, the drop from input to output is the reduction itself. Call it
// before a test's own settings, because it would overwrite a knee that was set earlier.
void quietDefaults (EffectHarness& h)
{
    h.set ("automakeup", 0.0f);
    h.set ("knee", 0.0f);
}
} // namespace

TEST (Presoori, StaticCurvePerCharacterKneeAndRatio)
{
    struct Case
    {
        int character;
        float thresholdDb, ratio, kneeDb, levelDb;
    };
    // The cases cover levels above, inside and below the knee. The last one lies 10 dB under the
    // threshold, beyond half of the 12 dB knee, so it must show no reduction at all.
    const Case cases[] = {
        { 0, -30, 4, 0, -10 },  { 0, -30, 4, 0, -35 }, { 0, -30, 4, 12, -28 }, { 0, -30, 4, 12, -33 },
        { 0, -30, 20, 0, -10 }, { 0, -30, 1, 6, -10 }, { 1, -30, 4, 0, -27 },  { 1, -30, 4, 2, -20 },
        { 2, -30, 4, 6, -20 },  { 3, -30, 3, 6, -15 }, { 4, -30, 4, 0, -15 },  { 4, -30, 4, 0, -26 },
        { 4, -30, 8, 0, -40 },
    };
    for (const auto& k : cases)
    {
        EffectHarness h ("presoori");
        quietDefaults (h);
        h.set ("character", (float) k.character);
        h.set ("threshold", k.thresholdDb);
        h.set ("ratio", k.ratio);
        // Replaces the zero knee from quietDefaults with the case's own value, so the order of
        // these calls matters.
        h.set ("knee", k.kneeDb);
        h.set ("rms", 100.0f); // the RMS reading of a sine equals its peak
        h.set ("attack", 1.0f);
        h.set ("release", 50.0f);
        h.prepareEffect (rate, 512);
        // One second is long against the 1 ms attack and 50 ms release, so the gain has time to
        // come to rest before the level is measured.
        const auto input = sine ((int) rate, 1000.0, rate, gainOfDb (k.levelDb));
        const auto out = h.runEffect (input);

        // The effect gets the same raw settings as this function. The wider knee and the growing
        // ratio are applied once inside the effect and once here, independently of each other.
        const double expected = expectedReductionDb (k.character, k.levelDb, k.thresholdDb, k.ratio, k.kneeDb);
        const double tolerance = k.character == 2 ? 0.15 : 0.1; // FET always saturates a little
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (k.levelDb - toneDb (out, c, 1000.0, rate, 12000), expected, tolerance)
                << "character " << k.character << ", threshold " << k.thresholdDb << ", ratio " << k.ratio << ", knee "
                << k.kneeDb << ", level " << k.levelDb;
    }
}

TEST (Presoori, AutoGainIsHalfTheReductionOfAMinusSixDbLevel)
{
    struct Case
    {
        float thresholdDb, ratio, kneeDb, makeupDb, expectedDb;
    };
    // -6 dB over -18 dB at 4:1 is 9 dB of reduction, half of it 4.5 dB; at a 0 dB threshold
    // -6 dB lies below the knee; -40 dB at 2:1 gives 17 dB, half of it 8.5 dB.
    const Case cases[] = { { -18, 4, 6, 0, 4.5 }, { 0, 4, 6, 0, 0.0 }, { -40, 2, 0, 0, 8.5 }, { -40, 2, 0, -3, 5.5 }, { -18, 1, 6, 2, 2.0 } };
    for (const auto& k : cases)
    {
        // quietDefaults is not used, because the automatic make-up under test has to stay at its
        // default, on. The fourth case shows that manual make-up adds to it: 8.5 - 3 = 5.5 dB. In
        // the last one ratio 1 gives no automatic part, which leaves the manual 2 dB.
        EffectHarness h ("presoori");
        h.set ("threshold", k.thresholdDb);
        h.set ("ratio", k.ratio);
        h.set ("knee", k.kneeDb);
        h.set ("makeup", k.makeupDb);
        h.prepareEffect (rate, 512);
        // Far below every threshold, so only the make-up acts.
        const auto out = h.runEffect (sine (24000, 1000.0, rate, gainOfDb (-70.0)));
        // Adding back the 70 dB of the input level turns the output level into the gain. No
        // reduction mixes in, since the lowest threshold is 30 dB higher.
        EXPECT_NEAR (toneDb (out, 0, 1000.0, rate, 12000) + 70.0, k.expectedDb, 0.02) << "threshold " << k.thresholdDb;
    }
}

TEST (Presoori, AttackAndReleaseTimesPerCharacter)
{
    // A step of a constant level from -80 to -26 dB and back, threshold -50 dB, 4:1, hard knee:
    // the reduction moves toward 18 dB with the attack time and back with the release time.
    struct Case
    {
        int character;
        float attackMs, releaseMs, expectedAttackMs, expectedReleaseMs;
    };
    // The expected times are the settings scaled by the character. Character 2 takes 0.3 of the
    // attack and 0.7 of the release. Character 4 takes 1.5 times the release, but three times the
    // attack at 5 ms and only twice at 20 ms, so its attack is not one fixed factor.
    const Case cases[] = { { 0, 10, 100, 10, 100 }, { 0, 0.5f, 30, 0.5f, 30 }, { 2, 10, 100, 3, 70 }, { 4, 5, 100, 15, 150 }, { 4, 20, 60, 40, 90 } };
    for (const auto& k : cases)
    {
        EffectHarness h ("presoori");
        quietDefaults (h);
        h.set ("character", (float) k.character);
        h.set ("threshold", -50.0f);
        h.set ("ratio", 4.0f);
        h.set ("attack", k.attackMs);
        h.set ("release", k.releaseMs);
        h.prepareEffect (rate, 256);

        const int stepLength = (int) rate;
        // A constant value instead of a tone lets each output sample divided by its input sample
        // give the gain at that moment, with no ripple from a waveform.
        std::vector<float> input ((size_t) (3 * stepLength), 1.0e-4f);
        std::fill (input.begin() + stepLength, input.begin() + 2 * stepLength, 0.05f);
        const auto out = h.runEffect (input);

        auto reductionAt = [&] (int i) { return -dbOf (out.getSample (0, i) / input[(size_t) i]); };
        // The last sample of the loud second gives the settled reduction. 0.05 is -26.02 dB, 23.98
        // dB over the threshold, so at 4:1 the result is 17.98 dB, inside the 0.05 dB tolerance
        // around 18.
        const double full = reductionAt (2 * stepLength - 1);
        EXPECT_NEAR (full, 18.0, 0.05) << "character " << k.character;
        int attack = stepLength, release = 2 * stepLength;
        // A time constant is the time to cover 1 - 1/e, or 63 %, of the way, here about 11.4 dB of
        // 18.
        while (reductionAt (attack) < full * (1.0 - std::exp (-1.0)))
            ++attack;
        // The release is read in the same way, down to 1/e of the full reduction, about 6.6 dB.
        while (reductionAt (release) > full * std::exp (-1.0))
            ++release;
        // The sample at the step itself counts as the first one, hence the + 1. The fixed 0.03 ms
        // in the tolerance is about 1.4 samples at 48 kHz, which matters for the 0.5 ms attack
        // that lasts only 24 samples.
        const double attackMs = (attack - stepLength + 1) * 1000.0 / rate;
        const double releaseMs = (release - 2 * stepLength + 1) * 1000.0 / rate;
        EXPECT_NEAR (attackMs, k.expectedAttackMs, 0.03 * k.expectedAttackMs + 0.03) << "character " << k.character;
        EXPECT_NEAR (releaseMs, k.expectedReleaseMs, 0.03 * k.expectedReleaseMs + 0.03) << "character " << k.character;
    }
}

TEST (Presoori, OptoReleasesDeepReductionMoreSlowly)
{
    // Measures how long the reduction takes to fall from its full depth, about 18 dB, to half of
    // it after the level drops. Only the character differs between calls, so the two results can
    // be compared directly.
    auto releaseToHalfMs = [] (int character)
    {
        EffectHarness h ("presoori");
        quietDefaults (h);
        h.set ("character", (float) character);
        h.set ("threshold", -50.0f);
        h.set ("ratio", 4.0f);
        h.set ("attack", 5.0f);
        h.set ("release", 60.0f);
        h.set ("rms", 100.0f);
        h.prepareEffect (rate, 256);
        std::vector<float> input ((size_t) (2 * rate), 1.0e-4f);
        std::fill (input.begin(), input.begin() + (int) rate, 0.05f);
        const auto out = h.runEffect (input);
        // The full depth is read at the last loud sample, so it is divided by 0.05. The loop below
        // reads quiet samples and divides by 1.0e-4.
        const double full = -dbOf (out.getSample (0, (int) rate - 1) / 0.05);
        int i = (int) rate;
        while (-dbOf (out.getSample (0, i) / 1.0e-4) > full / 2.0)
            ++i;
        return (i - rate) * 1000.0 / rate;
    };
    // At 18 dB the release exponent starts at a quarter, so the release is far slower than Clean's.
    EXPECT_GT (releaseToHalfMs (1), 2.0 * releaseToHalfMs (0));
}

TEST (Presoori, LookaheadDelaysTheAudioAndIsReportedPerSampleRate)
{
    struct Case
    {
        double rate;
        float lookaheadMs;
        int samples;
    };
    // The delay is the lookahead rounded to whole samples: 2.5 ms at 44.1 kHz is 110.25, so 110.
    const Case cases[] = { { 44100, 10, 441 }, { 48000, 10, 480 }, { 96000, 10, 960 }, { 44100, 2.5f, 110 },
                           { 48000, 2.5f, 120 }, { 96000, 2.5f, 240 }, { 48000, 0, 0 }, { 192000, 10, 1920 } };
    for (const auto& k : cases)
    {
        EffectHarness h ("presoori");
        h.set ("lookahead", k.lookaheadMs);
        h.prepareEffect (k.rate, 512);
        // Known from prepare, before the first block.
        EXPECT_EQ (h.effect().getLatencySamples(), k.samples) << k.rate << " Hz, " << k.lookaheadMs << " ms";

        // The longest delay puts the impulse at 1000 + 1920 = 2920, still inside the 4096 samples.
        std::vector<float> input (4096, 0.0f);
        input[1000] = 0.01f;
        const auto out = h.runEffect (input);
        // Only the position of the peak counts, so make-up gain or reduction does not affect the
        // result. With equal values the first one is kept.
        int peak = 0;
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (0, i)) > std::abs (out.getSample (0, peak)))
                peak = i;
        EXPECT_EQ (peak - 1000, k.samples) << k.rate << " Hz, " << k.lookaheadMs << " ms";
    }
}

TEST (Presoori, RaisingTheLookaheadContinuesTheAudioInsteadOfReplayingOldAudio)
{
    // Unity gain (ratio 1, no make-up): the output is the input delayed by the lookahead.
    EffectHarness h ("presoori");
    h.set ("ratio", 1.0f);
    h.set ("automakeup", 0.0f);
    h.set ("lookahead", 5.0f);
    h.prepareEffect (rate, 480);
    const int D = 240;
    const auto input = sine (480 * 30, 441.0, rate, 0.5);
    juce::AudioBuffer<float> buffer (1, (int) input.size());
    buffer.copyFrom (0, 0, input.data(), (int) input.size());

    // 5 ms for ten blocks, off for ten, then 5 ms again. Each change crossfades over 30 ms
    // from the read at the old delay to the read at the new one, both of the live input.
    for (int b = 0; b < 30; ++b)
    {
        h.set ("lookahead", b >= 10 && b < 20 ? 0.0f : 5.0f);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 1, b * 480, 480);
        h.processEffect (block);
    }
    const int fade = (int) (0.03 * rate);
    const auto expected = [&] (int i, int changeAt, int from, int to)
    {
        const float w = std::min (1.0f, (float) (i - changeAt) / (float) fade);
        const float a = input[(size_t) (i - from)], b = input[(size_t) (i - to)];
        return i - changeAt >= fade ? b : b + (1.0f - w) * (a - b);
    };
    // Exact once the fade is over; within the rounding of the mix during it.
    const auto tolerance = [&] (int i, int changeAt) { return i - changeAt >= fade ? 1.0e-6f : 1.0e-5f; };
    for (int i = 20 * 480; i < 30 * 480; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), expected (i, 20 * 480, 0, D), tolerance (i, 20 * 480)) << "sample " << i;
    for (int i = 10 * 480; i < 20 * 480; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), expected (i, 10 * 480, D, 0), tolerance (i, 10 * 480)) << "sample " << i;
}

TEST (Presoori, ImpulseLagThroughTheProcessorEqualsTheReportedLatency)
{
    for (const double r : { 44100.0, 48000.0, 96000.0 })
        for (int character = 0; character < 5; ++character)
            for (const float lookaheadMs : { 0.0f, 3.3f, 10.0f })
            {
                EffectHarness h ("presoori");
                h.set ("character", (float) character);
                h.set ("lookahead", lookaheadMs);
                // Prepares the whole processor rather than the effect alone, so any delay added
                // around the effect would show up in the impulse as well.
                h.prepareProcessor (r, 512);
                const int reported = h.processor->getLatencySamples();
                // Rounds to the nearest sample: 3.3 ms is 145.53 samples at 44.1 kHz, so 146, and
                // 158.4 at 48 kHz, so 158.
                EXPECT_EQ (reported, juce::roundToInt (lookaheadMs * 0.001 * r));
                EXPECT_EQ (impulseOnset (h, 8192), reported) << r << " Hz, character " << character << ", " << lookaheadMs << " ms";
            }

    // A change while running reaches the host's report through the processor's timer.
    EffectHarness h ("presoori");
    h.prepareProcessor (48000.0, 512);
    EXPECT_EQ (h.processor->getLatencySamples(), 0);
    h.set ("lookahead", 7.0f);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    h.processProcessor (silence);
    // The new value arrives later than the parameter change, so reading it without waiting would
    // depend on timing. 7 ms at 48 kHz is 336 samples.
    waitForReportedLatency (*h.processor, 336);
    EXPECT_EQ (h.processor->getLatencySamples(), 336);
    EXPECT_EQ (impulseOnset (h, 8192), 336);
}

TEST (Presoori, DetectorHighPassIgnoresLowContent)
{
    auto reductionFor = [] (float highPassHz)
    {
        EffectHarness h ("presoori");
        quietDefaults (h);
        h.set ("threshold", -30.0f);
        h.set ("rms", 100.0f);
        h.set ("schp", highPassHz);
        h.prepareEffect (rate, 512);
        const auto out = h.runEffect (sine ((int) rate, 60.0, rate, gainOfDb (-10.0)));
        // Input level minus output level, both at 60 Hz, is the reduction. The audio itself must
        // not be filtered by the setting, or its loss would count as reduction here.
        return -10.0 - toneDb (out, 0, 60.0, rate, 24000);
    };
    EXPECT_NEAR (reductionFor (20.0f), 15.0, 0.5);  // 20 dB over at 4:1, unfiltered
    // One step above the lowest setting must give the same 15 dB, so there is no jump when the
    // frequency leaves the end of its range.
    EXPECT_NEAR (reductionFor (21.0f), 15.0, 0.5);
    EXPECT_LT (reductionFor (1000.0f), 2.0);         // 60 Hz lies 24 dB under a 2nd-order 1 kHz high-pass
}

namespace
{
// The processor with its side-chain bus on (`keyLayout`) or off, and the compressor keyed externally.
struct KeyedProcessor
{
    // The bus layout has to be in place before prepareProcessor, which sets the processor up for
    // those channels. With link at 0 each channel follows its own detector, so a key that reached
    // only one of them would show as a difference between left and right.
    explicit KeyedProcessor (const juce::AudioChannelSet& keyLayout) : h ("presoori")
    {
        quietDefaults (h);
        h.set ("scsource", 1.0f);
        h.set ("threshold", -30.0f);
        h.set ("link", 0.0f);
        h.set ("rms", 100.0f);
        auto layout = h.processor->getBusesLayout();
        layout.inputBuses.getReference (1) = keyLayout;
        EXPECT_TRUE (h.processor->setBusesLayout (layout));
        h.prepareProcessor (rate, 512);
    }

    // Main: -20 dB 1 kHz sines; key: the given signal on every key channel. Returns the main
    // output levels at 1 kHz, in dB.
    std::pair<double, double> run (const std::vector<float>& key)
    {
        // Zero when the key bus is disabled. The buffer then has just the two main channels and
        // the key loop writes nothing, so key serves only for its length.
        const int keyChannels = h.processor->getChannelCountOfBus (true, 1);
        const auto main = sine ((int) key.size(), 1000.0, rate, 0.1);
        // Channels lie bus after bus in one buffer: main left and right first, then the key
        // channels.
        juce::AudioBuffer<float> buffer (2 + keyChannels, (int) key.size());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            buffer.setSample (0, i, main[(size_t) i]);
            buffer.setSample (1, i, main[(size_t) i]);
            for (int c = 0; c < keyChannels; ++c)
                buffer.setSample (2 + c, i, key[(size_t) i]);
        }
        h.processProcessor (buffer);
        // Views the two main channels without copying, so the key channels stay out of the bound
        // check.
        juce::AudioBuffer<float> out (buffer.getArrayOfWritePointers(), 2, buffer.getNumSamples());
        EXPECT_TRUE (finiteAndBounded (out, 4.0f));
        return { toneDb (out, 0, 1000.0, rate, 12000), toneDb (out, 1, 1000.0, rate, 12000) };
    }

    EffectHarness h;
};
} // namespace

TEST (Presoori, ExternalKeyThroughTheSidechainBusWithFallbackToTheMainInput)
{
    const int n = (int) rate;
    // The main signal alone would give only 7.5 dB of reduction, so 22.5 dB can only come from the
    // key.
    const auto loudKey = sine (n, 100.0, rate, 1.0); // 30 dB over the threshold: 22.5 dB at 4:1
    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        KeyedProcessor keyed (layout);
        const auto [left, right] = keyed.run (loudKey);
        EXPECT_NEAR (left, -20.0 - 22.5, 0.5) << layout.getDescription();
        EXPECT_NEAR (right, -20.0 - 22.5, 0.5) << layout.getDescription(); // a mono key feeds both detectors
    }

    KeyedProcessor silentKey (juce::AudioChannelSet::stereo());
    // The main signal is 10 dB over the threshold, so a level of -20 dB shows that a connected but
    // silent key does not fall back to the main input.
    EXPECT_NEAR (silentKey.run (std::vector<float> ((size_t) n, 0.0f)).first, -20.0, 0.05);

    // A NaN key is no key: no reduction, finite output.
    KeyedProcessor nanKey (juce::AudioChannelSet::stereo());
    EXPECT_NEAR (nanKey.run (std::vector<float> ((size_t) n, std::numeric_limits<float>::quiet_NaN())).first, -20.0, 0.05);

    // Without the bus the main input keys itself: 10 dB over, 7.5 dB of reduction.
    KeyedProcessor noBus (juce::AudioChannelSet::disabled());
    EXPECT_NEAR (noBus.run (loudKey).first, -27.5, 0.5);

    // The same fallback for the effect alone when the context carries no side-chain.
    EffectHarness alone ("presoori");
    quietDefaults (alone);
    alone.set ("scsource", 1.0f);
    alone.set ("threshold", -30.0f);
    alone.set ("rms", 100.0f);
    alone.prepareEffect (rate, 512);
    EXPECT_NEAR (toneDb (alone.runEffect (sine (n, 1000.0, rate, 0.1)), 0, 1000.0, rate, 12000), -27.5, 0.5);
}

TEST (Presoori, StatusTextAndGainReduction)
{
    EffectHarness h ("presoori");
    quietDefaults (h);
    h.set ("threshold", -30.0f);
    h.set ("attack", 0.05f);
    h.set ("release", 5.0f);
    h.prepareEffect (rate, 512);
    // Before any block has run, the text already shows zero reduction. The minus sign stays in
    // front of a zero.
    EXPECT_EQ (h.effect().getStatusText(), "GR -0.0 dB");
    // A constant 0.1 is -20 dB. The ratio is not set, so this relies on its default of 4:1, giving
    // 7.5 dB.
    h.runEffect (std::vector<float> (4096, 0.1f)); // 10 dB over at 4:1
    EXPECT_NEAR (h.effect().getGainReductionDb(), 7.5f, 0.01f);
    EXPECT_EQ (h.effect().getStatusText(), "GR -7.5 dB");
    h.runEffect (std::vector<float> (48000, 0.0f));
    // Compares for exact equality: within one second the meter must reach zero itself, not just a
    // small remainder that would print the same.
    EXPECT_EQ (h.effect().getGainReductionDb(), 0.0f);
    EXPECT_EQ (h.effect().getStatusText(), "GR -0.0 dB");

    // At ratio 1 even 0.9, about 29 dB over the threshold, must give no reduction.
    h.set ("ratio", 1.0f);
    h.runEffect (std::vector<float> (4096, 0.9f));
    EXPECT_EQ (h.effect().getStatusText(), "GR -0.0 dB");
}

TEST (Presoori, NonFiniteInputActsAsSilenceAndExtremeSettingsStayBounded)
{
    const auto input = stereo (pinkNoise (8192, 0.3, 1), pinkNoise (8192, 0.3, 2));
    for (int character = 0; character < 5; ++character)
        expectNonFiniteActsAsSilence (
            "presoori",
            [character] (EffectHarness& h)
            {
                h.set ("character", (float) character);
                h.set ("lookahead", 3.0f);
                h.set ("schp", 300.0f);
                h.set ("saturation", 50.0f);
                h.set ("autorelease", 1.0f);
            },
            input, 512, 5);

    // Every control at its ends on full-scale square waves, then silence.
    std::vector<float> square (48000);
    // The sign flips every 50 samples, so the wave has a period of 100 samples, 441 Hz at 44.1
    // kHz. The second half is silence, which lets the release run from the extreme state.
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i < 24000 ? ((i / 50) % 2 == 0 ? 1.0f : -1.0f) : 0.0f;
    // The fixed seed gives the same 32 combinations on each run, so a failing round can be
    // repeated.
    juce::Random random (7);
    for (int round = 0; round < 32; ++round)
    {
        EffectHarness h ("presoori");
        // Parameters take normalised values here, so 0 and 1 are the two ends of each range
        // whatever its unit. Ids without a parameter are skipped.
        for (const auto& info : h.effect().getParamInfos())
            if (auto* p = h.param (info.id))
                p->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);
        // Even rounds use blocks of 64 samples and odd rounds 512.
        h.prepareEffect (44100.0, 64 + 448 * (round % 2));
        const auto out = h.runEffect (square);
        EXPECT_TRUE (finiteAndBounded (out, 64.0f)) << "round " << round;
    }
}

TEST (Presoori, MinutesOfSilenceReturnToRest)
{
    // The settings turn on lookahead, detector filter, automatic release and RMS reading together,
    // so each of these has to come to rest after the noise.
    expectSilenceReturnsToRest (
        "presoori",
        [] (EffectHarness& h)
        {
            h.set ("character", 2.0f);
            h.set ("lookahead", 4.0f);
            h.set ("schp", 200.0f);
            h.set ("autorelease", 1.0f);
            h.set ("rms", 50.0f);
        },
        pinkNoise (48000, 0.3, 21));
}

TEST (Presoori, ReleasedAndPreparedAgainAtAnotherRate)
{
    EffectHarness h ("presoori");
    h.set ("lookahead", 10.0f);
    h.prepareEffect (44100.0, 512);
    EXPECT_EQ (h.effect().getLatencySamples(), 441);
    // The tail is zero even with 10 ms of lookahead: the delay is reported as latency only.
    EXPECT_EQ (h.effect().getTailLengthSeconds(), 0.0);
    // Fills the delay with noise before the release, so that leftovers from the first run would be
    // heard in the second.
    h.runEffect (pinkNoise (8192, 0.3, 22));
    h.effect().releaseResources();
    h.prepareEffect (96000.0, 256);
    EXPECT_EQ (h.effect().getLatencySamples(), 960);
    std::vector<float> impulse (4096, 0.0f);
    impulse[100] = 0.01f;
    const auto out = h.runEffect (impulse);
    // The impulse at 100 must come out at 100 + 960 = 1060, at no less than 90 % of its height.
    EXPECT_GT (std::abs (out.getSample (0, 1060)), 0.009f);
    // Covers samples 0 to 1059, all before the impulse. Exact zero proves that nothing of the old
    // noise is left in the delay line.
    EXPECT_EQ (out.getMagnitude (0, 0, 1060), 0.0f);
}

TEST (Presoori, FactoryPresetsDoWhatTheirNamesSay)
{
    // A drum-like bus signal: pink noise at -14 dBFS RMS with a -6 dBFS kick thump every 500 ms.
    const int n = 3 * (int) rate;
    auto signal = pinkNoise (n, gainOfDb (-14.0), 3);
    // Each thump lasts 4000 samples, 83 ms, and has decayed to about 7 % when it is cut off. 55 Hz
    // makes 27.5 periods in 24000 samples, so every thump starts at a zero crossing, without a
    // click.
    for (int i = 0; i < n; ++i)
        if (i % 24000 < 4000)
            signal[(size_t) i] += (float) (0.5 * std::sin (2.0 * pi * 55.0 * i / rate) * std::exp (-(i % 24000) / 1500.0));
    const auto presets = factoryPresetsOf (3);
    // An empty list would skip the loop and let the test pass without checking a preset.
    ASSERT_FALSE (presets.empty());
    for (const auto* preset : presets)
    {
        const juce::String name (juce::CharPointer_UTF8 (preset->name));
        EffectHarness h ("presoori");
        applyPreset (h, *preset);
        h.prepareProcessor (rate, 512);
        // Processing overwrites buffer, so signal stays intact for the next preset and for the
        // replay below.
        auto buffer = stereo (signal, signal);
        h.processProcessor (buffer);
        ASSERT_TRUE (finiteAndBounded (buffer, 8.0f)) << name;

        // The reduction the compressor applies: the effect's meter, read over the last second.
        float largest = 0.0f;
        juce::AudioBuffer<float> tail (2, 512);
        // Runs on after the first three seconds, with the compressor already settled. 90 blocks of
        // 512 are 46080 samples, 0.96 s from the start of signal, so two thumps pass. The meter is
        // read after each block and the largest value is kept.
        for (int b = 0; b < 90; ++b)
        {
            for (int c = 0; c < 2; ++c)
                tail.copyFrom (c, 0, signal.data() + (b % 90) * 512, 512);
            h.processProcessor (tail);
            largest = std::max (largest, h.effect().getGainReductionDb());
        }
        // The first match decides, so the order matters: a side-chain preset with "pump" in its
        // name only has to reduce at all, and is not held to the 8 dB of the heavy group. Names
        // with none of these words fall under the wide range at the end.
        if (name.startsWith ("Sidechain:"))
            EXPECT_GT (largest, 0.0f) << name << ": without a key bus it falls back to the track itself";
        else if (name.containsIgnoreCase ("glue") || name.containsIgnoreCase ("gentle") || name.containsIgnoreCase ("barely")
                 || name.containsIgnoreCase ("transparent") || name.containsIgnoreCase ("natural"))
            EXPECT_TRUE (largest > 0.5f && largest < 8.0f) << name << " reduces by " << largest << " dB";
        else if (name.containsIgnoreCase ("smash") || name.containsIgnoreCase ("crush") || name.containsIgnoreCase ("squash")
                 || name.containsIgnoreCase ("pump"))
            EXPECT_GT (largest, 8.0f) << name << " reduces by " << largest << " dB";
        else
            EXPECT_TRUE (largest > 0.5f && largest < 30.0f) << name << " reduces by " << largest << " dB";
    }
}

TEST (Presoori, GainSaturationAndLookaheadMovesGlideAndArriveOnTheirSettings)
{
    // Each move at other rates and block sizes stays free of clicks, and ends on the sound of
    // its setting (the saturator's one-sample memory aside).
    const auto settings = [] (EffectHarness&) {};
    const SettingMove moves[] = {
        { "threshold", 0.0f, -60.0f }, { "ratio", 20.0f, 1.0f }, { "makeup", -12.0f, 24.0f }, { "automakeup", 1.0f, 0.0f },
        { "saturation", 0.0f, 100.0f }, { "saturation", 100.0f, 0.0f }, { "lookahead", 0.0f, 10.0f }, { "lookahead", 7.0f, 2.0f },
    };
    const auto left = pinkNoise ((int) (3.0 * rate), 0.1, 5), right = pinkNoise ((int) (3.0 * rate), 0.1, 6);
    for (const auto& m : moves)
    {
        for (const double r : { 44100.0, 96000.0 })
            for (const int block : { 64, 100 })
            {
                const auto f = measureMove ("presoori", settings, juce::String ("presoori.") + m.id, m.from, m.to,
                                            MotionSignal::lowSine, r, block);
                EXPECT_LE (f.excessDb, 10.0) << m.id << " " << m.from << " -> " << m.to << " at " << r << ", blocks of " << block;
            }
        EXPECT_LT (differenceAfterMove ("presoori", settings, m, rate, 100, 2.0, left, right), 1.0e-5f) << m.id << " " << m.from;
    }
}

TEST (Presoori, SettingsWorkedOutOnlyAfterAChangeSoundAsSettingsWorkedOutEveryBlock)
{
    const std::vector<SettingStep> steps {
        { 10, "threshold", -30.0f }, { 30, "lookahead", 2.0f },    { 60, "lookahead", 0.0f },   { 80, "saturation", 40.0f },
        { 100, "makeup", 6.0f },     { 120, "character", 2.0f },   { 140, "schp", 200.0f },     { 160, "attack", 1.0f },
        { 161, "release", 500.0f },  { 180, "rms", 50.0f },        { 200, "link", 0.0f },       { 220, "automakeup", 0.0f },
        { 240, "autorelease", 1.0f }, { 260, "lookahead", 10.0f }, { 280, "saturation", 0.0f }, { 300, "character", 4.0f },
        { 320, "knee", 0.0f },       { 340, "lookahead", 0.0f },   { 360, "schp", 20.0f },      { 380, "lookahead", 4.0f },
    };
    for (const double r : { 44100.0, 48000.0 })
        expectSameBitsAsWorkingEveryBlock ("presoori", steps, r, { 512, 200, 1024, 33 }, 420);
}

TEST (Presoori, LookaheadRaisedAfterLongBlocksWithoutItReadsTheLiveInput)
{
    // Without lookahead only the frames a raised one can reach are kept: after blocks longer
    // and shorter than that reach, a raise to the longest lookahead crossfades from the live
    // input to the input that much earlier, as when every frame was kept.
    struct Case
    {
        double rate;
        int block;
    };
    for (const auto& k : { Case { 48000.0, 1024 }, Case { 48000.0, 2048 }, Case { 44100.0, 700 }, Case { 96000.0, 1500 },
                           Case { 48000.0, 100 } })
    {
        EffectHarness h ("presoori");
        h.set ("ratio", 1.0f);
        h.set ("automakeup", 0.0f);
        h.set ("lookahead", 0.0f);
        h.prepareEffect (k.rate, k.block);
        const int D = juce::roundToInt (0.01 * k.rate), fade = (int) std::lround (0.03 * k.rate);
        const int blocks = 12 + (2 * fade) / k.block + 2, changeBlock = 10, changeAt = changeBlock * k.block;
        const auto input = sine (k.block * blocks, 441.0, k.rate, 0.5);
        juce::AudioBuffer<float> buffer (1, (int) input.size());
        buffer.copyFrom (0, 0, input.data(), (int) input.size());
        for (int b = 0; b < blocks; ++b)
        {
            if (b == changeBlock)
                h.set ("lookahead", 10.0f);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 1, b * k.block, k.block);
            h.processEffect (block);
        }
        for (int i = changeAt; i < changeAt + fade + D; ++i)
        {
            const float w = std::min (1.0f, (float) (i - changeAt) / (float) fade);
            const float live = input[(size_t) i], delayed = input[(size_t) (i - D)];
            const float expected = i - changeAt >= fade ? delayed : delayed + (1.0f - w) * (live - delayed);
            ASSERT_NEAR (buffer.getSample (0, i), expected, i - changeAt >= fade ? 1.0e-6f : 1.0e-5f)
                << k.rate << " Hz, blocks of " << k.block << ", sample " << i - changeAt << " after the raise";
        }
    }
}
