// The mastering suite: glue make-up and reduction levels, tone tilt and shelves, width and
// mono bass, latency per rate through the processor, the listening assistant driven tick by
// tick, bad input, and its factory presets.
#include "MasteringTestSupport.h"

#include "effects/Masteri.h"

#include <map>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr double fs = 48000.0;

Masteri& masteri (EffectHarness& h) { return dynamic_cast<Masteri&> (h.effect()); }

// Gain in dB of a tone through the effect alone at the end of a steady run.
double toneGainDb (EffectHarness& h, double frequency, double amplitude, int channel = 0)
{
    const int n = (int) fs;
    const auto in = sine (n, frequency, fs, amplitude);
    const auto out = h.runEffect (in);
    const int from = n / 2, count = (int) (std::floor ((n - from) * frequency / fs) * fs / frequency);
    return dbOf (std::abs (toneOf (out.getReadPointer (channel) + from, count, frequency, fs))) - dbOf (amplitude);
}

// Response of the trapezoidal one-pole low-pass (bilinear, prewarped at the cutoff) at f.
std::complex<double> onePoleLowPass (double cutoff, double f)
{
    const double g = std::tan (pi * cutoff / fs);
    const auto zInv = std::polar (1.0, -2.0 * pi * f / fs);
    return g * (1.0 + zInv) / ((1.0 + g) + (g - 1.0) * zInv);
}

struct TickedRun
{
    EffectHarness& h;
    Planar in;
    size_t position = 0;
    Planar out { 2 };

    // One tick, then (when `withAudio`) 50 ms of the input through the processor.
    void tick (bool withAudio = true)
    {
        h.effect().messageThreadTick (h.processor->apvts);
        if (! withAudio)
            return;
        const int piece = (int) std::lround (0.05 * fs);
        juce::AudioBuffer<float> buffer (2, piece);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < piece; ++i)
                buffer.setSample (c, i, in[(size_t) c][(position + (size_t) i) % in[0].size()]);
        position += (size_t) piece;
        h.processProcessor (buffer);
        for (int c = 0; c < 2; ++c)
            out[(size_t) c].insert (out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + piece);
    }

    void ticks (int count, bool withAudio = true)
    {
        for (int i = 0; i < count; ++i)
            tick (withAudio);
    }

    // Ticks with audio while the assistant checks the output at its settings; the ticks taken.
    int ticksWhileChecking (int limit = 400)
    {
        int taken = 0;
        while (h.get ("assistant") > 0.5f && taken < limit)
        {
            tick();
            ++taken;
        }
        return taken;
    }
};

struct Settings
{
    std::vector<std::pair<const char*, float>> values;
};

void apply (EffectHarness& h, const Settings& s)
{
    for (const auto& [id, v] : s.values)
        h.set (id, v);
}
} // namespace

TEST (Masteri, GlueMakeUpAndReductionLevels)
{
    struct Case
    {
        const char* what;
        Settings settings;
        double levelDbfs;
        double minGainDb, maxGainDb;
    };
    // Below the glue's knee only the make-up acts: 30 % of the static reduction at -6 dB,
    // 0.88 dB at the defaults (threshold -12.95 dB, ratio 1.725) and 0.25 dB with Intensity
    // or Glue at 0 (ratio 1.5 above -8 dB).
    const Case cases[] = {
        { "defaults, quiet", { { { "warmth", 0.0f }, { "loudness", 0.0f } } }, -40.0, 0.866, 0.886 },
        { "intensity 0, quiet", { { { "warmth", 0.0f }, { "loudness", 0.0f }, { "intensity", 0.0f } } }, -40.0, 0.235, 0.255 },
        { "glue 0, quiet", { { { "warmth", 0.0f }, { "loudness", 0.0f }, { "glue", 0.0f } } }, -40.0, 0.235, 0.255 },
        { "loudness 6, quiet", { { { "warmth", 0.0f }, { "loudness", 6.0f } } }, -40.0, 6.866, 6.886 },
        // Above the threshold the glue takes 1.6 to 2.9 dB off a -6 dBFS sine (its static
        // reduction at the sine's peak and 3 dB lower), and gives 0.88 dB back.
        { "defaults, loud", { { { "warmth", 0.0f }, { "loudness", 0.0f } } }, -6.0, 0.876 - 2.95, 0.876 - 1.6 },
        // Loudness into the limiter: a -6 dBFS sine raised 12 dB stays at the -1 dB ceiling.
        { "loudness 12 into the ceiling",
          { { { "warmth", 0.0f }, { "loudness", 12.0f }, { "glue", 0.0f } } },
          -6.0,
          5.0 - 0.3,
          5.0 + 0.01 },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("masteri");
        apply (h, c.settings);
        h.prepareEffect (fs, 512);
        const double gain = toneGainDb (h, 997.0, gainOfDb (c.levelDbfs));
        EXPECT_GE (gain, c.minGainDb) << c.what;
        EXPECT_LE (gain, c.maxGainDb) << c.what;
    }
}

