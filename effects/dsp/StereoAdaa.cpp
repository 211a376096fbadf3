/*
 * Runs two ADAA stages, one per channel, through a vector kernel chosen by simd::Dispatch and
 * keeps the stages' records in step with it. The previous inputs, and for tanh frames the
 * antiderivatives too, are copied to arrays for the kernel, and its end values are written back so
 * that the next call carries on from there. When the kernel reports zero samples the records stay
 * as they were: the flat path then runs each stage's scalar block, while the frame path leaves the
 * work to its caller.
 */
#include "effects/dsp/StereoAdaa.h"

namespace ruvo
{
namespace
{
    // Each channel by its own processFlatBlock, where the processor has no four-lane form.
    template <typename Stage>
    [[gnu::noinline]] void flatEachChannel (Stage (&stages)[2], float* a, float* b, int numSamples) noexcept
    {
        stages[0].processFlatBlock (a, a, numSamples);
        stages[1].processFlatBlock (b, b, numSamples);
    }

    // The odd last sample after a four-lane run.
    template <typename Stage>
    [[gnu::noinline]] void flatLastSample (Stage (&stages)[2], float* a, float* b) noexcept
    {
        *a = stages[0].processFlat (*a);
        *b = stages[1].processFlat (*b);
    }

    // The stages' records around a four-lane run of processFlatBlock's steps.
    template <template <class> class Kernel, typename Stage>
    void flatStereo (Stage (&stages)[2], float* a, float* b, int numSamples) noexcept
    {
        if (numSamples >= 2)
        {
            const float prevInputs[2] = { stages[0].prevInput, stages[1].prevInput };
            float lastInputs[2];
            double lastAntiderivatives[2];
            const int done = simd::Dispatch<Kernel, adaa::StereoAdaaTargets>::run (a, b, numSamples, prevInputs, lastInputs, lastAntiderivatives);
            // The two last arrays start uninitialised, so they are read only after a positive
            // count.
            if (done > 0)
            {
                for (int c = 0; c < 2; ++c)
                {
                    stages[c].prevInput = lastInputs[c];
                    stages[c].prevAntiderivative = lastAntiderivatives[c];
                }
                // The records must be written back first, as processFlat continues from them. With
                // 7 samples and done = 6, index 6 is left; a kernel may leave at most one sample.
                if (done < numSamples)
                    flatLastSample (stages, a + done, b + done);
                return;
            }
        }
        flatEachChannel (stages, a, b, numSamples);
    }
} // namespace

namespace adaa
{
    // Returns the frames done, so the caller must process those from that index on. Both stages
    // are read even in mono, but right is written only with two channels.
    int tanhFramesWide (Stage<TanhCurve>& left, Stage<TanhCurve>& right, const float* in, float* out, int numFrames, int numChannels) noexcept
    {
        float prevInputs[2] = { left.prevInput, right.prevInput };
        double prevAntiderivatives[2] = { left.prevAntiderivative, right.prevAntiderivative };
        const int done = simd::Dispatch<TanhFrames, StereoAdaaTargets>::run (in, out, numFrames, prevInputs, prevAntiderivatives);
        if (done > 0)
        {
            left.prevInput = prevInputs[0];
            left.prevAntiderivative = prevAntiderivatives[0];
            if (numChannels > 1)
            {
                right.prevInput = prevInputs[1];
                right.prevAntiderivative = prevAntiderivatives[1];
            }
        }
        return done;
    }
} // namespace adaa

// Works in place: stages[0] follows a and stages[1] follows b.
void processFlatStereo (TanhAdaa (&stages)[2], float* a, float* b, int numSamples) noexcept
{
    flatStereo<adaa::FlatStereoTanh> (stages, a, b, numSamples);
}

void processFlatStereo (AtanAdaa (&stages)[2], float* a, float* b, int numSamples) noexcept
{
    flatStereo<adaa::FlatStereoAtan> (stages, a, b, numSamples);
}

void processFlatStereo (CubicAdaa (&stages)[2], float* a, float* b, int numSamples) noexcept
{
    flatStereo<adaa::FlatStereoCubic> (stages, a, b, numSamples);
}

} // namespace ruvo
