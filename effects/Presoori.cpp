#include "effects/Presoori.h"

namespace ruvo
{

void Presoori::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Presoori::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Presoori::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Presoori::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
