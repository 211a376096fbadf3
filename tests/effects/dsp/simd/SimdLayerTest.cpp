// The vector layer on every instruction set this machine runs: each operation and each generic
// form built on it against its width-one (Scalar) form, to the bit where the forms promise it;
// the lane arrangements against where their lanes must land; the run-time choice, its test
// limit, and the flush-to-zero scope.
#include "LayerProbe.h"
#include "SimdTestSupport.h"

#include "effects/dsp/simd/Denormals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Values over the whole float line: the special ones, both zeros, denormals, the largest
// floats, and magnitudes from 1e-38 to 1e38 of both signs; n a multiple of 32.
std::vector<float> wideRange (unsigned seed, int n = 8192)
{
    std::vector<float> v { 0.0f, -0.0f, inf, -inf, qnan, -qnan, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, std::numeric_limits<float>::denorm_min(),
                           1.0f, -1.0f, 0.5f, 2.0f, 127.0f, -126.0f, 128.0f, -127.0f, 1e-9f, 1e-20f, 1e-4f, 6.0f, -6.0f, 2.0f, -2.0f };
    std::minstd_rand rng (seed);
    std::uniform_real_distribution<float> exponent (-38.0f, 38.0f), unit (-1.0f, 1.0f), small (-140.0f, 140.0f);
    while ((int) v.size() < n)
    {
        const int kind = (int) v.size() % 3;
        if (kind == 0)
            v.push_back ((unit (rng) < 0.0f ? -1.0f : 1.0f) * std::pow (10.0f, exponent (rng)));
        else if (kind == 1)
            v.push_back (small (rng));
        else
            v.push_back (8.0f * unit (rng));
    }
    return v;
}

template <class A> std::vector<float> runElements (Probe which, const std::vector<float>& x, const std::vector<float>& y)
{
    std::vector<float> out (x.size(), -123.0f), out2 (x.size() * 2);
    double sum = 0.0;
    LayerProbe<A>::run (which, { x.data(), y.data(), out.data(), out2.data(), &sum, (int) x.size() });
    return out;
}

const char* nameOf (Probe p)
{
    static const char* const names[] = { "fastlog::log2", "fastlog::exp2", "fastgain::log2", "fastgain::exp2", "fastlog decibels",
                                         "fastgain decibels", "tanh", "narrowTanh",
                                         "reciprocalEstimate", "max", "min", "select", "keepWhere", "maskBits", "bits", "truncate",
                                         "modmath::floorFast", "modmath::sinTwoPi", "modmath::exp2Approx", "modmath::tanhApprox" };
    return names[(int) p];
}

} // namespace

TEST (SimdLayer, ElementOperationsGiveTheScalarBitsOnEveryInstructionSet)
{
    const auto x = wideRange (1), y = wideRange (2);
    // Reversed, so that every lane also meets its neighbours' values.
    const std::vector<float> yr (y.rbegin(), y.rend());
    for (Probe p : { Probe::fastlogLog2, Probe::fastlogExp2, Probe::fastgainLog2, Probe::fastgainExp2, Probe::fastlogDecibels,
                     Probe::fastgainDecibels, Probe::narrowTanh, Probe::max, Probe::min,
                     Probe::select, Probe::keepWhere, Probe::maskBits, Probe::bits, Probe::truncate, Probe::modFloor, Probe::modSin,
                     Probe::modExp2, Probe::modTanh })
    {
        SCOPED_TRACE (nameOf (p));
        const auto reference = runElements<simd::Scalar> (p, x, yr);
        const int ran = forEachUsableArch (ProbeTargets {}, [&] (auto arch)
        {
            const auto out = runElements<decltype (arch)> (p, x, yr);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_TRUE (sameOrBothNaN (out[i], reference[i])) << x[i] << ", " << yr[i] << ": " << out[i] << " against " << reference[i];
        });
        EXPECT_GE (ran, 1);
    }

    // max and min are x86's everywhere: a NaN in either operand gives the second.
    const std::vector<float> a { qnan, 1.0f, qnan, -0.0f, 0.0f, 2.0f, 3.0f, -inf }, b { 1.0f, qnan, qnan, 0.0f, -0.0f, 2.0f, -3.0f, inf };
    for (Probe p : { Probe::max, Probe::min })
    {
        const auto out = runElements<simd::Scalar> (p, a, b);
        for (size_t i = 0; i < a.size(); ++i)
        {
            const float expected = p == Probe::max ? (a[i] > b[i] ? a[i] : b[i]) : (a[i] < b[i] ? a[i] : b[i]);
            EXPECT_TRUE (sameOrBothNaN (out[i], expected)) << nameOf (p) << " " << i;
        }
        EXPECT_TRUE (sameOrBothNaN (out[0], 1.0f));
        EXPECT_TRUE (std::isnan (out[1]));
        EXPECT_TRUE (std::signbit (out[3]) != std::signbit (out[4])) << "the second operand's zero";
    }
}

