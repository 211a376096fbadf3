// The phaser measured through the effect: static notch frequencies per stage count and the
// feedback response against the allpass chain's analytic response, the sweep's extremes and
// its clamps, stereo phase, the synced rate, the vintage bound and bad input.
#include "effects/Feisseri.h"
#include "effects/ModulationTestSupport.h"
#include "effects/dsp/simd/SimdTestSupport.h"

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr int stageCounts[] = { 2, 4, 6, 8, 12, 16, 24 };

// Bilinear (trapezoidal) first-order allpass at fc: (g - 1 + (g + 1) z^-1) / (g + 1 + (g - 1) z^-1).
std::complex<double> allpass (double f, double fc, double rate)
{
    const double g = std::tan (pi * fc / rate);
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * f / rate);
    return ((g - 1.0) + (g + 1.0) * z1) / ((g + 1.0) + (g - 1.0) * z1);
}

// The clean phaser at a fixed stage frequency: the chain's input is x plus fb times its
// previous output; the output is (chain + x) / 2.
double cleanPhaserDb (double f, double fc, int stages, double fb, double rate)
{
    const auto a = std::pow (allpass (f, fc, rate), stages);
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * f / rate);
    return dbOf (std::abs (0.5 * (1.0 + a / (1.0 - fb * z1 * a))));
}

// Level in dB of a tone at the output relative to the input, over [from, from + length).
double toneGainDb (const juce::AudioBuffer<float>& y, int channel, const std::vector<float>& x, int from, int length, double f, double rate)
{
    return dbOf (std::abs (toneOf (y.getReadPointer (channel) + from, length, f, rate)))
           - dbOf (std::abs (toneOf (x.data() + from, length, f, rate)));
}
// The phaser prepared at rate with its sweep still (depth 0): style, feedback, stage choice, centre.
void setStill (EffectHarness& h, double rate, float style, float feedback, int choice, float centre)
{
    h.prepareEffect (rate, 512);
    h.set ("style", style);
    h.set ("depth", 0.0f);
    h.set ("feedback", feedback);
    h.set ("stages", (float) choice);
    h.set ("centre", centre);
}
} // namespace

TEST (Feisseri, StaticNotchesPerStageCount)
{
    const double rate = 48000.0;
    const double centre = 800.0;
    for (int choice = 0; choice < 7; ++choice)
    {
        const int N = stageCounts[choice];
        EffectHarness h ("feisseri");
        setStill (h, rate, 1.0f, 0.0f, choice, (float) centre);
        const auto ir = effectImpulseResponse (h, 1 << 15);
        // N / 2 notches where the chain's phase is an odd multiple of pi: each stage turns by
        // 2 atan(tan(pi f / fs) / g), so tan(pi f / fs) = g tan((2k + 1) pi / 2N).
        const double g = std::tan (pi * centre / rate);
        for (int k = 0; k < N / 2; ++k)
        {
            const double expected = rate / pi * std::atan (g * std::tan ((2 * k + 1) * pi / (2.0 * N)));
            double bestF = 0.0, best = 1e9;
            for (double f = expected * 0.97; f <= expected * 1.03; f += expected * 0.0001)
            {
                const double m = std::abs (dtft (ir, f, rate));
                if (m < best)
                {
                    best = m;
                    bestF = f;
                }
            }
            EXPECT_NEAR (bestF / expected, 1.0, 0.0003) << N << " stages, notch " << k;
            EXPECT_LT (dbOf (best), -40.0) << N << " stages, notch " << k;
        }
    }
}

TEST (Feisseri, FeedbackResponse)
{
    const double rate = 48000.0;
    struct Case
    {
        int choice;
        float feedback, centre;
    };
    for (const auto& c : { Case { 1, 70.0f, 800.0f }, Case { 1, -70.0f, 800.0f }, Case { 3, 95.0f, 1500.0f }, Case { 4, -95.0f, 400.0f } })
    {
        EffectHarness h ("feisseri");
        setStill (h, rate, 1.0f, c.feedback, c.choice, c.centre);
        const auto ir = effectImpulseResponse (h, 1 << 17);
        double maxDb = -1e9;
        for (double f = 30.0; f < 20000.0; f *= 1.02)
        {
            const double measured = dbOf (std::abs (dtft (ir, f, rate)));
            const double expected = cleanPhaserDb (f, c.centre, stageCounts[c.choice], c.feedback / 100.0, rate);
            maxDb = std::max (maxDb, measured);
            if (expected > -40.0)
            {
                EXPECT_NEAR (measured, expected, 0.05) << "feedback " << c.feedback << " at " << f << " Hz";
            }
        }
        // Feedback resonates: peaks above the dry level.
        EXPECT_GT (maxDb, 1.0) << "feedback " << c.feedback;
    }
}

