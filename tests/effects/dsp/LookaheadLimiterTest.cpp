#include "effects/dsp/LookaheadLimiter.h"
#include "DspTestSupport.h"
#include "Ebur128Reference.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

using Channels = std::vector<std::vector<float>>;

// Tests fill this by position, as in {-1.0f, 80.0f, true, 2.0f}, so reordering the fields would
// silently change what those tests run.
struct Settings
{
    float ceilingDb = -1.0f;
    float releaseMs = 80.0f;
    bool truePeak = true;
    float lookaheadMs = 2.0f;
};

// Runs the limiter over planar channels in blocks of varying size.
Channels runLimiter (LookaheadLimiter& limiter, const Channels& in, const Settings& s, unsigned blockSeed = 1)
{
    // Lookahead and mode are set before any audio because changing either one clears the limiter
    // and moves its latency.
    limiter.setLookahead (s.lookaheadMs);
    limiter.setParameters (s.ceilingDb, s.releaseMs, s.truePeak);
    Channels out = in;
    // The fixed seed cuts inputs of equal length into the same blocks on every run, so two runs
    // can be compared sample for sample.
    std::mt19937 rng (blockSeed);
    size_t pos = 0;
    while (pos < in[0].size())
    {
        // Sizes run from 1 to 700 and the last block is cut to what remains. The size is never
        // zero, so the loop always advances.
        const int n = (int) std::min<size_t> (1 + rng() % 700, in[0].size() - pos);
        juce::AudioBuffer<float> buffer ((int) in.size(), n);
        for (size_t c = 0; c < in.size(); ++c)
            buffer.copyFrom ((int) c, 0, in[c].data() + pos, n);
        // Setting the same values again before every block must leave the running state alone; a
        // reset here would break the match with the direct model.
        limiter.setParameters (s.ceilingDb, s.releaseMs, s.truePeak);
        limiter.process (buffer, n);
        for (size_t c = 0; c < in.size(); ++c)
            std::copy (buffer.getReadPointer ((int) c), buffer.getReadPointer ((int) c) + n, out[c].begin() + (long) pos);
        pos += (size_t) n;
    }
    return out;
}

// Settings before a reset apply at once, as when an effect becomes heard.
void applyAtOnce (LookaheadLimiter& limiter, const Settings& s)
{
    limiter.setLookahead (s.lookaheadMs);
    limiter.setParameters (s.ceilingDb, s.releaseMs, s.truePeak);
    limiter.reset();
}

Channels prepareAndRun (double fs, const Channels& in, const Settings& s, float maxLookaheadMs = 10.0f)
{
    LookaheadLimiter limiter;
    limiter.prepare (fs, maxLookaheadMs, (int) in.size());
    applyAtOnce (limiter, s);
    return runLimiter (limiter, in, s);
}

// The limiter's gain path computed the plain way: the window minimum by scanning the whole
// window, the average by summing the whole lookahead. Returns the output before the final
// clamp, so that the gain's own hold of the ceiling can be checked.
Channels bruteForceLimiter (double fs, const Channels& in, const Settings& s, int lookahead)
{
    const float ceiling = std::exp (s.ceilingDb * 0.115129255f);
    const float release = std::exp (-1.0f / (std::max (1.0f, s.releaseMs) * 0.001f * (float) fs));
    // True peak: estimates placed the detector's lag back, the reduction held holdSamples
    // either side of them, under the ceiling less the margin.
    const int lag = s.truePeak ? TruePeakDetector::lagSamples : 0;
    const int hold = s.truePeak ? LookaheadLimiter::holdSamples : 0;
    const int window = s.truePeak ? lookahead + 2 * hold + 2 : lookahead + 1, delay = lookahead + lag + hold;
    const float limit = s.truePeak ? ceiling * std::pow (10.0f, -LookaheadLimiter::truePeakMarginDb / 20.0f) : ceiling;
    const size_t n = in[0].size();
    TruePeakDetector detectors[2];
    for (auto& d : detectors)
    {
        d.includeOwnSample = false;
        d.nyquistAllowance = true;
    }
    std::vector<float> required (n), smoothed (n);
    float s0 = 1.0f;
    Channels out (in.size(), std::vector<float> (n));
    for (size_t j = 0; j < n; ++j)
    {
        float peak = 0.0f;
        for (size_t c = 0; c < in.size(); ++c)
            peak = std::max (peak, s.truePeak ? detectors[c].processSample (in[c][j], (int) c) : std::abs (in[c][j]));
        required[j] = peak > limit ? limit / peak : 1.0f;
        float m = 1.0f;
        for (int k = 0; k < window && (size_t) k <= j; ++k)
            m = std::min (m, required[j - (size_t) k]);
        s0 = s0 > m ? m : m + (s0 - m) * release;
        smoothed[j] = s0;
        double sum = 0.0;
        for (int k = 0; k < lookahead; ++k)
            sum += (size_t) k <= j ? smoothed[j - (size_t) k] : 1.0;
        const auto a = (float) (sum / lookahead);
        for (size_t c = 0; c < in.size(); ++c)
            out[c][j] = (size_t) delay <= j ? a * in[c][j - (size_t) delay] : 0.0f;
    }
    return out;
}