TEST (SimdLayer, ModulationMathIsWithinItsStatedErrorOfTheFunctions)
{
    // Dense grids over the ranges the sweeps use, against the library's double functions.
    std::vector<float> u, v, t;
    for (int i = -200000; i <= 200000; ++i)
    {
        u.push_back ((float) i * 1.0e-5f + 0.123f * (float) (i % 7));
        v.push_back ((float) i * 1.6e-4f);
        t.push_back ((float) i * 5.0e-5f);
    }
    u.resize (u.size() / 32 * 32), v.resize (u.size()), t.resize (u.size());
    const auto sines = runElements<simd::Scalar> (Probe::modSin, u, u);
    const auto powers = runElements<simd::Scalar> (Probe::modExp2, v, v);
    const auto tanhs = runElements<simd::Scalar> (Probe::modTanh, t, t);
    for (size_t i = 0; i < u.size(); ++i)
    {
        ASSERT_NEAR (sines[i], std::sin (2.0 * M_PI * (double) u[i]), 2.0e-6 + 1.0e-7 * std::abs (u[i])) << u[i];
        ASSERT_NEAR (powers[i] / std::exp2 ((double) std::clamp (v[i], -30.0f, 30.0f)), 1.0, 4.0e-7) << v[i];
        ASSERT_NEAR (tanhs[i], std::tanh ((double) t[i]), 1.0e-6) << t[i];
    }
    // Outside the ranges: clamped, never NaN.
    const std::vector<float> odd { qnan, inf, -inf, 1.0e30f, -1.0e30f, 31.0f, -31.0f, 8.0f };
    std::vector<float> oddPadded (odd);
    oddPadded.resize (32, 0.0f);
    const auto p2 = runElements<simd::Scalar> (Probe::modExp2, oddPadded, oddPadded);
    const auto th = runElements<simd::Scalar> (Probe::modTanh, oddPadded, oddPadded);
    for (size_t i = 0; i < odd.size(); ++i)
    {
        EXPECT_TRUE (std::isfinite (p2[i]) && p2[i] > 0.0f) << odd[i];
        EXPECT_TRUE (std::isfinite (th[i]) && std::abs (th[i]) <= 1.0f) << odd[i];
    }
    EXPECT_EQ (p2[3], std::exp2 (30.0f));
    EXPECT_EQ (th[4], -1.0f);
}

TEST (SimdLayer, ReciprocalEstimateHasTheSameBitsOnEveryX86InstructionSet)
{
    // The tanh fit divides by this estimate: its bits must not depend on the set that runs it.
    auto x = wideRange (3);
    for (auto& v : x)
        v = std::abs (v) > 1.0e-37f && std::abs (v) < 1.0e37f ? v : 1.5f;
    const auto exact = runElements<simd::Scalar> (Probe::reciprocalEstimate, x, x);
    std::vector<float> first;
    const int ran = forEachUsableArch (ProbeTargets {}, [&] (auto arch)
    {
        const auto out = runElements<decltype (arch)> (Probe::reciprocalEstimate, x, x);
        if (first.empty())
            first = out;
        for (size_t i = 0; i < x.size(); ++i)
        {
            ASSERT_TRUE (sameOrBothNaN (out[i], first[i])) << x[i];
            ASSERT_NEAR (out[i] / exact[i], 1.0f, 1.0f / 2048.0f) << x[i];
        }
    });
    EXPECT_GE (ran, 1);

    // The full tanh fit: the same bits on every set, within a few float steps of its form with
    // the exact reciprocal.
    const auto z = wideRange (4);
    const auto reference = runElements<simd::Scalar> (Probe::tanh, z, z);
    first.clear();
    forEachUsableArch (ProbeTargets {}, [&] (auto arch)
    {
        const auto out = runElements<decltype (arch)> (Probe::tanh, z, z);
        if (first.empty())
            first = out;
        for (size_t i = 0; i < z.size(); ++i)
        {
            ASSERT_TRUE (sameOrBothNaN (out[i], first[i])) << z[i];
            ASSERT_NEAR (out[i], reference[i], 6.0e-7f) << z[i];
        }
    });
}

