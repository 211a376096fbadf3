// The chorus measured through the effect: the pitch swing of a tone against the depth, the
// voice layout from an impulse, the fixed-rate styles, wet and dry levels with kill dry, the
// synced rate, status texts and bad input.
#include "effects/ModulationTestSupport.h"
#include "effects/MotionTestSupport.h"

#include <cstring>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
// Instantaneous pitch of a tone in cents against `nominal`, one value per period, from the
// upward zero crossings (linearly interpolated) from sample `from` on.
std::vector<double> pitchCents (const float* y, int numSamples, int from, double nominal, double rate)
{
    std::vector<double> crossings, cents;
    for (int i = std::max (from, 1); i < numSamples; ++i)
        if (y[i - 1] < 0.0f && y[i] >= 0.0f)
            crossings.push_back (i - 1 + (double) y[i - 1] / ((double) y[i - 1] - (double) y[i]));
    for (size_t k = 1; k < crossings.size(); ++k)
        cents.push_back (1200.0 * std::log2 (rate / (crossings[k] - crossings[k - 1]) / nominal));
    return cents;
}

double maxAbs (const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v)
        m = std::max (m, std::abs (x));
    return m;
}

// Wet only, one clean voice: no drift, no saturation drive, filters out of the way.
void cleanWet (EffectHarness& h)
{
    h.set ("killdry", 1.0f);
    h.set ("level", 100.0f);
    h.set ("drift", 0.0f);
    h.set ("warmth", 0.0f);
    h.set ("lowcut", 20.0f);
    h.set ("tone", 20000.0f);
    h.set ("voices", 0.0f);
}
} // namespace

TEST (Chorus, PitchDeviationFollowsDepth)
{
    const double rate = 48000.0, f0 = 1000.0;
    struct Case
    {
        float rateHz, depth;
        double cents;
    };
    const Case cases[] = {
        { 0.5f, 20.0f, 10.0 }, { 0.5f, 60.0f, 30.0 }, { 3.0f, 100.0f, 50.0 }, { 2.0f, 0.0f, 0.0 },
        // At 0.1 Hz full depth would need a 46 ms reach; it stops at 12 ms: 2 pi 0.1 Hz 12 ms.
        { 0.1f, 100.0f, 1200.0 * std::log2 (1.0 + 2.0 * pi * 0.1 * 0.012) },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("chorus");
        h.prepareEffect (rate, 512);
        cleanWet (h);
        h.set ("rate", c.rateHz);
        h.set ("depth", c.depth);
        const double seconds = 1.2 / c.rateHz + 0.5;
        const auto x = sine ((int) (seconds * rate), f0, rate, 0.1);
        const auto y = h.runEffect (x);
        const auto cents = pitchCents (y.getReadPointer (0), y.getNumSamples(), (int) (0.2 * rate), f0, rate);
        EXPECT_NEAR (maxAbs (cents), c.cents, 0.6 + 0.02 * c.cents) << c.rateHz << " Hz, depth " << c.depth;
    }
}

TEST (Chorus, VoiceLayout)
{
    const double rate = 48000.0;
    struct Case
    {
        int style;
        float voicesChoice;
        int heard;
    };
    for (const auto& c : { Case { 0, 7.0f, 8 }, Case { 0, 2.0f, 3 }, Case { 3, 4.0f, 5 }, Case { 7, 7.0f, 2 }, Case { 8, 7.0f, 1 } })
    {
        EffectHarness h ("chorus");
        h.prepareEffect (rate, 512);
        cleanWet (h);
        h.set ("style", (float) c.style);
        h.set ("voices", c.voicesChoice);
        h.set ("depth", 0.0f);
        h.set ("delay", 10.0f);
        std::vector<float> x (2400, 0.0f);
        x[0] = 0.1f;
        const auto y = h.runEffect (x);
        // Voice j sits at (1 + 0.07 j) x 10 ms, all at the same level.
        std::vector<double> found;
        double peak = 0.0;
        for (int i = 0; i < y.getNumSamples(); ++i)
            peak = std::max (peak, (double) std::abs (y.getSample (0, i)));
        for (int i = 1; i + 1 < y.getNumSamples(); ++i)
        {
            const double a = std::abs (y.getSample (0, i - 1)), b = std::abs (y.getSample (0, i)), d = std::abs (y.getSample (0, i + 1));
            if (b > 0.5 * peak && b >= a && b > d)
                found.push_back (i + 0.5 * (a - d) / (a - 2.0 * b + d));
        }
        ASSERT_EQ ((int) found.size(), c.heard) << "style " << c.style;
        // Voice 0 at 10 ms (the tone filter and the saturator's averaging add a sample or two),
        // the others exactly 7 % of it apart.
        EXPECT_NEAR (found[0], 480.0, 3.0) << "style " << c.style;
        for (int j = 1; j < c.heard; ++j)
            EXPECT_NEAR (found[(size_t) j] - found[0], 0.07 * j * 480.0, 0.2) << "style " << c.style << " voice " << j;
    }
}

