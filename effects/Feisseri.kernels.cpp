/*
 * Compiles the templated Vintage chunk for this unit's instruction set.
 */
#include "effects/FeisseriKernelImpl.h"

RUVO_SIMD_INSTANTIATE (ruvo::phaser::Vintage)
