#include "effects/Feisseri.h"

namespace ruvo
{

void Feisseri::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Feisseri::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Feisseri::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Feisseri::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
