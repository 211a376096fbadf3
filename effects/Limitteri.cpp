#include "effects/Limitteri.h"

namespace ruvo
{

void Limitteri::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Limitteri::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Limitteri::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Limitteri::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
