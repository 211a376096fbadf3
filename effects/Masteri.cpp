#include "effects/Masteri.h"

namespace ruvo
{

void Masteri::addParameters (juce::AudioProcessorParameterGroup& group)
{
    juce::ignoreUnused (group);
}

void Masteri::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Masteri::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Masteri::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
