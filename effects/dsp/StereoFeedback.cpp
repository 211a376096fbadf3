/*
 * Runs a stereo saturator, alone or behind two filters, over blocks in place. processBlock copies
 * its records into a plain state, hands that to a dispatched kernel and copies the result back, so
 * that consecutive blocks continue from each other. The second function filters the whole run
 * first and only then calls processBlock on it.
 */
#include "effects/dsp/StereoFeedback.h"

#include "effects/dsp/StereoTanhAdaaKernel.h"

namespace ruvo
{

void StereoTanhAdaa::processBlock (float* left, float* right, int n, float gainIn, float gainOut) noexcept
{
    if (n <= 0)
        return;
    stereoadaa::State s { { adaa::lane0 (x1), adaa::lane1 (x1) }, { adaa::lane0 (F1), adaa::lane1 (F1) }, { prev[0], prev[1] } };
    const stereoadaa::Tables tables { adaa::lnCoshTable.weight, adaa::lnCoshTable.logHalfSum };
    simd::Dispatch<stereoadaa::Block, stereoadaa::BlockTargets>::run (s, tables, left, right, n, gainIn, gainOut);
    x1 = adaa::d2 (s.x[0], s.x[1]);
    F1 = adaa::d2 (s.F[0], s.F[1]);
    prev[0] = s.prev[0];
    prev[1] = s.prev[1];
}

void processFilteredSaturationStereo (Svf& first, Svf& second, StereoTanhAdaa& saturator, float* left, float* right, int n,
                                      float gainIn, float gainOut, const EnvelopeTimes& times, float& env, const float* dryLeft,
                                      const float* dryRight, float* envelope) noexcept
{
    if (n <= 0)
        return;
    // The filters beside the envelope, then the saturation over the run.
    float e = env;
    processSvfSeriesStereo (first, second, left, right, n,
                            [&] (int i, float l, float r) noexcept
                            {
                                // The outputs are written before the dry inputs are read, so
                                // dryLeft and dryRight must be separate buffers for the envelope
                                // to follow the unfiltered signal.
                                left[i] = l;
                                right[i] = r;
                                envelope[i] = times.follow (e, std::max (std::abs (dryLeft[i]), std::abs (dryRight[i])));
                            });
    env = e;
    saturator.processBlock (left, right, n, gainIn, gainOut);
}

} // namespace ruvo
