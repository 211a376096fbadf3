// The bit crusher: quantisation levels, hold lengths, filter responses against scipy,
// glitch rate and lengths, bounded mu-law output, bad input.
#include "DriveTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

// Each call builds its own harness, so no filter, clock or random state carries over between
// calls. The values are set before prepareEffect, and settings that are not listed keep the
// harness's defaults.
juce::AudioBuffer<float> crush (const std::vector<std::pair<const char*, float>>& values, const std::vector<float>& input,
                                double fs = 48000.0, int block = 512)
{
    EffectHarness h ("bittikrassari");
    for (const auto& [id, v] : values)
        h.set (id, v);
    h.prepareEffect (fs, block);
    return h.runEffect (input);
}

// Samples from offset + span * frac(i * golden ratio): any two samples up to a few hundred
// apart differ by far more than a 16-bit step, so equal neighbours in the output come from the
// hold alone.
std::vector<float> busySignal (int n, float offset = -0.9f, float span = 1.8f)
{
    std::vector<float> x ((size_t) n);
    const double phi = 0.6180339887498949;
    for (int i = 0; i < n; ++i)
    {
        // Worked in double because i reaches 2.88 million in the glitch test, where i * phi is
        // about 1.78 million. A float that large moves in steps of 0.125, which would ruin the
        // fraction and create equal neighbours.
        const double v = (double) i * phi;
        x[(size_t) i] = offset + span * (float) (v - std::floor (v));
    }
    return x;
}

// Lengths of the runs of equal neighbouring samples.
std::vector<int> runLengths (const float* x, int n)
{
    std::vector<int> runs;
    // The first sample already counts as a run of one, so 5 5 7 gives runs of 2 and 1.
    int length = 1;
    for (int i = 1; i < n; ++i)
    {
        if (x[i] == x[i - 1])
            ++length;
        else
        {
            runs.push_back (length);
            length = 1;
        }
    }
    // The loop stores a run only when the value changes, so the run still open at the end is added
    // here. For n of at least 1 the lengths therefore sum to n.
    runs.push_back (length);
    return runs;
}

} // namespace

// A slow ramp past full scale on both sides has to land on every allowed level and on nothing
// else. Its step is about 1.8e-5, while the closest levels, mu-law at 8 bits next to zero, lie
// about 1.7e-4 apart, so even the narrowest level gets several samples.
TEST (Bittikrassari, QuantisationLevelsPerBitDepthAndQuantiser)
{
    const int n = 1 << 17;
    std::vector<float> ramp ((size_t) n);
    for (int i = 0; i < n; ++i)
        ramp[(size_t) i] = -1.2f + 2.4f * (float) i / (float) (n - 1);

    for (float bits : { 1.0f, 3.5f, 4.0f, 8.0f })
        for (int quantizer : { 0, 1, 2 })
        {
            // Bit depths may be fractional. 4 bits give c = 8 and 17 levels from -1 to 1. 3.5 bits
            // give c = 5.66, so k runs from -5 to 5 and stops at 0.884; with the two full-scale
            // ends added first that makes 13 levels.
            const double c = std::pow (2.0, bits - 1.0);
            std::set<double> expected { -1.0, 1.0 };
            for (int k = -(int) std::floor (c); k <= (int) std::floor (c); ++k)
            {
                const double q = k / c;
                // Quantiser 1 spaces its levels by the mu-law expansion (256^|q| - 1) / 255 with
                // the sign kept, so q = 0.5 becomes 15/255 = 0.059. The other two share the evenly
                // spaced levels.
                expected.insert (quantizer == 1 ? (q < 0 ? -1.0 : 1.0) * (std::pow (256.0, std::abs (q)) - 1.0) / 255.0 : q);
            }

            // The clock runs at the sample rate, so each ramp sample is taken and no level is
            // skipped by the hold.
            const auto out = crush ({ { "bits", bits }, { "rate", 48000.0f }, { "quantizer", (float) quantizer } }, ramp);
            std::set<double> seen;
            for (int i = 0; i < n; ++i)
            {
                const double y = out.getSample (0, i);
                // Searching from slightly below y also finds a level that float rounding left just
                // under the output.
                auto it = expected.lower_bound (y - 1e-5);
                ASSERT_TRUE (it != expected.end() && std::abs (*it - y) < 1e-5)
                    << "bits " << bits << ", quantiser " << quantizer << ": " << y << " is no level";
                // The matched level is stored, not y, so rounding cannot count one level twice.
                // The size check after the loop then proves that every level was reached.
                seen.insert (*it);
            }
            EXPECT_EQ (seen.size(), expected.size()) << "bits " << bits << ", quantiser " << quantizer;
        }
}

