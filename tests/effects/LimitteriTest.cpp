// The mastering limiter: ceiling (sample peak and, against libebur128, true peak), latency per
// style and rate through the whole processor, dither, the loudness readout and its texts, gain
// learning driven tick by tick, non-finite input, and its factory presets.
#include "MasteringTestSupport.h"

#include "effects/Limitteri.h"

using namespace ruvo;
using namespace ruvo::test;

namespace
{
const char* const styleNames[] = { "Transparent", "Punchy", "Loud", "Safe" };

// The limiter's delay for a style: lookahead (at least 1 ms in Punchy, 3 ms in Safe) plus the
// true-peak detector's lag.
int expectedLatency (double fs, int style, double lookaheadMs, bool truePeak)
{
    double ms = lookaheadMs;
    if (style == 1)
        ms = std::max (ms, 1.0);
    if (style == 3)
        ms = std::max (ms, 3.0);
    const int lookahead = std::max (1, (int) std::lround (ms * 0.001 * fs));
    return lookahead + (truePeak ? TruePeakDetector::lagSamples + LookaheadLimiter::holdSamples : 0);
}

double effectiveCeilingDb (int style, double ceilingDb) { return style == 3 ? ceilingDb - 0.3 : ceilingDb; }

Limitteri& limitteri (EffectHarness& h) { return dynamic_cast<Limitteri&> (h.effect()); }

// Loud material band-limited to 0.3 fs: pink noise, abrupt sine bursts at a quarter of the rate and at 5 kHz.
Planar loudMaterial (double fs, unsigned seed)
{
    auto x = pinkNoise ((int) fs, -14.0, 0.6, seed);
    for (auto& channel : x)
        channel = lowPassFir (channel, 0.3);
    for (int b = 0; b < 4; ++b)
    {
        const double f = b % 2 == 0 ? 0.25 * fs : 5000.0;
        const auto burst = sine ((int) (0.02 * fs), f, fs, 0.9, 0.3 + b);
        const auto at = (size_t) ((0.2 + 0.2 * b) * fs);
        for (size_t i = 0; i < burst.size(); ++i)
            for (auto& channel : x)
                channel[at + i] += burst[i];
    }
    return x;
}

// Processes stereo audio through the whole processor in 50 ms pieces, calling the effect's
// tick before each piece; returns everything that came out.
struct TickedRun
{
    EffectHarness& h;
    Planar out { 2 };
    int ticks = 0;

    void run (const Planar& in, int numTicks, const std::function<void (int)>& afterTick = {})
    {
        const int piece = (int) std::lround (0.05 * h.sampleRate);
        for (int t = 0; t < numTicks; ++t)
        {
            h.effect().messageThreadTick (h.processor->apvts);
            ++ticks;
            if (afterTick)
                afterTick (ticks);
            if (in[0].empty())
                continue;
            juce::AudioBuffer<float> buffer (2, piece);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < piece; ++i)
                    buffer.setSample (c, i, in[(size_t) c][(size_t) ((t * piece + i) % (int) in[0].size())]);
            h.processProcessor (buffer);
            for (int c = 0; c < 2; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + piece);
        }
    }
};

// True peak of stereo audio by scipy's 16x band-limited reconstruction, per channel, in one
// call for all the runs; from `start` (past the latency) to the end less the reference's span.
std::vector<double> referenceTruePeaksDb (const std::vector<Planar>& runs, int start)
{
    std::vector<PeakJob> jobs;
    for (const auto& run : runs)
        for (const auto& channel : run)
            jobs.push_back ({ channel, start, (int) channel.size() - 300 });
    const auto peaks = referenceTruePeaks (jobs);
    std::vector<double> db;
    for (size_t r = 0; r < runs.size() && peaks.size() == jobs.size(); ++r)
        db.push_back (dbOf (std::max (peaks[2 * r], peaks[2 * r + 1])));
    return db;
}

Planar steadySine (double fs, double dbfs, double seconds)
{
    const auto s = sine ((int) (seconds * fs), 997.0, fs, gainOfDb (dbfs));
    return { s, s };
}
} // namespace