// Rounds to the nearest sample, then clamps to between 1 and the cap, which is itself at least 8.
// 2 ms at 44.1 kHz is 88.2, so 88; 0.01 ms at 48 kHz is 0.48, which rounds to 0 and is raised to
// 1.
int expectedLookahead (double fs, double ms, double maxMs = 10.0)
{
    const int cap = std::max (8, (int) std::ceil (maxMs * 0.001 * fs));
    const auto n = (int) std::lround (ms * 0.001 * fs);
    return std::clamp (n, 1, cap);
}

// Loud test material: noise bursts under a random envelope; then, on the right, a decaying
// alternating train whose peaks fall monotonically for longer than the longest window (which
// fills the sliding-minimum queue to its capacity).
Channels testMaterial (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    Channels x (2, std::vector<float> ((size_t) n));
    float env = 1.0f;
    for (int i = 0; i < n; ++i)
    {
        // The exponent lies between -0.6 and 1, so every 300 samples the level jumps to somewhere
        // between about 0.25 and 10.
        if (i % 300 == 0)
            env = std::pow (10.0f, uni (rng) * 0.8f + 0.2f);
        x[0][(size_t) i] = env * uni (rng);
        if (i < n / 2)
        {
            x[1][(size_t) i] = 0.5f * env * uni (rng);
        }
        else
        {
            // Each train falls from 4.0 to about 0.893 over 1500 samples, just above the -1 dB
            // ceiling of 0.891. The required gain therefore rises at every step, and no entry of
            // the sliding minimum can be dropped early.
            const int t = (i - n / 2) % 1500;
            x[1][(size_t) i] = (t % 2 ? -4.0f : 4.0f) * std::exp (-0.001f * (float) t);
            // At 5% the left channel stays under 0.5, below the right channel's smallest peak, so
            // the train alone sets the shared sample peak.
            x[0][(size_t) i] *= 0.05f;
        }
    }
    return x;
}

} // namespace

TEST (DspLookaheadLimiter, MatchesBruteForceWindowMinimum)
{
    // The lookaheads run from a single sample to the full 10 ms cap, and a release of 0 exercises
    // the 1 ms floor.
    for (double fs : {44100.0, 48000.0})
        for (bool truePeak : {false, true})
            for (float lookaheadMs : {0.01f, 0.5f, 2.0f, 10.0f})
                for (float releaseMs : {0.0f, 30.0f, 400.0f})
                {
                    const auto in = testMaterial (12000, 3);
                    const Settings s {-1.0f, releaseMs, truePeak, lookaheadMs};
                    const auto ours = prepareAndRun (fs, in, s);
                    const auto ref = bruteForceLimiter (fs, in, s, expectedLookahead (fs, lookaheadMs));
                    const float ceiling = std::exp (-1.0f * 0.115129255f);
                    float worst = 0.0f, worstUnclamped = 0.0f;
                    for (size_t c = 0; c < 2; ++c)
                        for (size_t j = 0; j < in[0].size(); ++j)
                        {
                            // The model returns its output before the clamp, so the clamp is
                            // applied here before comparing with the limiter.
                            const float expected = std::clamp (ref[c][j], -ceiling, ceiling);
                            worst = std::max (worst, std::abs (ours[c][j] - expected));
                            worstUnclamped = std::max (worstUnclamped, std::abs (ref[c][j]));
                        }
                    const auto label = std::string (truePeak ? "true peak" : "sample peak") + " lookahead " +
                                       std::to_string (lookaheadMs) + " release " + std::to_string (releaseMs) + " fs " +
                                       std::to_string (fs);
                    // A small tolerance rather than equality, since the model sums every window
                    // afresh in double and rounding may differ.
                    EXPECT_LT (worst, 1e-5f) << label;
                    // The gain alone holds the sample peaks under the ceiling; the clamp is only a guard.
                    EXPECT_LE (worstUnclamped, ceiling * 1.00001f) << label;
                }
}

