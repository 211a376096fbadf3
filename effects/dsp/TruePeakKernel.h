#pragma once

// The true-peak detector's vector stages (TruePeakDetector in Loudness.h), built for SSE2, AVX2
// with FMA and AVX-512 and chosen at run time (effects/dsp/simd/Kernel.h). Each output is worked
// out in a lane of its own, with the same operations whatever the width: the AVX2 and AVX-512
// forms give the same values; SSE2 (and the scalar reference) the same values without the
// fused multiply-adds.
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::truepeak
{

constexpr int halfBandTaps = 256;
constexpr int fineTaps = 8;
constexpr int nyquistSegments = (halfBandTaps + 128) / 16;

// The most outputs a stage works on in one group: where an output buffer must have room
// beyond numSamples, it is for numSamples rounded up to a multiple of this.
constexpr int groupLimit = 64;

// The half-sample points of numSamples consecutive outputs: output j sums taps[k] times the
// sum of the samples k and 255 - k of the window oldestFirst + j (taps 0..127, oldest first).
// out has room for whole groups; the windows are read for those too.
template <class A> struct HalfBand
{
    static void run (const float* oldestFirst, const float* taps, float* out, int numSamples) noexcept;
};

// The fine stage: for input sample i, the largest magnitude of the interpolated points and of
// the doubled-rate samples around the doubled-rate positions fineFirst + 2 i and + 2 i + 1 of
// fineRing (a ring of ringMask + 1 slots that holds every slot twice), combined with |own[i]|
// and allowances[i] into estimates[i]. even and odd are the fine taps' sums and differences
// (TruePeakDetector::fineEven, fineOdd). Windows past the last sample are read and dropped.
template <class A> struct Fine
{
    static void run (const float* fineRing, int ringMask, int fineFirst, const float* own, const float* allowances,
                     float* estimates, int numSamples, const float (*even)[4], const float (*odd)[4]) noexcept;
};

// The Nyquist allowances' bounds: per output i, the sum over segments j in order of
// weights[j] * segments[j][i]. bounds has room for whole groups; the segments are read for
// those too.
template <class A> struct NyquistBounds
{
    static void run (const float* const* segments, const float* weights, float* bounds, int numSamples) noexcept;
};

using Targets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (HalfBand, Sse2)
RUVO_SIMD_EXTERN (HalfBand, Avx2)
RUVO_SIMD_EXTERN (HalfBand, Avx512)
RUVO_SIMD_EXTERN (HalfBand, Scalar)
RUVO_SIMD_EXTERN (Fine, Sse2)
RUVO_SIMD_EXTERN (Fine, Avx2)
RUVO_SIMD_EXTERN (Fine, Avx512)
RUVO_SIMD_EXTERN (Fine, Scalar)
RUVO_SIMD_EXTERN (NyquistBounds, Sse2)
RUVO_SIMD_EXTERN (NyquistBounds, Avx2)
RUVO_SIMD_EXTERN (NyquistBounds, Avx512)
RUVO_SIMD_EXTERN (NyquistBounds, Scalar)

} // namespace ruvo::truepeak
