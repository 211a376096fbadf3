/*
 * Instantiates the tanh block for the SIMD targets, scalar included.
 */
#include "effects/dsp/ExpTanhImpl.h"

RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::exptanh::Block)
