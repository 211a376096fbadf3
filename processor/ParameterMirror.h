#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ruvo
{

// Copies of a set of parameters' values side by side in a few cache lines, kept current by
// a listener on each parameter, so that a block reads its settings from one small place
// instead of one heap object per parameter. Every copy is an atomic written only by the
// listeners (on whatever thread sets the parameter) and read by the audio thread; a change
// count lets that thread see at one load whether anything was set since it last looked.
class ParameterMirror
{
public:
    // What a copy holds: the parameter tree's raw value (the denormalised value that the
    // tree's own listener works out, as getRawParameterValue gives it), or the parameter's
    // own plain value (get() of a float, 0 or 1 of a bool, the index of a choice).
    enum class Reading
    {
        treeRaw,
        plain
    };

    struct Source
    {
        juce::RangedAudioParameter* parameter = nullptr;
        Reading reading = Reading::treeRaw;
        // The value the copy starts from; for treeRaw the tree's raw value at attach time,
        // which may differ from the parameter's (the tree starts from its unsnapped default).
        float initial = 0.0f;
    };

    ParameterMirror();
    ~ParameterMirror();

    // Message thread: listens to `sources`, in this order, from now on.
    void attach (const std::vector<Source>& sources);
    void detach();

    size_t size() const noexcept { return count; }
    float get (size_t index) const noexcept { return slotAt (index).load (std::memory_order_relaxed); }
    std::atomic<float>* slot (size_t index) noexcept { return &slotAt (index); }

    // Grows by one after each copy is written; read it before the values.
    uint32_t changeCount() const noexcept { return changes.load (std::memory_order_acquire); }

private:
    class Listener;

    // Whole cache lines of copies, so that a mirror of up to sixteen shares one line.
    struct alignas (64) Line
    {
        std::atomic<float> v[16];
    };

    std::atomic<float>& slotAt (size_t index) const noexcept { return data[index >> 4].v[index & 15]; }

    Line* data = nullptr;
    std::atomic<uint32_t> changes { 0 };
    size_t count = 0;
    std::vector<Line> lines;
    std::vector<std::unique_ptr<Listener>> listeners;

    JUCE_DECLARE_NON_COPYABLE (ParameterMirror)
};

} // namespace ruvo