TEST (Masteri, ToneTiltsAndShelves)
{
    struct Case
    {
        float intensity, tone, bass, air;
        double lowDb, highDb; // gain at 20 Hz and at 20 kHz relative to 1 kHz
    };
    const Case cases[] = {
        { 80.0f, 100.0f, 0.0f, 0.0f, -3.0, 3.0 }, // full tilt: 3 dB each way
        { 80.0f, -100.0f, 0.0f, 0.0f, 3.0, -3.0 },  { 100.0f, 100.0f, 0.0f, 0.0f, -3.75, 3.75 },
        { 0.0f, 100.0f, 0.0f, 0.0f, 0.0, 0.0 }, // Intensity 0 removes the tilt
        { 0.0f, 0.0f, 6.0f, -6.0f, 6.0, -6.0 }, // the shelves do not depend on Intensity
        { 40.0f, 50.0f, -2.0f, 2.0f, -2.75, 2.75 },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("masteri");
        apply (h, { { { "warmth", 0.0f },
                      { "loudness", 0.0f },
                      { "intensity", c.intensity },
                      { "tone", c.tone },
                      { "bass", c.bass },
                      { "air", c.air } } });
        h.prepareEffect (fs, 512);
        const double mid = toneGainDb (h, 1000.0, 0.01);
        h.effect().reset();
        const double low = toneGainDb (h, 20.0, 0.01);
        h.effect().reset();
        const double high = toneGainDb (h, 20000.0, 0.01);
        const auto label = "intensity " + std::to_string (c.intensity) + " tone " + std::to_string (c.tone);
        // The shelves sit at 120 Hz and 6 kHz with Q 0.6: 1 kHz lies mostly outside both.
        EXPECT_NEAR (low - mid, c.lowDb, 0.1 + 0.06 * std::abs (c.lowDb)) << label;
        EXPECT_NEAR (high - mid, c.highDb, 0.1 + 0.06 * std::abs (c.highDb)) << label;
    }
}

