#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ruvo
{

// A float parameter whose typed-in text only takes effect when it is a finite number:
// anything else leaves the parameter where it is. The texts it shows read back as the same
// value: "1.50 kHz" on a hertz range is 1500, "1.20 s" on a millisecond range is 1200, and
// "∞:1" is the top of the range.
class FloatParameter : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

    enum class TextUnit
    {
        plain,
        hertz,
        milliseconds
    };

    float getValueForText (const juce::String& text) const override;

    TextUnit textUnit = TextUnit::plain;
};

// True when `text` begins (after blanks) with a decimal number: sign, digits, point, digits.
bool startsWithFiniteNumber (const juce::String& text);

// The one-shot actions (the limiter's gain learning, the mastering assistant): switches that
// start a run which rewrites other settings. They are actions, not settings: saved as off, and
// never switched by a preset, a line or a restored state.
bool isOneShotTrigger (const juce::String& parameterId);

} // namespace ruvo
