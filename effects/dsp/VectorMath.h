#pragma once

// Small block operations shared by the blocks and the processor's path (the generic forms of
// BlockOps.h at the vector layer's baseline width), and the fast log2 and exp2 at width one.
#include "effects/dsp/BlockOps.h"
#include "effects/dsp/FastGainMath.h"
#include "effects/dsp/simd/Denormals.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace ruvo
{

// Copies a short run of samples inline (a library call costs more than the copy at block sizes).
inline void copySamples (float* dest, const float* source, int numSamples) noexcept
{
    blockops::copy<simd::Baseline> (dest, source, numSamples);
}

// Replaces every NaN or infinite sample with 0; returns the largest magnitude left.
inline float replaceNonFinite (float* data, int numSamples) noexcept
{
    return blockops::replaceNonFinite<simd::Baseline> (data, numSamples);
}

// The largest magnitude in a block (NaN samples are passed over).
inline float peakMagnitude (const float* data, int numSamples) noexcept
{
    return blockops::peakMagnitude<simd::Baseline> (data, numSamples);
}

// out = wetGain * out + dryGain * dry over a block (dryGain 0 leaves dry unread); returns the
// largest magnitude of the result.
inline float mixAndPeak (float* out, const float* dry, float wetGain, float dryGain, int numSamples) noexcept
{
    return blockops::mixAndPeak<simd::Baseline> (out, dry, wetGain, dryGain, numSamples);
}

// Sum of the squares of a block, accumulated in double.
inline double sumOfSquares (const float* data, int numSamples) noexcept
{
    return blockops::sumOfSquares<simd::Baseline> (data, numSamples);
}

using simd::ScopedFlushDenormals;

// fastlog's log2 and exp2 (FastGainMath.h) at width one, and the decibel forms.
inline float fastLog2 (float x) noexcept { return fastlog::log2 (x); }
inline float fastExp2 (float x) noexcept { return fastlog::exp2 (x); }
inline float fastGainToDb (float gain) noexcept { return fastlog::gainToDb (gain); }
inline float fastDbToGain (float dB) noexcept { return fastlog::dbToGain (dB); }

} // namespace ruvo
