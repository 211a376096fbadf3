/*
 * Emits the code of the four stereo kernel templates through one macro.
 */
#include "effects/dsp/StereoAdaaKernelsImpl.h"

RUVO_SIMD_INSTANTIATE (ruvo::adaa::FlatStereoTanh)
RUVO_SIMD_INSTANTIATE (ruvo::adaa::FlatStereoAtan)
RUVO_SIMD_INSTANTIATE (ruvo::adaa::FlatStereoCubic)
RUVO_SIMD_INSTANTIATE (ruvo::adaa::TanhFrames)
