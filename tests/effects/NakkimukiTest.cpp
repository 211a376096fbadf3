// The saturator: flat band sum when idle, the ceiling's bound and unity small-signal gain,
// the level match, mono bass, status texts, bad input.
#include "DriveTestSupport.h"
#include "MotionTestSupport.h"

#include <gtest/gtest.h>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

using Values = std::vector<std::pair<const char*, float>>;

// Fat, Grease and Lard at zero: every band passes unity-drive curves only.
const Values idle { { "fat", 0.0f }, { "grease", 0.0f }, { "lard", 0.0f }, { "autogain", 0.0f } };

// `base` is taken by value, so shared sets such as `idle` stay unchanged. Ids are not merged: one
// given in both lists is set twice, with the value from `more` last.
Values with (Values base, const Values& more)
{
    base.insert (base.end(), more.begin(), more.end());
    return base;
}

// Each call builds its own harness, so no filter or level state carries over between renders, and
// the settings go in before prepareEffect, so none of them moves while the audio runs.
juce::AudioBuffer<float> saturate (const Values& values, const std::vector<float>& left, const std::vector<float>* right = nullptr,
                                   double fs = 48000.0)
{
    EffectHarness h ("nakkimuki");
    for (const auto& [id, v] : values)
        h.set (id, v);
    h.prepareEffect (fs, 512);
    return h.runEffect (left, right);
}

// The two sines together stay within `amplitude` (0.6 + 0.4); the noise comes on top of that.
std::vector<float> programme (int n, double fs, double amplitude)
{
    // A bass line, a mid tone and a noise wash: something for every band.
    auto noise = whiteNoise (n, 1.0, 3);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (amplitude * (0.6 * std::sin (2 * pi * 55 * i / fs) + 0.4 * std::sin (2 * pi * 700 * i / fs) + 0.15 * noise[(size_t) i]));
    return x;
}

} // namespace

// Measures the frequency response from an impulse: the output divided by the impulse's height is
// the impulse response, and its transform must read 0 dB wherever the split bands add up to the
// whole signal again.
TEST (Nakkimuki, IdleBandsSumFlat)
{
    // At the low rates the crossovers of the bright sources lie beyond Nyquist and are held below it.
    for (double fs : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0 })
        for (int source = 0; source < 9; ++source)
            for (float ceiling : { 0.0f, 1.0f })
            {
                // 32768 samples last 4.1 s at 8 kHz but only 0.34 s at 96 kHz. The ringing of the
                // lowest crossover has to fit in, because a cut-off tail would show up as ripple
                // at the low frequencies.
                const int n = 1 << 15;
                std::vector<float> x ((size_t) n, 0.0f);
                // The impulse is kept at -60 dBFS so that the drive curves and the ceiling act as
                // plain gains; a full-scale one would measure their bending as well.
                x[0] = 1.0e-3f;
                const auto out = saturate (with (idle, { { "source", (float) source }, { "ceiling", ceiling } }), x, nullptr, fs);
                std::vector<double> ir ((size_t) n);
                for (int i = 0; i < n; ++i)
                    ir[(size_t) i] = out.getSample (0, i) / 1.0e-3;
                // Steps of a factor 1.25 from 20 Hz, so at 8 kHz the last point below the 3600 Hz
                // limit is about 3388 Hz.
                for (double f = 20.0; f < 0.45 * fs; f *= 1.25)
                    EXPECT_NEAR (dbOf (std::abs (dtft (ir, f, fs))), 0.0, 0.05)
                        << "source " << source << ", ceiling " << ceiling << ", " << fs << " Hz at " << f << " Hz";
            }
}

