// The six-band equaliser measured through the effect: transparency at its defaults, every
// band type against scipy designs, the response curve against the measured response, routes,
// dynamic bands, the analyser ring under concurrent reads, and bad input.
#include "effects/DynamicsTestSupport.h"
#include "effects/ModulationTestSupport.h"
#include "effects/AtRestTestSupport.h"
#include "effects/MotionTestSupport.h"

#include <atomic>
#include <thread>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
juce::String bandId (int band, const char* suffix) { return "b" + juce::String (band) + suffix; }

std::vector<double> logFrequencies (double lo, double hi, int count, double sampleRate)
{
    std::vector<double> f;
    for (int i = 0; i < count; ++i)
    {
        const double x = lo * std::pow (hi / lo, i / (count - 1.0));
        if (x < 0.49 * sampleRate)
            f.push_back (x);
    }
    return f;
}

std::string frequencyLine (const std::vector<double>& freqs)
{
    std::string s = "freqs";
    for (auto f : freqs)
        s += " " + std::to_string (f);
    return s + "\n";
}
} // namespace

TEST (Iikuu, DefaultsAreBitExactAndTheCurveIsFlat)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        EffectHarness h ("iikuu");
        h.prepareEffect (rate, 512);
        auto left = whiteNoise (16384, 0.9, 3);
        const auto tone = sine (16384, 0.49 * rate, rate, 0.5);
        auto right = tone;
        for (size_t i = 0; i < left.size(); i += 997)
            left[i] = 1.0f; // clicks
        const auto y = h.runEffect (left, &right);
        for (int i = 0; i < y.getNumSamples(); ++i)
        {
            ASSERT_EQ (y.getSample (0, i), left[(size_t) i]) << rate;
            ASSERT_EQ (y.getSample (1, i), right[(size_t) i]) << rate;
        }
        for (double f : logFrequencies (10.0, 24000.0, 40, 1.0e9))
            EXPECT_EQ (h.effect().getMagnitudeDb ((float) f), 0.0f) << f;
    }

    // The cut bands' thresholds of activity: a low cut at 20.6 Hz works, a high cut at 21900 Hz does not.
    EffectHarness h ("iikuu");
    h.prepareEffect (48000.0, 512);
    h.set ("b6freq", 21900.0f);
    const auto noise = whiteNoise (4096, 0.5, 9);
    auto y = h.runEffect (noise);
    for (int i = 0; i < y.getNumSamples(); ++i)
        ASSERT_EQ (y.getSample (0, i), noise[(size_t) i]);
    h.set ("b1freq", 20.6f);
    h.effect().reset();
    y = h.runEffect (noise);
    EXPECT_LT (h.effect().getMagnitudeDb (5.0f), -20.0f);
    double diff = 0.0;
    for (int i = 0; i < y.getNumSamples(); ++i)
        diff = std::max (diff, (double) std::abs (y.getSample (0, i) - noise[(size_t) i]));
    EXPECT_GT (diff, 1e-4);
}