TEST (Limitteri, CeilingHeldInEveryStyleBySamplePeakAndTruePeak)
{
    // The Loud style's clipper makes the material nearly square, where libebur128's 4x meter
    // reads high: its true peaks are judged by the 16x reconstruction instead.
    std::vector<Planar> loudRuns;
    std::vector<std::string> loudLabels;
    std::vector<double> loudCeilings;
    for (double fs : { 44100.0, 48000.0 })
    {
        const auto in = loudMaterial (fs, 7);
        for (int style = 0; style < 4; ++style)
            for (bool truePeak : { true, false })
                for (double ceilingDb : { -1.0, -6.0 })
                {
                    EffectHarness h ("limitteri");
                    h.set ("gain", 12.0f);
                    h.set ("ceiling", (float) ceilingDb);
                    h.set ("style", (float) style);
                    h.set ("truepeak", truePeak ? 1.0f : 0.0f);
                    h.set ("lookahead", style == 0 ? 0.5f : 2.0f);
                    h.prepareEffect (fs, 512);
                    const auto out = toPlanar (h.runEffect (in[0], &in[1]));

                    const auto label = std::string (styleNames[style]) + (truePeak ? " true peak" : " sample peak") +
                                       " ceiling " + std::to_string (ceilingDb) + " at " + std::to_string ((int) fs);
                    const double ceiling = gainOfDb (effectiveCeilingDb (style, ceilingDb));
                    EXPECT_LE (samplePeak (out), ceiling * (1.0 + 1e-6)) << label;
                    // It really limits: the loudest output peaks reach the ceiling.
                    EXPECT_GT (samplePeak (out), ceiling * gainOfDb (-1.0)) << label;
                    if (truePeak && style == 2)
                    {
                        loudRuns.push_back (out);
                        loudLabels.push_back (label);
                        loudCeilings.push_back (effectiveCeilingDb (style, ceilingDb));
                    }
                    else if (truePeak)
                    {
                        EXPECT_LE (truePeakDb (out, fs), effectiveCeilingDb (style, ceilingDb) + 0.2) << label;
                    }
                    EXPECT_GT (limitteri (h).getGainReductionDb(), 1.0f) << label;
                }
    }
    const auto loudPeaks = referenceTruePeaksDb (loudRuns, 600);
    ASSERT_EQ (loudPeaks.size(), loudRuns.size()) << "python reference failed";
    for (size_t r = 0; r < loudRuns.size(); ++r)
        EXPECT_LE (loudPeaks[r], loudCeilings[r] + 0.1) << loudLabels[r];
}

TEST (Limitteri, LatencyReportedFromPrepareEqualsTheImpulseLagInEveryStyle)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (int style = 0; style < 4; ++style)
            for (bool truePeak : { true, false })
            {
                const float lookaheadMs = truePeak ? 2.0f : 0.5f;
                EffectHarness h ("limitteri");
                h.set ("style", (float) style);
                h.set ("truepeak", truePeak ? 1.0f : 0.0f);
                h.set ("lookahead", lookaheadMs);
                h.prepareProcessor (fs, 512);

                const int expected = expectedLatency (fs, style, lookaheadMs, truePeak);
                const auto label = std::string (styleNames[style]) + (truePeak ? " true peak" : " sample peak") + " at " +
                                   std::to_string ((int) fs);
                // Known to the host before the first block.
                EXPECT_EQ (h.processor->getLatencySamples(), expected) << label;

                juce::AudioBuffer<float> buffer (2, 8192);
                buffer.clear();
                buffer.setSample (0, 3000, 0.25f);
                buffer.setSample (1, 3000, 0.25f);
                h.processProcessor (buffer);
                EXPECT_EQ (argMaxAbs (buffer, 0) - 3000, expected) << label;
                EXPECT_EQ (h.effect().getLatencySamples(), expected) << label;
            }
}

TEST (Limitteri, LookaheadChangeShowsInTheLatencyAtTheNextBlock)
{
    EffectHarness h ("limitteri");
    h.prepareEffect (48000.0, 256);
    EXPECT_EQ (h.effect().getLatencySamples(), 96 + TruePeakDetector::lagSamples + LookaheadLimiter::holdSamples);
    h.set ("lookahead", 5.0f);
    EXPECT_EQ (h.effect().getLatencySamples(), 96 + TruePeakDetector::lagSamples + LookaheadLimiter::holdSamples);
    h.runEffect (std::vector<float> (256, 0.1f));
    EXPECT_EQ (h.effect().getLatencySamples(), 240 + TruePeakDetector::lagSamples + LookaheadLimiter::holdSamples);
    h.set ("truepeak", 0.0f);
    h.runEffect (std::vector<float> (256, 0.1f));
    EXPECT_EQ (h.effect().getLatencySamples(), 240);
}

