// The flanger measured through the effect: the swept delay of each style read from the
// echoes of a click train, the through-zero latency and dry reference, comb notches, LFO
// rates free and synced, where the Studio 70s noise appears, and bad input.
#include "effects/ModulationTestSupport.h"
#include "effects/MotionTestSupport.h"

#include <cstring>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr int clickSpacing (double rate) { return (int) (0.006 * rate); }

// Clicks every 6 ms; for each click, the position in samples (relative to the click) of the
// strongest echo in [2, spacing - 2), refined by a parabola, skipping the `exclude` zone
// (±6 samples) where a delayed dry reference sits, and clicks without a clear echo there.
std::vector<double> echoDelays (const juce::AudioBuffer<float>& y, double rate, double exclude = -100.0)
{
    const int spacing = clickSpacing (rate);
    std::vector<double> delays;
    for (int start = 0; start + spacing <= y.getNumSamples(); start += spacing)
    {
        const float* x = y.getReadPointer (0) + start;
        int best = -1;
        float bestValue = 0.0f;
        for (int i = 2; i < spacing - 2; ++i)
        {
            if (std::abs (i - exclude) <= 6.0)
                continue;
            if (std::abs (x[i]) > bestValue)
            {
                bestValue = std::abs (x[i]);
                best = i;
            }
        }
        if (bestValue < 0.2f) // no clear echo outside the excluded zone
            continue;
        const double a = std::abs (x[best - 1]), b = std::abs (x[best]), c = std::abs (x[best + 1]);
        const double denom = a - 2.0 * b + c;
        delays.push_back (best + (denom != 0.0 ? 0.5 * (a - c) / denom : 0.0));
    }
    return delays;
}

std::vector<float> clickTrain (double seconds, double rate, float amplitude = 1.0f)
{
    std::vector<float> x ((size_t) (seconds * rate), 0.0f);
    for (size_t i = 0; i < x.size(); i += (size_t) clickSpacing (rate))
        x[i] = amplitude;
    return x;
}

} // namespace

TEST (Flainsari, DelaySweepRangePerStyle)
{
    const double rate = 48000.0;
    struct Case
    {
        int style;
        float depth;
        double lowest, highest;
    };
    // 5 ms manual (240 samples) in the three plain styles, 2.5 ms (120) in Through-Zero,
    // whose sweep reaches twice the manual time.
    double manual = 240.0;
    const Case cases[] = {
        { 0, 100.0f, manual / 2 + 0.2, (1 + 0.95) * manual / 2 + 0.2 },
        { 1, 60.0f, manual / 2 + 0.2, (1 + 0.95 * 0.6) * manual / 2 + 0.2 },
        { 2, 30.0f, manual / 2 + 0.2, (1 + 0.95 * 0.3) * manual / 2 + 0.2 },
        { 3, 50.0f, 0.5 * 120.0, 1.5 * 120.0 },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("flainsari");
        h.prepareEffect (rate, 512);
        h.set ("style", (float) c.style);
        h.set ("depth", c.depth);
        manual = c.style == 3 ? 120.0 : 240.0;
        h.set ("manual", (float) (manual / rate * 1000.0));
        h.set ("feedback", 0.0f);
        h.set ("age", 0.0f);
        h.set ("rate", 0.1f); // slow, so that a click falls close to both ends of the triangle
        const auto y = h.runEffect (clickTrain (5.5, rate));
        const auto d = echoDelays (y, rate, c.style == 3 ? manual : -100.0);
        // In Through-Zero only the echoes well clear of the dry reference count.
        double lo = 1e9, hi = -1e9;
        for (double v : d)
        {
            lo = std::min (lo, v);
            hi = std::max (hi, v);
        }
        // The swing exactly; the ends within a sample (the tone filter delays the echoes a little).
        EXPECT_NEAR (hi - lo, c.highest - c.lowest, 0.3) << "style " << c.style;
        EXPECT_NEAR (lo, c.lowest, 1.0) << "style " << c.style;
        EXPECT_NEAR (hi, c.highest, 1.0) << "style " << c.style;
    }

    // Depth 0: a constant delay of half the manual time plus 0.2 samples.
    EffectHarness h ("flainsari");
    h.prepareEffect (rate, 512);
    h.set ("depth", 0.0f);
    h.set ("manual", 5.0f);
    h.set ("feedback", 0.0f);
    for (double v : echoDelays (h.runEffect (clickTrain (0.5, rate)), rate))
        EXPECT_NEAR (v, 240.0 / 2 + 0.2, 1.0);
}