TEST (Iikuu, EveryBandTypeMatchesTheReferenceDesign)
{
    struct Case
    {
        int type;
        float freq, gain, q;
        int slope;
        const char* reference; // printf pattern: %g is the sample rate
    };
    // Type choice: 0 Bell, 1 Low Shelf, 2 High Shelf, 3 Low Cut, 4 High Cut, 5 Notch, 6 Band Pass.
    const Case cases[] = {
        { 0, 1000.0f, 6.0f, 2.0f, 1, "svf 4 %g 1000 2 6" },
        { 0, 15000.0f, -12.0f, 18.0f, 1, "svf 4 %g 15000 18 -12" },
        { 1, 200.0f, -6.0f, 0.71f, 1, "svf 5 %g 200 0.71 -6" },
        { 2, 6000.0f, 4.5f, 1.2f, 1, "svf 6 %g 6000 1.2 4.5" },
        { 3, 200.0f, 0.0f, 0.71f, 0, "butter highpass %g 200 2" },
        { 3, 300.0f, 0.0f, 0.71f, 1, "butter highpass %g 300 4" },
        { 3, 120.0f, 0.0f, 0.71f, 2, "butter highpass %g 120 6" },
        { 3, 80.0f, 0.0f, 0.71f, 3, "butter highpass %g 80 8" },
        { 4, 3000.0f, 0.0f, 0.71f, 0, "butter lowpass %g 3000 2" },
        { 4, 5000.0f, 0.0f, 0.71f, 1, "butter lowpass %g 5000 4" },
        { 4, 8000.0f, 0.0f, 0.71f, 2, "butter lowpass %g 8000 6" },
        { 4, 12000.0f, 0.0f, 0.71f, 3, "butter lowpass %g 12000 8" },
        { 5, 1000.0f, 0.0f, 4.0f, 1, "svf 3 %g 1000 4 0" },
        { 6, 2000.0f, 0.0f, 1.5f, 1, "svf 2 %g 2000 1.5 0" },
    };

    for (double rate : { 44100.0, 96000.0 })
    {
        const auto freqs = logFrequencies (20.0, 21000.0, 30, rate);
        std::string request = frequencyLine (freqs);
        for (const auto& c : cases)
        {
            char line[128];
            std::snprintf (line, sizeof (line), c.reference, rate);
            request += std::string (line) + "\n";
        }
        const auto lines = parseNumberLines (runPythonReference ("filter_reference.py", request));
        ASSERT_EQ (lines.size(), std::size (cases)) << "python reference failed";

        for (size_t n = 0; n < std::size (cases); ++n)
        {
            const auto& c = cases[n];
            EffectHarness h ("iikuu");
            h.prepareEffect (rate, 512);
            // Band 3 carries the design; band 4 is switched off so that nothing else runs.
            h.set ("b3type", (float) c.type);
            h.set ("b3freq", c.freq);
            h.set ("b3gain", c.gain);
            h.set ("b3q", c.q);
            h.set ("b3slope", (float) c.slope);
            const auto ir = effectImpulseResponse (h, 1 << 17);
            for (size_t k = 0; k < freqs.size(); ++k)
            {
                const std::complex<double> ref (lines[n][2 * k], lines[n][2 * k + 1]);
                const auto ours = dtft (ir, freqs[k], rate);
                if (std::abs (ref) > 1e-3)
                    EXPECT_NEAR (dbOf (std::abs (ours)), dbOf (std::abs (ref)), 0.02)
                        << c.reference << " at " << rate << ", " << freqs[k] << " Hz";
                else
                    EXPECT_LT (std::abs (ours), 2e-3) << c.reference << " at " << rate << ", " << freqs[k] << " Hz";
            }
        }
    }
}

TEST (Iikuu, ResponseCurveMatchesTheMeasuredResponseAtEveryRate)
{
    // Settings whose warping differs most between rates near the top: every band in use with
    // a high shelf and a narrow bell up high, a steep high cut low down, and a cut near 20 kHz.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    };
    const Case cases[] = {
        { "all six bands",
          { { "b1freq", 40.0f }, { "b2freq", 120.0f }, { "b2gain", 3.0f }, { "b3freq", 500.0f }, { "b3gain", -4.0f },
            { "b3q", 1.0f }, { "b4freq", 14000.0f }, { "b4gain", 9.0f }, { "b4q", 4.0f }, { "b5freq", 12000.0f },
            { "b5gain", -6.0f }, { "b6freq", 19000.0f }, { "b6slope", 0.0f } } },
        { "high cut at 5 kHz, 36 dB", { { "b6freq", 5000.0f }, { "b6slope", 2.0f } } },
        { "bell at 18 kHz, Q 6, +12 dB", { { "b4freq", 18000.0f }, { "b4q", 6.0f }, { "b4gain", 12.0f } } },
        { "high shelf at 16 kHz, -12 dB, and a band pass at 20 kHz",
          { { "b5freq", 16000.0f }, { "b5gain", -12.0f }, { "b3type", 6.0f }, { "b3freq", 20000.0f }, { "b3q", 2.0f } } },
    };

    for (const auto& c : cases)
        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            EffectHarness h ("iikuu");
            h.prepareEffect (rate, 256);
            for (const auto& [id, value] : c.settings)
                h.set (id, value);
            const auto ir = effectImpulseResponse (h, 1 << 17);
            for (double f : logFrequencies (20.0, 21500.0, 60, rate))
            {
                const double measured = dbOf (std::abs (dtft (ir, f, rate)));
                const double drawn = h.effect().getMagnitudeDb ((float) f);
                // Far down a cut the float rounding of the rendered response takes over.
                if (measured < -60.0)
                    EXPECT_LT (drawn, -55.0) << c.name << " at " << rate << ", " << f << " Hz";
                else
                    EXPECT_NEAR (drawn, measured, 0.1) << c.name << " at " << rate << ", " << f << " Hz";
            }
        }

    // The curve follows the rate when the host changes it.
    EffectHarness h ("iikuu");
    h.prepareEffect (44100.0, 512);
    h.set ("b4freq", 16000.0f);
    h.set ("b4gain", 9.0f);
    const float at44 = h.effect().getMagnitudeDb (19000.0f);
    h.prepareEffect (96000.0, 512);
    const float at96 = h.effect().getMagnitudeDb (19000.0f);
    EXPECT_GT (std::abs (at44 - at96), 0.5f);
}