TEST (Feisseri, SweepExtremesClampsAndStereoPhase)
{
    // With two stages the notch sits at the stage frequency itself. At 0.02 Hz the sweep
    // reaches its top at 12.5 s (a quarter cycle), where channel 1, half a cycle behind at
    // 180 degrees, reaches its bottom; there it is still for a good half second.
    struct Case
    {
        double rate;
        float centre, depth;
        double top, bottom;
    };
    const Case cases[] = {
        { 48000.0, 800.0f, 100.0f, 800.0 * std::pow (2.0, 2.5), 800.0 / std::pow (2.0, 2.5) },
        { 48000.0, 1000.0f, 40.0f, 1000.0 * std::pow (2.0, 1.0), 1000.0 / std::pow (2.0, 1.0) },
        { 44100.0, 5000.0f, 100.0f, 0.45 * 44100.0, 5000.0 / std::pow (2.0, 2.5) }, // top clamped: 28.3 kHz asked
        { 48000.0, 100.0f, 100.0f, 100.0 * std::pow (2.0, 2.5), 20.0 },               // bottom clamped: 17.7 Hz asked
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("feisseri");
        h.prepareEffect (c.rate, 1024);
        h.set ("style", 1.0f);
        h.set ("stages", 0.0f);
        h.set ("feedback", 0.0f);
        h.set ("rate", 0.02f);
        h.set ("depth", c.depth);
        h.set ("centre", c.centre);
        h.set ("stereo", 180.0f);
        const int n = (int) (12.8 * c.rate);
        const int from = (int) (12.25 * c.rate), length = (int) (0.5 * c.rate);
        for (const auto& [channel, f] : { std::pair { 0, c.top }, std::pair { 1, c.bottom } })
            for (double factor : { 1.0, 0.7, 1.4 })
            {
                if (f * factor >= 0.49 * c.rate)
                    continue;
                const auto x = sine (n, f * factor, c.rate, 0.5);
                const auto y = h.runEffect (x);
                h.effect().reset();
                const double gain = toneGainDb (y, channel, x, from, length, f * factor, c.rate);
                if (factor == 1.0)
                    EXPECT_LT (gain, -26.0) << c.centre << " Hz centre, channel " << channel << " at " << f << " Hz";
                else
                    EXPECT_GT (gain, -12.0) << c.centre << " Hz centre, channel " << channel << " at " << f * factor << " Hz";
            }
    }

    // Stereo phase 0: both channels identical for identical input, in every style.
    for (int style = 0; style < 3; ++style)
    {
        EffectHarness h ("feisseri");
        h.prepareEffect (48000.0, 512);
        h.set ("style", (float) style);
        h.set ("stereo", 0.0f);
        h.set ("rate", 3.0f);
        const auto y = h.runEffect (whiteNoise (24000, 0.5, 6));
        for (int i = 0; i < y.getNumSamples(); ++i)
            ASSERT_EQ (y.getSample (0, i), y.getSample (1, i)) << "style " << style;
    }
}

TEST (Feisseri, FreeAndSyncedRates)
{
    // Two stages at full depth: the notch reaches the top of its sweep a quarter cycle in.
    const double rate = 48000.0, top = 800.0 * std::pow (2.0, 2.5);
    struct Case
    {
        float rateHz;
        bool sync;
        int note;
        double bpm, cycleHz;
    };
    for (const auto& c : { Case { 1.0f, false, 14, 120.0, 1.0 }, Case { 0.3f, true, 14, 120.0, 0.5 },
                           Case { 0.3f, true, 9, 120.0, 2.0 }, Case { 0.3f, true, 6, 90.0, 3.0 } })
    {
        EffectHarness h ("feisseri");
        h.prepareEffect (rate, 512);
        h.set ("style", 1.0f);
        h.set ("stages", 0.0f);
        h.set ("feedback", 0.0f);
        h.set ("depth", 100.0f);
        h.set ("rate", c.rateHz);
        h.set ("sync", c.sync ? 1.0f : 0.0f);
        h.set ("note", (float) c.note);
        const double peakTime = 0.25 / c.cycleHz + 1.0 / c.cycleHz; // the second top
        const int n = (int) ((peakTime + 0.3 / c.cycleHz + 0.05) * rate);
        const auto x = sine (n, top, rate, 0.5);
        juce::AudioBuffer<float> y (2, n);
        for (int ch = 0; ch < 2; ++ch)
            y.copyFrom (ch, 0, x.data(), n);
        h.processEffect (y, c.bpm);
        const int length = (int) (0.01 * rate);
        const double atTop = toneGainDb (y, 0, x, (int) (peakTime * rate) - length / 2, length, top, rate);
        const double quarterLater = toneGainDb (y, 0, x, (int) ((peakTime + 0.25 / c.cycleHz) * rate) - length / 2, length, top, rate);
        EXPECT_LT (atTop, -20.0) << c.cycleHz << " Hz";
        EXPECT_GT (quarterLater, -6.0) << c.cycleHz << " Hz";
    }
}

