#include "effects/Iikuu.h"

namespace ruvo
{

void Iikuu::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Iikuu::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Iikuu::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Iikuu::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