TEST (Limitteri, DefaultsPassAQuietSignalUnchangedApartFromTheDelay)
{
    EffectHarness h ("limitteri");
    h.prepareEffect (48000.0, 512);
    const auto in = sine (24000, 997.0, 48000.0, 0.5, 0.2);
    const auto out = h.runEffect (in);
    const int latency = expectedLatency (48000.0, 0, 2.0, true);
    ASSERT_EQ (latency, 96 + TruePeakDetector::lagSamples + LookaheadLimiter::holdSamples);
    for (int i = 0; i < (int) in.size() - latency; ++i)
        ASSERT_EQ (out.getSample (0, i + latency), in[(size_t) i]) << i;
    EXPECT_EQ (limitteri (h).getGainReductionDb(), 0.0f);
}

TEST (Limitteri, DitherPutsEveryOutputSampleOnTheGridWithTriangularNoise)
{
    const double fs = 48000.0;
    const int latency = expectedLatency (fs, 0, 2.0, true);
    struct Case
    {
        int choice;
        double steps; // grid steps per unit
    };
    for (const Case c : { Case { 1, 32768.0 }, Case { 2, 8388608.0 } })
    {
        const double lsb = 1.0 / c.steps;
        // A -20 dBFS sine, silence, and a sine of only 0.3 steps: the error is the same TPDF
        // noise whatever the signal, 0.5 steps RMS (rounding 1/12 plus dither 1/6 of a step squared).
        for (double amplitude : { 0.1, 0.0, 0.3 * lsb })
        {
            EffectHarness h ("limitteri");
            h.set ("dither", (float) c.choice);
            h.prepareEffect (fs, 512);
            const auto in = sine (48000, 997.0, fs, amplitude, 0.4);
            const auto out = h.runEffect (in);
            double errorEnergy = 0.0, errorTimesSignal = 0.0, signalEnergy = 0.0, worst = 0.0;
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                const double y = out.getSample (0, i) * c.steps;
                ASSERT_EQ (y, std::round (y)) << "sample " << i << " choice " << c.choice;
                if (i < latency)
                    continue;
                const double x = in[(size_t) (i - latency)];
                const double e = out.getSample (0, i) - x;
                errorEnergy += e * e;
                errorTimesSignal += e * x;
                signalEnergy += x * x;
                worst = std::max (worst, std::abs (e));
            }
            const int n = out.getNumSamples() - latency;
            const auto label = "choice " + std::to_string (c.choice) + " amplitude " + std::to_string (amplitude);
            EXPECT_NEAR (std::sqrt (errorEnergy / n) / lsb, 0.5, 0.03) << label;
            EXPECT_LE (worst / lsb, 1.5) << label;
            if (signalEnergy > 0.0)
            {
                EXPECT_LT (std::abs (errorTimesSignal) / std::sqrt (errorEnergy * signalEnergy), 0.03) << label;
            }
        }
    }

    // Without dither a sine leaves the grid; with dither the ceiling still holds, at 0 dB too.
    {
        EffectHarness h ("limitteri");
        h.prepareEffect (fs, 512);
        const auto out = h.runEffect (sine (4800, 997.0, fs, 0.1, 0.4));
        int offGrid = 0;
        for (int i = 0; i < out.getNumSamples(); ++i)
            offGrid += out.getSample (0, i) * 32768.0f != std::round (out.getSample (0, i) * 32768.0f);
        EXPECT_GT (offGrid, 1000);
    }
    for (double ceilingDb : { 0.0, -1.0 })
    {
        EffectHarness h ("limitteri");
        h.set ("dither", 1.0f);
        h.set ("gain", 18.0f);
        h.set ("ceiling", (float) ceilingDb);
        h.prepareEffect (fs, 512);
        const auto in = loudMaterial (fs, 3);
        const auto out = toPlanar (h.runEffect (in[0], &in[1]));
        EXPECT_LE (samplePeak (out), gainOfDb (ceilingDb)) << ceilingDb;
    }
}