TEST (Iikuu, RoutesActOnlyWhereTheyShould)
{
    const double rate = 48000.0;
    const auto left = whiteNoise (8192, 0.5, 1);
    const auto right = whiteNoise (8192, 0.5, 2);

    struct Case
    {
        int route;
        bool leftChanges, rightChanges;
    };
    for (const auto& c : { Case { 3, true, false }, Case { 4, false, true }, Case { 0, true, true } })
    {
        EffectHarness h ("iikuu");
        h.prepareEffect (rate, 512);
        h.set ("b3freq", 1000.0f);
        h.set ("b3gain", 12.0f);
        h.set ("b3route", (float) c.route);
        const auto y = h.runEffect (left, &right);
        bool leftSame = true, rightSame = true;
        for (int i = 0; i < y.getNumSamples(); ++i)
        {
            leftSame = leftSame && y.getSample (0, i) == left[(size_t) i];
            rightSame = rightSame && y.getSample (1, i) == right[(size_t) i];
        }
        EXPECT_EQ (leftSame, ! c.leftChanges) << "route " << c.route;
        EXPECT_EQ (rightSame, ! c.rightChanges) << "route " << c.route;
    }

    // A Side band does nothing to a mono signal; a Mid band does nothing to a pure side signal
    // and leaves the side of any signal alone.
    {
        EffectHarness h ("iikuu");
        h.prepareEffect (rate, 512);
        h.set ("b3gain", 12.0f);
        h.set ("b3route", 2.0f);
        h.set ("b1freq", 200.0f);
        h.set ("b1route", 2.0f);
        const auto y = h.runEffect (left);
        for (int i = 0; i < y.getNumSamples(); ++i)
        {
            ASSERT_EQ (y.getSample (0, i), left[(size_t) i]);
            ASSERT_EQ (y.getSample (1, i), left[(size_t) i]);
        }
    }
    {
        EffectHarness h ("iikuu");
        h.prepareEffect (rate, 512);
        h.set ("b3gain", 12.0f);
        h.set ("b3route", 1.0f);
        const auto y = h.runEffect (left, &right);
        double sideError = 0.0, midChange = 0.0;
        for (int i = 0; i < y.getNumSamples(); ++i)
        {
            const double sideIn = (left[(size_t) i] - right[(size_t) i]) * 0.5;
            const double sideOut = (y.getSample (0, i) - y.getSample (1, i)) * 0.5;
            sideError = std::max (sideError, std::abs (sideIn - sideOut));
            midChange = std::max (midChange, std::abs ((y.getSample (0, i) + y.getSample (1, i)) * 0.5
                                                       - (left[(size_t) i] + right[(size_t) i]) * 0.5));
        }
        EXPECT_LT (sideError, 1e-6);
        EXPECT_GT (midChange, 0.05);
    }
}

