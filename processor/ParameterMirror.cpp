/*
 * Keeps a compact array of atomic floats in step with a set of parameters, so that readers need
 * not visit the parameter objects. attach fills the array and hangs one listener on each
 * parameter, and from then on a listener callback reads its parameter, stores the value in its
 * slot and raises the change count. detach undoes this and also runs at the start of attach and in
 * the destructor.
 */
#include "processor/ParameterMirror.h"

namespace ruvo
{

namespace
{
    using ReadFunction = float (*) (const juce::RangedAudioParameter&) noexcept;

    // The tree's raw value: its listener sets it to exactly this on every change.
    float treeRawValue (const juce::RangedAudioParameter& p) noexcept { return p.convertFrom0to1 (p.getValue()); }
    // The static casts here and below rely on readFunctionFor having proved the type with a
    // dynamic_cast first.
    float floatValue (const juce::RangedAudioParameter& p) noexcept { return static_cast<const juce::AudioParameterFloat&> (p).get(); }
    float boolValue (const juce::RangedAudioParameter& p) noexcept { return static_cast<const juce::AudioParameterBool&> (p).get() ? 1.0f : 0.0f; }
    float choiceValue (const juce::RangedAudioParameter& p) noexcept
    {
        return (float) static_cast<const juce::AudioParameterChoice&> (p).getIndex();
    }

    ReadFunction readFunctionFor (juce::RangedAudioParameter& p, ParameterMirror::Reading reading)
    {
        if (reading == ParameterMirror::Reading::treeRaw)
            return treeRawValue;
        if (dynamic_cast<juce::AudioParameterFloat*> (&p) != nullptr)
            return floatValue;
        if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
            return boolValue;
        if (dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr)
            return choiceValue;
        return treeRawValue;
    }
} // namespace

class ParameterMirror::Listener : public juce::AudioProcessorParameter::Listener
{
public:
    Listener (ParameterMirror& m, size_t i, juce::RangedAudioParameter& p, ReadFunction f)
        : mirror (m),
          index (i),
          parameter (p),
          readValue (f)
    {
        parameter.addListener (this);
    }

    ~Listener() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override
    {
        // The value goes in before the count is raised with release order, so a reader that sees
        // the new count with acquire also sees the value.
        mirror.slotAt (index).store (readValue (parameter), std::memory_order_relaxed);
        mirror.changes.fetch_add (1, std::memory_order_release);
    }

    void parameterGestureChanged (int, bool) override {}

private:
    ParameterMirror& mirror;
    const size_t index;
    juce::RangedAudioParameter& parameter;
    const ReadFunction readValue;
};

ParameterMirror::ParameterMirror() = default;
ParameterMirror::~ParameterMirror() { detach(); }

void ParameterMirror::attach (const std::vector<Source>& sources)
{
    detach();
    // Rounds up to whole lines: 7 sources give 22 / 16 = 1 line, 17 give 2.
    lines = std::vector<Line> ((sources.size() + 15) / 16);
    data = lines.data();
    count = sources.size();
    for (size_t i = 0; i < count; ++i)
        slotAt (i).store (sources[i].initial, std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i)
        if (auto* p = sources[i].parameter)
            listeners.push_back (std::make_unique<Listener> (*this, i, *p, readFunctionFor (*p, sources[i].reading)));
    changes.fetch_add (1, std::memory_order_release);
}

void ParameterMirror::detach()
{
    // Listeners go first, since their callbacks write into the lines freed next.
    listeners.clear();
    lines.clear();
    data = nullptr;
    count = 0;
}

} // namespace ruvo
