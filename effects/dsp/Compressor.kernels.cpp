/*
 * Instantiates the compressor's block kernel from its body in CompressorKernelImpl.h.
 */
#include "effects/dsp/CompressorKernelImpl.h"

RUVO_SIMD_INSTANTIATE (ruvo::compressor::Block)
