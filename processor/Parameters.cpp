#include "processor/Parameters.h"

#include "processor/SafeXml.h"

#include <cmath>

namespace ruvo
{

bool startsWithFiniteNumber (const juce::String& text)
{
    // The trimmed copy must outlive the pointer that walks it.
    const auto trimmed = text.trimStart();
    auto p = trimmed.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (juce::CharacterFunctions::isDigit (*p))
        ++p, ++digits;
    if (*p == '.')
        for (++p; juce::CharacterFunctions::isDigit (*p); ++p)
            ++digits;
    return digits > 0 && std::isfinite (readNumber (trimmed));
}

float FloatParameter::getValueForText (const juce::String& text) const
{
    const juce::AudioProcessorParameter& self = *this;
    if (! startsWithFiniteNumber (text))
        return self.getValue();
    return convertTo0to1 ((float) juce::jlimit ((double) getNormalisableRange().start, (double) getNormalisableRange().end,
                                                readNumber (text)));
}

} // namespace ruvo
