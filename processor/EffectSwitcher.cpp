/*
 * Passes effects between the message thread and the audio thread by two bit masks: preparedMask
 * marks effects that are ready to run, inUseMask those the audio thread holds. select readies the
 * target and releases what is not in use; process starts the switch once the target's prepared bit
 * is set, and until then keeps the old effect playing and tries again with the next chunk. During
 * a crossfade both effects run, and a new target waits for its end. The lock orders prepare,
 * select, releaseAll and tickActive, while process takes it only offline. prepare must come before
 * process.
 */
#include "processor/EffectSwitcher.h"

namespace ruvo
{

EffectSwitcher::EffectSwitcher (std::vector<std::unique_ptr<EffectBase>> effectList) : effects (std::move (effectList)) {}

void EffectSwitcher::prepare (const juce::dsp::ProcessSpec& newSpec, int index)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    index = juce::jlimit (0, (int) effects.size() - 1, index);

    // The chosen effect is left out, since it is prepared afresh below.
    for (int i = 0; i < (int) effects.size(); ++i)
        if (i != index && isEffectPrepared (i))
            effects[(size_t) i]->releaseResources();

    spec = newSpec;
    prepared = true;

    effects[(size_t) index]->prepare (spec);
    effects[(size_t) index]->reset();

    // The masks are overwritten, which drops any crossfade under way. The fade fields below are
    // plain ints that process also uses, so prepare must not overlap with it.
    preparedMask = bit (index);
    inUseMask = bit (index);
    active = index;
    fadingFrom = -1;
    // 30 ms, which is 1440 samples at 48 kHz. At least 1, because processCrossfade divides by it.
    fadeLength = juce::jmax (1, juce::roundToInt (0.03 * spec.sampleRate));
    fadePosition = 0;
    fadeRemaining = 0;
}

void EffectSwitcher::select (int index)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    selectLocked (index);
}

// The caller holds the lock. Before prepare there is no spec to prepare an effect with, so the
// call does nothing.
void EffectSwitcher::selectLocked (int index)
{
    if (! prepared)
        return;

    index = juce::jlimit (0, (int) effects.size() - 1, index);

    if (! isEffectPrepared (index))
    {
        effects[(size_t) index]->prepare (spec);
        effects[(size_t) index]->reset();
        // Set only after prepare and reset, since the audio thread may start the effect as soon as
        // it sees the bit.
        preparedMask.fetch_or (bit (index));
    }

    // Clear the prepared bit before looking at the in-use bit: the audio thread sets its
    // in-use bit before it looks at the prepared bit, so one of the two always backs off.
    for (int j = 0; j < (int) effects.size(); ++j)
    {
        if (j == index || ! isEffectPrepared (j))
            continue;

        preparedMask.fetch_and (~bit (j));
        // An effect still in use gets its bit back and stays prepared; a later select tries again
        // to release it.
        if ((inUseMask.load() & bit (j)) != 0)
            preparedMask.fetch_or (bit (j));
        else
            effects[(size_t) j]->releaseResources();
    }
}

void EffectSwitcher::process (const ProcessContext& ctx, int target, bool offline, juce::AudioBuffer<float>& crossfadeBuffer) noexcept
{
    fadeStartedInLastChunk = false;
    if (target != active.load (std::memory_order_relaxed) && fadingFrom < 0)
        startSwitch (target, offline);

    if (fadingFrom < 0)
    {
        effects[(size_t) active.load (std::memory_order_relaxed)]->process (ctx);
        return;
    }
    processCrossfade (ctx, crossfadeBuffer);
}

