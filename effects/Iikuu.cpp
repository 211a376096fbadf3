#include "effects/Iikuu.h"

namespace ruvo
{

namespace
{
    // Per-band label and defaults, band 1 first. The cut bands (1 and 6) show their frequency
    // in the Simple view under the label, the others their gain.
    struct BandDefaults
    {
        const char* label;
        int type;
        float freqHz;
        bool showsFrequency;
    };

    constexpr BandDefaults bandDefaults[Iikuu::numBands] = {
        { "Low Cut", 3, 20.0f, true },      { "Low", 1, 100.0f, false },    { "Low Mid", 0, 400.0f, false },
        { "High Mid", 0, 2500.0f, false }, { "High", 2, 8000.0f, false }, { "High Cut", 4, 22000.0f, true },
    };
} // namespace

void Iikuu::addParameters (juce::AudioProcessorParameterGroup& group)
{
    const juce::StringArray types { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Band Pass" };
    const juce::StringArray slopes { "12 dB", "24 dB", "36 dB", "48 dB" };
    const juce::StringArray routes { "Stereo", "Mid", "Side", "Left", "Right" };

    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bandDefaults[b];
        const juce::String number (b + 1);
        const auto id = [&] (const char* suffix) { return "b" + number + suffix; };
        const auto name = [&] (const char* word) { return "B" + number + " " + word; };
        const juce::String label (band.label);

        currentSection = "Band " + number;
        addBool (group, id ("on"), name ("On"), true, false);
        addChoice (group, id ("type"), name ("Type"), types, band.type, false);
        addFloat (group, id ("freq"), band.showsFrequency ? label : name ("Freq"), 20.0f, 22000.0f, band.freqHz,
                  Unit::Hertz, band.showsFrequency, 1000.0f);
        addFloat (group, id ("gain"), band.showsFrequency ? name ("Gain") : label, -24.0f, 24.0f, 0.0f, Unit::Decibels,
                  ! band.showsFrequency, 0.0f);
        addFloat (group, id ("q"), name ("Q"), 0.1f, 18.0f, 0.71f, Unit::None, false, 1.0f);
        addChoice (group, id ("slope"), name ("Slope"), slopes, 1, false);
        addChoice (group, id ("route"), name ("Stereo"), routes, 0, false);
        addFloat (group, id ("dynthr"), name ("Dyn Thresh"), -60.0f, 0.0f, -24.0f, Unit::Decibels, false, 0.0f);
        addFloat (group, id ("dynrange"), name ("Dyn Range"), -24.0f, 24.0f, 0.0f, Unit::Decibels, false, 0.0f);
    }
}

void Iikuu::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Iikuu::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Iikuu::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
