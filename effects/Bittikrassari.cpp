#include "effects/Bittikrassari.h"

namespace ruvo
{

void Bittikrassari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Bittikrassari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Bittikrassari::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Bittikrassari::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
