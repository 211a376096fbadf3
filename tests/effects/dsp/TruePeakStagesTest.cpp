// The true-peak detector's vector stages on every instruction set this machine runs: each
// against a plain double-precision evaluation of its sums, the SSE2 form to the bit against the
// width-one form (neither fuses its multiply-adds), AVX2 to the bit against AVX-512 (both do);
// and the whole detector at each level of the run-time choice.
#include "effects/dsp/Loudness.h"
#include "effects/dsp/TruePeakKernel.h"
#include "DspTestSupport.h"
#include "effects/dsp/simd/SimdTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

// The seed fixes the generator, so a failing case comes back on the next run. Each caller passes a
// seed of its own, which keeps the arrays of one test independent of each other.
std::vector<float> uniform (size_t n, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-amplitude, amplitude);
    std::vector<float> v (n);
    for (auto& x : v)
        x = u (rng);
    return v;
}

// The outputs of one stage on every instruction set, by level (an empty vector for a level
// this machine does not run), and at width one.
struct StageOutputs
{
    std::vector<float> scalar;
    // Indexed by simd::levelOf: 0 for SSE2, 1 for AVX2, 2 for AVX-512. The three empty vectors
    // have to exist from the start, since runEverywhere assigns by index and never grows the list.
    std::vector<std::vector<float>> byLevel = std::vector<std::vector<float>> (3);
};

// run is a generic callable that takes an instruction-set tag by value and returns its outputs.
// The tag's type alone selects the kernel, so one lambda serves every form.
template <class Run> StageOutputs runEverywhere (Run&& run)
{
    StageOutputs outputs;
    outputs.scalar = run (simd::Scalar {});
    forEachUsableArch (truepeak::Targets {}, [&] (auto arch) { outputs.byLevel[(size_t) simd::levelOf<decltype (arch)>] = run (arch); });
    return outputs;
}

// Every form within tolerance of the double evaluation; the unfused forms and the fused ones
// each to the bit.
void expectAgreement (const StageOutputs& outputs, const std::vector<double>& reference, double tolerance)
{
    // The baseline has to have run, because the exact comparison below indexes byLevel[0] without
    // asking whether it is empty.
    ASSERT_FALSE (outputs.byLevel[0].empty());
    const auto check = [&] (const std::vector<float>& v, const char* name)
    {
        ASSERT_EQ (v.size(), reference.size()) << name;
        // A NaN output fails here too, since its distance from the reference is not within any
        // tolerance.
        for (size_t i = 0; i < v.size(); ++i)
            ASSERT_NEAR (v[i], reference[i], tolerance) << name << " output " << i;
    };
    check (outputs.scalar, "scalar");
    for (size_t level = 0; level < 3; ++level)
        if (! outputs.byLevel[level].empty())
            check (outputs.byLevel[level], level == 0 ? "sse2" : (level == 1 ? "avx2" : "avx512"));
    // The tolerance above would let a difference in the last bits pass; this comparison is what
    // catches a kernel that orders or rounds its operations differently at another width.
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_TRUE (test::sameOrBothNaN (outputs.byLevel[0][i], outputs.scalar[i])) << "sse2 against scalar, output " << i;
    // A machine that runs only one of the two fused forms has nothing to compare, and the
    // reference check alone covers it.
    if (! outputs.byLevel[1].empty() && ! outputs.byLevel[2].empty())
    {
        for (size_t i = 0; i < reference.size(); ++i)
            ASSERT_TRUE (test::sameOrBothNaN (outputs.byLevel[1][i], outputs.byLevel[2][i])) << "avx2 against avx512, output " << i;
    }
}

} // namespace

TEST (DspTruePeakStages, HalfBandOnEveryInstructionSet)
{
    // Built only for its coefficient tables; no audio passes through it.
    const TruePeakDetector coefficients;
    constexpr int n1 = TruePeakDetector::halfBandTaps;
    // The reference reads up to x[count - 1 + n1 - 1], so for the largest count, 64, the 2 *
    // groupLimit extra elements must come to at least 63.
    const auto x = uniform (n1 + 2 * truepeak::groupLimit, 1.0f, 11);
    // 16 and 64 fill whole vectors of 4, 8 and 16 floats; 1, 5 and 33 leave a remainder at each of
    // those widths.
    for (int count : { 1, 5, 16, 33, 64 })
    {
        SCOPED_TRACE (count);
        std::vector<double> reference ((size_t) count);
        // The table holds one half of a symmetric filter, so each coefficient multiplies the sum
        // of two samples equally far from the window's ends: k = 0 pairs x[j] with x[j + n1 - 1].
        for (int j = 0; j < count; ++j)
            for (int k = 0; k < n1 / 2; ++k)
                reference[(size_t) j] += (double) coefficients.halfBand[k] * ((double) x[(size_t) (j + k)] + (double) x[(size_t) (j + n1 - 1 - k)]);
        const auto outputs = runEverywhere ([&] (auto arch)
        {
            using A = decltype (arch);
            // The kernel is given groupLimit elements beyond count to write into, and resize drops
            // them before the comparison. An output that was never written stays at -7 and so
            // shows up against the reference.
            std::vector<float> out ((size_t) (count + truepeak::groupLimit), -7.0f);
            truepeak::HalfBand<A>::run (x.data(), coefficients.halfBand, out.data(), count);
            out.resize ((size_t) count);
            return out;
        });
        expectAgreement (outputs, reference, 2.0e-6);
    }
}

