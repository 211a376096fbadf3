// The delay's and the reverb's stereo feedback blocks against their per-channel, per-sample
// forms, bit for bit, on every instruction set this machine runs: the saturation block, the
// filter pair beside the duck envelope, the clamped cubic reads, the input repair, the
// smallest delay and the duck shares.
#include "effects/dsp/DelayLine.h"
#include "effects/dsp/DuckShare.h"
#include "effects/dsp/StereoFeedback.h"
#include "effects/dsp/StereoTanhAdaaKernel.h"
#include "effects/dsp/simd/SimdTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace ruvo;

namespace
{
// Comparing bits tells the two zeros apart and lets a NaN match an identical NaN, which a float
// comparison never does.
uint32_t bitsOf (float v)
{
    uint32_t b;
    std::memcpy (&b, &v, sizeof (b));
    return b;
}

// Loud noise, a slow ramp (steps below the quotient's threshold), held stretches, silence of
// both signs, a few values far beyond the saturation and an odd NaN.
std::vector<float> channelSignal (int n, unsigned seed, bool withNaN)
{
    // The caller picks the seed, so two channels can carry unrelated noise while each signal stays
    // the same from run to run.
    std::minstd_rand rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    float held = 0.25f;
    for (int i = 0; i < n; ++i)
    {
        // Each kind lasts 61 samples and the five repeat every 305, so a signal must be longer
        // than 244 samples to contain them all.
        const int part = (i / 61) % 5;
        float v = 0.0f;
        switch (part)
        {
            case 0: v = 3.0f * dist (rng); break;
            case 1: v = 0.3f + 1.5e-5f * (float) (i % 61); break;
            case 2: v = held; break;
            case 3: v = (i & 1) != 0 ? 0.0f : -0.0f; break;
            // Every seventh index can reach 40 in magnitude and its neighbours stay within 0.001,
            // so large steps into and out of near silence follow each other closely.
            default: v = (i % 7 == 0) ? 40.0f * dist (rng) : 1.0e-3f * dist (rng); break;
        }
        x[(size_t) i] = v;
        // Held changes at every multiple of 13, after the sample is stored, so a held stretch is a
        // staircase of equal values with jumps between them.
        if (i % 13 == 0)
            held = dist (rng);
    }
    // The NaN is written last, over whatever the pattern put there. For 4000 samples it lands at
    // index 2000, in a held stretch, with half the signal still to come, so what it does to the
    // carried state is compared as well.
    if (withNaN && n > 40)
        x[(size_t) n / 2] = std::numeric_limits<float>::quiet_NaN();
    return x;
}

void expectSameBits (const std::vector<float>& a, const std::vector<float>& b, const char* what)
{
    // The loop indexes b by the size of a, so unequal sizes must stop here. An ASSERT leaves only
    // this helper, and the calling test goes on to its next check.
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (bitsOf (a[i]), bitsOf (b[i])) << what << " at " << i << ": " << a[i] << " vs " << b[i];
}

void expectSameState (const StereoTanhAdaa& a, const StereoTanhAdaa& b)
{
    EXPECT_EQ (bitsOf (a.prev[0]), bitsOf (b.prev[0]));
    EXPECT_EQ (bitsOf (a.prev[1]), bitsOf (b.prev[1]));
    for (const auto& [x, y] : { std::pair { a.x1, b.x1 }, std::pair { a.F1, b.F1 } })
    {
        // The two lanes are unpacked into plain arrays so that memcmp can compare the doubles by
        // their bytes. Signed zeros and NaNs are thus told apart as strictly as in the float
        // outputs.
        const double u[2] = { adaa::lane0 (x), adaa::lane1 (x) }, v[2] = { adaa::lane0 (y), adaa::lane1 (y) };
        EXPECT_EQ (std::memcmp (u, v, sizeof (u)), 0);
    }
}

// The reference: StereoTanhAdaa::process frame by frame.
void tanhReference (StereoTanhAdaa& s, float* left, float* right, int n, float gainIn, float gainOut)
{
    for (int i = 0; i < n; ++i)
    {
        // The input gain is applied in float before the stage. process replaces a and b with its
        // results, and only then does the output gain follow. The buffers are overwritten, so
        // callers pass copies.
        float a = gainIn * left[i], b = gainIn * right[i];
        s.process (a, b);
        left[i] = a * gainOut;
        right[i] = b * gainOut;
    }
}
} // namespace