TEST (DspLookaheadLimiter, LatencyPerLookaheadAndRate)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (bool truePeak : {false, true})
            for (float ms : {0.01f, 0.5f, 2.0f, 5.0f, 10.0f, 25.0f})
            {
                LookaheadLimiter limiter;
                limiter.prepare (fs, 10.0f, 2);
                EXPECT_EQ (limiter.lookahead, expectedLookahead (fs, 2.0));
                Channels in (2, std::vector<float> (4000, 0.0f));
                in[0][100] = 0.5f;
                in[1][100] = -0.25f;
                applyAtOnce (limiter, {0.0f, 50.0f, truePeak, ms});
                const auto out = runLimiter (limiter, in, {0.0f, 50.0f, truePeak, ms});
                const int lookahead = expectedLookahead (fs, ms);
                EXPECT_EQ (limiter.lookahead, lookahead);
                const int latency = limiter.getLatencySamples();
                EXPECT_EQ (latency, lookahead + (truePeak ? TruePeakDetector::lagSamples + LookaheadLimiter::holdSamples : 0));
                // Peaks below the ceiling pass unchanged, delayed by exactly the latency.
                for (size_t i = 0; i < 4000; ++i)
                {
                    const float e0 = i >= (size_t) latency ? in[0][i - (size_t) latency] : 0.0f;
                    const float e1 = i >= (size_t) latency ? in[1][i - (size_t) latency] : 0.0f;
                    ASSERT_EQ (out[0][i], e0) << i << " fs " << fs << " ms " << ms;
                    ASSERT_EQ (out[1][i], e1) << i;
                }
            }

    LookaheadLimiter limiter;
    limiter.prepare (48000.0, 10.0f, 2);
    EXPECT_EQ (limiter.lookahead, 96);
    limiter.setLookahead (10.0f);
    EXPECT_EQ (limiter.lookahead, 480);
    limiter.setLookahead (0.01f);
    EXPECT_EQ (limiter.lookahead, 1);
    limiter.setLookahead (-3.0f);
    EXPECT_EQ (limiter.lookahead, 1);
}

TEST (DspLookaheadLimiter, LookaheadChangesCrossfadeAndExtraChannelsAreSilenced)
{
    const double fs = 48000.0;
    LookaheadLimiter limiter;
    limiter.prepare (fs, 10.0f, 2);
    limiter.setParameters (0.0f, 50.0f, false);
    limiter.reset();
    juce::AudioBuffer<float> buffer (3, 512);
    auto fill = [&buffer]
    {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.3f);
    };
    fill();
    limiter.process (buffer, 512);
    EXPECT_EQ (buffer.getSample (0, 200), 0.3f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (2, i), 0.0f);

    // The same lookahead keeps the delay's contents; another one, or another peak mode,
    // moves the latency at once and crossfades to the new delay: the steady signal never drops.
    limiter.setLookahead (2.0f);
    fill();
    limiter.process (buffer, 512);
    EXPECT_EQ (buffer.getSample (0, 0), 0.3f);
    for (const bool truePeak : { false, true })
    {
        limiter.setLookahead (3.0f + (truePeak ? 2.0f : 0.0f));
        limiter.setParameters (0.0f, 50.0f, truePeak);
        EXPECT_EQ (limiter.getLatencySamples(), truePeak ? 240 + TruePeakDetector::lagSamples + LookaheadLimiter::holdSamples : 144);
        for (int b = 0; b < 8; ++b)
        {
            fill();
            limiter.process (buffer, 512);
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (0, i), 0.3f) << "true peak " << truePeak << " block " << b << " sample " << i;
        }
        EXPECT_FALSE (limiter.isChangingOver());
    }

    // A mono limiter silences the second channel of a stereo buffer.
    LookaheadLimiter mono;
    mono.prepare (fs, 2.0f, 1);
    mono.setParameters (0.0f, 50.0f, false);
    mono.reset();
    fill();
    mono.process (buffer, 512);
    EXPECT_EQ (buffer.getSample (0, 200), 0.3f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (1, i), 0.0f);
}

