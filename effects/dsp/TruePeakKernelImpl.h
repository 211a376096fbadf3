#pragma once

// The bodies of the true-peak detector's stages (TruePeakKernel.h), included by
// TruePeak.kernels.cpp only.
#include "effects/dsp/TruePeakKernel.h"
#include "effects/dsp/simd/Lanes.h"

#include <type_traits>

namespace ruvo::truepeak
{

// Multiply-adds fused on the sets that have them for these stages (AVX2, AVX-512), as two
// roundings elsewhere.
template <class A> constexpr bool fusesMultiplyAdds = std::is_same_v<A, simd::Avx2> || std::is_same_v<A, simd::Avx512>;

template <class A>
RUVO_SIMD_INLINE simd::Float<A> multiplyAdd (const simd::Float<A>& a, const simd::Float<A>& b, const simd::Float<A>& c) noexcept
{
    if constexpr (fusesMultiplyAdds<A>)
        return simd::fma<A> (a, b, c);
    else
        return a * b + c;
}

// An estimate from the largest interpolated point, the largest exact input sample among the
// points and the newest sample's magnitude (or 0), with the interpolated point's allowance.
// NaN-safe: a non-finite history makes the comparisons false and the newest sample's own
// magnitude wins.
template <class A> RUVO_SIMD_INLINE float combine (float interpolated, float samples, float own, float allowance) noexcept
{
    const float exact = samples > own ? samples : own;
    const float raised = interpolated + allowance;
    return raised > exact ? raised : exact;
}

template <class A> void HalfBand<A>::run (const float* oldestFirst, const float* taps, float* out, int numSamples) noexcept
{
    using F = simd::Float<A>;
    constexpr int n = halfBandTaps, w = simd::width<A>, group = 4 * w;
    static_assert (group <= groupLimit);
    // Lane j of a group works on the window that ends at its j-th output, so every output sums
    // its taps in the same order whatever the width and the number of outputs.
    for (int g = 0; g < numSamples; g += group)
    {
        const float* p = oldestFirst + g;
        F acc[4] = { F (0.0f), F (0.0f), F (0.0f), F (0.0f) };
        for (int k = 0; k < n / 2; ++k)
        {
            const F c (taps[k]);
            for (int v = 0; v < 4; ++v)
            {
                const F s = simd::loadu<A> (p + w * v + k) + simd::loadu<A> (p + w * v + (n - 1) - k);
                acc[v] = multiplyAdd<A> (s, c, acc[v]);
            }
        }
        for (int v = 0; v < 4; ++v)
            simd::storeu (out + g + w * v, acc[v]);
    }
}

// The points of width<A> consecutive doubled-rate positions whose eight-sample windows start at
// p: the largest interpolated point (and inexact sample) of each in peaks, the largest exact
// input sample of each in samples. A window ending on a half-sample point (evenPosition) has
// the input samples at taps 0 and 2, one ending on an input sample at taps 1 and 3.
template <class A, class M>
RUVO_SIMD_INLINE void finePoints (const float* p, const M& evenPosition, const simd::Float<A> (&evenTaps)[fineTaps / 2][4],
                                  const simd::Float<A> (&oddTaps)[fineTaps / 2][4], simd::Float<A>& peaks,
                                  simd::Float<A>& samples) noexcept
{
    using F = simd::Float<A>;
    constexpr int taps = fineTaps;
    F P[taps];
    for (int k = 0; k < taps; ++k)
        P[k] = simd::loadu<A> (p + k);
    F s[taps / 2], d[taps / 2];
    for (int k = 0; k < taps / 2; ++k)
    {
        s[k] = P[k] + P[taps - 1 - k];
        d[k] = P[k] - P[taps - 1 - k];
    }
    const F evenK = simd::max (simd::abs (P[0]), simd::abs (P[2]));
    const F oddK = simd::max (simd::abs (P[1]), simd::abs (P[3]));
    samples = simd::select (evenPosition, evenK, oddK);
    peaks = simd::select (evenPosition, oddK, evenK);
    for (int lane = 0; lane < 4; ++lane)
    {
        F even = evenTaps[0][lane] * s[0];
        F odd = oddTaps[0][lane] * d[0];
        for (int k = 1; k < taps / 2; ++k)
        {
            even = multiplyAdd<A> (evenTaps[k][lane], s[k], even);
            odd = multiplyAdd<A> (oddTaps[k][lane], d[k], odd);
        }
        peaks = simd::max (peaks, simd::abs (even + odd));
        peaks = simd::max (peaks, simd::abs (even - odd));
    }
}

template <class A>
void Fine<A>::run (const float* fineRing, int ringMask, int fineFirst, const float* own, const float* allowances, float* estimates,
                   int numSamples, const float (*even)[4], const float (*odd)[4]) noexcept
{
    using F = simd::Float<A>;
    constexpr int taps = fineTaps;
    F evenTaps[taps / 2][4], oddTaps[taps / 2][4];
    for (int k = 0; k < taps / 2; ++k)
        for (int lane = 0; lane < 4; ++lane)
        {
            evenTaps[k][lane] = F (even[k][lane]);
            oddTaps[k][lane] = F (odd[k][lane]);
        }

    if constexpr (simd::isScalar<A>)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const int newest = (fineFirst + 2 * i) & ringMask;
            const float* p = fineRing + ((newest - (taps - 1)) & ringMask);
            float peaksEven, samplesEven, peaksOdd, samplesOdd;
            finePoints<A> (p, true, evenTaps, oddTaps, peaksEven, samplesEven);
            finePoints<A> (p + 1, false, evenTaps, oddTaps, peaksOdd, samplesOdd);
            estimates[i] = combine<A> (simd::max (peaksEven, peaksOdd), simd::max (samplesEven, samplesOdd), std::abs (own[i]),
                                       allowances[i]);
        }
    }
    else
    {
        // Each input sample's two positions in a pair of lanes: the even lanes' windows end on
        // its half-sample point.
        constexpr int w = simd::width<A>, perGroup = w / 2;
        alignas (64) static constexpr float alternating[16] = { 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0 };
        const auto evenPosition = simd::loadu<A> (alternating) != F (0.0f);
        for (int i = 0; i < numSamples; i += perGroup)
        {
            const int newest = (fineFirst + 2 * i) & ringMask;
            const float* p = fineRing + ((newest - (taps - 1)) & ringMask);
            F peaks, samples;
            finePoints<A> (p, evenPosition, evenTaps, oddTaps, peaks, samples);
            alignas (64) float lanes[w], sampleLanes[w];
            simd::store (lanes, simd::max (peaks, simd::swapInPairs<A> (peaks)));
            simd::store (sampleLanes, simd::max (samples, simd::swapInPairs<A> (samples)));
            const int count = numSamples - i < perGroup ? numSamples - i : perGroup;
            for (int t = 0; t < count; ++t)
                estimates[i + t] = combine<A> (lanes[2 * t], sampleLanes[2 * t], std::abs (own[i + t]), allowances[i + t]);
        }
    }
}

template <class A> void NyquistBounds<A>::run (const float* const* segments, const float* weights, float* bounds, int numSamples) noexcept
{
    using F = simd::Float<A>;
    constexpr int w = simd::width<A>;
    for (int i = 0; i < numSamples; i += w)
    {
        F acc = F (weights[0]) * simd::loadu<A> (segments[0] + i);
        for (int j = 1; j < nyquistSegments; ++j)
            acc = multiplyAdd<A> (F (weights[j]), simd::loadu<A> (segments[j] + i), acc);
        simd::storeu (bounds + i, acc);
    }
}

} // namespace ruvo::truepeak