TEST (Bittikrassari, HoldLengthsFollowTheRateRatio)
{
    const int n = 1 << 17;
    const auto input = busySignal (n);
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (float rate : { 200.0f, 8000.0f, 11025.0f, 30000.0f, 44100.0f })
        {
            EffectHarness h ("bittikrassari");
            h.set ("bits", 16.0f);
            h.set ("rate", rate);
            h.prepareEffect (fs, 512);
            const auto out = h.runEffect (input);
            // The rate the parameter holds after its range's rounding.
            const double ratio = fs / std::min ((double) h.get ("rate"), fs);
            // A ratio that is not whole must alternate between its two neighbouring lengths: 44100
            // / 8000 = 5.51 gives holds of 5 and 6 samples. Checking each run and then the mean
            // catches both a stray length and a clock that drifts.
            auto runs = runLengths (out.getReadPointer (0), n);
            // The first run starts the clock from a taken sample; the last is cut off by the end.
            EXPECT_LE (runs.front(), (int) std::ceil (ratio));
            // Removing both ends needs at least two runs. The longest hold here is 480 samples
            // (96000 / 200), so the 131072 samples give over 270.
            runs.pop_back();
            runs.erase (runs.begin());
            double sum = 0.0;
            for (int r : runs)
            {
                ASSERT_GE (r, (int) std::floor (ratio)) << fs << " Hz, rate " << rate;
                ASSERT_LE (r, (int) std::ceil (ratio)) << fs << " Hz, rate " << rate;
                sum += r;
            }
            EXPECT_NEAR (sum / runs.size(), ratio, 0.005 * ratio) << fs << " Hz, rate " << rate;
        }
}

TEST (Bittikrassari, FilterResponsesMatchTheirDesigns)
{
    // The tone at f is held and quantised the same way with and without the filters, so the
    // ratio of the two tones is the filters' response.
    const double fs = 48000.0;
    // The hold is exactly 3 samples at 48 kHz. The tones all stay below 8000 Hz, half this clock,
    // and the 7200 Hz corners are 0.45 of it.
    const float rate = 16000.0f;
    const std::vector<double> freqs { 300, 1000, 2000, 3000, 4000, 5000, 6000, 6500, 7000, 7500 };
    const std::string f = " " + std::to_string (fs) + " ";
    // One comparison: settings with and without the filters, the reference stages whose responses
    // multiply, the plain gain that the filtered side adds, and the tone's level.
    struct Case
    {
        const char* label;
        std::vector<std::pair<const char*, float>> on, off;
        std::vector<std::string> stages;
        double gain;
        float amplitude;
    };
    // This is the slope at zero of tanh (1.3 x) / tanh (1.3), about 1.51 or 3.6 dB. The sampler
    // case uses an amplitude of 0.005 so that the curve stays straight enough for one gain to
    // describe it.
    const double samplerGain = 1.3 / std::tanh (1.3);
    const std::vector<Case> cases = {
        { "anti-alias", { { "antialias", 1 } }, {}, { "butter lowpass" + f + "7200 4" }, 1.0, 0.5f },
        { "smoothing", { { "smooth", 1 } }, {}, { "butter lowpass" + f + "7200 4" }, 1.0, 0.5f },
        { "both", { { "smooth", 1 }, { "antialias", 1 } }, {}, { "butter lowpass" + f + "7200 4", "butter lowpass" + f + "7200 4" }, 1.0, 0.5f },
        { "sampler", { { "model", 1 } }, {}, { "butter lowpass" + f + "8000 2", "butter lowpass" + f + "7200 2" }, samplerGain, 0.005f },
    };
    std::string request = "freqs";
    for (auto fr : freqs)
        request += " " + std::to_string (fr);
    request += "\n";
    for (const auto& c : cases)
        for (const auto& s : c.stages)
            request += s + "\n";
    const auto lines = parseNumberLines (runPythonReference ("filter_reference.py", request));
    // One reply line per stage: 1 + 1 + 2 + 2.
    ASSERT_EQ (lines.size(), 6u) << "python reference failed";

    size_t line = 0;
    for (const auto& c : cases)
    {
        std::vector<std::complex<double>> reference (freqs.size(), 1.0);
        for (size_t s = 0; s < c.stages.size(); ++s)
        {
            // The line index runs on across cases, so replies must be read in the same order in
            // which the request was built.
            const auto h = responseLine (lines[line++]);
            for (size_t k = 0; k < freqs.size(); ++k)
                reference[k] *= h[k];
        }
        for (size_t k = 0; k < freqs.size(); ++k)
        {
            const int n = (int) fs; // one second: every tone and image has whole cycles
            // The extra 4800 samples give the filters 0.1 s to settle and are skipped in both
            // measurements.
            const auto x = sine (n + 4800, freqs[k], fs, c.amplitude);
            auto on = c.on, off = c.off;
            on.push_back ({ "bits", 16.0f });
            on.push_back ({ "rate", rate });
            off.push_back ({ "bits", 16.0f });
            off.push_back ({ "rate", rate });
            const auto yOn = crush (on, x, fs);
            const auto yOff = crush (off, x, fs);
            const double measured = std::abs (toneOf (yOn.getReadPointer (0) + 4800, n, freqs[k], fs))
                                    / std::abs (toneOf (yOff.getReadPointer (0) + 4800, n, freqs[k], fs));
            EXPECT_NEAR (dbOf (measured), dbOf (std::abs (reference[k]) * c.gain), 0.1) << c.label << " at " << freqs[k] << " Hz";
        }
    }
}

