#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/StereoAdaaKernels.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ruvo::adaa
{

// Stage::process() on interleaved (left, right) frames, the two channels' records side by
// side in the two lanes: one antiderivative kernel call per frame, with the same result per
// sample as process() (and processBlock()) on each channel. out may be in; with one channel
// the right lane runs on what the frames hold there and its record is left as it was.
template <typename Curve>
void processFramesPortable (Stage<Curve>& left, Stage<Curve>& right, const float* in, float* out, int numFrames, int numChannels) noexcept
{
    if (numFrames <= 0)
        return;
    D2 x1 = d2 ((double) left.prevInput, (double) right.prevInput);
    D2 F1 = d2 (left.prevAntiderivative, right.prevAntiderivative);
    float lastL = left.prevInput, lastR = right.prevInput;
    CurveMemo<Curve> curveL, curveR;
    for (int i = 0; i < numFrames; ++i)
    {
        const float a = in[2 * i], b = in[2 * i + 1];
        const D2 x = loadFloats (in + 2 * i);
        const D2 Fx = Curve::antiderivative (x);
        const D2 d = x - x1;
        storeFloats (out + 2 * i, (Fx - F1) / d);
        const int steep = laneBits (abs (d) > d2 (1e-4));
        if (steep != 3)
        {
            if ((steep & 1) == 0)
                out[2 * i] = curveL ((a + lastL) * 0.5f);
            if ((steep & 2) == 0)
                out[2 * i + 1] = curveR ((b + lastR) * 0.5f);
        }
        x1 = x;
        F1 = Fx;
        lastL = a;
        lastR = b;
    }
    left.prevInput = lastL;
    left.prevAntiderivative = lane0 (F1);
    if (numChannels > 1)
    {
        right.prevInput = lastR;
        right.prevAntiderivative = lane1 (F1);
    }
}

// The tanh stage's four-lane form (StereoAdaaKernels.h) where the processor runs one; returns
// the frames it did.
int tanhFramesWide (Stage<TanhCurve>& left, Stage<TanhCurve>& right, const float* in, float* out, int numFrames, int numChannels) noexcept;

// processFramesPortable(), through the four-lane form where there is one and the processor has it.
template <typename Curve>
void processFrames (Stage<Curve>& left, Stage<Curve>& right, const float* in, float* out, int numFrames, int numChannels) noexcept
{
    if constexpr (std::is_same_v<Curve, TanhCurve>)
    {
        const int done = tanhFramesWide (left, right, in, out, numFrames, numChannels);
        in += 2 * done;
        out += 2 * done;
        numFrames -= done;
    }
    processFramesPortable (left, right, in, out, numFrames, numChannels);
}

} // namespace ruvo::adaa

namespace ruvo
{

// The flat-form ADAA stages of both channels in one pass: channel a through stages[0], b
// through stages[1], in place, with the same output and records as each stage's
// processFlatBlock. Where the processor has AVX2 the two channels' pairs of samples share
// one four-lane double vector (the same operations in the same order, so the same bits);
// elsewhere each channel runs its own processFlatBlock.
void processFlatStereo (TanhAdaa (&stages)[2], float* a, float* b, int numSamples) noexcept;
void processFlatStereo (AtanAdaa (&stages)[2], float* a, float* b, int numSamples) noexcept;
void processFlatStereo (CubicAdaa (&stages)[2], float* a, float* b, int numSamples) noexcept;

} // namespace ruvo