TEST (DspTruePeakStages, FineStageOnEveryInstructionSet)
{
    const TruePeakDetector coefficients;
    // The mask wraps an index only because ringSize is a power of two. It wraps negative positions
    // as well, which occur when a window reaches back before the start: -1 & 255 is 255.
    constexpr int ringSize = 256, mask = ringSize - 1, taps = TruePeakDetector::fineTaps;
    auto ring = uniform (2 * ringSize, 1.0f, 12);
    // The second half repeats the first, so ring[i] equals ring[i + 256] and a window that crosses
    // the end can also be read as one contiguous run.
    std::copy (ring.begin(), ring.begin() + ringSize, ring.begin() + ringSize);
    const auto own = uniform (64, 1.2f, 13);
    auto allowances = uniform (64, 0.05f, 14);
    for (auto& a : allowances)
        a = std::abs (a);
    // Windows inside the ring and across its end.
    for (int first : { 7, 100, 250 })
        for (int count : { 1, 3, 8, 64 })
        {
            SCOPED_TRACE (testing::Message() << "first " << first << ", " << count << " samples");
            std::vector<double> reference ((size_t) count);
            // Each output covers two windows, one position apart, and the next output moves on by
            // two. With first = 250, output 3 has its newest sample for j = 0 at 256 & 255 = 0,
            // while the rest of that window lies at the end of the ring.
            for (int i = 0; i < count; ++i)
            {
                double interpolated = 0.0, samples = 0.0;
                for (int j = 0; j < 2; ++j)
                {
                    double p[taps];
                    for (int k = 0; k < taps; ++k)
                        p[k] = ring[(size_t) ((first + 2 * i + j - (taps - 1) + k) & mask)];
                    for (int lane = 0; lane < 4; ++lane)
                    {
                        // Reversing the window leaves the even sum as it is and negates the odd
                        // one. So even + odd is one interpolating filter and even - odd is its
                        // mirror image, and four lanes give eight estimates per window.
                        double even = 0.0, odd = 0.0;
                        for (int k = 0; k < taps / 2; ++k)
                        {
                            even += coefficients.fineEven[k][lane] * (p[k] + p[taps - 1 - k]);
                            odd += coefficients.fineOdd[k][lane] * (p[k] - p[taps - 1 - k]);
                        }
                        interpolated = std::max ({ interpolated, std::abs (even + odd), std::abs (even - odd) });
                        // Of the four oldest, the input samples are at lanes 0 and 2 for j = 0, 1 and 3 for j = 1.
                        (lane % 2 == j ? samples : interpolated) = std::max (lane % 2 == j ? samples : interpolated, std::abs (p[lane]));
                    }
                }
                // The allowance raises the interpolated values only, never the input samples. With
                // 0.80 interpolated, an allowance of 0.04 and a sample of 0.93, the result is
                // 0.93; with 0.90 interpolated it is 0.94.
                reference[(size_t) i] = std::max ({ interpolated + allowances[(size_t) i], samples, (double) std::abs (own[(size_t) i]) });
            }
            const auto outputs = runEverywhere ([&] (auto arch)
            {
                using A = decltype (arch);
                std::vector<float> out ((size_t) count + 1, -7.0f);
                truepeak::Fine<A>::run (ring.data(), mask, first, own.data(), allowances.data(), out.data(), count,
                                        coefficients.fineEven, coefficients.fineOdd);
                // One guard element follows the outputs, as this stage must write exactly count
                // values. The check is an EXPECT because an ASSERT returns void, which a lambda
                // returning a vector cannot do.
                EXPECT_EQ (out.back(), -7.0f) << "nothing written past the last estimate";
                out.pop_back();
                return out;
            });
            expectAgreement (outputs, reference, 1.0e-6);
        }
}