TEST (Masteri, WidthScalesTheSideAndMonoBassRemovesItBelowItsFrequency)
{
    // Mid at 1 kHz, side at 2 kHz and at 40 Hz: the output's side tones against its mid tone.
    const int n = (int) fs;
    const auto mid = sine (n, 1000.0, fs, 0.05), side = sine (n, 2000.0, fs, 0.02), low = sine (n, 40.0, fs, 0.02);
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (size_t i = 0; i < (size_t) n; ++i)
    {
        left[i] = mid[i] + side[i] + low[i];
        right[i] = mid[i] - side[i] - low[i];
    }

    struct Case
    {
        float intensity, width, monoBass;
        double sideGain; // 1 + (width / 100 - 1) * min(k, 1), k = intensity / 100 * 1.25
    };
    const Case cases[] = {
        { 80.0f, 200.0f, 20.0f, 2.0 },  { 80.0f, 0.0f, 20.0f, 0.0 }, { 40.0f, 200.0f, 20.0f, 1.5 },
        { 100.0f, 150.0f, 20.0f, 1.5 }, { 0.0f, 0.0f, 20.0f, 1.0 },  { 60.0f, 100.0f, 120.0f, 1.0 },
        { 80.0f, 200.0f, 300.0f, 2.0 },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("masteri");
        apply (h, { { { "warmth", 0.0f },
                      { "loudness", 0.0f },
                      { "intensity", c.intensity },
                      { "width", c.width },
                      { "monobass", c.monoBass } } });
        h.prepareEffect (fs, 512);
        const auto out = h.runEffect (left, &right);
        const int from = n / 2, count = n / 2;
        std::vector<float> m ((size_t) count), s ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            m[(size_t) i] = 0.5f * (out.getSample (0, from + i) + out.getSample (1, from + i));
            s[(size_t) i] = 0.5f * (out.getSample (0, from + i) - out.getSample (1, from + i));
        }
        const double midGain = std::abs (toneOf (m.data(), count, 1000.0, fs)) / 0.05;
        const double sideGain = std::abs (toneOf (s.data(), count, 2000.0, fs)) / 0.02 / midGain;
        const double lowGain = std::abs (toneOf (s.data(), count, 40.0, fs)) / 0.02 / midGain;
        // The mono-bass filter is a one-pole high-pass on the side signal (none at 21 Hz and below).
        const double hp = c.monoBass > 21.0f ? std::abs (1.0 - onePoleLowPass (c.monoBass, 2000.0)) : 1.0;
        const double hpLow = c.monoBass > 21.0f ? std::abs (1.0 - onePoleLowPass (c.monoBass, 40.0)) : 1.0;
        const auto label = "intensity " + std::to_string (c.intensity) + " width " + std::to_string (c.width) + " mono bass " +
                           std::to_string (c.monoBass);
        EXPECT_NEAR (sideGain, c.sideGain * hp, 0.01) << label;
        EXPECT_NEAR (lowGain, c.sideGain * hpLow, 0.01) << label;
        for (int i = 0; i < n && c.sideGain == 0.0; ++i)
            ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << label;
    }

    // With one channel width and mono bass change nothing.
    juce::AudioBuffer<float> outputs[2];
    for (int k = 0; k < 2; ++k)
    {
        EffectHarness h ("masteri");
        apply (h, { { { "intensity", 100.0f }, { "width", k == 0 ? 0.0f : 200.0f }, { "monobass", k == 0 ? 20.0f : 300.0f } } });
        h.prepareEffect (fs, 512, 1);
        outputs[k].setSize (1, n);
        outputs[k].copyFrom (0, 0, left.data(), n);
        h.processEffect (outputs[k]);
    }
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (outputs[0].getSample (0, i), outputs[1].getSample (0, i)) << i;
}

TEST (Masteri, LatencyReportedFromPrepareEqualsTheImpulseLag)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        EffectHarness h ("masteri");
        h.prepareProcessor (rate, 512);
        // A 1.5 ms lookahead and the true-peak detector's lag.
        const int expected = (int) std::lround (0.0015 * rate) + TruePeakDetector::lagSamples + LookaheadLimiter::holdSamples;
        EXPECT_EQ (h.processor->getLatencySamples(), expected) << rate;
        juce::AudioBuffer<float> buffer (2, 8192);
        buffer.clear();
        buffer.setSample (0, 4000, 0.25f);
        buffer.setSample (1, 4000, 0.25f);
        h.processProcessor (buffer);
        EXPECT_EQ (argMaxAbs (buffer, 0) - 4000, expected) << rate;
        EXPECT_EQ (argMaxAbs (buffer, 1) - 4000, expected) << rate;
    }
}