TEST (Iikuu, OneChannelRunsAsIfBothChannelsHeldIt)
{
    // Mid, side, left and right bands plus a dynamic one: channel 0 of a one-channel buffer
    // comes out exactly as channel 0 of a stereo buffer holding the same signal twice.
    const auto setUp = [] (EffectHarness& h)
    {
        h.prepareEffect (48000.0, 512);
        h.set ("b1freq", 80.0f);
        h.set ("b1route", 1.0f);
        h.set ("b2gain", 6.0f);
        h.set ("b2route", 2.0f);
        h.set ("b3gain", -5.0f);
        h.set ("b3route", 3.0f);
        h.set ("b4gain", 4.0f);
        h.set ("b4route", 4.0f);
        h.set ("b5dynrange", -8.0f);
    };
    EffectHarness mono ("iikuu"), stereo ("iikuu");
    setUp (mono);
    setUp (stereo);
    const auto x = whiteNoise (8192, 0.7, 12);
    juce::AudioBuffer<float> one (1, (int) x.size());
    one.copyFrom (0, 0, x.data(), (int) x.size());
    mono.processEffect (one);
    const auto two = stereo.runEffect (x);
    for (int i = 0; i < one.getNumSamples(); ++i)
        ASSERT_EQ (one.getSample (0, i), two.getSample (0, i)) << i;
}

TEST (Iikuu, DynamicBandMovesItsGainWithTheLevelAroundItsFrequency)
{
    const double rate = 48000.0;
    // Tone level at the detector relative to the -24 dB threshold, and the gain change
    // expected at 1 kHz for a -6 dB range: none below it, the full range from 12 dB above on.
    struct Case
    {
        double peakDb;
        float range;
        double lowest, highest; // expected change in dB
    };
    const Case cases[] = {
        { -45.0, -6.0f, -0.02, 0.02 },  { -30.0, -6.0f, -0.02, 0.02 },  { -6.0, -6.0f, -6.05, -5.95 },
        { 0.0, -6.0f, -6.05, -5.95 },   { -6.0, 6.0f, 5.95, 6.05 },     { -18.0, -6.0f, -4.0, -1.0 },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("iikuu");
        h.prepareEffect (rate, 512);
        h.set ("b3freq", 1000.0f);
        h.set ("b3q", 1.0f);
        h.set ("b3dynrange", c.range);
        const int n = 48000;
        const auto x = sine (n, 1000.0, rate, gainOfDb (c.peakDb));
        const auto y = h.runEffect (x);
        const int from = n / 2, len = 24000;
        const double change = dbOf (std::abs (toneOf (y.getReadPointer (0) + from, len, 1000.0, rate)))
                              - dbOf (std::abs (toneOf (x.data() + from, len, 1000.0, rate)));
        EXPECT_GE (change, c.lowest) << c.peakDb << " dB, range " << c.range;
        EXPECT_LE (change, c.highest) << c.peakDb << " dB, range " << c.range;
    }

    // A loud tone far from the band barely moves it: the detector listens around 1 kHz only.
    {
        EffectHarness h ("iikuu");
        h.prepareEffect (rate, 512);
        h.set ("b3freq", 1000.0f);
        h.set ("b3q", 4.0f);
        h.set ("b3dynrange", -12.0f);
        h.set ("b3dynthr", -20.0f);
        const auto low = sine (48000, 60.0, rate, 0.5);
        auto mixed = sine (48000, 1000.0, rate, 0.01);
        for (size_t i = 0; i < mixed.size(); ++i)
            mixed[i] += low[i];
        const auto y = h.runEffect (mixed);
        const double change = dbOf (std::abs (toneOf (y.getReadPointer (0) + 24000, 24000, 1000.0, rate)))
                              - dbOf (std::abs (toneOf (mixed.data() + 24000, 24000, 1000.0, rate)));
        EXPECT_GT (change, -1.0);
    }

    // Dyn range on a cut band changes nothing.
    {
        EffectHarness a ("iikuu"), b ("iikuu");
        for (auto* h : { &a, &b })
        {
            h->prepareEffect (rate, 512);
            h->set ("b1freq", 300.0f);
        }
        b.set ("b1dynrange", -12.0f);
        const auto x = whiteNoise (8192, 0.9, 4);
        const auto ya = a.runEffect (x), yb = b.runEffect (x);
        for (int i = 0; i < ya.getNumSamples(); ++i)
            ASSERT_EQ (ya.getSample (0, i), yb.getSample (0, i));
    }
}

