#include "effects/Diiassari.h"

namespace ruvo
{

void Diiassari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Diiassari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Diiassari::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Diiassari::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
