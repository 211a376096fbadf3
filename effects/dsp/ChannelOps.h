#pragma once

// The block operations of BlockOps.h over a set of channels, built for SSE2, AVX2 with FMA and
// AVX-512F and chosen at run time (effects/dsp/simd/Kernel.h). Every form gives the same bits:
// the operations work sample by sample, or sum in a fixed order whatever the width.
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::channelops
{

// Non-finite samples of channels 0 .. numChannels - 1 become 0; peaks[c] is the largest
// magnitude left in channel c.
template <class A> struct CleanAndPeak
{
    static void run (float* const* data, int numChannels, int numSamples, float* peaks) noexcept;
};

// peaks[c] is the largest magnitude of channel c (NaN samples are passed over).
template <class A> struct Peaks
{
    static void run (const float* const* data, int numChannels, int numSamples, float* peaks) noexcept;
};

// out[c] = wetGain out[c] + dryGain dry[c] (dryGain 0 leaves dry unread); peaks[c] is the
// largest magnitude of the result in channel c.
template <class A> struct MixAndPeak
{
    static void run (float* const* out, const float* const* dry, int numChannels, float wetGain, float dryGain,
                     int numSamples, float* peaks) noexcept;
};

// The sums of the squares of a's and of b's channels in double: each channel's sum as
// sumOfSquares gives it, added from channel 0 on.
template <class A> struct Energies
{
    static void run (const float* const* a, const float* const* b, int numChannels, int numSamples, double* energyA,
                     double* energyB) noexcept;
};

using Targets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (CleanAndPeak, Sse2) RUVO_SIMD_EXTERN (CleanAndPeak, Avx2) RUVO_SIMD_EXTERN (CleanAndPeak, Avx512)
RUVO_SIMD_EXTERN (Peaks, Sse2) RUVO_SIMD_EXTERN (Peaks, Avx2) RUVO_SIMD_EXTERN (Peaks, Avx512)
RUVO_SIMD_EXTERN (MixAndPeak, Sse2) RUVO_SIMD_EXTERN (MixAndPeak, Avx2) RUVO_SIMD_EXTERN (MixAndPeak, Avx512)
RUVO_SIMD_EXTERN (Energies, Sse2) RUVO_SIMD_EXTERN (Energies, Avx2) RUVO_SIMD_EXTERN (Energies, Avx512)

} // namespace ruvo::channelops
