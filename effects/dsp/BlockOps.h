/*
 * Small loops over float sample buffers: copying, finding a peak, zeroing non-finite samples,
 * mixing wet with dry, and summing squares. The functions are independent and keep no state
 * between calls. Each handles full vector groups with unaligned loads and then finishes the
 * remaining samples one at a time, so a buffer needs neither special alignment nor a length that
 * is a multiple of the width. A count of zero touches no memory, and the functions that return a
 * value then give 0.
 */
#pragma once

// Block operations generic over the vector layer's instruction sets (Float<A>), each with the
// same results at every width, Scalar included. VectorMath.h runs them at the baseline width.
#include "effects/dsp/simd/Lanes.h"

#include <cfloat>
#include <cmath>

namespace ruvo
{

namespace blockops
{
    template <class A> RUVO_SIMD_INLINE void copy (float* dest, const float* source, int numSamples) noexcept
    {
        constexpr int n = simd::width<A>;
        int i = 0;
        for (; i + n <= numSamples; i += n)
            simd::storeu (dest + i, simd::loadu<A> (source + i));
        // With four lanes and 10 samples, the vector loop moves 0..7 and stops at i = 8, and this
        // loop moves 8 and 9.
        for (; i < numSamples; ++i)
            dest[i] = source[i];
    }

    // A NaN magnitude is passed over: max (a, peak) gives peak for it.
    template <class A> RUVO_SIMD_INLINE float peakMagnitude (const float* data, int numSamples) noexcept
    {
        constexpr int n = simd::width<A>;
        simd::Float<A> peaks (0.0f);
        int i = 0;
        for (; i + n <= numSamples; i += n)
            peaks = simd::max (simd::abs (simd::loadu<A> (data + i)), peaks);
        // The lanes' peaks collapse to one value, which the scalar tail carries on from.
        float peak = simd::reduceMax (peaks);
        for (; i < numSamples; ++i)
            peak = simd::max (simd::abs (data[i]), peak);
        return peak;
    }

    // Works in place and returns the peak of what remains: { 0.5, NaN, -2, infinity } becomes {
    // 0.5, 0, -2, 0 } and gives 2.
    template <class A> RUVO_SIMD_INLINE float replaceNonFinite (float* data, int numSamples) noexcept
    {
        using F = simd::Float<A>;
        constexpr int n = simd::width<A>;
        F peaks (0.0f);
        int i = 0;
        for (; i + n <= numSamples; i += n)
        {
            const F x = simd::loadu<A> (data + i);
            const F a = simd::abs (x);
            // False for NaN and for infinities: those lanes become 0.
            const auto finite = a <= FLT_MAX;
            simd::storeu (data + i, simd::keepWhere (finite, x));
            peaks = simd::max (peaks, simd::keepWhere (finite, a));
        }
        float peak = simd::reduceMax (peaks);
        for (; i < numSamples; ++i)
        {
            const float a = simd::abs (data[i]);
            // Written as a <= FLT_MAX so that NaN, which fails every ordered comparison, lands in
            // the else branch with the infinities.
            if (a <= FLT_MAX)
                peak = simd::max (peak, a);
            else
                data[i] = 0.0f;
        }
        return peak;
    }

    // Out holds the wet signal on entry and the mix on return; the peak is measured after the
    // gains.
    template <class A> RUVO_SIMD_INLINE float mixAndPeak (float* out, const float* dry, float wetGain, float dryGain, int numSamples) noexcept
    {
        using F = simd::Float<A>;
        constexpr int n = simd::width<A>;
        const F w (wetGain), d (dryGain);
        F peaks (0.0f);
        int i = 0;
        // With a dry gain of zero, dry is never read, so a NaN or infinity in it cannot reach the
        // output as 0 * infinity would. The tail makes the same choice per sample.
        if (dryGain != 0.0f)
            for (; i + n <= numSamples; i += n)
            {
                const F y = w * simd::loadu<A> (out + i) + d * simd::loadu<A> (dry + i);
                simd::storeu (out + i, y);
                peaks = simd::max (simd::abs (y), peaks);
            }
        else
            for (; i + n <= numSamples; i += n)
            {
                const F y = w * simd::loadu<A> (out + i);
                simd::storeu (out + i, y);
                peaks = simd::max (simd::abs (y), peaks);
            }
        float peak = simd::reduceMax (peaks);
        for (; i < numSamples; ++i)
        {
            out[i] = dryGain != 0.0f ? wetGain * out[i] + dryGain * dry[i] : wetGain * out[i];
            peak = simd::max (simd::abs (out[i]), peak);
        }
        return peak;
    }

    // Eight running sums, sample i in sum i % 8, added up in a fixed order, so that every width
    // gives the same bits.
    template <class A> RUVO_SIMD_INLINE double sumOfSquares (const float* data, int numSamples) noexcept
    {
        // The stride is eight samples at every width, so the same samples always fall to the tail.
        // A float squared fits a double exactly, leaving only the additions to round.
        double sums[8] = {};
        int i = 0;
        if constexpr (simd::isScalar<A>)
        {
            for (; i + 8 <= numSamples; i += 8)
                for (int j = 0; j < 8; ++j)
                    sums[j] += (double) data[i + j] * (double) data[i + j];
        }
        else
        {
            using D = xsimd::batch<double, A>;
            constexpr int n = (int) D::size;
            static_assert (8 % n == 0);
            D acc[8 / n];
            for (auto& a : acc)
                a = D (0.0);
            for (; i + 8 <= numSamples; i += 8)
            {
                // At four floats, j = 0 fills acc[0] and acc[1] with samples 0..3, and j = 1 fills
                // the other two with 4..7. A vector wider than eight floats would overrun the
                // group, hence the other branch.
                if constexpr (simd::width<A> <= 8)
                    // Whole float vectors, each widened half by half.
                    for (int j = 0; j < 8 / simd::width<A>; ++j)
                    {
                        const auto x = simd::widen (simd::loadu<A> (data + i + simd::width<A> * j));
                        acc[2 * j] = acc[2 * j] + x.low * x.low;
                        acc[2 * j + 1] = acc[2 * j + 1] + x.high * x.high;
                    }
                else
                    for (int j = 0; j < 8 / n; ++j)
                    {
                        const D x = simd::loadAsDoubles<A> (data + i + n * j);
                        acc[j] = acc[j] + x * x;
                    }
            }
            for (int j = 0; j < 8 / n; ++j)
                acc[j].store_unaligned (sums + n * j);
        }
        double sum = ((sums[0] + sums[2]) + (sums[4] + sums[6])) + ((sums[1] + sums[3]) + (sums[5] + sums[7]));
        // For 10 samples, 8 and 9 are added here, in order, after the eight sums are combined.
        for (; i < numSamples; ++i)
            sum += (double) data[i] * (double) data[i];
        return sum;
    }
} // namespace blockops

} // namespace ruvo
