#include "effects/Dissari.h"

namespace ruvo
{

void Dissari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Dissari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Dissari::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Dissari::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