TEST (Limitteri, StatusTextsAndTheirSigns)
{
    EffectHarness h ("limitteri");
    auto& e = limitteri (h);
    struct Case
    {
        float integrated, shortTerm;
        int target;
        bool learning;
        const char* text;
    };
    const Case cases[] = {
        { -15.2f, -14.8f, 1, false, "I -15.2  S -14.8 LUFS  -1.2 vs -14" },
        { -14.0f, -14.0f, 1, false, "I -14.0  S -14.0 LUFS  +0.0 vs -14" },
        { -12.96f, -9.0f, 1, false, "I -13.0  S -9.0 LUFS  +1.0 vs -14" },
        // Values that round to zero read as zero, never as a negative zero.
        { -14.04f, -0.04f, 1, false, "I -14.0  S 0.0 LUFS  +0.0 vs -14" },
        { -8.03f, -0.02f, 5, false, "I -8.0  S 0.0 LUFS  +0.0 vs -8" },
        { -9.96f, -9.0f, 4, false, "I -10.0  S -9.0 LUFS  -1.0 vs -9" },
        { -16.5f, -16.0f, 2, false, "I -16.5  S -16.0 LUFS  -0.5 vs -16" },
        // No comparison without a target or below -60 LUFS; "--" at -69 and below.
        { -20.0f, -20.0f, 0, false, "I -20.0  S -20.0 LUFS" },
        { -61.0f, -30.0f, 1, false, "I -61.0  S -30.0 LUFS" },
        { -69.0f, -68.96f, 1, false, "I --  S -69.0 LUFS" },
        { -70.0f, -22.5f, 1, true, "LEARNING...  I --  S -22.5 LUFS" },
        { -70.0f, -70.0f, 1, true, "LEARNING...  I --  S -- LUFS" },
        { -15.0f, -15.0f, 1, true, "LEARNING...  I -15.0  S -15.0 LUFS" },
    };
    for (const auto& c : cases)
    {
        e.integratedLufs = c.integrated;
        e.shortTermLufs = c.shortTerm;
        h.set ("target", (float) c.target);
        h.set ("learn", c.learning ? 1.0f : 0.0f);
        EXPECT_EQ (e.getStatusText(), juce::String (c.text));
    }
}

TEST (Limitteri, LoudnessReadoutMatchesLibebur128)
{
    const double fs = 48000.0;
    EffectHarness h ("limitteri");
    h.set ("gain", 6.0f);
    h.prepareEffect (fs, 480);
    auto in = pinkNoise ((int) (5.0 * fs), -24.0, 0.3, 11);
    // A quiet stretch in the middle, more than 10 LU down: the relative gate drops it.
    for (auto& channel : in)
        for (size_t i = (size_t) (2.0 * fs); i < (size_t) (3.0 * fs); ++i)
            channel[i] *= 0.05f;
    const auto out = toPlanar (h.runEffect (in[0], &in[1]));

    Ebur128Reference ref (2, fs);
    ref.add (out, 0, out[0].size());
    auto& e = limitteri (h);
    EXPECT_NEAR (e.integratedLufs.load(), ref.integrated(), 0.1);
    EXPECT_NEAR (e.shortTermLufs.load(), ref.shortTerm(), 0.1);
    EXPECT_TRUE (e.getStatusText().startsWith ("I " + juce::String (e.integratedLufs.load(), 1) + "  S "));
}

TEST (Limitteri, GainLearningSetsTheGainThatMeetsTheTarget)
{
    const double fs = 48000.0;
    struct Case
    {
        double sineDbfs;
        bool clampedLow, clampedHigh;
    };
    // A -30 dBFS sine needs about 16 dB to reach -14 LUFS; -50 dBFS would need 36 (clamped
    // to 24) and -3 dBFS none (clamped to 0).
    for (const Case c : { Case { -30.0, false, false }, Case { -50.0, false, true }, Case { -3.0, true, false } })
    {
        EffectHarness h ("limitteri");
        h.set ("target", 1.0f);
        h.prepareProcessor (fs, 512);
        TickedRun run { h };
        const auto in = steadySine (fs, c.sineDbfs, 1.0);
        // Some audio first, so that learning has to start the readout afresh.
        run.run (in, 20);
        const size_t learningStart = run.out[0].size();
        h.set ("learn", 1.0f);
        run.run (in, 119);
        EXPECT_TRUE (limitteri (h).getStatusText().startsWith ("LEARNING...  I "));
        EXPECT_EQ (h.get ("learn"), 1.0f) << "still learning after 119 ticks";
        EXPECT_EQ (h.get ("gain"), 0.0f);

        const double referenceLufs = integratedLufs (run.out, fs, learningStart);
        run.run (in, 1);
        const auto label = "sine at " + std::to_string (c.sineDbfs) + " dBFS";
        const double expected = c.clampedLow ? 0.0 : (c.clampedHigh ? 24.0 : -14.0 - referenceLufs);
        EXPECT_NEAR (h.get ("gain"), expected, 0.05) << label;
        // Learning goes on to check the loudness at the new gain, the readout started afresh.
        EXPECT_EQ (h.get ("learn"), 1.0f) << label;
        EXPECT_TRUE (limitteri (h).getStatusText().startsWith ("LEARNING...  I --  S -- LUFS")) << label;
        run.run (in, Limitteri::learnCheckTicks);
        EXPECT_EQ (h.get ("learn"), 0.0f) << label;
        // Unlimited, the first gain was right; clamped, nothing more can be done.
        EXPECT_NEAR (h.get ("gain"), expected, 0.05) << label;
        if (c.clampedHigh)
            EXPECT_TRUE (limitteri (h).getStatusText().startsWith ("TARGET OUT OF REACH AT FULL GAIN: ")) << label;
        else
            EXPECT_TRUE (limitteri (h).getStatusText().startsWith ("I --  S -- LUFS")) << label;

        if (! c.clampedLow && ! c.clampedHigh)
        {
            const size_t from = run.out[0].size();
            run.run (in, 80);
            EXPECT_NEAR (integratedLufs (run.out, fs, from + (size_t) fs), -14.0, 0.1) << label;
        }
    }
}

