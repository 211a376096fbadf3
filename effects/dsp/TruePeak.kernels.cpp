#include "effects/dsp/TruePeakKernelImpl.h"

RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::truepeak::HalfBand)
RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::truepeak::Fine)
RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::truepeak::NyquistBounds)
