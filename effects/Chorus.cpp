#include "effects/Chorus.h"

namespace ruvo
{

void Chorus::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Chorus::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Chorus::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Chorus::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