TEST (Limitteri, GainLearningWaitsForAudioAndNeedsATarget)
{
    const double fs = 48000.0;
    // Silence: learning never completes and the readout shows no values.
    {
        EffectHarness h ("limitteri");
        h.prepareProcessor (fs, 512);
        h.set ("learn", 1.0f);
        TickedRun run { h };
        run.run (Planar (2, std::vector<float> (4800, 0.0f)), 200);
        EXPECT_EQ (h.get ("learn"), 1.0f);
        EXPECT_EQ (h.get ("gain"), 0.0f);
        EXPECT_EQ (limitteri (h).getStatusText(), juce::String ("LEARNING...  I --  S -- LUFS"));
    }
    // Playback stopped: the loudness measured before learning began does not count.
    {
        EffectHarness h ("limitteri");
        h.prepareProcessor (fs, 512);
        TickedRun run { h };
        run.run (steadySine (fs, -20.0, 1.0), 60);
        ASSERT_GT (limitteri (h).integratedLufs.load(), -25.0f);
        h.set ("learn", 1.0f);
        run.run ({ {}, {} }, 150);
        EXPECT_EQ (h.get ("learn"), 1.0f);
        EXPECT_EQ (h.get ("gain"), 0.0f);
        EXPECT_EQ (limitteri (h).getStatusText(), juce::String ("LEARNING...  I --  S -- LUFS"));
    }
    // Target "Off": learning switches itself off at the first tick and leaves the gain alone.
    {
        EffectHarness h ("limitteri");
        h.set ("target", 0.0f);
        h.set ("gain", 5.0f);
        h.prepareProcessor (fs, 512);
        h.set ("learn", 1.0f);
        TickedRun run { h };
        run.run (steadySine (fs, -30.0, 1.0), 1);
        EXPECT_EQ (h.get ("learn"), 0.0f);
        EXPECT_EQ (h.get ("gain"), 5.0f);
    }
}

TEST (Limitteri, NonFiniteInputActsAsSilenceInEveryStyle)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int style = 0; style < 4; ++style)
    {
        const auto clean = sine (24000, 440.0, 48000.0, 0.9, 0.1);
        auto bad = clean, zeroed = clean;
        for (int i = 5000; i < 5600; ++i)
        {
            bad[(size_t) i] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
            zeroed[(size_t) i] = 0.0f;
        }
        const auto render = [&] (const std::vector<float>& in)
        {
            EffectHarness h ("limitteri");
            h.set ("style", (float) style);
            h.set ("gain", 24.0f);
            h.set ("ceiling", -12.0f);
            h.set ("release", 1000.0f);
            h.set ("dither", 1.0f);
            h.prepareEffect (48000.0, 512);
            return h.runEffect (in);
        };
        const auto a = render (bad), b = render (zeroed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
            {
                ASSERT_TRUE (std::isfinite (a.getSample (c, i))) << styleNames[style] << " " << i;
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << styleNames[style] << " " << i;
            }
        EXPECT_LE (a.getMagnitude (0, a.getNumSamples()), gainOfDb (effectiveCeilingDb (style, -12.0)));
    }
}