TEST (Masteri, AssistantOnSilenceAndItsTiming)
{
    EffectHarness h ("masteri");
    h.prepareProcessor (fs, 512);
    TickedRun run { h, Planar (2, std::vector<float> (2400, 0.0f)) };
    h.set ("assistant", 1.0f);
    run.ticks (159);
    EXPECT_EQ (h.get ("assistant"), 1.0f);
    EXPECT_EQ (masteri (h).getStatusText(), juce::String ("LISTENING...  |  -- LUFS"));
    run.tick();
    // Silence measures every band at -120 dB, crest 0 dB and side-to-mid 0 dB.
    EXPECT_EQ (h.get ("assistant"), 0.0f);
    EXPECT_NEAR (h.get ("bass"), 1.2f, 1e-4f);
    EXPECT_NEAR (h.get ("air"), -4.0f, 1e-4f);
    EXPECT_NEAR (h.get ("glue"), 15.0f, 1e-3f);
    EXPECT_NEAR (h.get ("width"), 90.0f, 1e-3f);
    EXPECT_NEAR (h.get ("loudness"), 3.0f, 1e-4f);
    EXPECT_EQ (masteri (h).getStatusText(), juce::String ("SET: BASS 1.2 AIR -4.0 GLUE 15% LOUD +3.0  |  -- LUFS"));

    // The message stays while the assistant is idle.
    run.ticks (10);
    EXPECT_TRUE (masteri (h).getStatusText().startsWith ("SET: BASS 1.2"));
}

TEST (Masteri, AssistantOnQuietAndLoudProgramme)
{
    // Quiet: three tones on the centre only. Their band energies through the assistant's
    // one-pole splits (200 Hz and 5 kHz) give the expected Bass and Air.
    {
        const double f[3] = { 60.0, 1000.0, 12000.0 }, a[3] = { 0.05, 0.04, 0.006 };
        const int n = (int) (9.0 * fs);
        std::vector<float> x ((size_t) n, 0.0f);
        for (int k = 0; k < 3; ++k)
        {
            const auto s = sine (n, f[k], fs, a[k], k);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += s[i];
        }
        double lowE = 0.0, midE = 0.0, highE = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            const auto lp200 = onePoleLowPass (200.0, f[k]), lp5k = onePoleLowPass (5000.0, f[k]);
            lowE += a[k] * a[k] / 2 * std::norm (lp200);
            highE += a[k] * a[k] / 2 * std::norm (1.0 - lp5k);
            midE += a[k] * a[k] / 2 * std::norm (lp5k - lp200);
        }
        const double bass = (2.0 - 10.0 * std::log10 (lowE / midE)) * 0.6, air = (-9.0 - 10.0 * std::log10 (highE / midE)) * 0.5;
        ASSERT_LT (std::abs (bass), 4.0);
        ASSERT_LT (std::abs (air), 4.0);

        for (int target : { 1, 0 })
        {
            EffectHarness h ("masteri");
            h.set ("target", (float) target);
            h.set ("loudness", 5.0f);
            h.prepareProcessor (fs, 512);
            TickedRun run { h, { x, x } };
            run.ticks (5);
            run.position = 0;
            h.set ("assistant", 1.0f);
            run.ticks (160);
            const double measuredLufs = integratedLufs ({ std::vector<float> (x.begin(), x.begin() + 159 * 2400),
                                                          std::vector<float> (x.begin(), x.begin() + 159 * 2400) },
                                                        fs);
            // With a target it goes on to check the output's loudness at the new settings.
            EXPECT_EQ (h.get ("assistant"), target == 1 ? 1.0f : 0.0f);
            EXPECT_NEAR (h.get ("bass"), bass, 0.05);
            EXPECT_NEAR (h.get ("air"), air, 0.05);
            EXPECT_NEAR (h.get ("glue"), 15.0f, 1e-3f);   // crest about 7 dB
            EXPECT_NEAR (h.get ("width"), 125.0f, 1e-3f); // no side at all
            // "Streaming -14" aims 1 dB above the target; "Off" leaves Loudness alone.
            EXPECT_NEAR (h.get ("loudness"), target == 1 ? -14.0 - measuredLufs + 1.0 : 5.0, 0.1) << target;
            EXPECT_TRUE (masteri (h).getStatusText().startsWith ("SET: BASS " + juce::String (h.get ("bass"), 1)));
            run.ticksWhileChecking();
            EXPECT_EQ (h.get ("assistant"), 0.0f);
        }
    }

    // Loud: wide noise at -12 dBFS RMS with one hit 18 dB above it.
    {
        auto x = pinkNoise ((int) (9.0 * fs), -12.0, 0.0, 5);
        x[0][(size_t) (4.0 * fs)] = x[1][(size_t) (4.0 * fs)] = 2.0f;
        ASSERT_LT (-14.0 - integratedLufs (x, fs) + 1.0, 0.0);
        EffectHarness h ("masteri");
        h.prepareProcessor (fs, 512);
        TickedRun run { h, x };
        h.set ("assistant", 1.0f);
        run.ticks (160);
        // Already louder than the target at Loudness 0: the check can only confirm it.
        EXPECT_LE (run.ticksWhileChecking(), Masteri::assistantCheckTicks + 20);
        EXPECT_EQ (h.get ("assistant"), 0.0f);
        EXPECT_NEAR (h.get ("glue"), 45.0f, 1e-3f);  // crest above 16 dB
        EXPECT_NEAR (h.get ("width"), 90.0f, 1e-3f); // side as strong as mid
        EXPECT_NEAR (h.get ("loudness"), 0.0f, 1e-4f);
        EXPECT_GT (h.get ("bass"), -4.0f);
        EXPECT_LT (h.get ("bass"), 4.0f);
    }
}