TEST (StereoFeedback, SaturationBlockMatchesTheFrameFormOnEveryInstructionSet)
{
    // Runs of every length up to past two of the widest vectors, in one stream, so that each
    // run starts from the state the last one left.
    constexpr int total = 4000;
    const auto left = channelSignal (total, 3, true), right = channelSignal (total, 11, false);
    struct Gains
    {
        float in, out;
    };
    // Gains of 4 and 0.25 are powers of two and scale these signals without rounding, while 1/3
    // cannot be held exactly and multiplying by it or by 3 generally rounds. That last pair would
    // reveal a form that applies a gain at another point or precision.
    for (const Gains g : { Gains { 1.0f, 1.0f }, Gains { 4.0f, 0.25f }, Gains { 1.0f / 3.0f, 3.0f } })
    {
        std::vector<float> refL = left, refR = right;
        StereoTanhAdaa ref;
        std::vector<int> runs;
        // Lengths go 1, 2, up to 37 and then back to 1, because 37 % 37 + 1 is 1. The last run is
        // cut to what is left: after five rounds of 703 samples and the lengths 1 to 30, only 20
        // of the 4000 remain.
        for (int start = 0, m = 1; start < total; start += m, m = m % 37 + 1)
            runs.push_back (std::min (m, total - start));
        {
            // The reference is computed once for each gain pair, with the same run list the other
            // forms use.
            int start = 0;
            for (const int m : runs)
            {
                tanhReference (ref, refL.data() + start, refR.data() + start, m, g.in, g.out);
                start += m;
            }
        }
        // Takes one form as a callable, feeds it the whole stream run by run from a new state, and
        // compares the outputs and the final state with the reference. The callable must leave its
        // end state in s, since the next run starts from it.
        const auto check = [&] (auto run)
        {
            std::vector<float> l = left, r = right;
            StereoTanhAdaa s;
            int start = 0;
            for (const int m : runs)
            {
                run (s, l.data() + start, r.data() + start, m);
                start += m;
            }
            expectSameBits (refL, l, "left");
            expectSameBits (refR, r, "right");
            expectSameState (ref, s);
        };
        // Each form directly, the width-one form among them.
        const int ran = test::forEachUsableArch (stereoadaa::BlockTargets {},
                                                 [&] (auto arch)
                                                 {
                                                     using A = decltype (arch);
                                                     check (
                                                         [&] (StereoTanhAdaa& s, float* l, float* r, int m)
                                                         {
                                                             // The block works on plain arrays, so the two-lane
                                                             // doubles are split into them before the run.
                                                             stereoadaa::State st { { adaa::lane0 (s.x1), adaa::lane1 (s.x1) },
                                                                                    { adaa::lane0 (s.F1), adaa::lane1 (s.F1) },
                                                                                    { s.prev[0], s.prev[1] } };
                                                             const stereoadaa::Tables t { adaa::lnCoshTable.weight,
                                                                                          adaa::lnCoshTable.logHalfSum };
                                                             stereoadaa::Block<A>::run (st, t, l, r, m, g.in, g.out);
                                                             // The state goes back into s after each run. Without
                                                             // this the next run would start from the old history
                                                             // and differ at its first samples.
                                                             s.x1 = adaa::d2 (st.x[0], st.x[1]);
                                                             s.F1 = adaa::d2 (st.F[0], st.F[1]);
                                                             s.prev[0] = st.prev[0];
                                                             s.prev[1] = st.prev[1];
                                                         });
                                                 });
        // If no instruction set were visited, the comparisons above would never run and the test
        // would pass without testing them.
        EXPECT_GE (ran, 1);
        {
            SCOPED_TRACE ("scalar");
            check (
                [&] (StereoTanhAdaa& s, float* l, float* r, int m)
                {
                    // The same split and write-back as above, with the width-one block named
                    // directly so that it is covered whatever the machine supports.
                    stereoadaa::State st { { adaa::lane0 (s.x1), adaa::lane1 (s.x1) },
                                           { adaa::lane0 (s.F1), adaa::lane1 (s.F1) },
                                           { s.prev[0], s.prev[1] } };
                    const stereoadaa::Tables t { adaa::lnCoshTable.weight, adaa::lnCoshTable.logHalfSum };
                    stereoadaa::Block<simd::Scalar>::run (st, t, l, r, m, g.in, g.out);
                    s.x1 = adaa::d2 (st.x[0], st.x[1]);
                    s.F1 = adaa::d2 (st.F[0], st.F[1]);
                    s.prev[0] = st.prev[0];
                    s.prev[1] = st.prev[1];
                });
        }
        // And through the public block at each level the dispatch picks.
        for (int level = 0; level <= simd::usableLevel(); ++level)
        {
            SCOPED_TRACE (level);
            const test::ScopedArchLevel limit (level);
            check ([&] (StereoTanhAdaa& s, float* l, float* r, int m) { s.processBlock (l, r, m, g.in, g.out); });
        }
    }
}

