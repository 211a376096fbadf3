#include "effects/Nakkimuki.h"

namespace ruvo
{

void Nakkimuki::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Nakkimuki::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Nakkimuki::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Nakkimuki::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
