/*
 * Emits the code of the channel operations by instantiating their templates from ChannelOpsImpl.h.
 */
#include "effects/dsp/ChannelOpsImpl.h"

RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::channelops::CleanAndPeak)
RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::channelops::Peaks)
RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::channelops::MixAndPeak)
RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::channelops::Energies)
