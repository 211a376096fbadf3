#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace ruvo
{

// Keeps the standalone program's last state in its settings: every second it compares the
// processor's state block with the one last written and, when it changed, writes it again
// through `write` (the settings file then saves itself after its own delay). A crash or a kill
// so loses only the last few seconds.
class StateKeeper : private juce::Timer
{
public:
    StateKeeper (std::function<juce::AudioProcessor*()> processorToWatch, std::function<void()> writeState, int intervalMs = 1000)
        : processor (std::move (processorToWatch)), write (std::move (writeState))
    {
        startTimer (intervalMs);
    }

    ~StateKeeper() override { stopTimer(); }

    // Writes now if the state differs from what was last written; true when it wrote.
    bool check()
    {
        auto* p = processor();
        if (p == nullptr)
            return false;
        juce::MemoryBlock block;
        p->getStateInformation (block);
        if (block == lastWritten)
            return false;
        write();
        lastWritten = std::move (block);
        return true;
    }

    // The state was written elsewhere (at quit, say): remember it as written.
    void markWritten()
    {
        if (auto* p = processor())
            p->getStateInformation (lastWritten);
    }

private:
    void timerCallback() override { check(); }

    std::function<juce::AudioProcessor*()> processor;
    std::function<void()> write;
    juce::MemoryBlock lastWritten;
};

} // namespace ruvo
