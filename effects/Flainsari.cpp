#include "effects/Flainsari.h"

namespace ruvo
{

void Flainsari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Flainsari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Flainsari::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Flainsari::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