// `hot` does not set the ceiling, so the bound rests on the ceiling being on by default. The
// counter-check runs only for loud input with the level match off, where nothing but the ceiling
// is switched between the two renders.
TEST (Nakkimuki, CeilingHoldsTheOutputWithinBound)
{
    const double fs = 48000.0;
    const int n = (int) fs;
    for (double amplitude : { 1.0, 4.0, 30.0 })
        for (int source : { 0, 1, 5, 7 })
            for (float autogain : { 0.0f, 1.0f })
            {
                const auto x = programme (n, fs, amplitude);
                const Values hot { { "fat", 100 }, { "grease", 100 }, { "lard", 100 }, { "low", 200 }, { "mid", 200 }, { "high", 200 },
                                   { "sub", 200 }, { "squash", 200 }, { "source", (float) source }, { "autogain", autogain } };
                const auto out = saturate (hot, x);
                EXPECT_LE (peakOf (out), 0.98 + 1e-6) << "amplitude " << amplitude << ", source " << source << ", autogain " << autogain;
                // The ceiling is what holds it: without it the same settings go beyond.
                if (amplitude >= 4.0 && autogain == 0.0f)
                {
                    EXPECT_GT (peakOf (saturate (with (hot, { { "ceiling", 0 } }), x)), 1.0);
                }
            }
}

// Two separate claims: the idle curves are linear for single tones up to -20 dB, and at the
// default drive, which does colour the sound, the level match brings the output back to the
// input's level.
TEST (Nakkimuki, SmallSignalsPassAtUnityGain)
{
    const double fs = 48000.0;
    const int n = (int) fs;
    for (double f : { 60.0, 1000.0, 8000.0 })
        for (double level : { -40.0, -20.0 })
        {
            const auto x = sine (n, f, fs, gainOfDb (level));
            const auto out = saturate (idle, x);
            // Only the second half second is read, after the filters have settled. Its 24000
            // samples hold whole cycles of each tone (30 at 60 Hz, 500 at 1 kHz, 4000 at 8 kHz),
            // so no leakage blurs the 0.05 dB tolerance.
            const double gain = std::abs (toneOf (out.getReadPointer (0) + n / 2, n / 2, f, fs)) / gainOfDb (level);
            EXPECT_NEAR (dbOf (gain), 0.0, 0.05) << f << " Hz at " << level << " dB";
        }

    // With the defaults and the level match on, the output sits at the input's level.
    for (int source = 0; source < 9; ++source)
        for (double level : { -30.0, -18.0, -10.0 })
        {
            // Three seconds give the level match two to settle before the last one is measured.
            // The input is measured over that same second, so the noise in it weighs equally on
            // both sides.
            const int m = 3 * (int) fs;
            const auto x = programme (m, fs, gainOfDb (level));
            const auto out = saturate ({ { "source", (float) source } }, x);
            const int tail = (int) fs;
            EXPECT_NEAR (dbOf (rmsOf (out.getReadPointer (0) + m - tail, tail) / rmsOf (x.data() + m - tail, tail)), 0.0, 0.5)
                << "source " << source << " at " << level << " dB";
        }
}

// A side signal has the right channel as the negative of the left, so folding to mono cancels it,
// while a mid signal comes through the fold unchanged. Comparing renders with the switch on and
// off leaves out whatever else the effect does to the tone.
TEST (Nakkimuki, MonoBassFoldsTheLowBandOnly)
{
    const double fs = 48000.0;
    const int n = (int) fs;
    struct Case
    {
        double frequency;
        bool side;
        double changeDb; // output with mono bass against without it; -100 for "gone"
    };
    // At 50 Hz the side must vanish and the mid must stay; at 3 and 10 kHz even the side must
    // stay, which shows that the bands above are not folded.
    const Case cases[] = { { 50.0, true, -100.0 }, { 50.0, false, 0.0 }, { 3000.0, true, 0.0 }, { 10000.0, true, 0.0 } };
    for (const auto& c : cases)
    {
        const auto left = sine (n, c.frequency, fs, 0.1);
        auto right = left;
        if (c.side)
            for (auto& v : right)
                v = -v;
        double levels[2];
        for (int mono : { 0, 1 })
        {
            const auto out = saturate (with (idle, { { "source", 1 }, { "monobass", (float) mono } }), left, &right);
            levels[mono] = std::abs (toneOf (out.getReadPointer (0) + n / 2, n / 2, c.frequency, fs));
        }
        const double change = dbOf (levels[1] / levels[0]);
        // -100 only marks the case and is not the limit. The check asks for 25 dB, about 5.6 % of
        // the level left, since a crossover of finite slope still lets a little 50 Hz into the
        // unfolded bands.
        if (c.changeDb < -99.0)
            EXPECT_LT (change, -25.0) << c.frequency << " Hz side";
        else
            EXPECT_NEAR (change, c.changeDb, 0.1) << c.frequency << " Hz " << (c.side ? "side" : "mid");
    }
}