TEST (Iikuu, AnalyserHandsOutTheNewestOutputOldestFirst)
{
    EffectHarness h ("iikuu");
    h.prepareEffect (48000.0, 512);
    auto& fx = h.effect();
    std::vector<float> dest (8193, -1.0f);
    double rate = 0.0;

    // Inactive: nothing is written.
    std::vector<float> ramp (20000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 32768.0f;
    h.runEffect (ramp);
    ASSERT_EQ (fx.readAnalyser (dest.data(), 8192, rate), 8192);
    EXPECT_EQ (rate, 48000.0);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (dest[(size_t) i], 0.0f);

    fx.setAnalyserActive (true);
    std::vector<float> other (ramp.size());
    for (size_t i = 0; i < ramp.size(); ++i)
        other[i] = -ramp[i] * 0.5f;
    h.runEffect (ramp, &other);
    ASSERT_EQ (fx.readAnalyser (dest.data(), 8192, rate), 8192);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (dest[(size_t) i], (ramp[ramp.size() - 8192 + (size_t) i] + other[ramp.size() - 8192 + (size_t) i]) * 0.5f) << i;
    ASSERT_EQ (fx.readAnalyser (dest.data(), 100, rate), 100);
    EXPECT_EQ (dest[99], (ramp.back() + other.back()) * 0.5f);
    EXPECT_EQ (fx.readAnalyser (dest.data(), 8193, rate), 0);

    fx.releaseResources();
    EXPECT_EQ (fx.readAnalyser (dest.data(), 512, rate), 0);
}

// Run this one under ThreadSanitizer too: the audio thread writes the ring while the
// message thread copies it, and release/prepare race the reader behind the try-only lock.
TEST (Iikuu, AnalyserUnderConcurrentReads)
{
    EffectHarness h ("iikuu");
    h.prepareEffect (48000.0, 512);
    auto& fx = h.effect();
    h.set ("b3gain", 3.0f);
    fx.setAnalyserActive (true);

    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, badValues { 0 }, badCounts { 0 };
    std::thread reader ([&]
    {
        std::vector<float> dest (8192);
        while (! stop.load())
        {
            double rate = 0.0;
            const int n = fx.readAnalyser (dest.data(), 8192, rate);
            if (n == 8192)
            {
                ++reads;
                for (float v : dest)
                    if (! std::isfinite (v) || std::abs (v) > 4.0f)
                        ++badValues;
            }
            else if (n != 0)
                ++badCounts;
        }
    });

    juce::AudioBuffer<float> block (2, 512);
    const auto noise = whiteNoise (512, 0.5, 8);
    const auto deadline = juce::Time::getMillisecondCounter() + 1500;
    while (juce::Time::getMillisecondCounter() < deadline || reads.load() < 50)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, noise.data(), 512);
        h.processEffect (block);
    }
    // Storage changes while the reader keeps trying (the audio side is idle meanwhile).
    for (int i = 0; i < 200; ++i)
    {
        fx.releaseResources();
        fx.prepare ({ 48000.0, 512, 2 });
    }
    stop = true;
    reader.join();
    EXPECT_GE (reads.load(), 50);
    EXPECT_EQ (badValues.load(), 0);
    EXPECT_EQ (badCounts.load(), 0);
}