TEST (Feisseri, VintageIsBoundedModernAndEndlessAreLinear)
{
    // Vintage: every stage output is at most 1 / 0.9, so the output never strays more than
    // half of that from half the dry input, whatever the level.
    EffectHarness h ("feisseri");
    h.prepareEffect (48000.0, 512);
    h.set ("feedback", 95.0f);
    h.set ("stages", 4.0f);
    h.set ("depth", 100.0f);
    const auto loud = whiteNoise (48000, 50.0, 2);
    const auto y = h.runEffect (loud);
    double worst = 0.0;
    for (int i = 0; i < y.getNumSamples(); ++i)
        worst = std::max (worst, (double) std::abs (y.getSample (0, i) - 0.5f * loud[(size_t) i]));
    EXPECT_LE (worst, 0.5 / 0.9 + 1e-4);
    EXPECT_GT (worst, 0.3);

    for (int style : { 1, 2 })
    {
        EffectHarness a ("feisseri"), b ("feisseri");
        for (auto* e : { &a, &b })
        {
            e->prepareEffect (48000.0, 512);
            e->set ("style", (float) style);
            e->set ("feedback", -80.0f);
            e->set ("stages", 3.0f);
        }
        const auto x = whiteNoise (24000, 0.01, 3);
        auto x100 = x;
        for (auto& v : x100)
            v *= 100.0f;
        const auto ya = a.runEffect (x), yb = b.runEffect (x100);
        double err = 0.0, peak = 0.0;
        for (int i = 0; i < ya.getNumSamples(); ++i)
        {
            err = std::max (err, (double) std::abs (yb.getSample (0, i) - 100.0f * ya.getSample (0, i)));
            peak = std::max (peak, (double) std::abs (yb.getSample (0, i)));
        }
        EXPECT_LT (err, 1e-4 * peak) << "style " << style;
    }
}

TEST (Feisseri, ExtremesAndBadInputStayFiniteAndRecover)
{
    for (int style = 0; style < 3; ++style)
        for (float feedback : { -95.0f, 95.0f })
            for (float rateHz : { 0.02f, 10.0f })
            {
                EffectHarness h ("feisseri");
                h.prepareEffect (44100.0, 256);
                h.set ("style", (float) style);
                h.set ("feedback", feedback);
                h.set ("rate", rateHz);
                h.set ("depth", 100.0f);
                h.set ("centre", 5000.0f);
                h.set ("stages", 4.0f); // twelve stages, swept to the top clamp
                const auto label = "style " + juce::String (style) + " feedback " + juce::String (feedback) + " rate " + juce::String (rateHz);
                // The loop gain stays below 1 (|feedback| <= 0.95 around unit-gain allpasses).
                expectBoundedOnLoudInput (h, 30.0f, label, 1.0);
                expectRecoversFromBadInput (h, 30.0f, label);
            }
}

TEST (Feisseri, OneChannelIsTheFirstChannelOfAStereoRun)
{
    // Channel 0 never depends on channel 1, so a one-channel buffer gives exactly the left
    // channel of a stereo run, in every style (Endless runs both of its voices on it).
    const auto x = whiteNoise (24000, 0.5, 8);
    const auto y = whiteNoise (24000, 0.5, 9);
    for (int style = 0; style < 3; ++style)
    {
        EffectHarness stereo ("feisseri"), mono ("feisseri");
        for (auto* h : { &stereo, &mono })
        {
            h->set ("style", (float) style);
            h->set ("rate", 2.0f);
            h->set ("feedback", 60.0f);
            h->set ("stages", 4.0f);
        }
        stereo.prepareEffect (48000.0, 512);
        mono.prepareEffect (48000.0, 512, 1);
        const auto expected = stereo.runEffect (x, &y);
        juce::AudioBuffer<float> one (1, (int) x.size());
        one.copyFrom (0, 0, x.data(), (int) x.size());
        mono.processEffect (one);
        for (int i = 0; i < one.getNumSamples(); ++i)
            ASSERT_EQ (one.getSample (0, i), expected.getSample (0, i)) << "style " << style << " sample " << i;
    }
}