TEST (DspLookaheadLimiter, PeaksAndGainReduction)
{
    const double fs = 48000.0;
    // A full-scale impulse with the ceiling at -1 dB comes out at exactly the ceiling, and
    // the block's reduction reads 1 dB.
    for (bool truePeak : {false, true})
    {
        LookaheadLimiter limiter;
        limiter.prepare (fs, 10.0f, 2);
        Channels in (2, std::vector<float> (2000, 0.0f));
        in[0][500] = 1.0f;
        applyAtOnce (limiter, {-1.0f, 80.0f, truePeak, 2.0f});
        const auto out = runLimiter (limiter, in, {-1.0f, 80.0f, truePeak, 2.0f});
        const int latency = limiter.getLatencySamples();
        // True-peak mode holds its estimates the margin under the ceiling.
        const float marginDb = truePeak ? LookaheadLimiter::truePeakMarginDb : 0.0f;
        EXPECT_NEAR (out[0][(size_t) (500 + latency)], std::exp ((-1.0f - marginDb) * 0.115129255f), 1e-6f);
        EXPECT_NEAR (limiter.blockMaxGainReductionDb, 1.0f + marginDb, 1e-3f);
    }

    // A steady full-scale sine under a -6 dB ceiling peaks at no more than 0.501 once settled.
    const auto sineIn = sine (48000, 441.0, fs, 1.0);
    const auto out = prepareAndRun (fs, {sineIn, sineIn}, {-6.0f, 80.0f, false, 2.0f});
    float peak = 0.0f;
    for (size_t i = 24000; i < out[0].size(); ++i)
        peak = std::max (peak, std::abs (out[0][i]));
    EXPECT_LE (peak, 0.50119f);
    EXPECT_GT (peak, 0.49f);

    // Sample peaks never exceed the ceiling, in either mode, at any setting.
    for (bool truePeak : {false, true})
        for (float ceilingDb : {-12.0f, -0.3f, 0.0f})
        {
            const auto loud = testMaterial (20000, 9);
            const auto limited = prepareAndRun (44100.0, loud, {ceilingDb, 20.0f, truePeak, 1.0f});
            const float ceiling = std::exp (ceilingDb * 0.115129255f);
            for (const auto& ch : limited)
                for (float v : ch)
                    ASSERT_LE (std::abs (v), ceiling);
        }
}

TEST (DspLookaheadLimiter, ReleaseTimeConstant)
{
    // Gain 0.5 under a loud stretch, then a quiet one: the gain's distance from 1 decays with
    // the release time constant (the moving average only delays it).
    for (double fs : {44100.0, 48000.0})
        for (float releaseMs : {0.0f, 5.0f, 80.0f, 500.0f})
        {
            const double tau = std::max (1.0f, releaseMs);
            const int loud = (int) (0.1 * fs);
            const int n = loud + (int) (tau * 0.001 * fs * 8) + 2000;
            Channels in (1, std::vector<float> ((size_t) n, 0.01f));
            for (int i = 0; i < loud; ++i)
                in[0][(size_t) i] = 2.0f;
            LookaheadLimiter limiter;
            limiter.prepare (fs, 10.0f, 1);
            applyAtOnce (limiter, {0.0f, releaseMs, false, 2.0f});
            const auto out = runLimiter (limiter, in, {0.0f, releaseMs, false, 2.0f});
            const int latency = limiter.getLatencySamples();
            auto gainAt = [&] (double ms)
            {
                const auto i = (size_t) (loud + latency + limiter.lookahead + (int) std::lround (ms * 0.001 * fs));
                return out[0][i] / 0.01;
            };
            const double t1 = 1.0 * tau, t2 = 3.0 * tau;
            const double measured = (t2 - t1) / std::log ((1.0 - gainAt (t1)) / (1.0 - gainAt (t2)));
            EXPECT_NEAR (measured, tau, 0.03 * tau) << "release " << releaseMs << " fs " << fs;
        }
}