void EffectSwitcher::startSwitch (int target, bool offline) noexcept
{
    // Offline the switch must not wait for another thread. The effect now playing survives this
    // call because its in-use bit is set.
    if (offline)
        select (target);

    inUseMask.fetch_or (bit (target));
    if (isEffectPrepared (target))
    {
        effects[(size_t) target]->reset();
        fadingFrom = active.load();
        active = target;
        // Reset, the incoming effect is silent for its latency: the crossfade waits that long
        // instead of fading in that silence and the step at its end.
        fadePosition = -juce::jlimit (0, 4 * fadeLength, effects[(size_t) target]->getLatencySamples());
        // Kept apart because processCrossfade advances fadePosition. With 480 samples of latency
        // at 48 kHz both start at -480; the limit is -5760.
        firstFadePosition = fadePosition;
        fadeStartedInLastChunk = true;
    }
    else
    {
        // Withdraws the claim, so that select may release the target.
        inUseMask.fetch_and (~bit (target));
    }
}

void EffectSwitcher::processCrossfade (const ProcessContext& ctx, juce::AudioBuffer<float>& crossfadeBuffer) noexcept
{
    auto& buffer = *ctx.buffer;
    const int n = buffer.getNumSamples();
    const int c = juce::jmin (buffer.getNumChannels(), crossfadeBuffer.getNumChannels());
    const int current = active.load();

    // Effects process in place, so the input is copied before either of them runs.
    for (int ch = 0; ch < c; ++ch)
        crossfadeBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

    juce::AudioBuffer<float> old (crossfadeBuffer.getArrayOfWritePointers(), c, 0, n);
    ProcessContext oldCtx { &old, ctx.sidechain, ctx.bpm };
    effects[(size_t) fadingFrom]->process (oldCtx);
    effects[(size_t) current]->process (ctx);

    const float length = (float) fadeLength;
    for (int ch = 0; ch < c; ++ch)
    {
        auto* out = buffer.getWritePointer (ch);
        const auto* oldSamples = crossfadeBuffer.getReadPointer (ch);
        for (int k = 0; k < n; ++k)
        {
            // With fadePosition -100 and length 1440 the gain is 0 up to k = 100 and 0.5 at k =
            // 820. The limits also cover a chunk that runs past the end of the fade.
            const float g = juce::jlimit (0.0f, 1.0f, (float) (fadePosition + k) / length);
            out[k] = (out[k] - oldSamples[k]) * g + oldSamples[k];
        }
    }

    fadePosition += n;
    if (fadePosition >= fadeLength)
    {
        // The bit goes first, while fadingFrom still names the old effect; from here on select may
        // release it.
        inUseMask.fetch_and (~bit (fadingFrom));
        fadingFrom = -1;
    }
    // A negative position counts the latency wait too: from -480, after 512 samples, 1440 - 32 =
    // 1408 remain.
    fadeRemaining.store (fadingFrom >= 0 ? fadeLength - fadePosition : 0, std::memory_order_relaxed);
}

void EffectSwitcher::resetActive() noexcept
{
    if (! prepared)
        return;
    if (fadingFrom >= 0)
    {
        // The outgoing effect needs no reset here, because startSwitch resets it before it is
        // heard again.
        inUseMask.fetch_and (~bit (fadingFrom));
        fadingFrom = -1;
    }
    fadeRemaining.store (0, std::memory_order_relaxed);
    effects[(size_t) active.load()]->reset();
}

void EffectSwitcher::releaseAll()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    for (int i = 0; i < (int) effects.size(); ++i)
        if (isEffectPrepared (i))
            effects[(size_t) i]->releaseResources();
    preparedMask = 0;
    inUseMask = 0;
    // Makes select and resetActive do nothing until the next prepare.
    prepared = false;
}

int EffectSwitcher::tickActive (juce::AudioProcessorValueTreeState& apvts)
{
    // Declared outside the locked scope so that the writes outlast it.
    std::vector<EffectBase::ParameterWrite> writes;
    int latency = 0;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        const int index = active.load();
        auto& effect = *effects[(size_t) index];
        if (isEffectPrepared (index))
        {
            effect.beginDeferringWrites();
            effect.messageThreadTick (apvts);
            writes = effect.endDeferringWrites();
        }
        latency = effect.getLatencySamples();
    }

    // The parameters outlive every effect state, so the writes need nothing the lock guards.
    for (const auto& write : writes)
        write.parameter->setValueNotifyingHost (write.normalisedValue);
    return latency;
}

} // namespace ruvo
