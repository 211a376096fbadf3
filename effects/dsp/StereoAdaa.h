#pragma once

#include "effects/dsp/Clippers.h"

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