TEST (SimdLayer, BlockOperationsGiveTheScalarResultsAtEveryLength)
{
    auto x = wideRange (5, 1120), y = wideRange (6, 1120);
    // Mostly ordinary samples, with NaN and infinities among them.
    for (size_t i = 0; i < x.size(); ++i)
        if (std::isfinite (x[i]) && std::abs (x[i]) > 100.0f)
            x[i] = 1.0e-3f * (float) (i % 97);
    for (auto& v : y)
        v = std::isfinite (v) ? std::fmod (v, 10.0f) : v;
    for (int n : { 0, 1, 3, 7, 8, 15, 16, 31, 33, 64, 100, 511, 1024, 1056 })
        for (Probe p : { Probe::peakMagnitude, Probe::replaceNonFinite, Probe::mixAndPeak, Probe::mixWetOnly, Probe::sumOfSquares, Probe::copy })
        {
            // Clean input for the sums; the first block with NaN and infinity in the others.
            std::vector<float> in (x.begin() + (p == Probe::sumOfSquares ? 32 : 0), x.begin() + (p == Probe::sumOfSquares ? 32 : 0) + n);
            std::vector<float> other (y.begin(), y.begin() + n);
            const auto run = [&] (auto arch, std::vector<float>& out, float& peak, double& sum)
            {
                out.assign ((size_t) n + 1, -5.0f);
                std::vector<float> out2 (2, 0.0f);
                LayerProbe<decltype (arch)>::run (p, { in.data(), other.data(), out.data(), out2.data(), &sum, n });
                peak = p == Probe::peakMagnitude ? out[0] : out2[0];
            };
            std::vector<float> reference, out;
            float referencePeak = 0.0f, peak = 0.0f;
            double referenceSum = 0.0, sum = 0.0;
            run (simd::Scalar {}, reference, referencePeak, referenceSum);
            forEachUsableArch (ProbeTargets {}, [&] (auto arch)
            {
                run (arch, out, peak, sum);
                SCOPED_TRACE (testing::Message() << "probe " << (int) p << ", " << n << " samples");
                EXPECT_TRUE (sameOrBothNaN (peak, referencePeak)) << peak << " against " << referencePeak;
                EXPECT_EQ (sum, referenceSum);
                if (p != Probe::peakMagnitude && p != Probe::sumOfSquares)
                {
                    for (int i = 0; i <= n; ++i)
                        ASSERT_TRUE (sameOrBothNaN (out[(size_t) i], reference[(size_t) i])) << i;
                }
            });
        }

    // What the forms are meant to give, at width one.
    const std::vector<float> block { 0.5f, qnan, -2.0f, inf, 1.0f, -inf, 0.25f };
    std::vector<float> out (8), out2 (2);
    double sum = 0.0;
    LayerProbe<simd::Scalar>::run (Probe::peakMagnitude, { block.data(), block.data(), out.data(), out2.data(), &sum, 7 });
    EXPECT_EQ (out[0], inf) << "infinity counts, NaN is passed over";
    LayerProbe<simd::Scalar>::run (Probe::replaceNonFinite, { block.data(), block.data(), out.data(), out2.data(), &sum, 7 });
    EXPECT_EQ (out2[0], 2.0f);
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 7), (std::vector<float> { 0.5f, 0.0f, -2.0f, 0.0f, 1.0f, 0.0f, 0.25f }));
    const std::vector<float> squares { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f };
    LayerProbe<simd::Scalar>::run (Probe::sumOfSquares, { squares.data(), squares.data(), out.data(), out2.data(), &sum, 9 });
    EXPECT_EQ (sum, 285.0);
}