TEST (Flainsari, ThroughZeroLatencyAndDryReference)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        EffectHarness h ("flainsari");
        h.prepareEffect (rate, 512);
        EXPECT_EQ (h.effect().getLatencySamples(), 0);
        h.set ("style", 3.0f);
        h.set ("depth", 0.0f);
        h.set ("feedback", 0.0f);
        h.set ("age", 0.0f);
        std::vector<float> x (4096, 0.0f);
        x[0] = 1.0f;
        const auto y = h.runEffect (x);
        const int latency = h.effect().getLatencySamples();
        EXPECT_EQ (latency, juce::roundToInt (rate * 0.0025)) << rate; // 110 at 44.1 kHz, 120 at 48 kHz
        // Wet and dry reference coincide at depth 0: the impulse comes out at the latency.
        int peak = 0;
        for (int i = 0; i < y.getNumSamples(); ++i)
            if (std::abs (y.getSample (0, i)) > std::abs (y.getSample (0, peak)))
                peak = i;
        EXPECT_EQ (peak, latency) << rate;
        EXPECT_GT (y.getSample (0, peak), 0.7f);

        h.set ("style", 0.0f);
        h.runEffect (std::vector<float> (512, 0.0f));
        EXPECT_EQ (h.effect().getLatencySamples(), 0) << rate;
    }

    // The dry reference line runs in every style: after a while in Jet, entering Through-Zero
    // plays only what came in meanwhile (here silence), never audio from its last use.
    EffectHarness h ("flainsari");
    h.prepareEffect (48000.0, 512);
    h.set ("style", 3.0f);
    h.set ("feedback", 0.0f);
    h.set ("age", 0.0f);
    h.runEffect (whiteNoise (9600, 0.8, 3));
    h.set ("style", 0.0f);
    h.runEffect (std::vector<float> (9600, 0.0f));
    h.set ("style", 3.0f);
    const auto y = h.runEffect (std::vector<float> (2048, 0.0f));
    double peak = 0.0;
    for (int i = 0; i < y.getNumSamples(); ++i)
        peak = std::max (peak, (double) std::abs (y.getSample (0, i)));
    EXPECT_EQ (peak, 0.0);
}

// Entering Through-Zero from another style reads the input of just before the switch: played
// in long blocks (where the other styles keep only the frames Through-Zero could read) the
// output is bit for bit that of single-frame blocks (where every frame reaches the dry line),
// with the manual time jumping, gliding or still around the switches, and the feedback moving;
// in stereo and in mono.
TEST (Flainsari, ThroughZeroAfterOtherStylesReadsThePastInput)
{
    const std::vector<SegmentMove> moves { { 1, "style", 3.0f },   { 2, "style", 0.0f },   { 3, "manual", 10.0f }, { 3, "style", 3.0f },
                                    { 4, "style", 1.0f },   { 5, "manual", 0.2f },  { 6, "style", 3.0f },   { 7, "style", 2.0f },
                                    { 8, "manual", 6.0f },  { 9, "style", 3.0f },   { 9, "manual", 10.0f }, { 10, "feedback", -90.0f },
                                    { 11, "style", 0.0f },  { 12, "style", 3.0f },  { 12, "manual", 0.2f }, { 13, "shape", 0.0f },
                                    { 13, "style", 1.0f },  { 14, "manual", 10.0f }, { 15, "style", 3.0f } };
    for (const double rate : { 44100.0, 192000.0 })
        for (const float manual : { 0.2f, 2.5f, 10.0f })
            for (const int channels : { 2, 1 })
            {
                const int segment = (int) (rate * 0.03);
                const auto render = [&] (int block)
                {
                    const auto setup = [manual] (EffectHarness& h)
                    {
                        h.set ("manual", manual);
                        h.set ("age", 50.0f);
                    };
                    return renderSegmentMoves ("flainsari", setup, moves, rate, channels, segment, block, 0.8, 11, -0.5f);
                };
                const auto framewise = render (1);
                for (const int block : { segment, 512 })
                    EXPECT_EQ (mismatchedSamples (render (block), framewise), 0)
                        << "rate " << rate << " manual " << manual << " block " << block << " channels " << channels;
            }
}

