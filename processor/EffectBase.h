#pragma once

#include "processor/Effect.h"
#include "processor/ParameterMirror.h"

#include <atomic>
#include <limits>
#include <utility>
#include <vector>

namespace ruvo
{

// Base of all fourteen effect modules: type id, registered parameter ids and records,
// and the cached raw values of those parameters in the processor's parameter tree.
class EffectBase : public Effect
{
    // First, beside the sample rate: what every block reads.
    ParameterMirror paramMirror;

public:
    // Value-to-text formats of float effect parameters.
    enum class Unit
    {
        None = 0,
        Decibels,
        Hertz,
        Milliseconds,
        Percent,
        Ratio,
        Seconds,
        Semitones,
        Bits,
        Multiplier
    };

    explicit EffectBase (int typeIdToUse) : typeId (typeIdToUse) {}

    double sampleRate = 44100.0;

    // A skew centre below every range: addFloat keeps such a range linear.
    static constexpr float linear = std::numeric_limits<float>::lowest();

    void bind (juce::AudioProcessorValueTreeState& apvts) override;
    const std::vector<ParamInfo>& getParamInfos() const override { return paramInfos; }

    juce::String makeParamId (const juce::String& id) const;
    juce::String makeParamName (const juce::String& name) const;

    // Message thread only: sets a parameter of this effect to a plain value without a
    // change gesture, so the undo history records nothing. Inside messageThreadTick the write
    // is held back and reaches the parameter (and the host) when the tick has returned.
    void setParam (juce::AudioProcessorValueTreeState& apvts, const juce::String& id, float plainValue);

    // A parameter write held back while the switcher runs the tick under its lock, where no
    // host code may run.
    struct ParameterWrite
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        float normalisedValue = 0.0f;
    };
    void beginDeferringWrites() noexcept { deferringWrites = true; }
    std::vector<ParameterWrite> endDeferringWrites()
    {
        deferringWrites = false;
        return std::exchange (deferredWrites, {});
    }

    const int typeId;
    juce::String currentSection;
    std::vector<juce::String> paramIds;
    std::vector<ParamInfo> paramInfos;
    // The cached raw values of the parameters, in registration order; they point into the
    // effect's mirror, whose copies lie side by side.
    std::vector<std::atomic<float>*> paramValues;

protected:
    void addFloat (juce::AudioProcessorParameterGroup& group, const juce::String& id, const juce::String& name,
                   float min, float max, float defaultValue, Unit unit, bool main, float centre);
    void addChoice (juce::AudioProcessorParameterGroup& group, const juce::String& id, const juce::String& name,
                    const juce::StringArray& choices, int defaultIndex, bool main);
    void addBool (juce::AudioProcessorParameterGroup& group, const juce::String& id, const juce::String& name,
                  bool defaultValue, bool main);
    void registerParam (const juce::String& id, const juce::String& name, bool main);
    // The values the readers give from now on: one copy per source, in order.
    void bindValues (const std::vector<ParameterMirror::Source>& sources);

    // Readers for process(): parameter i in registration order.
    float floatParam (size_t i) const noexcept { return paramMirror.get (i); }
    int choiceParam (size_t i) const noexcept { return juce::roundToInt (floatParam (i)); }
    bool boolParam (size_t i) const noexcept { return floatParam (i) > 0.5f; }
    // Grows whenever one of the effect's parameters is set: read before the values, an
    // unchanged count means every value is as it was when the count was last read.
    uint32_t parameterChangeCount() const noexcept { return paramMirror.changeCount(); }

private:
    bool deferringWrites = false;
    std::vector<ParameterWrite> deferredWrites;
};

juce::String formatParameterValue (float value, EffectBase::Unit unit);

// The value with the fewest significant digits (up to seven) that `range` holds as `value`,
// else `value`: the float round trip through a skewed range turns a typed 1000 into
// 999.99994, whose text must still be that of 1000. Effect parameters show their values
// through it; stored values are never changed by it.
float shortestEquivalentValue (float value, const juce::NormalisableRange<float>& range);

// Tempo note divisions offered by the note parameters of the delay, flanger, phaser and chorus.
constexpr int numNoteDivisions = 17;
const juce::StringArray& getNoteDivisionNames();
extern const double noteDivisionBeats[numNoteDivisions];

// Delay time in ms of note division `index` at `bpm` (tempo floored at 20 bpm).
double noteDivisionDelayMs (int index, double bpm) noexcept;
// Modulation rate in Hz of note division `index` at `bpm`.
double noteDivisionRateHz (int index, double bpm) noexcept;

} // namespace ruvo
