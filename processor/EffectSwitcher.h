#pragma once

#include "processor/EffectBase.h"

#include <atomic>
#include <memory>
#include <vector>

namespace ruvo
{

// Owns the fourteen effects, keeps prepared only those in use (and the newly chosen one)
// and changes the heard effect with a 30 ms linear crossfade. Preparation happens on the
// message thread (select); the audio thread only switches to an effect already prepared,
// except in offline rendering, where it prepares the effect itself.
class EffectSwitcher
{
public:
    explicit EffectSwitcher (std::vector<std::unique_ptr<EffectBase>> effects);

    void prepare (const juce::dsp::ProcessSpec& spec, int index);
    void select (int index);
    void process (const ProcessContext& ctx, int target, bool offline, juce::AudioBuffer<float>& crossfadeBuffer) noexcept;
    void releaseAll();
    // Audio side: clears the heard effect and ends a crossfade under way.
    void resetActive() noexcept;

    // Runs the active effect's message-thread tick, when it is prepared, and returns its
    // latency. The tick runs under the lock, so a host thread's prepare or release, or an
    // offline render's switch, waits until it is over instead of releasing the effect beneath
    // it; the parameter writes it makes reach the host only after the lock is released, so a
    // host that re-enters prepare or release from its callback, or waits on its audio
    // thread there, cannot deadlock.
    int tickActive (juce::AudioProcessorValueTreeState& apvts);

    // Samples of the running crossfade still to come (0 when none runs), for any thread.
    int getFadeRemaining() const noexcept { return fadeRemaining.load (std::memory_order_relaxed); }

    // Audio thread: whether the last process started a crossfade, and the position it started
    // from (negative: the crossfade's gain stays 0 for that many samples, the incoming
    // effect's latency). The gain of sample k of the chunk is (start + k) / fadeLength, held
    // within 0..1.
    bool fadeStartedInLastChunk = false;
    int firstFadePosition = 0;

    bool isPrepared() const noexcept { return prepared.load(); }
    bool isEffectPrepared (int index) const noexcept { return (preparedMask.load() & bit (index)) != 0; }
    EffectBase& getActiveEffect() const noexcept { return *effects[(size_t) active.load()]; }

    std::vector<std::unique_ptr<EffectBase>> effects;
    juce::dsp::ProcessSpec spec {};
    std::atomic<bool> prepared { false };
    juce::SpinLock lock;
    std::atomic<juce::uint32> preparedMask { 0 };
    std::atomic<juce::uint32> inUseMask { 0 };
    std::atomic<int> active { 0 };
    int fadingFrom = -1;
    int fadeLength = 1;
    int fadePosition = 0;

private:
    std::atomic<int> fadeRemaining { 0 };

    static juce::uint32 bit (int index) noexcept { return juce::uint32 (1) << index; }
    void selectLocked (int index);
    // The rare parts of process: a switch to another effect, and the crossfade that follows.
    [[gnu::noinline]] void startSwitch (int target, bool offline) noexcept;
    [[gnu::noinline]] void processCrossfade (const ProcessContext& ctx, juce::AudioBuffer<float>& crossfadeBuffer) noexcept;
};

} // namespace ruvo