TEST (Limitteri, FactoryPresetsDoWhatTheirNamesSay)
{
    const double fs = 48000.0;
    // Programme at -20 dBFS RMS with a short hit near -3 dBFS every 250 ms, band-limited to 0.3 fs.
    const auto in = programmeWithHits (4.0, fs, 21);
    const double inLufs = integratedLufs (in, fs);

    struct Expectation
    {
        const char* name;
        double peakCeilingDb;  // the style's ceiling: sample peak and true peak stay under it
        // Over the ceiling allowed to the true peak read by libebur128, or only16x: judged by
        // the 16x reconstruction, within 0.1 dB.
        double truePeakMargin;
        int ditherSteps;       // 0, or the grid the output lies on
        double minLouderDb, maxLouderDb;
    };
    // Heavily driven Loud-style rows: nearly square, clipped material that libebur128's 4x
    // meter reads high, so only the 16x reconstruction judges their true peak.
    constexpr double only16x = -1.0;
    // Louder by at most the preset's gain; "Loud", "Hard", "Festival" and "Squashed" by 4 dB or
    // more; a light touch lets its gain through almost whole.
    const Expectation table[] = {
        { "Streaming: Safe -1 dBTP", -1.0, 0.02, 0, 3.0, 4.05 },
        { "Loud and Punchy", -0.5, 0.02, 0, 4.0, 8.05 },
        { "CD Master (16-bit Dither)", -0.3, 0.2, 32768, 3.0, 6.05 },
        { "Podcast: Broadcast Safe", -2.3, 0.02, 0, 2.5, 5.05 },
        { "Club: Hard and Loud", -0.3, only16x, 0, 4.0, 10.05 },
        { "EDM: Festival Master", -0.5, only16x, 0, 4.0, 9.05 },
        { "Hip-Hop: Heavy Low End", -0.8, 0.02, 0, 3.0, 7.05 },
        { "Trap: 808 Safe Loud", -1.3, 0.02, 0, 4.0, 8.05 },
        { "Rock: Punchy Master", -0.5, 0.02, 0, 3.0, 6.05 },
        { "Pop: Radio Ready", -0.8, 0.2, 0, 3.0, 7.05 },
        { "Jazz: Open Dynamics", -1.0, 0.02, 0, 1.9, 2.05 },
        { "Classical: Gentle Peak Catcher", -1.0, 0.02, 0, 1.9, 2.05 },
        { "Mastering: 24-bit Final", -1.0, 0.02, 8388608, 2.5, 3.05 },
        { "Vinyl Pre-Master", -3.3, 0.02, 0, 0.5, 2.05 },
        { "Live Stream: Safe Level", -1.8, 0.02, 0, 3.0, 6.05 },
        { "Lo-Fi: Squashed Tape", -2.0, only16x, 0, 4.0, 10.05 },
    };
    ASSERT_EQ (std::size (table), (size_t) 16);

    std::vector<Planar> runs;
    std::vector<const Expectation*> rows;
    for (const auto& x : table)
    {
        EffectHarness h ("limitteri");
        const int row = factoryRow (h.index, x.name);
        ASSERT_GE (row, 0) << x.name;
        ASSERT_TRUE (h.processor->presetStore.loadPreset ({ x.name, PresetEntry::Kind::Factory, row, {} }));
        h.prepareProcessor (fs, 512);
        auto buffer = toBuffer (in);
        h.processProcessor (buffer);
        const auto out = toPlanar (buffer);

        EXPECT_LE (dbOf (samplePeak (out)), x.peakCeilingDb + 1e-4) << x.name;
        if (x.truePeakMargin >= 0.0)
        {
            EXPECT_LE (truePeakDb (out, fs), x.peakCeilingDb + x.truePeakMargin) << x.name;
        }
        else
        {
            runs.push_back (out);
            rows.push_back (&x);
        }
        const double louder = integratedLufs (out, fs) - inLufs;
        EXPECT_GE (louder, x.minLouderDb) << x.name;
        EXPECT_LE (louder, x.maxLouderDb) << x.name;
        // The processor's wet/dry sum at full mix, (wet - dry) + dry, may move a sample by a rounding error.
        for (const auto& channel : out)
            for (float v : channel)
                if (x.ditherSteps > 0)
                {
                    ASSERT_NEAR ((double) v * x.ditherSteps, std::round ((double) v * x.ditherSteps), 1e-2) << x.name;
                }
    }
    ASSERT_EQ (rows.size(), (size_t) 3);
    const auto peaks = referenceTruePeaksDb (runs, 600);
    ASSERT_EQ (peaks.size(), runs.size()) << "python reference failed";
    for (size_t r = 0; r < runs.size(); ++r)
        EXPECT_LE (peaks[r], rows[r]->peakCeilingDb + 0.1) << rows[r]->name;
}