TEST (Masteri, AssistantNeedsMoreAudio)
{
    const auto programme = pinkNoise ((int) (9.0 * fs), -20.0, 0.5, 9);
    // Playback stops after two seconds.
    {
        EffectHarness h ("masteri");
        h.prepareProcessor (fs, 512);
        TickedRun run { h, programme };
        h.set ("assistant", 1.0f);
        run.ticks (40);
        run.ticks (120, false);
        EXPECT_EQ (h.get ("assistant"), 0.0f);
        EXPECT_NEAR (h.get ("bass"), 0.0f, 1e-4f);
        EXPECT_NEAR (h.get ("loudness"), 3.0f, 1e-4f);
        EXPECT_TRUE (masteri (h).getStatusText().startsWith ("NEED MORE AUDIO  |  "));
    }
    // A second listening with playback stopped does not reuse the first one's measurement.
    {
        EffectHarness h ("masteri");
        h.prepareProcessor (fs, 512);
        TickedRun run { h, programme };
        h.set ("assistant", 1.0f);
        run.ticks (160);
        run.ticksWhileChecking();
        ASSERT_TRUE (masteri (h).getStatusText().startsWith ("SET: "));
        h.set ("bass", 0.0f);
        h.set ("assistant", 1.0f);
        run.ticks (160, false);
        EXPECT_EQ (h.get ("assistant"), 0.0f);
        EXPECT_NEAR (h.get ("bass"), 0.0f, 1e-4f);
        EXPECT_TRUE (masteri (h).getStatusText().startsWith ("NEED MORE AUDIO"));
    }
    // Switched off by hand while listening: nothing is set and the message stays.
    {
        EffectHarness h ("masteri");
        h.prepareProcessor (fs, 512);
        TickedRun run { h, programme };
        h.set ("assistant", 1.0f);
        run.ticks (100);
        h.set ("assistant", 0.0f);
        run.ticks (100);
        EXPECT_NEAR (h.get ("bass"), 0.0f, 1e-4f);
        EXPECT_TRUE (masteri (h).getStatusText().startsWith ("LISTENING...  |  "));
    }
}