TEST (Iikuu, ExtremeSettingsAndBadInputStayFiniteAndRecover)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        EffectHarness h ("iikuu");
        h.prepareEffect (rate, 256);
        // Every band at the top of its range: 0.49 fs (22 kHz is clamped there), the highest Q,
        // the largest gains, a dynamic boost that is always fully on, the steepest cut.
        const float top = (float) (0.49 * rate);
        struct Band
        {
            int type;
            float freq, q, gain, range;
        };
        const Band bands[] = { { 0, top, 18.0f, 24.0f, 24.0f }, { 5, top, 18.0f, 0.0f, 0.0f },
                               { 6, 22000.0f, 18.0f, 0.0f, 24.0f }, { 1, 20.0f, 0.1f, -24.0f, -24.0f },
                               { 4, top, 18.0f, 0.0f, 0.0f }, { 2, 22000.0f, 18.0f, -24.0f, 24.0f } };
        for (int b = 1; b <= 6; ++b)
        {
            const auto& band = bands[b - 1];
            h.set (bandId (b, "type"), (float) band.type);
            h.set (bandId (b, "freq"), band.freq);
            h.set (bandId (b, "q"), band.q);
            h.set (bandId (b, "gain"), band.gain);
            h.set (bandId (b, "dynrange"), band.range);
            h.set (bandId (b, "dynthr"), -60.0f);
            h.set (bandId (b, "slope"), 3.0f);
        }
        expectBoundedOnLoudInput (h, 4000.0f, "Iikuu extremes at " + juce::String (rate));
        expectRecoversFromBadInput (h, 4000.0f, "Iikuu extremes at " + juce::String (rate));
    }
}

TEST (Iikuu, MovesGlideAtEveryRateAndBlockSizeAndArriveOnTheirSettings)
{
    // Four bands with gain, so that frequency and Q moves are heard; the moves cover a glide
    // across the whole frequency range, a band coming in and one going out.
    const auto settings = [] (EffectHarness& h)
    {
        for (int b = 2; b <= 5; ++b)
            h.set (bandId (b, "gain"), 12.0f);
    };
    const SettingMove moves[] = {
        { "b3gain", -24.0f, 24.0f }, { "b4freq", 20.0f, 22000.0f }, { "b3q", 18.0f, 0.1f },
        { "b1freq", 20.0f, 22000.0f }, { "b6freq", 22000.0f, 20.0f }, { "b2dynrange", 24.0f, -24.0f },
        { "b5on", 1.0f, 0.0f },
    };
    for (const auto& m : moves)
    {
        for (const double rate : { 44100.0, 96000.0 })
            for (const int block : { 64, 100 })
            {
                const auto f = measureMove ("iikuu", settings, juce::String ("iikuu.") + m.id, m.from, m.to, MotionSignal::lowSine, rate, block);
                EXPECT_LE (f.excessDb, 10.0) << m.id << " at " << rate << ", blocks of " << block;
            }
        const auto noise = whiteNoise (3 * 48000, 0.3, 8);
        EXPECT_LT (differenceAfterMove ("iikuu", settings, m, 48000.0, 100, 2.0, noise, noise), 1.0e-5f) << m.id << " " << m.from << " -> " << m.to;
    }

    // A one-channel buffer runs as both channels holding it while bands glide, fade and move
    // their dynamic gain.
    EffectHarness mono ("iikuu"), stereo ("iikuu");
    for (auto* h : { &mono, &stereo })
    {
        h->prepareEffect (48000.0, 300);
        h->set ("b2gain", 6.0f);
        h->set ("b3dynrange", -8.0f);
    }
    const auto x = whiteNoise (48000, 0.7, 12);
    juce::AudioBuffer<float> one (1, (int) x.size());
    one.copyFrom (0, 0, x.data(), (int) x.size());
    juce::AudioBuffer<float> two (2, (int) x.size());
    two.copyFrom (0, 0, x.data(), (int) x.size());
    two.copyFrom (1, 0, x.data(), (int) x.size());
    for (int start = 0; start < one.getNumSamples(); start += 300)
    {
        if (start == 9000)
            for (auto* h : { &mono, &stereo })
            {
                h->set ("b2gain", -6.0f);
                h->set ("b3freq", 4000.0f);
                h->set ("b4on", 0.0f);
                h->set ("b6freq", 8000.0f);
            }
        const int len = std::min (300, one.getNumSamples() - start);
        juce::AudioBuffer<float> a (one.getArrayOfWritePointers(), 1, start, len), b (two.getArrayOfWritePointers(), 2, start, len);
        mono.processEffect (a);
        stereo.processEffect (b);
    }
    for (int i = 0; i < one.getNumSamples(); ++i)
        ASSERT_EQ (one.getSample (0, i), two.getSample (0, i)) << i;
}

