#include "effects/Riiverbi.h"

namespace ruvo
{

void Riiverbi::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Riiverbi::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Riiverbi::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Riiverbi::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