TEST (Flainsari, CombNotchPositions)
{
    const double rate = 48000.0;
    // Depth 0 and manual 2.075 ms: a constant wet delay of 99.6 / 2 + 0.2 = 50 samples.
    const double D = 50.0;
    // The comb as the flanger's description builds it, for a small (linear) signal: the wet is
    // the line read D frames back through the one-pole tone low-pass, the line holds the input
    // plus fb times the previous wet, and the output is (sign x wet + dry) / 2.
    const auto model = [&] (double f, double fb, double sign, double cutoff)
    {
        const double t = std::tan (pi * cutoff / rate), G = t / (1.0 + t);
        const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * f / rate);
        const std::complex<double> lp = G * (1.0 + z1) / (1.0 - (1.0 - 2.0 * G) * z1);
        const std::complex<double> zD = std::polar (1.0, -2.0 * pi * f * D / rate);
        const auto w = lp * zD / (1.0 - fb * lp * zD * z1);
        return std::abs (0.5 * (1.0 + sign * w));
    };
    struct Case
    {
        int style;
        float feedback;
        bool inverted; // Jet with negative feedback inverts the wet: notches at k / D instead of (k - 1/2) / D
    };
    for (const auto& c : { Case { 0, 0.0f, false }, Case { 0, -50.0f, true }, Case { 1, -50.0f, false }, Case { 0, 60.0f, false } })
    {
        EffectHarness h ("flainsari");
        h.prepareEffect (rate, 512);
        h.set ("style", (float) c.style);
        h.set ("depth", 0.0f);
        h.set ("manual", 2.075f);
        h.set ("feedback", c.feedback);
        h.set ("age", 0.0f);
        std::vector<float> x (32768, 0.0f);
        x[0] = 0.001f; // small, so that the feedback saturation stays linear
        const auto y = h.runEffect (x);
        std::vector<double> ir (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            ir[i] = y.getSample (0, (int) i) / 0.001;

        const double fb = c.feedback / 100.0 * (c.style == 1 ? 0.8 : 1.0);
        const double sign = c.inverted ? -1.0 : 1.0;
        for (int k = 1; k <= 6; ++k)
        {
            const double nominal = c.inverted ? k * rate / D : (k - 0.5) * rate / D;
            double measuredF = 0.0, measuredMin = 1e9, modelF = 0.0, modelMin = 1e9;
            for (double f = nominal * 0.97; f <= nominal * 1.03; f += nominal * 0.0001)
            {
                const double m = std::abs (dtft (ir, f, rate));
                if (m < measuredMin)
                {
                    measuredMin = m;
                    measuredF = f;
                }
                const double r = model (f, fb, sign, c.style == 1 ? 12000.0 : 18000.0);
                if (r < modelMin)
                {
                    modelMin = r;
                    modelF = f;
                }
            }
            EXPECT_NEAR (measuredF / modelF, 1.0, 0.0005) << "style " << c.style << " feedback " << c.feedback << " notch " << k;
            EXPECT_NEAR (measuredF / nominal, 1.0, 0.02) << "style " << c.style << " feedback " << c.feedback << " notch " << k;
            EXPECT_NEAR (dbOf (measuredMin), dbOf (modelMin), 1.0) << "style " << c.style << " notch " << k;
            const double peakF = nominal + 0.5 * rate / D;
            EXPECT_GT (dbOf (std::abs (dtft (ir, peakF, rate))) - dbOf (measuredMin), 6.0) << "notch " << k;
        }
    }
}

TEST (Flainsari, LfoRatesFreeAndSynced)
{
    const double rate = 48000.0;
    struct Case
    {
        float rateHz;
        bool sync;
        int note;
        double bpm, expected;
    };
    const Case cases[] = {
        { 0.5f, false, 14, 120.0, 0.5 },  { 4.0f, false, 14, 120.0, 4.0 }, { 10.0f, false, 14, 120.0, 10.0 },
        { 3.0f, true, 9, 120.0, 2.0 },    { 3.0f, true, 6, 90.0, 3.0 },    { 3.0f, true, 14, 120.0, 0.5 },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("flainsari");
        h.prepareEffect (rate, 512);
        h.set ("rate", c.rateHz);
        h.set ("sync", c.sync ? 1.0f : 0.0f);
        h.set ("note", (float) c.note);
        h.set ("shape", 0.0f);
        h.set ("depth", 100.0f);
        h.set ("manual", 5.0f);
        h.set ("feedback", 0.0f);
        h.set ("age", 0.0f);
        std::vector<float> x = clickTrain (6.0, rate);
        juce::AudioBuffer<float> y (2, (int) x.size());
        for (int ch = 0; ch < 2; ++ch)
            y.copyFrom (ch, 0, x.data(), (int) x.size());
        h.processEffect (y, c.bpm);
        const auto d = echoDelays (y, rate);
        EXPECT_NEAR (dominantRate (d, clickSpacing (rate) / rate, c.expected * 0.7, c.expected * 1.3), c.expected, c.expected * 0.01)
            << c.rateHz << " Hz, sync " << c.sync << ", note " << c.note << ", " << c.bpm << " bpm";
    }
}

