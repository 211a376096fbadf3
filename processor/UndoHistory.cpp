/*
 * Records parameter gestures as undo steps by listening to the processor's parameters. A gesture's
 * start stores the value, and its end compares it with the current one and hands an Action to the
 * UndoManager. Undo and redo write through setWithGesture, which triggers the same listener again,
 * so the applying flag keeps those writes from being recorded.
 */
#include "processor/UndoHistory.h"

#include <cmath>

namespace ruvo
{

UndoHistory::UndoHistory (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
{
    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);
}

// The processor and its parameters must still exist here; otherwise they could not be told to drop
// this listener.
UndoHistory::~UndoHistory()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);
}

bool UndoHistory::undo() { return manager.undo(); }
bool UndoHistory::redo() { return manager.redo(); }

void UndoHistory::setWithGesture (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

// Nothing is recorded per value: a drag becomes one step from the two ends of its gesture.
void UndoHistory::parameterValueChanged (int, float) {}

void UndoHistory::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    // Only the user's own gestures count; host automation arrives on other threads. The
    // thread is checked first, so `applying` is only ever touched on the message thread.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! mm->isThisTheMessageThread())
        return;

    if (applying)
        return;

    const auto& parameters = processor.getParameters();
    if (! juce::isPositiveAndBelow (parameterIndex, parameters.size()) || parameters[parameterIndex] == nullptr)
        return;

    auto& p = *parameters[parameterIndex];

    if (gestureIsStarting)
    {
        gestureStartValues[parameterIndex] = p.getValue();
        // Inside a ScopedTransaction a new transaction would split the batch into separate steps.
        if (batchDepth == 0)
            manager.beginNewTransaction (p.getName (64));
        return;
    }

    const auto it = gestureStartValues.find (parameterIndex);
    // An end has no stored start when, for example, the gesture began on another thread.
    if (it == gestureStartValues.end())
        return;

    const float oldValue = it->second;
    gestureStartValues.erase (it);
    const float newValue = p.getValue();

    if (std::abs (newValue - oldValue) < 1.0e-6f)
        return;

    // The manager takes ownership of the action and calls its perform at once, though the
    // parameter already holds newValue.
    manager.perform (new Action (*this, p, oldValue, newValue));
}

UndoHistory::ScopedTransaction::ScopedTransaction (UndoHistory& h, const juce::String& name) : history (h)
{
    // Only the outermost scope opens a transaction, so nested scopes join it under the outer name.
    if (history.batchDepth++ == 0)
        history.manager.beginNewTransaction (name);
}

UndoHistory::ScopedTransaction::~ScopedTransaction()
{
    // Closes the step, so that changes made later do not join it.
    if (--history.batchDepth == 0)
        history.manager.beginNewTransaction();
}

UndoHistory::Action::Action (UndoHistory& h, juce::AudioProcessorParameter& p, float oldV, float newV)
    : history (h), parameter (p), oldValue (oldV), newValue (newV)
{
}

bool UndoHistory::Action::perform()
{
    // The first call comes from recording and must not write the value again; later calls are
    // redos.
    if (skipFirstPerform)
        skipFirstPerform = false;
    else
        apply (newValue);
    return true;
}

bool UndoHistory::Action::undo()
{
    apply (oldValue);
    return true;
}

void UndoHistory::Action::apply (float value)
{
    // Restores the earlier flag value when the scope ends.
    const juce::ScopedValueSetter<bool> applyingScope (history.applying, true);
    setWithGesture (parameter, value);
}

} // namespace ruvo