TEST (Chorus, FixedRateStyles)
{
    const double rate = 48000.0, f0 = 1000.0;
    struct Case
    {
        int style;
        double rateHz, swingCents;
        const char* status;
    };
    // Poly 60 I and II: a triangle of +-1.845 ms, so a square pitch swing of 4 x 1.845 ms x rate;
    // I+II: a sine of +-0.2 ms at 9.75 Hz.
    const Case cases[] = {
        { 4, 0.513, 1200.0 * std::log2 (1.0 + 4.0 * 1.845e-3 * 0.513), "MODE I, 0.51 HZ, FIXED LIKE THE ORIGINAL" },
        { 5, 0.863, 1200.0 * std::log2 (1.0 + 4.0 * 1.845e-3 * 0.863), "MODE II, 0.86 HZ, FIXED LIKE THE ORIGINAL" },
        { 6, 9.75, 1200.0 * std::log2 (1.0 + 2.0 * pi * 9.75 * 0.2e-3), "MODE I+II, 9.75 HZ, FIXED LIKE THE ORIGINAL" },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("chorus");
        h.prepareEffect (rate, 512);
        cleanWet (h);
        h.set ("style", (float) c.style);
        // Whatever the rate, depth, voices and delay say.
        h.set ("rate", 5.0f);
        h.set ("depth", 90.0f);
        h.set ("voices", 7.0f);
        h.set ("delay", 25.0f);
        EXPECT_EQ (h.effect().getStatusText(), juce::String (c.status));
        const double seconds = 2.2 / c.rateHz + 0.3;
        const auto x = sine ((int) (seconds * rate), f0, rate, 0.1);
        const auto y = h.runEffect (x);
        const int from = (int) (0.2 * rate);
        const auto left = pitchCents (y.getReadPointer (0), y.getNumSamples(), from, f0, rate);
        const auto right = pitchCents (y.getReadPointer (1), y.getNumSamples(), from, f0, rate);
        EXPECT_NEAR (dominantRate (left, 1.0 / f0, c.rateHz * 0.8, c.rateHz * 1.2), c.rateHz, c.rateHz * 0.01) << c.status;
        EXPECT_NEAR (maxAbs (left), c.swingCents, 0.5 + 0.03 * c.swingCents) << c.status;
        // The right side runs half a cycle apart: its pitch swings against the left's.
        double product = 0.0;
        for (size_t k = 0; k < std::min (left.size(), right.size()); ++k)
            product += left[k] * right[k];
        EXPECT_LT (product, 0.0) << c.status;
    }
}