TEST (Flainsari, StudioSeventiesNoiseOnlyWhereItBelongs)
{
    struct Case
    {
        int style;
        float age;
        bool noise;
    };
    for (const auto& c : { Case { 2, 100.0f, true }, Case { 2, 50.0f, true }, Case { 2, 0.0f, false }, Case { 0, 100.0f, false },
                           Case { 1, 100.0f, false }, Case { 3, 100.0f, false } })
    {
        EffectHarness h ("flainsari");
        h.prepareEffect (48000.0, 512);
        h.set ("style", (float) c.style);
        h.set ("age", c.age);
        h.set ("feedback", 0.0f);
        const auto y = h.runEffect (std::vector<float> (48000, 0.0f));
        double peak = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < y.getNumSamples(); ++i)
                peak = std::max (peak, (double) std::abs (y.getSample (ch, i)));
        if (c.noise) // noise of peak 0.0003 x age in the wet, halved by the mix
            EXPECT_NEAR (peak, 0.5 * 0.0003 * c.age / 100.0, 0.1 * 0.5 * 0.0003 * c.age / 100.0) << c.age;
        else
            EXPECT_EQ (peak, 0.0) << "style " << c.style << " age " << c.age;
    }
}

TEST (Flainsari, ExtremesAndBadInputStayFiniteAndRecover)
{
    for (float feedback : { -95.0f, 95.0f })
        for (int style = 0; style < 4; ++style)
            for (float rateHz : { 0.02f, 10.0f })
            {
                EffectHarness h ("flainsari");
                h.prepareEffect (44100.0, 256);
                h.set ("style", (float) style);
                h.set ("feedback", feedback);
                h.set ("rate", rateHz);
                h.set ("depth", 100.0f);
                h.set ("manual", style == 3 ? 10.0f : 0.2f);
                h.set ("age", 100.0f);
                h.set ("shape", (float) (style % 3));
                const auto label = "style " + juce::String (style) + " feedback " + juce::String (feedback) + " rate " + juce::String (rateHz);
                // The line holds at most |x| + 1; with the interpolation's overshoot and the dry, halved, below 2.
                expectBoundedOnLoudInput (h, 2.0f, label, 1.0);
                expectRecoversFromBadInput (h, 2.0f, label);
            }
}

TEST (Flainsari, AManualSweepMovesWithoutZipper)
{
    // Manual swept from 0.2 to 10 ms in 1 s, as a host writes it: a new value every block of
    // 512, or of 16, samples. A delay that jumps at each new value chops the flanged sine into
    // steps (about -41 dB of content above 3 kHz at 512, -56 dB at 16); a delay that moves
    // smoothly adds nothing there, as the same sweep with a new value at every sample.
    const double rate = 48000.0;
    const int length = (int) rate + 4800;
    const auto source = sine (length, 220.0, rate, 0.5);
    const auto zipperDb = [&] (int updateEvery)
    {
        EffectHarness h ("flainsari");
        h.set ("depth", 0.0f);
        h.set ("manual", 0.2f);
        h.prepareEffect (rate, 512);
        auto y = stereoOf (source, source);
        for (int start = 0; start < length; start += updateEvery)
        {
            const float progress = juce::jmin (1.0f, (float) start / (float) rate);
            h.set ("manual", 0.2f + 9.8f * progress);
            juce::AudioBuffer<float> block (y.getArrayOfWritePointers(), 2, start, juce::jmin (updateEvery, length - start));
            h.processEffect (block);
        }
        const int from = 2400, to = (int) rate;
        const double high = highPassedEnergy (y, from, to - from, 3000.0, rate);
        const double all = highPassedEnergy (y, from, to - from, 20.0, rate);
        return 10.0 * std::log10 (high / all + 1.0e-30);
    };
    const double smooth = zipperDb (1);
    for (const int every : { 512, 16 })
    {
        const double z = zipperDb (every);
        EXPECT_LT (z, -80.0) << "updated every " << every;
        EXPECT_LT (z, smooth + 6.0) << "updated every " << every << ", per sample " << smooth;
    }
}
