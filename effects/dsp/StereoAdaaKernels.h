#pragma once

// The stereo forms of the anti-aliased clippers on four double lanes (AVX2): kernels built per
// instruction set (Kernel.h), the bodies in StereoAdaaKernelsImpl.h. Each runs what it can and
// returns how much it did; the baseline's form does nothing (returns 0), so that the caller's
// two-lane form does it all.
#include "effects/dsp/simd/Kernel.h"

#include <cstdint>
#include <cstring>

namespace ruvo::adaa
{

// The curve at the fallback's argument, remembered for the last argument (by its bits): a
// quiet signal on a biased curve asks for the same value sample after sample. Unit names the
// instruction set of the code it is built into (none for the plain units), so that no copy
// built for a wider set can stand in for another's.
template <typename Curve, class Unit = void> struct CurveMemo
{
    RUVO_SIMD_INLINE float operator() (float argument) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &argument, sizeof bits);
        if (! known || bits != key)
        {
            key = bits;
            value = Curve::curve (argument);
            known = true;
        }
        return value;
    }

    uint32_t key = 0;
    float value = 0.0f;
    bool known = false;
};

// processFlatBlock's steps on channels a and b at once, in place: lanes 0 and 1 a pair of
// samples of a, lanes 2 and 3 the same pair of b. prevInputs holds each channel's last input
// before the run; returns the samples done (even), with each channel's last input done and its
// antiderivative in lastInputs and lastAntiderivatives. An odd last sample is the caller's.
template <class A> struct FlatStereoTanh
{
    static int run (float* a, float* b, int numSamples, const float* prevInputs, float* lastInputs, double* lastAntiderivatives) noexcept;
};
template <class A> struct FlatStereoAtan
{
    static int run (float* a, float* b, int numSamples, const float* prevInputs, float* lastInputs, double* lastAntiderivatives) noexcept;
};
template <class A> struct FlatStereoCubic
{
    static int run (float* a, float* b, int numSamples, const float* prevInputs, float* lastInputs, double* lastAntiderivatives) noexcept;
};

// The tanh stage's process() on interleaved (left, right) frames, two frames in four lanes;
// out may be in. prevInputs and prevAntiderivatives are the two channels' records, read
// before and written after; returns the frames done (even).
template <class A> struct TanhFrames
{
    static int run (const float* in, float* out, int numFrames, float* prevInputs, double* prevAntiderivatives) noexcept;
};

using StereoAdaaTargets = simd::Targets<simd::Sse2, simd::Avx2>;
RUVO_SIMD_EXTERN (FlatStereoTanh, Sse2)
RUVO_SIMD_EXTERN (FlatStereoTanh, Avx2)
RUVO_SIMD_EXTERN (FlatStereoAtan, Sse2)
RUVO_SIMD_EXTERN (FlatStereoAtan, Avx2)
RUVO_SIMD_EXTERN (FlatStereoCubic, Sse2)
RUVO_SIMD_EXTERN (FlatStereoCubic, Avx2)
RUVO_SIMD_EXTERN (TanhFrames, Sse2)
RUVO_SIMD_EXTERN (TanhFrames, Avx2)

} // namespace ruvo::adaa