TEST (StereoFeedback, FilteredSaturationMatchesTheSectionsSampleBySample)
{
    struct Case
    {
        double rate;
        float tone, lowCut;
    };
    // The first and last cases leave a wide band between the filters. The second puts the low pass
    // at 500 Hz below the high pass at 2000 Hz, so little passes and the saturation sees small
    // values.
    const Case cases[] = { { 44100.0, 7000.0f, 120.0f }, { 48000.0, 500.0f, 2000.0f }, { 192000.0, 20000.0f, 20.0f } };
    for (const Case& c : cases)
        for (int level = 0; level <= simd::usableLevel(); ++level)
        {
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, level " << level);
            const test::ScopedArchLevel limit (level);
            constexpr int total = 2000;
            const auto left = channelSignal (total, 5, false), right = channelSignal (total, 9, false);
            const auto dryL = channelSignal (total, 21, false), dryR = channelSignal (total, 23, false);
            Svf toneRef, lowRef, tone, low;
            toneRef.setup (Svf::LowPass, c.rate, c.tone, 0.7071f, 0.0f);
            lowRef.setup (Svf::HighPass, c.rate, c.lowCut, 0.7071f, 0.0f);
            // Setup runs once, on the reference filters, and the results are copied before any
            // sample is processed. Both sides therefore start with the same coefficients and the
            // same state.
            tone = toneRef;
            low = lowRef;
            StereoTanhAdaa satRef, sat;
            EnvelopeTimes times;
            times.set (c.rate, 5.0f, 250.0f);
            // The follower's running value is held outside times, so one set of times can serve
            // both sides as long as each keeps its own value.
            float envRef = 0.0f, env = 0.0f;
            std::vector<float> refL = left, refR = right, l = left, r = right, envelopeRef (total), envelope (total);
            // Run lengths alternate between 32 and 7, so state is handed over after both full and
            // short runs. After 51 pairs of 39 samples, 11 remain and the last run is cut to that.
            for (int start = 0, m = 32; start < total; start += m, m = m == 32 ? 7 : 32)
            {
                const int k = std::min (m, total - start);
                for (int i = start; i < start + k; ++i)
                {
                    // The order is the low pass first and the high pass on its result, with the
                    // last argument choosing the channel's state. Swapping the filters would
                    // change the rounding and so the bits.
                    refL[(size_t) i] = lowRef.processSample (toneRef.processSample (refL[(size_t) i], 0), 0);
                    refR[(size_t) i] = lowRef.processSample (toneRef.processSample (refR[(size_t) i], 1), 1);
                    // The envelope follows the louder of the two dry channels, not the filtered
                    // signal, so one envelope serves both sides.
                    envelopeRef[(size_t) i] =
                        times.follow (envRef, std::max (std::abs (dryL[(size_t) i]), std::abs (dryR[(size_t) i])));
                }
                // The reference can filter the whole run first and saturate it afterwards, because
                // nothing from the saturation feeds back into the filters within a run. The
                // combined call must give the same bits as these separate passes.
                tanhReference (satRef, refL.data() + start, refR.data() + start, k, 2.2f, 1.0f / 2.2f);
                processFilteredSaturationStereo (tone, low, sat, l.data() + start, r.data() + start, k, 2.2f, 1.0f / 2.2f, times, env,
                                                 dryL.data() + start, dryR.data() + start, envelope.data() + start);
            }
            expectSameBits (refL, l, "left");
            expectSameBits (refR, r, "right");
            expectSameBits (envelopeRef, envelope, "envelope");
            EXPECT_EQ (bitsOf (envRef), bitsOf (env));
            expectSameState (satRef, sat);
            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ (bitsOf (toneRef.state[ch].ic1eq), bitsOf (tone.state[ch].ic1eq));
                EXPECT_EQ (bitsOf (lowRef.state[ch].ic2eq), bitsOf (low.state[ch].ic2eq));
            }
        }
}