TEST (Masteri, BadInputStaysFiniteBoundedAndRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const int n = (int) (3.0 * fs);
    const auto clean = sine (n, 440.0, fs, 0.5, 0.1);
    const Settings extremes[] = {
        {},
        { { { "loudness", 24.0f },
            { "intensity", 100.0f },
            { "tone", 100.0f },
            { "glue", 100.0f },
            { "width", 200.0f },
            { "bass", 6.0f },
            { "air", 6.0f },
            { "warmth", 100.0f },
            { "monobass", 300.0f },
            { "ceiling", -3.0f },
            { "release", 10.0f } } },
        { { { "loudness", 0.0f },
            { "intensity", 0.0f },
            { "tone", -100.0f },
            { "glue", 0.0f },
            { "width", 0.0f },
            { "bass", -6.0f },
            { "air", -6.0f },
            { "warmth", 0.0f },
            { "monobass", 20.0f },
            { "ceiling", 0.0f },
            { "release", 500.0f } } },
    };
    for (size_t e = 0; e < std::size (extremes); ++e)
    {
        const auto render = [&] (const std::vector<float>& in)
        {
            EffectHarness h ("masteri");
            apply (h, extremes[e]);
            h.set ("assistant", 1.0f);
            h.prepareEffect (fs, 512);
            return h.runEffect (in);
        };
        // Non-finite samples act as silence: the output equals that of the zeroed input.
        auto bad = clean, zeroed = clean, huge = clean;
        for (int i = 20000; i < 20700; ++i)
        {
            bad[(size_t) i] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
            zeroed[(size_t) i] = 0.0f;
            huge[(size_t) i] = i % 2 ? 1.0e30f : -1.0e30f;
        }
        const auto a = render (bad), b = render (zeroed), c = render (huge), d = render (clean);
        const float ceiling = (float) gainOfDb (e == 1 ? -3.0 : (e == 2 ? 0.0 : -1.0));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << e << " " << i;
                ASSERT_TRUE (std::isfinite (c.getSample (ch, i))) << e << " " << i;
                ASSERT_LE (std::abs (c.getSample (ch, i)), ceiling) << e << " " << i;
            }
        // Two seconds after absurdly large samples the output is back to that of the clean input.
        const int from = 20700 + 2 * (int) fs;
        const double cleanRms = d.getRMSLevel (0, from, n - from), afterRms = c.getRMSLevel (0, from, n - from);
        EXPECT_NEAR (dbOf (afterRms), dbOf (cleanRms), 0.5) << e;
    }

    // Full-scale square waves at every extreme setting stay finite and under the ceiling.
    std::vector<float> square ((size_t) n);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 50) % 2 ? 1.0f : -1.0f;
    for (const auto& s : extremes)
    {
        EffectHarness h ("masteri");
        apply (h, s);
        h.prepareEffect (fs, 512);
        const auto out = h.runEffect (square);
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (0, i)) && std::abs (out.getSample (0, i)) <= 1.0f) << i;
    }
}

TEST (Masteri, CentredTanhMatchesTheAntiderivativeForm)
{
    // The warmth stage's single-precision form against the double-precision antiderivative
    // difference of TanhAdaa::processFlat, over quiet, loud and jumping inputs.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    CentredTanh fast;
    TanhAdaa reference;
    reference.reset();
    double worst = 0.0;
    for (int i = 0; i < 200000; ++i)
    {
        const float scale = i < 50000 ? 1e-3f : (i < 100000 ? 0.5f : (i < 150000 ? 4.0f : 30.0f));
        const float x = (i % 7 == 0 ? uni (rng) : 0.3f * std::sin (0.01f * (float) i) + 0.05f * uni (rng)) * scale;
        const float a = fast.process (x), b = reference.processFlat (x);
        worst = std::max (worst, (double) std::abs (a - b) / std::max (1e-3, (double) std::abs (b)));
    }
    EXPECT_LT (worst, 2e-5);
}