TEST (Feisseri, VintageFollowsTheTanhRecursion)
{
    // Loud input (and a quiet one) with the sweep still: the chain, run here in double with std::tanh, saturates
    // every stage as tanh(0.9 y) / 0.9 and the fed-back output s as tanh(1.5 s) / 1.5.
    const double rate = 48000.0;
    const int n = 24000;
    std::vector<float> in[2];
    for (int c = 0; c < 2; ++c)
    {
        in[c] = whiteNoise (n, 1.5, 20 + (unsigned) c);
        const auto tone = sine (n, c == 0 ? 220.0 : 1330.0, rate, 4.0);
        for (int i = 0; i < n; ++i)
            in[c][(size_t) i] += tone[(size_t) i] * (float) (i % 6000) / 3000.0f; // ramps up to 8x
    }
    struct Case
    {
        int choice;
        float feedback, centre;
    };
    // On the fused multiply-add path (where the processor has it) and on the plain SSE2 one.
    struct RestoreFma
    {
        ~RestoreFma() { Feisseri::allowFma (true); }
    } restore;
    for (bool fma : { true, false })
    for (float level : { 1.0f, 0.05f })
    // The low centres with the feedback near its limits ring the longest, where the chain's own
    // rounding builds up the most.
    for (const auto& c : { Case { 4, 95.0f, 800.0f }, Case { 4, -95.0f, 2500.0f }, Case { 6, 95.0f, 300.0f }, Case { 6, -95.0f, 1200.0f },
                           Case { 4, 95.0f, 100.0f }, Case { 6, 95.0f, 100.0f }, Case { 6, -95.0f, 100.0f }, Case { 6, 95.0f, 5000.0f } })
    {
        Feisseri::allowFma (fma);
        std::vector<float> scaled[2] = { in[0], in[1] };
        for (auto& channel : scaled)
            for (auto& v : channel)
                v *= level;
        EffectHarness h ("feisseri");
        setStill (h, rate, 0.0f, c.feedback, c.choice, c.centre);
        const auto y = h.runEffect (scaled[0], &scaled[1]);

        const int N = stageCounts[c.choice];
        const double t = std::tan (pi * c.centre / rate), G = t / (1.0 + t), fb = c.feedback / 100.0;
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            std::vector<double> s ((size_t) N, 0.0);
            double fed = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double x = scaled[ch][(size_t) i];
                double w = fb * std::tanh (1.5 * fed) / 1.5 + x;
                for (auto& state : s)
                {
                    const double v = (w - state) * G, low = state + v;
                    state = low + v;
                    w = std::tanh (0.9 * (2.0 * low - w)) / 0.9;
                }
                fed = w;
                worst = std::max (worst, std::abs ((w + x) * 0.5 - (double) y.getSample (ch, i)));
            }
        }
        EXPECT_LT (worst, 1e-4) << N << " stages, feedback " << c.feedback << ", level " << level << (fma ? ", fma" : ", sse2");
    }
}

TEST (Feisseri, VintageFormsPerInstructionSet)
{
    // Loud noise and a swept chain, so that every mode of the Vintage chunk runs: each level of
    // the vector layer gives the form of its instruction set, the AVX2 and AVX-512 levels the
    // fused one (which differs from the SSE2 one in its last bits, and only there), and
    // forbidding the fused form gives the SSE2 one at every level.
    const double rate = 48000.0;
    const int n = 12000;
    std::vector<float> in[2] = { whiteNoise (n, 3.0, 31), whiteNoise (n, 0.3, 32) };
    const auto render = [&] (int level, bool fma)
    {
        ScopedArchLevel scoped (level);
        struct RestoreFma
        {
            ~RestoreFma() { Feisseri::allowFma (true); }
        } restore;
        Feisseri::allowFma (fma);
        EffectHarness h ("feisseri");
        h.prepareEffect (rate, 256);
        h.set ("style", 0.0f);
        h.set ("stages", 4.0f);
        h.set ("feedback", 90.0f);
        h.set ("depth", 100.0f);
        h.set ("rate", 3.0f);
        return h.runEffect (in[0], &in[1]);
    };
    const auto plain = render (0, true);
    for (int level = 0; level <= simd::usableLevel(); ++level)
    {
        const auto y = render (level, true), forbidden = render (level, false);
        bool same = true;
        double worst = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                EXPECT_EQ (forbidden.getSample (c, i), plain.getSample (c, i)) << "level " << level << " sample " << i;
                same = same && y.getSample (c, i) == plain.getSample (c, i);
                worst = std::max (worst, (double) std::abs (y.getSample (c, i) - plain.getSample (c, i)));
            }
        EXPECT_EQ (same, level == 0) << "level " << level;
        EXPECT_LT (worst, 1e-4) << "level " << level;
    }
}
