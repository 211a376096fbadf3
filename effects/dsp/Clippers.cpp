#include "effects/dsp/Clippers.h"

namespace ruvo
{

float bufferRms (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int channels = buffer.getNumChannels();
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            sum += (double) data[i] * (double) data[i];
    }
    return (float) std::sqrt (sum / (double) std::max (1, channels * n));
}

} // namespace ruvo