TEST (StereoFeedback, InputRepairSmallestValueAndDuckSharesMatchTheirScalarForms)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> in = { 0.0f, -0.0f, 1.0f, -1.0f, 1.0e5f, -1.0e5f, 1.0001e5f, -1.0001e5f, inf, -inf, nan, -nan,
                              1.0e-40f, -1.0e-40f, std::numeric_limits<float>::max(), 3.0e38f, 0.5f };
    std::minstd_rand rng (2);
    std::uniform_real_distribution<float> logLevel (-45.0f, 3.0f);
    // Levels from -45 to 3 dB become magnitudes from about 0.0056 to 1.41. The sign follows the
    // size of the vector: the first one is added at size 17, which is odd, so it is negative.
    while (in.size() < 203)
        in.push_back (std::pow (10.0f, logLevel (rng) / 20.0f) * ((in.size() & 1) != 0 ? -1.0f : 1.0f));
    // The counts are prefixes of one list: 17 covers exactly the hand-picked values and 32 adds
    // the first 15 random ones. Most are not multiples of four, so leftover values after whole
    // vectors are exercised too.
    for (const int n : { 1, 3, 4, 5, 17, 32, (int) in.size() })
    {
        SCOPED_TRACE (n);
        std::vector<float> out ((size_t) n), expected ((size_t) n);
        saneInputs (in.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
            expected[(size_t) i] = saneInput (in[(size_t) i]);
        expectSameBits (expected, out, "saneInputs");

        std::vector<float> finite (in.begin(), in.begin() + n);
        for (auto& v : finite)
            if (! std::isfinite (v))
                v = 7.0f;
        // std::min keeps its first argument on a tie. For n = 3 the values are +0, -0 and 1, so
        // the expected result is +0, and the bit comparison demands that sign from smallestOf as
        // well.
        float smallest = finite[0];
        for (const float v : finite)
            smallest = std::min (smallest, v);
        EXPECT_EQ (bitsOf (smallestOf (finite.data(), n)), bitsOf (smallest));

        // Envelopes are magnitudes: the shares from the exponent and the series, against the
        // scalar form and within 3e-7 of the logarithm's.
        std::vector<float> envelope ((size_t) n), share ((size_t) n);
        // The small offset keeps the envelope above zero, where a logarithm would have no finite
        // value: silence becomes 1e-30. Around 1 it is far below float precision and changes
        // nothing.
        for (int i = 0; i < n; ++i)
            envelope[(size_t) i] = std::abs (finite[(size_t) i]) + 1.0e-30f;
        duckShares (envelope.data(), share.data(), n);
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ (bitsOf (share[(size_t) i]), bitsOf (duckShareOfLevel (envelope[(size_t) i]))) << envelope[(size_t) i];
            // The bit comparison covers every level, but the comparison with the logarithm stops
            // below 1e30. That leaves out the two huge values, 3e38 and the largest float.
            if (envelope[(size_t) i] < 1.0e30f)
            {
                EXPECT_NEAR (share[(size_t) i], duckShare (envelope[(size_t) i]), 3.0e-7f) << envelope[(size_t) i];
            }
        }
    }
}

TEST (StereoFeedback, CubicSpanReadsMatchTheRunReads)
{
    DelayLine line;
    line.prepare (4096, 1);
    std::minstd_rand rng (8);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // The entire buffer is filled with noise, so a read from a wrong position almost surely gives
    // a different value instead of matching by chance.
    for (auto& v : line.buffers[0])
        v = dist (rng);
    const RingView view (line, 0);
    struct Case
    {
        const char* what;
        float base, spread;
        int32_t pos;
    };
    // One whole delay, two neighbouring ones, wider spreads, the clamps at both ends, and a
    // span across the ring's end.
    const Case cases[] = { { "one whole", 100.2f, 0.5f, 2000 }, { "neighbours", 100.6f, 0.8f, 2000 }, { "wide", 50.0f, 30.0f, 2000 },
                           { "below one", 0.2f, 1.5f, 2000 },   { "beyond", 4095.0f, 8.0f, 2000 }, { "wraps", 120.4f, 0.9f, 60 } };
    for (const Case& c : cases)
        for (const int m : { 1, 3, 4, 31, 32 })
            for (const int64_t k : { (int64_t) 0, (int64_t) 90, (int64_t) 1 << 40 })
            {
                SCOPED_TRACE (testing::Message() << c.what << ", " << m << " frames, " << k << " written");
                // The arrays hold 32 values, the largest m in the list; a longer count needs
                // larger arrays.
                float delays[32], span[32], run[32];
                for (int i = 0; i < m; ++i)
                    delays[i] = c.base + c.spread * (float) i / 32.0f;
                readCubicSpan<false> (view, c.pos, delays, span, m, k);
                readCubicRun<false> (view, c.pos, delays, run, 1, m, k);
                for (int i = 0; i < m; ++i)
                    EXPECT_EQ (bitsOf (span[i]), bitsOf (run[i])) << i;
                // The second pair reuses the same output arrays, so the first pair has to be
                // compared before this point.
                readCubicSpan<true> (view, c.pos, delays, span, m, k);
                readCubicRun<true> (view, c.pos, delays, run, 1, m, k);
                for (int i = 0; i < m; ++i)
                    EXPECT_EQ (bitsOf (span[i]), bitsOf (run[i])) << i << " (lazy)";
            }
}