TEST (Chorus, LevelsAndKillDry)
{
    const double rate = 48000.0;
    struct Case
    {
        float level;
        bool killDry;
        double dry, wet;
    };
    const Case cases[] = {
        { 60.0f, false, 1.0 / std::sqrt (1.36), 0.6 / std::sqrt (1.36) },
        { 100.0f, false, std::sqrt (0.5), std::sqrt (0.5) },
        { 0.0f, false, 1.0, 0.0 },
        { 60.0f, true, 0.0, 0.6 },
        { 100.0f, true, 0.0, 1.0 },
    };
    // A 2 kHz burst of 5 ms: the dry alone in its first milliseconds, the 10 ms voice alone
    // 10 ms later. The wet is measured through its filters and saturator (about -0.08 dB at 2 kHz).
    const int burst = (int) (0.005 * rate);
    auto x = sine ((int) (0.03 * rate), 2000.0, rate, 0.05);
    std::fill (x.begin() + burst, x.end(), 0.0f);
    const int a = (int) (0.001 * rate), len = (int) (0.003 * rate), shift = (int) (0.01 * rate);
    const double inRms = rmsOf (x.data() + a, len);
    for (const auto& c : cases)
    {
        EffectHarness h ("chorus");
        h.prepareEffect (rate, 512);
        cleanWet (h);
        h.set ("depth", 0.0f);
        h.set ("delay", 10.0f);
        h.set ("level", c.level);
        h.set ("killdry", c.killDry ? 1.0f : 0.0f);
        const auto y = h.runEffect (x);
        EXPECT_NEAR (rmsOf (y.getReadPointer (0) + a, len) / inRms, c.dry, 0.005) << c.level << " kill " << c.killDry;
        EXPECT_NEAR (rmsOf (y.getReadPointer (0) + a + shift, len) / inRms, c.wet, 0.02 * c.wet + 0.002) << c.level << " kill " << c.killDry;
    }

    // Width 0 gives a mono wet: with the dry killed both outputs are the same.
    EffectHarness h ("chorus");
    h.prepareEffect (rate, 512);
    h.set ("killdry", 1.0f);
    h.set ("width", 0.0f);
    h.set ("voices", 5.0f);
    const auto l = whiteNoise (9600, 0.5, 1), r = whiteNoise (9600, 0.5, 2);
    const auto y = h.runEffect (l, &r);
    for (int i = 0; i < y.getNumSamples(); ++i)
        ASSERT_EQ (y.getSample (0, i), y.getSample (1, i));
}

TEST (Chorus, SyncedRateAndStatusTexts)
{
    const double rate = 48000.0, f0 = 1000.0;
    struct Case
    {
        bool sync;
        int note;
        double bpm, expected;
    };
    for (const auto& c : { Case { false, 14, 120.0, 1.3 }, Case { true, 9, 120.0, 2.0 }, Case { true, 6, 90.0, 3.0 }, Case { true, 12, 150.0, 1.25 } })
    {
        EffectHarness h ("chorus");
        h.prepareEffect (rate, 512);
        cleanWet (h);
        h.set ("rate", 1.3f);
        h.set ("depth", 60.0f);
        h.set ("sync", c.sync ? 1.0f : 0.0f);
        h.set ("note", (float) c.note);
        const int n = (int) ((3.0 / c.expected + 0.3) * rate);
        const auto x = sine (n, f0, rate, 0.1);
        juce::AudioBuffer<float> y (2, n);
        for (int ch = 0; ch < 2; ++ch)
            y.copyFrom (ch, 0, x.data(), n);
        h.processEffect (y, c.bpm);
        const auto cents = pitchCents (y.getReadPointer (0), n, (int) (0.2 * rate), f0, rate);
        EXPECT_NEAR (dominantRate (cents, 1.0 / f0, c.expected * 0.8, c.expected * 1.2), c.expected, c.expected * 0.01)
            << "note " << c.note << " at " << c.bpm << " bpm";
    }

    struct Text
    {
        std::vector<std::pair<const char*, float>> settings;
        const char* text;
    };
    const Text texts[] = {
        { {}, "4 VOICES, 18 CENTS" },
        { { { "depth", 25.0f } }, "4 VOICES, 12 CENTS" },
        { { { "voices", 0.0f }, { "depth", 100.0f } }, "1 VOICE, 50 CENTS" },
        { { { "style", 7.0f }, { "voices", 6.0f } }, "2 VOICES, 18 CENTS" },
        { { { "style", 8.0f }, { "voices", 6.0f }, { "depth", 0.0f } }, "1 VOICE, 0 CENTS" },
        { { { "style", 5.0f } }, "MODE II, 0.86 HZ, FIXED LIKE THE ORIGINAL" },
    };
    for (const auto& t : texts)
    {
        EffectHarness h ("chorus");
        for (const auto& [id, v] : t.settings)
            h.set (id, v);
        EXPECT_EQ (h.effect().getStatusText(), juce::String (t.text));
    }
}

TEST (Chorus, ExtremesAndBadInputStayFiniteAndRecover)
{
    for (int style = 0; style < 9; ++style)
        for (float feedback : { -80.0f, 80.0f })
            for (float rateHz : { 0.02f, 10.0f })
            {
                EffectHarness h ("chorus");
                h.prepareEffect (44100.0, 256);
                h.set ("style", (float) style);
                h.set ("feedback", feedback);
                h.set ("rate", rateHz);
                h.set ("depth", 100.0f);
                h.set ("voices", 7.0f);
                h.set ("delay", 30.0f);
                h.set ("drift", 100.0f);
                h.set ("warmth", 100.0f);
                h.set ("width", 150.0f);
                h.set ("level", 100.0f);
                const auto label = "style " + juce::String (style) + " feedback " + juce::String (feedback) + " rate " + juce::String (rateHz);
                // The line holds saturated samples (at most 1), eight voices sum to at most sqrt 8.
                expectBoundedOnLoudInput (h, 8.0f, label, 1.0);
                expectRecoversFromBadInput (h, 8.0f, label);
            }
}