TEST (Bittikrassari, GlitchRateAndLengths)
{
    const double fs = 48000.0;
    const int seconds = 60;
    const int n = (int) fs * seconds;
    // Kept away from zero so that only a mute gives silent samples.
    const auto input = busySignal (n, 0.2f, 0.6f);

    struct Case
    {
        float model, glitch;
        double eventsPerSecond; // including the time spent inside glitches
    };
    // Start probability glitch * 3 / 100 per second outside glitches of 15..50 ms (32.5 ms mean).
    auto expectedRate = [] (double g) { const double r = g * 3.0 / 100.0; return r / (1.0 + r * 0.0325); };
    // At glitch 100, r = 3 and the expected rate is 3 / 1.0975 = 2.73 per second, or 164 in the
    // minute. At 40 it is 1.15 per second, or 69. The last three cases must give no glitch at all:
    // zero amount, or a model without glitches.
    const Case cases[] = { { 3, 100, expectedRate (100) }, { 3, 40, expectedRate (40) }, { 3, 0, 0.0 }, { 0, 100, 0.0 }, { 1, 100, 0.0 } };
    for (const auto& c : cases)
    {
        // With the clock at the sample rate the hold repeats nothing, so any run of equal samples
        // comes from a freeze.
        const auto out = crush ({ { "bits", 16.0f }, { "rate", 48000.0f }, { "model", c.model }, { "glitch", c.glitch } }, input, fs);
        const float* y = out.getReadPointer (0);
        int mutes = 0, freezes = 0;
        for (int i = 0; i < n;)
        {
            int j = i + 1;
            if (y[i] == 0.0f)
            {
                while (j < n && y[j] == 0.0f)
                    ++j;
                // A mute touching either end of the recording is cut short, so its length says
                // nothing and it is not counted.
                if (j < n && i > 0)
                {
                    // Silent after the 2 ms fade, so 13 to 50 ms of the glitch are silent.
                    EXPECT_GE (j - i, (int) (0.013 * fs) - 2);
                    EXPECT_LE (j - i, (int) (0.050 * fs));
                    ++mutes;
                }
            }
            else
            {
                while (j < n && y[j] == y[i])
                    ++j;
                if (j - i > 1 && j < n)
                {
                    // The last taken value and then the whole freeze.
                    EXPECT_GE (j - i, (int) (0.015 * fs));
                    EXPECT_LE (j - i, (int) (0.050 * fs) + 2);
                    ++freezes;
                }
            }
            i = j;
        }
        const double expected = c.eventsPerSecond * seconds;
        SCOPED_TRACE (testing::Message() << "model " << c.model << ", glitch " << c.glitch << ": " << mutes << " mutes, " << freezes << " freezes");
        // The margin is four standard deviations of a random count, about 52 events for 164. When
        // none are expected, the 0.5 leaves room for zero only.
        EXPECT_NEAR (mutes + freezes, expected, 4.0 * std::sqrt (expected) + 0.5);
        if (expected > 0)
        {
            // Both kinds must occur often, so a total made up of only one kind fails.
            EXPECT_GT (mutes, 0.3 * expected);
            EXPECT_GT (freezes, 0.3 * expected);
        }
    }
}