TEST (Iikuu, TailFollowsTheBands)
{
    // Reported tail against the ring-out rendered straight through the effect after a burst:
    // a narrow band pass, a boosted bell, a steep cut; none when every band is flat.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    };
    const Case cases[] = {
        { "flat", {} },
        { "band pass 40 Hz Q 18", { { "b3type", 6.0f }, { "b3freq", 40.0f }, { "b3q", 18.0f } } },
        { "bell +18 dB at 200 Hz Q 12", { { "b3freq", 200.0f }, { "b3q", 12.0f }, { "b3gain", 18.0f } } },
        { "high cut 48 dB at 60 Hz", { { "b6freq", 60.0f }, { "b6slope", 3.0f } } },
    };
    for (const auto& c : cases)
        for (const double rate : { 44100.0, 96000.0 })
        {
            EffectHarness h ("iikuu");
            for (const auto& [id, value] : c.settings)
                h.set (id, value);
            h.prepareEffect (rate, 512);
            auto x = whiteNoise ((int) (4.0 * rate), 0.5, 3);
            for (size_t i = (size_t) (0.05 * rate); i < x.size(); ++i)
                x[i] = 0.0f;
            const auto y = h.runEffect (x);
            float peak = 0.0f;
            int last = 0;
            for (int i = 0; i < y.getNumSamples(); ++i)
                peak = std::max (peak, std::abs (y.getSample (0, i)));
            for (int i = 0; i < y.getNumSamples(); ++i)
                if (std::abs (y.getSample (0, i)) > 1.0e-3f * peak)
                    last = i;
            const double ring = std::max (0.0, (last - 0.05 * rate) / rate);
            const double reported = h.effect().getTailLengthSeconds();
            EXPECT_GE (reported + 0.005, ring) << c.name << " at " << rate;
            EXPECT_LE (reported, 2.0 * ring + 0.05) << c.name << " at " << rate;
        }
}

TEST (Iikuu, BandsPreparedOnlyAfterAChangeSoundAsBandsPreparedEveryBlock)
{
    struct Programme
    {
        const char* name;
        double rate;
        int channels;
        std::vector<SettingStep> steps;
    };
    const std::vector<SettingStep> sixBands { { 5, "b1freq", 40.0f }, { 5, "b2gain", 3.0f }, { 5, "b3gain", -4.0f },
                                              { 5, "b4gain", 5.0f },  { 5, "b5gain", -3.0f }, { 5, "b6freq", 16000.0f } };
    auto moving = sixBands;
    moving.insert (moving.end(), { { 30, "b3freq", 1234.0f }, { 31, "b3q", 4.0f },        { 50, "b4on", 0.0f },
                                   { 70, "b4on", 1.0f },      { 90, "b2dynrange", -9.0f }, { 91, "b2dynthr", -40.0f },
                                   { 120, "b5type", 0.0f },   { 140, "b1slope", 3.0f },    { 160, "b6route", 2.0f },
                                   { 180, "b3gain", 0.0f },   { 190, "b3type", 5.0f },     { 200, "b3on", 0.0f },
                                   { 220, "b2dynrange", 0.0f }, { 240, "b1freq", 20.0f },  { 241, "b6freq", 22000.0f },
                                   { 260, "b4gain", 12.0f },  { 262, "b4gain", 0.0f },     { 280, "b2on", 0.0f } });
    const Programme programmes[] = {
        { "defaults", 48000.0, 2, {} },
        { "six bands at rest", 44100.0, 2, sixBands },
        { "bands moving", 48000.0, 2, moving },
        { "bands moving, one channel", 96000.0, 1, moving },
    };
    for (const auto& p : programmes)
    {
        SCOPED_TRACE (p.name);
        expectSameBitsAsWorkingEveryBlock ("iikuu", p.steps, p.rate, { 512, 77, 1024, 16 }, 320, p.channels);
    }
}
