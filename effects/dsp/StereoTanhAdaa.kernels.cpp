#include "effects/dsp/StereoTanhAdaaKernelImpl.h"

RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::stereoadaa::Block)
