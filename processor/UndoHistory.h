#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <unordered_map>

namespace ruvo
{

class RuvoProcessor;

// Turns parameter gestures made on the message thread into undoable steps, and groups
// bulk changes (presets, line switches) into one named step.
class UndoHistory : private juce::AudioProcessorParameter::Listener
{
public:
    explicit UndoHistory (juce::AudioProcessor& processor);
    ~UndoHistory() override;

    bool undo();
    bool redo();

    // Writes a parameter as a user change: begin gesture, set, end gesture.
    static void setWithGesture (juce::AudioProcessorParameter& parameter, float normalisedValue);

    // Makes every change recorded while it lives one step named `name`.
    class ScopedTransaction
    {
    public:
        ScopedTransaction (UndoHistory& history, const juce::String& name);
        ~ScopedTransaction();

    private:
        UndoHistory& history;
        JUCE_DECLARE_NON_COPYABLE (ScopedTransaction)
    };

    class Action : public juce::UndoableAction
    {
    public:
        Action (UndoHistory& history, juce::AudioProcessorParameter& parameter, float oldValue, float newValue);
        bool perform() override;
        bool undo() override;

    private:
        void apply (float value);

        UndoHistory& history;
        juce::AudioProcessorParameter& parameter;
        float oldValue, newValue;
        bool skipFirstPerform = true;
    };

    juce::AudioProcessor& processor;
    juce::UndoManager manager { 30000, 50 };

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    std::unordered_map<int, float> gestureStartValues;
    int batchDepth = 0;
    bool applying = false;
};

} // namespace ruvo
