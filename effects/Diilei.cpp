#include "effects/Diilei.h"

namespace ruvo
{

void Diilei::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Diilei::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Diilei::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Diilei::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