TEST (Chorus, ExtremesStayFiniteAtLowRates)
{
    // A tone and a low cut asked for near or beyond Nyquist at these rates are held below it.
    for (double fs : { 8000.0, 11025.0 })
        for (int style = 0; style < 9; ++style)
            for (float feedback : { -80.0f, 80.0f })
            {
                EffectHarness h ("chorus");
                h.prepareEffect (fs, 256);
                h.set ("style", (float) style);
                h.set ("feedback", feedback);
                h.set ("tone", 20000.0f);
                h.set ("lowcut", 1000.0f);
                h.set ("voices", 7.0f);
                h.set ("delay", 30.0f);
                h.set ("depth", 100.0f);
                h.set ("warmth", 100.0f);
                const auto label = "style " + juce::String (style) + " feedback " + juce::String (feedback) + " at " + juce::String (fs) + " Hz";
                expectBoundedOnLoudInput (h, 8.0f, label, 1.0);
                expectRecoversFromBadInput (h, 8.0f, label);
            }
}

TEST (Chorus, SettingsGlideWhateverTheBlockSize)
{
    // Gains, feedback, warmth, rate and filters, with the host's blocks far shorter and far
    // longer than the 16-sample control period and the glides.
    const std::pair<const char*, std::pair<float, float>> moves[] = { { "chorus.level", { 0.0f, 100.0f } },
                                                                      { "chorus.feedback", { -80.0f, 80.0f } },
                                                                      { "chorus.warmth", { 0.0f, 100.0f } },
                                                                      { "chorus.rate", { 0.02f, 10.0f } },
                                                                      { "chorus.tone", { 1000.0f, 20000.0f } },
                                                                      { "chorus.lowcut", { 20.0f, 1000.0f } } };
    for (int blockSize : { 7, 4096 })
        for (const auto& [id, range] : moves)
            for (const bool upwards : { true, false })
            {
                const float from = upwards ? range.first : range.second, to = upwards ? range.second : range.first;
                const auto f = measureMove ("chorus", {}, id, from, to, MotionSignal::lowSine, 48000.0, blockSize);
                EXPECT_LE (f.excessDb, 10.0) << id << " " << from << " -> " << to << " in blocks of " << blockSize;
            }
}

TEST (Chorus, RendersAlikeInAnyBlocksOfWholeControlPeriods)
{
    // Settings moved at the same samples, with the host's blocks any whole number of the 16-sample
    // control period long: the filters' designs, the glides and the mix come out bit for bit
    // alike, in stereo and in mono, whether a block holds one period or many.
    const std::vector<SegmentMove> moves { { 1, "lowcut", 800.0f }, { 2, "tone", 1500.0f },  { 3, "level", 100.0f },   { 4, "width", 20.0f },
                                           { 5, "feedback", 70.0f }, { 6, "warmth", 90.0f }, { 7, "style", 1.0f },     { 8, "rate", 6.0f },
                                    { 9, "lowcut", 20.0f },   { 9, "tone", 20000.0f }, { 10, "style", 6.0f },   { 11, "feedback", -80.0f },
                                    { 12, "style", 2.0f },    { 13, "depth", 100.0f }, { 14, "killdry", 1.0f }, { 15, "delay", 25.0f } };
    const int segment = 2048;
    for (const double rate : { 44100.0, 96000.0 })
        for (const int channels : { 2, 1 })
        {
            const auto render = [&] (int block)
            {
                return renderSegmentMoves ("chorus", [] (EffectHarness& h) { h.set ("voices", 7.0f); }, moves, rate, channels, segment,
                                           block, 0.7, 5, -0.6f);
            };
            const auto reference = render (16);
            for (const int block : { 48, 512, 2048 })
                EXPECT_EQ (mismatchedSamples (render (block), reference), 0) << "rate " << rate << " channels " << channels << " block " << block;
        }
}
