#pragma once

// The compressor core's block (CompressorCore::process), built for SSE2 and for AVX2 with FMA
// and chosen at run time (effects/dsp/simd/Kernel.h).
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::compressor
{

// A core's values for a block.
struct BlockLaws
{
    float rmsCoefficient, rmsWeight, peakWeight, link, ownWeight, threshold, slope, ratioExcess, halfKnee, kneeScale,
        release, releaseLog6, attack, slowAttack, slowRelease;
    bool variMu, opto, knee, autoRelease;
};

// A core's state: per channel, and the largest reduction in use since the owner last cleared it.
struct BlockState
{
    float meanSquare[2], gainReductionDb[2], slowGainReductionDb[2];
    float blockMax;
};

// The gains of numSamples frames of one or two detector channels (b is read for two only; gb
// receives the first channel's gains for one).
template <class A> struct Block
{
    static void run (const BlockLaws& laws, BlockState& state, const float* a, const float* b, float* ga, float* gb,
                     int numSamples, int channels) noexcept;
};

using BlockTargets = simd::Targets<simd::Sse2, simd::Avx2>;
RUVO_SIMD_EXTERN (Block, Sse2)
RUVO_SIMD_EXTERN (Block, Avx2)

} // namespace ruvo::compressor
