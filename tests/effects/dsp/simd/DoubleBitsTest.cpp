// The vector layer's double lanes and the clippers' double kernels on every instruction set
// this machine runs: the kernels give the baseline's bits on every width, and the lane
// operations put each value where it belongs.
#include "DoubleBitsProbe.h"
#include "SimdTestSupport.h"

#include "effects/dsp/Clippers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace ruvo;
using ruvo::test::DoubleBitsOp;
using ruvo::test::DoubleBitsProbeData;
using ruvo::test::DoubleBitsProbeTargets;

namespace
{
// Comparing bits tells -0.0 from 0.0 and lets a NaN match an identical NaN, neither of which ==
// does.
uint64_t bitsOf (double v)
{
    uint64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// Values across the kernels' ranges: large and small, both signs, zeros of both signs, the
// regions' edges, whole numbers, NaN and infinities; n a multiple of every width.
struct Inputs
{
    explicit Inputs (int count)
    {
        // The fixed seed makes two Inputs of the same count identical, so results from separate
        // runs can be compared index by index.
        std::minstd_rand rng (11);
        std::uniform_real_distribution<double> unit (-1.0, 1.0);
        const double specials[] = { 0.0, -0.0, 1.0, -1.0, 15.0, -15.0, 15.000001, 20.0, 0.09849140335716425, 10.15317038760886,
                                    1.0e-9, -1.0e-300, 700.0, std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() };
        for (int i = 0; i < count; ++i)
        {
            // The kinds take turns: wide values to 30, values to 1, tiny ones to 1e-4, whole
            // numbers to 40 and values to 3.
            const int kind = i % 5;
            double v = kind == 0 ? 30.0 * unit (rng) : kind == 1 ? unit (rng) : kind == 2 ? 1.0e-4 * unit (rng) : kind == 3 ? std::round (40.0 * unit (rng)) : 3.0 * unit (rng);
            // Every seventh element is a special value instead: i = 0 gives 0.0, i = 7 gives -0.0,
            // i = 105 the NaN, and the list starts again at i = 112.
            if (i % 7 == 0)
                v = specials[(size_t) (i / 7) % std::size (specials)];
            x.push_back (v);
            // Every third y equals x, NaN and infinities included, which exercises ties in the
            // comparisons and in the minimum.
            y.push_back (i % 3 == 0 ? v : unit (rng) * 2.0);
            // The narrowing is part of the input: -1e-300 is too small for a float and becomes
            // -0.0f.
            fx.push_back ((float) v);
        }
    }
    std::vector<double> x, y;
    std::vector<float> fx;
};

template <class A> std::vector<double> runProbe (DoubleBitsOp which, const Inputs& in, const double* table = nullptr)
{
    // Both outputs start at -7, so a lane the probe skips is not mistaken for a computed zero.
    std::vector<double> out (in.x.size(), -7.0);
    std::vector<float> fout (in.x.size(), -7.0f);
    const DoubleBitsProbeData d { in.x.data(), in.y.data(), out.data(), in.fx.data(), fout.data(), table, (int) in.x.size() };
    test::DoubleBitsProbe<A>::run (which, d);
    // The float results are widened, which is exact, so every operation returns the same type to
    // the tests. The table matters to the gather alone and may be null for the rest.
    if (which == DoubleBitsOp::floats)
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (double) fout[i];
    return out;
}
} // namespace

TEST (DoubleBits, ClipperKernelsGiveTheBaselineBitsOnEveryInstructionSet)
{
    const Inputs in (4096);
    for (DoubleBitsOp which : { DoubleBitsOp::lnCosh, DoubleBitsOp::atan, DoubleBitsOp::log1p, DoubleBitsOp::tanhCentredMean,
                               DoubleBitsOp::atanAntiderivative, DoubleBitsOp::cubicAntiderivative, DoubleBitsOp::expParts })
    {
        // Every other width is held to these bits, so the baseline is itself tied first to the
        // two-lane functions where this test has a counterpart for the operation. The others pass
        // through the continue and are compared across widths only.
        const auto baseline = runProbe<simd::Sse2> (which, in);
        // The baseline form is the one the clippers' two-lane D2 functions run.
        for (size_t i = 0; i < in.x.size(); ++i)
        {
            const adaa::D2 x = adaa::d2 (in.x[i]);
            double expected = 0.0;
            if (which == DoubleBitsOp::lnCosh)
                expected = adaa::lane0 (adaa::lnCosh (x));
            else if (which == DoubleBitsOp::atan)
                expected = adaa::lane0 (adaa::atan (x));
            else if (which == DoubleBitsOp::atanAntiderivative)
                expected = adaa::lane0 (adaa::AtanCurve::antiderivative (x));
            else if (which == DoubleBitsOp::cubicAntiderivative)
                expected = adaa::lane0 (adaa::CubicCurve::antiderivative (x));
            else
                continue;
            ASSERT_EQ (bitsOf (baseline[i]), bitsOf (expected)) << "probe " << (int) which << " x " << in.x[i];
        }
        // An ASSERT inside the lambda leaves the lambda only, so a failure on one instruction set
        // does not keep the others from being tried.
        const int ran = test::forEachUsableArch (DoubleBitsProbeTargets {}, [&] (auto arch)
        {
            using A = decltype (arch);
            const auto got = runProbe<A> (which, in);
            for (size_t i = 0; i < in.x.size(); ++i)
                ASSERT_EQ (bitsOf (got[i]), bitsOf (baseline[i])) << "probe " << (int) which << " x " << in.x[i] << " y " << in.y[i];
        });
        // Without this the test would pass having compared nothing, should no instruction set be
        // usable.
        EXPECT_GE (ran, 1);
    }
}

TEST (DoubleBits, KernelsStayCloseToTheLibraryFunctions)
{
    // Over the ordinary range, the exact values in long double.
    const Inputs in (4096);
    // The baseline alone is enough here, as the test above holds the other widths to its bits.
    const auto ln = runProbe<simd::Sse2> (DoubleBitsOp::lnCosh, in);
    const auto at = runProbe<simd::Sse2> (DoubleBitsOp::atan, in);
    const auto lp = runProbe<simd::Sse2> (DoubleBitsOp::log1p, in);
    const auto ex = runProbe<simd::Sse2> (DoubleBitsOp::expParts, in);
    for (size_t i = 0; i < in.x.size(); ++i)
    {
        const long double x = in.x[i];
        // NaN, infinities and large values are left to the bit comparison, which needs no exact
        // value to measure against.
        if (! std::isfinite (in.x[i]) || std::abs (in.x[i]) > 20.0)
            continue;
        // The bound is absolute for results up to 1 and relative beyond: 4e-16 for a result of
        // 0.5, 1.2e-14 for one of 30.
        const auto near = [] (double got, long double exact) { return std::abs ((long double) got - exact) <= 4.0e-16L * std::max (1.0L, std::abs (exact)); };
        // (Beyond 15, |x| - ln 2 by design: cosh's e^-|x| term is below 1e-13 there.)
        if (std::abs (in.x[i]) <= 15.0)
        {
            EXPECT_TRUE (near (ln[i], std::log (std::cosh (x)))) << x;
        }
        EXPECT_TRUE (near (at[i], std::atan (x))) << x;
        EXPECT_TRUE (near (lp[i], std::log1p (std::abs (x)))) << x;
        EXPECT_TRUE (near (ex[i], std::exp (-30.0L * std::abs (x)))) << x;
    }
}

TEST (DoubleBits, LaneOperationsPutEveryValueWhereItBelongs)
{
    const Inputs in (1024);
    double table[64];
    // All entries differ and are exact in binary, so a gather from a wrong index cannot pass the
    // equality check.
    for (int j = 0; j < 64; ++j)
        table[j] = 1000.0 + j * 0.5;
    Inputs indices (1024);
    // 37 is odd, so each run of 64 elements visits every index once, in the order 0, 37, 10, 47
    // and so on. Neighbouring lanes therefore read distant entries.
    for (size_t i = 0; i < indices.x.size(); ++i)
        indices.x[i] = (double) ((i * 37) % 64);

    const int ran = test::forEachUsableArch (DoubleBitsProbeTargets {}, [&] (auto arch)
    {
        using A = decltype (arch);
        const int w = test::DoubleBitsProbe<A>::width();
        const auto magnitude = runProbe<A> (DoubleBitsOp::magnitude, in);
        const auto sign = runProbe<A> (DoubleBitsOp::withSignOf, in);
        const auto minimum = runProbe<A> (DoubleBitsOp::minimum, in);
        const auto gathered = runProbe<A> (DoubleBitsOp::gather, indices, table);
        const auto bits = runProbe<A> (DoubleBitsOp::laneBits, in);
        const auto counts = runProbe<A> (DoubleBitsOp::countIf, in);
        const auto shifted = runProbe<A> (DoubleBitsOp::shiftInPairs, in);
        const auto floats = runProbe<A> (DoubleBitsOp::floats, in);
        const auto split = runProbe<A> (DoubleBitsOp::splitExponent, in);
        for (size_t i = 0; i < in.x.size(); ++i)
        {
            const double x = in.x[i], y = in.y[i];
            ASSERT_EQ (bitsOf (magnitude[i]), bitsOf (std::fabs (x))) << i;
            ASSERT_EQ (bitsOf (sign[i]), bitsOf (std::copysign (x, y))) << i;
            // A NaN in either gives y.
            ASSERT_EQ (bitsOf (minimum[i]), bitsOf (x < y ? x : y)) << i;
            ASSERT_EQ (gathered[i], table[(size_t) indices.x[i]]) << i;
            // A comparison with NaN is false, so the expected bit is 0 there, and the count below
            // gains nothing from that condition.
            ASSERT_EQ (bits[i], x > y ? 1.0 : 0.0) << i;
            ASSERT_EQ (counts[i], (x > y ? 1.0 : 0.0) + (x > 0.0 ? 1.0 : 0.0)) << i;
            // Within each pair of lanes [x lane 1, y lane 0].
            const size_t pair = i & ~(size_t) 1;
            // Worked out per pair, whatever the width: element 4 is x[5] and element 5 is y[4].
            // Wider vectors must not carry values from one pair to the next.
            ASSERT_EQ (bitsOf (shifted[i]), bitsOf ((i & 1) == 0 ? in.x[pair + 1] : in.y[pair])) << i;
            // The product is taken in double and rounded to float once, as in the probe;
            // multiplying in float could round differently.
            ASSERT_EQ (bitsOf (floats[i]), bitsOf ((double) (float) ((double) in.fx[i] * 3.0))) << i;
            const double wv = std::fabs (x) + 1.0e-3;
            if (std::isfinite (wv))
            {
                int e = 0;
                // frexp gives a fraction in [0.5, 1), whereas the kernel's mantissa lies in [1,
                // 2), so the fraction is doubled and the exponent lowered by one: 0.75 * 2^3
                // becomes 1.5 * 2^2.
                const double m = 2.0 * std::frexp (wv, &e);
                ASSERT_EQ (split[i], m + 1000.0 * (double) (e - 1)) << i;
            }
        }
        EXPECT_GE (w, 2);
    });
    EXPECT_GE (ran, 1);
}
