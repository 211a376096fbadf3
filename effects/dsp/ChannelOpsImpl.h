/*
 * Walks the channels in order and hands each one to a BlockOps.h routine built for A, which does
 * the sample work; peaks needs room for numChannels values and stays unwritten when there are no
 * channels.
 */
#pragma once

// The bodies of ChannelOps.h, over Float<A>; included by ChannelOps.kernels.cpp only.
#include "effects/dsp/BlockOps.h"
#include "effects/dsp/ChannelOps.h"

namespace ruvo::channelops
{

template <class A> void CleanAndPeak<A>::run (float* const* data, int numChannels, int numSamples, float* peaks) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        peaks[c] = blockops::replaceNonFinite<A> (data[c], numSamples);
}

template <class A> void Peaks<A>::run (const float* const* data, int numChannels, int numSamples, float* peaks) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        peaks[c] = blockops::peakMagnitude<A> (data[c], numSamples);
}

template <class A>
void MixAndPeak<A>::run (float* const* out, const float* const* dry, int numChannels, float wetGain, float dryGain,
                         int numSamples, float* peaks) noexcept
{
    // The pointer dry[c] is fetched even at dryGain 0, so dry must hold numChannels entries
    // although its samples then go unread.
    for (int c = 0; c < numChannels; ++c)
        peaks[c] = blockops::mixAndPeak<A> (out[c], dry[c], wetGain, dryGain, numSamples);
}

template <class A>
void Energies<A>::run (const float* const* a, const float* const* b, int numChannels, int numSamples, double* energyA,
                       double* energyB) noexcept
{
    double sumA = 0.0, sumB = 0.0;
    // Double addition depends on its order, so channels are added singly from 0 on; with no
    // channels both energies are 0.
    for (int c = 0; c < numChannels; ++c)
    {
        sumA += blockops::sumOfSquares<A> (a[c], numSamples);
        sumB += blockops::sumOfSquares<A> (b[c], numSamples);
    }
    *energyA = sumA;
    *energyB = sumB;
}

} // namespace ruvo::channelops