TEST (DspTruePeakStages, NyquistBoundsOnEveryInstructionSet)
{
    const TruePeakDetector coefficients;
    constexpr int segments = truepeak::nyquistSegments;
    auto sums = uniform ((size_t) (segments * 200), 1.0f, 15);
    for (auto& s : sums)
        s = std::abs (s);
    // The rows start at uneven offsets, 0, 157, 301, 458 and so on, so the kernel cannot rely on
    // aligned or evenly spaced rows. They lie far enough apart that 64 values of one never run
    // into the next.
    const float* rows[segments];
    for (int j = 0; j < segments; ++j)
        rows[j] = sums.data() + 150 * j + (j * 7) % 13;
    for (int count : { 1, 9, 64 })
    {
        SCOPED_TRACE (count);
        std::vector<double> reference ((size_t) count);
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < segments; ++j)
                reference[(size_t) i] += (double) coefficients.nyquistWeights[j] * rows[j][i];
        const auto outputs = runEverywhere ([&] (auto arch)
        {
            using A = decltype (arch);
            std::vector<float> out ((size_t) (count + truepeak::groupLimit), -7.0f);
            truepeak::NyquistBounds<A>::run (rows, coefficients.nyquistWeights, out.data(), count);
            out.resize ((size_t) count);
            return out;
        });
        expectAgreement (outputs, reference, 1.0e-6);
    }
}

TEST (DspTruePeakStages, DetectorAtEveryLevelOfTheRunTimeChoice)
{
    // Noise, a tone at 0.49 fs, silence, a NaN and a full-scale step: per level, the block
    // form in uneven parts against the per-sample form (to the bit); AVX2 against AVX-512 to
    // the bit; SSE2 within rounding of them.
    const int n = 6000;
    auto x = whiteNoise (n, 0.8, 21);
    // Near half the sampling rate the samples alternate in sign under an envelope that repeats
    // every 50 samples, so for stretches they all lie well below the tone's real peak of 0.9 and
    // the detector has to interpolate.
    for (int i = 2000; i < 3000; ++i)
        x[(size_t) i] = (float) (0.9 * std::sin (3.14159265358979 * 0.98 * i + 0.4));
    for (int i = 3000; i < 3600; ++i)
        x[(size_t) i] = 0.0f;
    // The NaN sits amid zeros, so what it does to the outputs is not mixed with the noise or the
    // tone. Both forms must show NaN at the same indices.
    x[3300] = std::numeric_limits<float>::quiet_NaN();
    for (int i = 4000; i < 4400; ++i)
        x[(size_t) i] = 1.0f;
    for (bool allowance : { false, true })
    {
        SCOPED_TRACE (allowance ? "with the allowance" : "without the allowance");
        // Levels above the usable one keep their empty vector, which the comparison below takes as
        // the sign to skip them.
        std::vector<std::vector<float>> byLevel (3);
        for (int level = 0; level <= simd::usableLevel(); ++level)
        {
            SCOPED_TRACE (testing::Message() << "level " << level);
            // Set before the detectors are built and held to the end of the iteration, so
            // construction and processing both happen under the same limit.
            const ScopedArchLevel limit (level);
            // Two detectors, because each carries its history from call to call and the two forms
            // must start from the same fresh state.
            auto perSample = std::make_unique<TruePeakDetector>();
            auto perBlock = std::make_unique<TruePeakDetector>();
            perSample->nyquistAllowance = perBlock->nyquistAllowance = allowance;
            std::vector<float> a ((size_t) n), b ((size_t) n);
            for (int i = 0; i < n; ++i)
                a[(size_t) i] = perSample->processSample (x[(size_t) i], 0);
            // The part lengths run 1, 6, 31, 156, 324, 250 and so on, never above 457, so the cuts
            // fall at irregular places. The last part is trimmed to the samples that remain.
            for (int start = 0, len = 1; start < n; start += len, len = len * 5 % 457 + 1)
                perBlock->process (x.data() + start, b.data() + start, std::min (len, n - start), 0);
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (test::sameOrBothNaN (a[(size_t) i], b[(size_t) i])) << i;
            byLevel[(size_t) level] = b;
        }
        for (int level = 1; level < 3; ++level)
        {
            const auto& v = byLevel[(size_t) level];
            if (v.empty())
                continue;
            for (int i = 0; i < n; ++i)
            {
                if (level == 2 && ! byLevel[1].empty())
                {
                    ASSERT_TRUE (test::sameOrBothNaN (v[(size_t) i], byLevel[1][(size_t) i])) << i;
                }
                const float s = byLevel[0][(size_t) i];
                // NaN is compared by position first, as the tolerance check below would fail on a
                // pair of NaNs.
                ASSERT_EQ (std::isnan (s), std::isnan (v[(size_t) i])) << i;
                if (! std::isnan (s))
                {
                    // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-5
                    // at 0.5, 2e-5 at 2.
                    ASSERT_NEAR (v[(size_t) i], s, 1.0e-5f * std::max (1.0f, std::abs (s))) << i;
                }
            }
        }
    }
}