TEST (DspLookaheadLimiter, TruePeakModeHoldsTheCeilingOnInterSamplePeaks)
{
    // Measured by libebur128's 4x true-peak meter on the limiter's output.
    const float ceilingDb = -1.0f;
    for (double fs : {44100.0, 48000.0})
    {
        std::vector<std::pair<std::string, std::vector<float>>> signals;
        for (double f : {997.0, 5000.0, 0.2 * fs, 0.25 * fs, 0.3 * fs})
        {
            // Steady sines 6 dB over the ceiling, starting abruptly at a phase between samples.
            signals.push_back ({"sine " + std::to_string ((int) f), sine ((int) (fs / 2), f, fs, 1.8, 0.7)});
            // Bursts with hard onsets at rising levels.
            std::vector<float> bursts;
            for (int b = 0; b < 6; ++b)
            {
                const auto on = sine ((int) (0.03 * fs), f, fs, 0.9 * std::pow (1.5, b), 0.3 + b);
                bursts.insert (bursts.end(), on.begin(), on.end());
                bursts.insert (bursts.end(), (size_t) (0.05 * fs), 0.0f);
            }
            signals.push_back ({"bursts " + std::to_string ((int) f), bursts});
        }
        signals.push_back ({"noise to 0.3 fs", lowPassFir (whiteNoise ((int) fs, 2.0, 31), 0.3)});
        signals.push_back ({"noise bursts to 0.3 fs", [&]
                            {
                                auto x = lowPassFir (whiteNoise ((int) fs, 3.0, 32), 0.3);
                                for (size_t i = 0; i < x.size(); ++i)
                                    x[i] *= (i / 2000) % 2 ? 1.0f : 0.05f;
                                return x;
                            }()});

        for (float lookaheadMs : {0.5f, 2.0f, 5.0f})
            for (const auto& [name, x] : signals)
            {
                const auto out = prepareAndRun (fs, {x, x}, {ceilingDb, 60.0f, true, lookaheadMs});
                Ebur128Reference ref (2, fs, EBUR128_MODE_TRUE_PEAK);
                ref.add (out, 0, out[0].size());
                // At most 0.1 dB over, and not held much further under than the detector's margin.
                const double tp = dbOf (ref.truePeak());
                EXPECT_LE (tp, ceilingDb + 0.1) << name << " lookahead " << lookaheadMs << " fs " << fs;
                EXPECT_GE (tp, ceilingDb - LookaheadLimiter::truePeakMarginDb - 0.2) << name << " lookahead " << lookaheadMs << " fs " << fs;
            }
    }

    // With true peak off, an inter-sample peak between two samples under the ceiling passes.
    const auto quarter = sine (4800, 12000.0, 48000.0, 1.0, pi / 4); // samples at +-0.7071
    const auto sampleMode = prepareAndRun (48000.0, {quarter}, {-2.0f, 60.0f, false, 2.0f});
    const auto truePeakMode = prepareAndRun (48000.0, {quarter}, {-2.0f, 60.0f, true, 2.0f});
    Ebur128Reference a (1, 48000.0, EBUR128_MODE_TRUE_PEAK), b (1, 48000.0, EBUR128_MODE_TRUE_PEAK);
    a.add (sampleMode, 0, 4800);
    b.add (truePeakMode, 0, 4800);
    EXPECT_GT (dbOf (a.truePeak()), -1.0);
    EXPECT_LE (dbOf (b.truePeak()), -1.8);
}

TEST (DspLookaheadLimiter, LookaheadBeforePrepareIsAtLeastOneSample)
{
    // Unprepared, the cap is 8 samples: longer requests stop there, short ones give 1.
    LookaheadLimiter limiter;
    limiter.setLookahead (2.0f);
    EXPECT_EQ (limiter.lookahead, 8);
    EXPECT_EQ (limiter.getLatencySamples(), 8 + TruePeakDetector::lagSamples + LookaheadLimiter::holdSamples);
    limiter.setLookahead (0.01f);
    EXPECT_EQ (limiter.lookahead, 1);
}

TEST (DspLookaheadLimiter, NonFiniteInputAndCeiling)
{
    const double fs = 48000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    for (bool truePeak : {false, true})
    {
        // Non-finite samples, some in the middle of loud passages, act exactly like silent ones.
        auto in = testMaterial (8000, 5);
        auto cleaned = in;
        for (size_t i : {100u, 101u, 2500u, 4000u, 6100u, 7000u})
            for (size_t c = 0; c < 2; ++c)
            {
                // With these indices the right channel gets a NaN at 101, the left gets +inf
                // there, and the other chosen positions get -inf in both channels.
                in[c][i] = (i + c) % 3 == 0 ? nan : (i % 2 ? inf : -inf);
                cleaned[c][i] = 0.0f;
            }
        const Settings s {-1.0f, 50.0f, truePeak, 1.0f};
        const auto ours = prepareAndRun (fs, in, s);
        const auto expected = prepareAndRun (fs, cleaned, s);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < ours[c].size(); ++i)
                ASSERT_EQ (ours[c][i], expected[c][i]) << "channel " << c << " sample " << i << " true peak " << truePeak;

        // A NaN or infinite ceiling limits at 0 dB.
        for (float ceilingDb : {nan, inf})
        {
            const auto loud = testMaterial (8000, 6);
            const auto limited = prepareAndRun (fs, loud, {ceilingDb, 50.0f, truePeak, 1.0f});
            // The same material at a plain 0 dB gives the expected output for both odd ceilings.
            const auto atZero = prepareAndRun (fs, loud, {0.0f, 50.0f, truePeak, 1.0f});
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < limited[c].size(); ++i)
                    ASSERT_EQ (limited[c][i], atZero[c][i]) << "ceiling " << ceilingDb << " sample " << i;
        }
    }
}

