#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ruvo
{

// A float parameter whose typed-in text only takes effect when it is a finite number:
// anything else leaves the parameter where it is.
class FloatParameter : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

    float getValueForText (const juce::String& text) const override;
};

// True when `text` begins (after blanks) with a decimal number: sign, digits, point, digits.
bool startsWithFiniteNumber (const juce::String& text);

} // namespace ruvo
