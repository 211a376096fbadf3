#include "effects/Moltibandi.h"

namespace ruvo
{

void Moltibandi::addParameters (juce::AudioProcessorParameterGroup& group)
{
    currentSection = "Main";
    addFloat (group, "lowamount", "Low Amount", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "midamount", "Mid Amount", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "highamount", "High Amount", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "speed", "Speed", 0.0f, 100.0f, 50.0f, Unit::Percent, true, linear);
    addFloat (group, "upward", "Upward", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);

    currentSection = "Crossovers";
    addFloat (group, "lowx", "Low/Mid", 40.0f, 1000.0f, 200.0f, Unit::Hertz, false, 200.0f);
    addFloat (group, "highx", "Mid/High", 1000.0f, 12000.0f, 3000.0f, Unit::Hertz, false, 3000.0f);

    // One threshold and one output gain per band; a gain centre of 0 dB is the middle, so linear.
    const char* const bandKeys[] = { "low", "mid", "high" };
    const char* const bandNames[] = { "Low", "Mid", "High" };
    for (int b = 0; b < 3; ++b)
    {
        const juce::String key (bandKeys[b]), name (bandNames[b]);
        currentSection = name + " band";
        addFloat (group, key + "thr", name + " Threshold", -60.0f, 0.0f, -24.0f, Unit::Decibels, false, linear);
        addFloat (group, key + "gain", name + " Gain", -12.0f, 12.0f, 0.0f, Unit::Decibels, false, 0.0f);
    }
}

void Moltibandi::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Moltibandi::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Moltibandi::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