TEST (Nakkimuki, StatusTexts)
{
    struct Case
    {
        Values values;
        const char* text;
    };
    // Percentages are rounded to whole numbers (12.3 gives 12, 99.7 gives 100). LARD appears only
    // once it rounds to at least 1, so 0.4 hides it and 0.6 shows it, while FAT and GREASE are
    // shown even at 0. The rows also tie the source numbers used in the other tests to their
    // names.
    const Case cases[] = {
        { {}, "DRUMS, FAT 35 %, GREASE 20 %" },
        { { { "lard", 0.4f } }, "DRUMS, FAT 35 %, GREASE 20 %" },
        { { { "lard", 0.6f } }, "DRUMS, FAT 35 %, GREASE 20 %, LARD 1 %" },
        { { { "source", 1 }, { "fat", 60 }, { "grease", 0 }, { "lard", 100 } }, "BASS, FAT 60 %, GREASE 0 %, LARD 100 %" },
        { { { "source", 2 }, { "fat", 12.3f } }, "VOCAL, FAT 12 %, GREASE 20 %" },
        { { { "source", 3 }, { "grease", 99.7f } }, "SYNTH, FAT 35 %, GREASE 100 %" },
        { { { "source", 4 } }, "MIX BUS, FAT 35 %, GREASE 20 %" },
        { { { "source", 5 }, { "lard", 80 } }, "KICK, FAT 35 %, GREASE 20 %, LARD 80 %" },
        { { { "source", 6 } }, "SNARE, FAT 35 %, GREASE 20 %" },
        { { { "source", 7 } }, "HAT, FAT 35 %, GREASE 20 %" },
        { { { "source", 8 } }, "CYMBALS, FAT 35 %, GREASE 20 %" },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("nakkimuki");
        for (const auto& [id, v] : c.values)
            h.set (id, v);
        // The effect is never prepared here, so the text has to come from the parameters alone.
        EXPECT_EQ (h.effect().getStatusText(), juce::String (c.text));
    }
}