// The mu-law expansion is exponential, so a level beyond 1 would grow fast: at 1.5 bits c is 1.41,
// and an unlimited k = 2 would come out near 10. Fractional depths and added noise are the
// settings that could push a level there.
TEST (Bittikrassari, MuLawOutputStaysWithinFullScale)
{
    const int n = 1 << 16;
    const auto loud = whiteNoise (n, 1.5, 7);
    struct Case
    {
        float model;
        double bound; // the sampler's and console's filters may overshoot a full-scale step
    };
    const Case cases[] = { { 0, 1.0 }, { 3, 1.0 }, { 1, 1.25 }, { 2, 2.1 } };
    for (const auto& c : cases)
        for (float bits : { 1.0f, 1.5f, 2.0f, 3.3f, 6.0f })
            for (float noise : { 0.0f, 50.0f, 100.0f })
            {
                const auto out = crush ({ { "bits", bits }, { "quantizer", 1.0f }, { "noise", noise }, { "model", c.model }, { "rate", 20000.0f } }, loud);
                EXPECT_LE (peakOf (out), c.bound + 1e-6) << "model " << c.model << ", bits " << bits << ", noise " << noise;
            }
}

TEST (Bittikrassari, BadInputAndExtremeSettingsStayFiniteAndRecover)
{
    const double fs = 48000.0;
    const int block = 512;
    for (int model = 0; model < 4; ++model)
        for (int quantizer = 0; quantizer < 3; ++quantizer)
        {
            juce::AudioBuffer<float> outputs[2];
            // Both runs differ only in their first block, silence or NaN and infinity, and then
            // get the same sine.
            for (int bad : { 0, 1 })
            {
                // A new harness for each run lets noise, jitter and glitches be compared sample by
                // sample.
                EffectHarness h ("bittikrassari");
                const std::pair<const char*, float> values[] = { { "bits", 1.0f }, { "rate", 200.0f }, { "noise", 100.0f }, { "wobble", 100.0f },
                                                                 { "wobblerate", 20.0f }, { "jitter", 100.0f }, { "glitch", 100.0f },
                                                                 { "antialias", 1.0f }, { "smooth", 1.0f }, { "model", (float) model },
                                                                 { "quantizer", (float) quantizer } };
                for (const auto& [id, v] : values)
                    h.set (id, v);
                h.prepareEffect (fs, block);
                juce::AudioBuffer<float> first (2, block);
                first.clear();
                if (bad == 1)
                    for (int i = 0; i < block; ++i)
                    {
                        const float v = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
                        first.setSample (0, i, v);
                        first.setSample (1, i, -v);
                    }
                h.processEffect (first);
                EXPECT_TRUE (allFinite (first));
                outputs[bad] = h.runEffect (sine (8 * block, 440.0, fs, 0.5));
            }
            SCOPED_TRACE (testing::Message() << "model " << model << ", quantiser " << quantizer);
            ASSERT_TRUE (allFinite (outputs[1]));
            EXPECT_LE (peakOf (outputs[1]), 2.1);
            // Guards the comparison below, which two silent outputs would also pass.
            EXPECT_GT (peakOf (outputs[0]), 1.0e-3);
            // Exact equality: a bad block must leave no more trace than a silent one, in the
            // filters, the held value or the random sequence.
            for (int i = 0; i < 8 * block; ++i)
                ASSERT_EQ (outputs[1].getSample (0, i), outputs[0].getSample (0, i)) << i;
        }
}

TEST (Bittikrassari, EveryModelStaysFiniteAtLowRates)
{
    // A clock and filters asked for above the sample rate: the clock takes every sample, the
    // filters and the console's 14 kHz low-pass are held below Nyquist.
    for (double fs : { 8000.0, 11025.0 })
        for (int model = 0; model < 4; ++model)
        {
            const std::vector<std::pair<const char*, float>> values { { "model", (float) model }, { "rate", 48000.0f },
                                                                      { "antialias", 1.0f },    { "smooth", 1.0f },
                                                                      { "bits", 16.0f },        { "wobble", 100.0f } };
            // The limit is the widest one from the mu-law test, applied here to all four models.
            EXPECT_LT (lowRatePeak ("bittikrassari", values, fs), 2.1f) << "model " << model << " at " << fs << " Hz";
        }
}