TEST (Masteri, FactoryPresetsDoWhatTheirNamesSay)
{
    // Programme at -20 dBFS RMS, partly wide, with short hits near -3 dBFS, band-limited to 0.3 fs.
    const double seconds = 3.0;
    const auto in = programmeWithHits (seconds, fs, 33);
    // Side against mid above 300 Hz, where mono bass leaves the side alone.
    const auto widthAbove300 = [] (const Planar& x)
    {
        Planar high (2, std::vector<float> (x[0].size(), 0.0f));
        for (size_t c = 0; c < 2; ++c)
        {
            const auto low = lowPassFir (x[c], 300.0 / fs);
            for (size_t i = 127; i < x[c].size(); ++i)
                high[c][i] = x[c][i - 127] - low[i];
        }
        return sideToMidDb (high, 1000);
    };
    const double inLufs = integratedLufs (in, fs), inWidth = widthAbove300 (in);
    // Energy above 4 kHz against energy below 300 Hz, in dB.
    const auto brightness = [] (const Planar& x)
    {
        const auto lowOf = lowPassFir (x[0], 300.0 / fs), upTo4k = lowPassFir (x[0], 4000.0 / fs);
        double low = 0.0, high = 0.0;
        for (size_t i = 1000; i < x[0].size(); ++i)
        {
            low += (double) lowOf[i] * lowOf[i];
            const double h = (double) x[0][i - 127] - upTo4k[i];
            high += h * h;
        }
        return 10.0 * std::log10 (high / low);
    };
    const double inBrightness = brightness (in);

    enum Claim
    {
        none = 0,
        loud = 1,      // at least 4 dB louder
        wide = 2,      // side raised against mid by at least 1 dB
        dark = 4,      // highs lowered against lows by at least 1 dB
        gentle = 8,    // at most 3 dB louder, spectrum within 2 dB
        streaming = 16 // true peak at most -1 dBTP
    };
    const std::map<std::string, int> claims {
        { "Streaming: Balanced", streaming }, { "Club: Loud and Wide", loud | wide },
        { "Acoustic: Gentle", gentle },       { "Analog: Warm", dark },
        { "Hip-Hop: Lo-Fi Beats", dark },     { "Acoustic: Classical", gentle },
    };

    EffectHarness probe ("masteri");
    int rows = 0;
    const auto& table = getFactoryPresets();
    for (size_t row = 0; row < table.size(); ++row)
    {
        if (table[row].effectIndex != probe.index)
            continue;
        ++rows;
        const std::string name = table[row].name;
        EffectHarness h ("masteri");
        ASSERT_TRUE (h.processor->presetStore.loadPreset (
            { juce::String::fromUTF8 (name.c_str()), PresetEntry::Kind::Factory, (int) row, {} }));
        const double ceilingDb = h.get ("ceiling");
        h.prepareProcessor (fs, 512);
        auto buffer = toBuffer (in);
        h.processProcessor (buffer);
        const auto out = toPlanar (buffer);

        EXPECT_LE (dbOf (samplePeak (out)), ceilingDb + 1e-4) << name;
        EXPECT_LE (truePeakDb (out, fs), ceilingDb + 0.1) << name;
        const double louder = integratedLufs (out, fs) - inLufs;
        EXPECT_GE (louder, 0.0) << name;

        const auto it = claims.find (name);
        const int claim = it != claims.end() ? it->second : none;
        if (claim & streaming)
        {
            EXPECT_LE (truePeakDb (out, fs), -1.0 + 0.02) << name;
        }
        if (claim & loud)
        {
            EXPECT_GE (louder, 4.0) << name;
        }
        if (claim & wide)
        {
            EXPECT_GE (widthAbove300 (out) - inWidth, 1.0) << name;
        }
        if (claim & dark)
        {
            EXPECT_LE (brightness (out) - inBrightness, -1.0) << name;
        }
        if (claim & gentle)
        {
            EXPECT_LE (louder, 3.0) << name;
            EXPECT_NEAR (brightness (out), inBrightness, 2.0) << name;
        }
    }
    EXPECT_EQ (rows, 55);
}