// Runs two equal instances that differ only in their first block, silence or non-finite samples,
// then feeds both the same sine. If bad input left anything behind in a filter or follower, the
// second outputs would differ.
TEST (Nakkimuki, BadInputAndExtremeSettingsStayFiniteAndRecover)
{
    const double fs = 48000.0;
    const int block = 512;
    for (int source = 0; source < 9; ++source)
        for (float ceiling : { 0.0f, 1.0f })
        {
            juce::AudioBuffer<float> outputs[2];
            for (int bad : { 0, 1 })
            {
                EffectHarness h ("nakkimuki");
                const Values hot { { "fat", 100 }, { "grease", 100 }, { "lard", 100 }, { "low", 200 }, { "mid", 200 }, { "high", 200 },
                                   { "sub", 200 }, { "squash", 200 }, { "source", (float) source }, { "ceiling", ceiling }, { "autogain", 0 } };
                for (const auto& [id, v] : hot)
                    h.set (id, v);
                h.prepareEffect (fs, block);
                juce::AudioBuffer<float> first (2, block);
                first.clear();
                if (bad == 1)
                    for (int i = 0; i < block; ++i)
                    {
                        // The right channel gets the opposite infinity, so a sum of the two
                        // channels is NaN on the odd samples too.
                        const float v = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                        first.setSample (0, i, v);
                        first.setSample (1, i, -v);
                    }
                h.processEffect (first);
                EXPECT_TRUE (allFinite (first));
                // The same instance goes on without a new prepare, which would clear the very
                // state under test.
                outputs[bad] = h.runEffect (sine (4 * block, 440.0, fs, 0.5));
            }
            SCOPED_TRACE (testing::Message() << "source " << source << ", ceiling " << ceiling);
            ASSERT_TRUE (allFinite (outputs[1]));
            const double peak = peakOf (outputs[0]);
            EXPECT_LT (peakOf (outputs[1]), 16.0);
            EXPECT_GT (peak, 1.0e-3);
            // The first block is left out as time to recover. The tolerance is 0.1 % of the
            // undisturbed peak, and the check above that this peak exceeds 0.001 keeps two silent
            // outputs from passing as equal.
            for (int i = block; i < 4 * block; ++i)
                ASSERT_NEAR (outputs[1].getSample (0, i), outputs[0].getSample (0, i), 1.0e-3 * peak) << i;
        }
}

// The idle test covers these rates only with the drive at zero; here the bands are driven hard.
// The ceiling must keep the same 0.98 bound as at 48 kHz, and without it a limit of 64 still
// catches a filter that runs away.
TEST (Nakkimuki, HotSettingsStayFiniteAtLowRates)
{
    for (double fs : { 8000.0, 11025.0, 22050.0 })
        for (int source = 0; source < 9; ++source)
        {
            const Values hot { { "fat", 100 }, { "grease", 100 }, { "lard", 100 }, { "low", 200 }, { "mid", 200 }, { "high", 200 },
                               { "sub", 200 }, { "squash", 200 }, { "source", (float) source } };
            EXPECT_LE (lowRatePeak ("nakkimuki", hot, fs), 0.98f + 1e-6f) << "source " << source << " at " << fs << " Hz";
            EXPECT_LT (lowRatePeak ("nakkimuki", with (hot, { { "ceiling", 0 }, { "autogain", 0 } }), fs), 64.0f)
                << "source " << source << " at " << fs << " Hz without ceiling";
        }
}

// The ids carry the effect's prefix because measureMove sets them through setGlobal, unlike the
// short ids given to `set` elsewhere.
TEST (Nakkimuki, SettingsGlideWhateverTheBlockSize)
{
    // The band amounts, the Auto Gain toggle and a new source's crossovers, with the host's
    // blocks far shorter and far longer than the glides.
    const std::pair<const char*, std::pair<float, float>> moves[] = { { "nakkimuki.fat", { 0.0f, 100.0f } },
                                                                      { "nakkimuki.lard", { 0.0f, 100.0f } },
                                                                      { "nakkimuki.mid", { 0.0f, 200.0f } },
                                                                      { "nakkimuki.autogain", { 0.0f, 1.0f } },
                                                                      { "nakkimuki.source", { 0.0f, 7.0f } } };
    for (int blockSize : { 32, 4096 })
        for (const auto& [id, range] : moves)
            for (const bool upwards : { true, false })
            {
                const float from = upwards ? range.first : range.second, to = upwards ? range.second : range.first;
                // Blocks of 32 last 0.67 ms and blocks of 4096 last 85 ms. With the long ones the
                // change falls on sample 49152, the start of the 13th block, and the 100 ms window
                // reaches into the next block, so a value that stepped once per block would be
                // caught. The empty function means no extra settings.
                const auto f = measureMove ("nakkimuki", {}, id, from, to, MotionSignal::lowSine, 48000.0, blockSize);
                EXPECT_LE (f.excessDb, 10.0) << id << " " << from << " -> " << to << " in blocks of " << blockSize;
            }
}
