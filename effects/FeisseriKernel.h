#pragma once

// The phaser's chain states, and its Vintage chunk, built for SSE2 and for AVX2 with FMA and
// chosen at run time (effects/dsp/simd/Kernel.h). The two forms differ in their last bits by
// design: the FMA one rounds its multiply-adds once.
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::phaser
{

constexpr int maxStages = 24;

struct Chain
{
    float stage[maxStages] = {};
    float feedback[2] = {};
};

// The stage coefficients (and Endless's voice weights) are computed exactly every `span`
// frames and interpolated in between: the two ends of the current stretch per chain, how
// many of its frames have run, and whether it runs exact throughout (a phase wraps in it).
// Style -1: start a stretch afresh.
constexpr int span = 8;
struct Sweep
{
    float g[2][4] = {};
    float w[2][4] = {};
    int position = 0;
    bool exact = false;
    int style = -1;
};

// What a Vintage chunk runs on: frames of one or two channels (right null for one), the sine
// sweep's phases (one row of four lanes per frame, from the chunk's first frame, span rows past
// its end), its centre in Hz, its depth in octaves, the stage frequencies' limits and pi / fs.
struct VintageChunk
{
    Chain* chains;
    Sweep* sweep;
    float* left;
    float* right;
    const float (*phases)[4];
    int frames, channels, stages;
    float feedback, centre, octaves, lowest, highest, piOverFs;
};

template <class A> struct Vintage
{
    static void run (const VintageChunk& chunk) noexcept;
};

using VintageTargets = simd::Targets<simd::Sse2, simd::Avx2>;
RUVO_SIMD_EXTERN (Vintage, Sse2)
RUVO_SIMD_EXTERN (Vintage, Avx2)

} // namespace ruvo::phaser