TEST (DspLookaheadLimiter, TruePeakModeHoldsTheCeilingAt16xReconstruction)
{
    // Judged by an independent 16x band-limited reconstruction, on signals with content up to
    // 0.49 fs: clipped pink noise, a naive square, a 0.45 fs sine that starts abruptly, and
    // sweeps to 0.49 fs.
    const float ceilingDb = -1.0f;
    // Every signal, lookahead and rate is collected first, 30 jobs in all, so the reference runs
    // once for the whole set.
    std::vector<PeakJob> jobs;
    std::vector<std::string> labels;
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        const int n = (int) (0.5 * fs);
        std::vector<std::pair<std::string, std::vector<float>>> signals;
        auto pink = pinkNoise (n, 7);
        // Four times the level, then clamped, gives flat tops at full scale with sharp corners.
        for (auto& v : pink)
            v = std::clamp (v * 4.0f, -1.0f, 1.0f);
        signals.push_back ({"clipped pink noise", pink});
        std::vector<float> square ((size_t) n);
        // Taking only the sign gives jumps between adjacent samples with no band limiting, so the
        // true waveform overshoots between them.
        for (int i = 0; i < n; ++i)
            square[(size_t) i] = std::sin (2.0 * pi * 997.0 * i / fs + 0.1) >= 0.0 ? 1.0f : -1.0f;
        signals.push_back ({"997 Hz square", square});
        std::vector<float> abrupt ((size_t) n, 0.0f);
        const auto tone = sine (n / 2, 0.45 * fs, fs, 1.2, 1.3);
        // The first half stays silent, so the tone meets a limiter at rest.
        std::copy (tone.begin(), tone.end(), abrupt.begin() + n / 2);
        signals.push_back ({"0.45 fs sine, abrupt start", abrupt});
        std::vector<float> logSweep ((size_t) n), topSweep ((size_t) n);
        double phase = 0.0, phase2 = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // The frequency rises by a constant ratio per sample: at 48 kHz the midpoint is
            // sqrt(20 * 23520), about 686 Hz.
            const double f = 20.0 * std::pow (0.49 * fs / 20.0, (double) i / n);
            const double f2 = (0.40 + 0.09 * i / n) * fs;
            logSweep[(size_t) i] = (float) (1.3 * std::sin (phase));
            topSweep[(size_t) i] = (float) (1.3 * std::sin (phase2));
            // The phase is accumulated step by step because the frequency changes; computing sin(2
            // * pi * f * t) directly would sweep at the wrong rate.
            phase += 2.0 * pi * f / fs;
            phase2 += 2.0 * pi * f2 / fs;
        }
        signals.push_back ({"log sweep to 0.49 fs", logSweep});
        signals.push_back ({"sweep 0.40 to 0.49 fs", topSweep});

        for (float lookaheadMs : {0.5f, 2.0f})
            for (const auto& [name, x] : signals)
            {
                const auto out = prepareAndRun (fs, {x, x}, {ceilingDb, 60.0f, true, lookaheadMs});
                // From where the limiter's latency has passed to the end less the reference's span.
                jobs.push_back ({out[0], 400, n - 300});
                // Labels are pushed in step with jobs, since the results are matched to them by
                // index.
                labels.push_back (name + " lookahead " + std::to_string (lookaheadMs) + " fs " + std::to_string ((int) fs));
            }
    }
    const auto peaks = referenceTruePeaks (jobs);
    // This has to stop the test on a mismatch, because the loop below indexes peaks by job.
    ASSERT_EQ (peaks.size(), jobs.size()) << "python reference failed";
    for (size_t j = 0; j < jobs.size(); ++j)
    {
        EXPECT_LE (dbOf (peaks[j]), ceilingDb + 0.1) << labels[j];
        // Not limited much harder than needed.
        EXPECT_GE (dbOf (peaks[j]), ceilingDb - 0.5) << labels[j];
    }
}