TEST (SimdLayer, LaneArrangementsPutEveryLaneWhereItBelongs)
{
    const int n = 256;
    std::vector<float> x (n), y (n);
    for (int i = 0; i < n; ++i)
    {
        x[(size_t) i] = (float) i;
        y[(size_t) i] = 1000.0f + (float) i;
    }
    const int ran = forEachUsableArch (ProbeTargets {}, [&] (auto arch)
    {
        using A = decltype (arch);
        const int w = LayerProbe<A>::width();
        const auto run = [&] (Probe p, std::vector<float>& out2)
        {
            std::vector<float> out (n, -1.0f);
            out2.assign (2 * n, -1.0f);
            double sum = 0.0;
            LayerProbe<A>::run (p, { x.data(), y.data(), out.data(), out2.data(), &sum, n });
            return out;
        };
        std::vector<float> more;
        for (int base = 0; base < n; base += 2 * w)
        {
            SCOPED_TRACE (base);
            const auto X = [&] (int lane) { return x[(size_t) (base + lane)]; };
            const auto Y = [&] (int lane) { return y[(size_t) (base + lane)]; };
            const auto interleaved = run (Probe::interleave, more);
            const auto split = run (Probe::deinterleave, more);
            const auto swapped = run (Probe::swapInPairs, more);
            for (int i = 0; i < w; ++i)
            {
                // a0 b0 a1 b1 ... over two vectors.
                EXPECT_EQ (interleaved[(size_t) (base + 2 * i)], X (i));
                EXPECT_EQ (interleaved[(size_t) (base + 2 * i + 1)], Y (i));
                // The even lanes of the pair of vectors x, y, then the odd ones.
                const auto lane = [&] (int k) { return k < w ? X (k) : Y (k - w); };
                EXPECT_EQ (split[(size_t) (base + i)], lane (2 * i));
                EXPECT_EQ (split[(size_t) (base + w + i)], lane (2 * i + 1));
                EXPECT_EQ (swapped[(size_t) (base + i)], X (i ^ 1));
            }
            const auto pairs = run (Probe::pairs, more);
            for (int i = 0; i < w; ++i)
            {
                EXPECT_EQ (pairs[(size_t) (base + i)], i == 0 ? X (0) : (i == 1 ? Y (0) : 0.0f)) << i;
                const float expected = i < 2 ? X (2 + i) : (i == 2 ? X (1) : (i == 3 ? X (1) + Y (1) : 7.0f));
                EXPECT_EQ (pairs[(size_t) (base + w + i)], expected) << i;
                EXPECT_EQ (more[(size_t) (base + i)], i == 0 ? X (1) : (i == 1 ? Y (3) : 0.0f)) << i;
            }
            const auto widened = run (Probe::widen, more);
            for (int i = 0; i < w; ++i)
                EXPECT_EQ (widened[(size_t) (base + i)], X (i)) << i;
            if (w == 4)
            {
                const auto four = run (Probe::fourLanes, more);
                const float low[] = { X (0), X (1), Y (0), Y (1) }, high[] = { X (2), X (3), Y (2), Y (3) }, cross[] = { X (2), X (3), Y (0), Y (1) };
                for (int i = 0; i < 4; ++i)
                {
                    EXPECT_EQ (four[(size_t) (base + i)], low[i]);
                    EXPECT_EQ (four[(size_t) (base + 4 + i)], high[i]);
                    EXPECT_EQ (more[(size_t) (3 * base / 2 + i)], cross[i]);
                    EXPECT_EQ (more[(size_t) (3 * base / 2 + 4 + i)], Y (2));
                    EXPECT_EQ (more[(size_t) (3 * base / 2 + 8 + i)], X (3 - i));
                }
            }
        }
    });
    EXPECT_GE (ran, 1);
}

TEST (SimdLayer, DispatchRunsTheBestFormAndTestsCanLowerIt)
{
    const int usable = simd::usableLevel();
    EXPECT_GE (usable, 0);
    EXPECT_LT (usable, simd::numLevels);
    using All = simd::Dispatch<LevelProbe, ProbeTargets>;
    EXPECT_EQ (All::run(), usable);
#if RUVO_SIMD_X86
    // A kernel built for SSE2 and AVX-512F only runs SSE2 at the AVX2 level.
    using Outer = simd::Dispatch<LevelProbe, simd::Targets<simd::Sse2, simd::Avx512>>;
    EXPECT_EQ (Outer::atLevel (0), &LevelProbe<simd::Sse2>::run);
    EXPECT_EQ (Outer::atLevel (1), &LevelProbe<simd::Sse2>::run);
    EXPECT_EQ (Outer::atLevel (2), &LevelProbe<simd::Avx512>::run);
    EXPECT_EQ (All::atLevel (1), &LevelProbe<simd::Avx2>::run);
#endif
    for (int level = 0; level < simd::numLevels; ++level)
    {
        const ScopedArchLevel limit (level);
        EXPECT_EQ (simd::activeLevel(), std::min (level, usable));
        EXPECT_EQ (All::run(), std::min (level, usable));
    }
    EXPECT_EQ (simd::activeLevel(), usable) << "the limit ends with its scope";
}

TEST (SimdLayer, FlushToZeroScopeFlushesAndRestores)
{
    volatile float tiny = 1.0e-30f, scale = 1.0e-10f;
    const auto product = [&] { return tiny * scale; };
    ASSERT_GT (product(), 0.0f) << "denormals are kept outside the scope";
    {
        const simd::ScopedFlushDenormals flush;
        EXPECT_EQ (product(), 0.0f);
        {
            const simd::ScopedFlushDenormals nested;
            EXPECT_EQ (product(), 0.0f);
        }
        EXPECT_EQ (product(), 0.0f) << "an inner scope leaves the outer one's mode";
    }
    EXPECT_GT (product(), 0.0f);
}
