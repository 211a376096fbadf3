#include "effects/Moltibandi.h"

namespace ruvo
{

void Moltibandi::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Moltibandi::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Moltibandi::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Moltibandi::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
