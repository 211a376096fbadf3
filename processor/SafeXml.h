#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace ruvo
{

// One element of a document read by readXmlSafely: its name, its attributes in document
// order (only the first of each name) and its child elements. Text and comments are not
// kept: none of Ruvo's documents carries any.
struct XmlNode
{
    juce::String name;
    std::vector<std::pair<juce::String, juce::String>> attributes;
    std::vector<XmlNode> children;

    // The first attribute of that name (names compare exactly), or nullptr.
    const juce::String* findAttribute (juce::StringRef attributeName) const;
    juce::String getAttribute (juce::StringRef attributeName, const juce::String& fallback = {}) const;
    bool hasAttribute (juce::StringRef attributeName) const { return findAttribute (attributeName) != nullptr; }
};

// Bounds on what a document may hold; beyond any of them the document is refused.
struct XmlLimits
{
    size_t maxBytes = 1 << 20;
    int maxDepth = 16;
    int maxElements = 1 << 16;
    int maxAttributesPerElement = 64;
};

// Reads an XML document from outside bytes (saved states, preset files) with expat.
// Refused (no value) when the bytes are not a well-formed document, when it has a
// document type declaration (so no entity beyond the five predefined ones and no
// external reference can ever be resolved), or when it exceeds a limit. The text is
// UTF-8, or UTF-16 when it starts with a UTF-16 byte-order mark; a UTF-8 byte-order mark
// is skipped. A zero byte ends the text, as it does for a C string. In UTF-8 text, a
// character reference to a control character that XML 1.0 refuses (as "&#1;", which JUCE's
// writer made of such characters in earlier builds' preset names) is read as no character
// at all, where a reference may stand; anything else about the document is judged as before.
std::optional<XmlNode> readXmlSafely (const void* data, size_t size, const XmlLimits& limits);

// The number at the start of `text` (after blanks), read as juce::String::getDoubleValue
// reads it but defined for every input: text that does not start with a number reads as
// 0; "nan" and "inf"/"infinity" (any case, with a sign) read as NaN and infinity; a
// magnitude beyond the double range reads as infinity, one below it as zero.
double readNumber (const juce::String& text);

} // namespace ruvo
