#pragma once

#include "presets/PresetStore.h"
#include "processor/DryRing.h"
#include "processor/EffectSwitcher.h"
#include "processor/LineSlots.h"
#include "processor/ParameterMirror.h"
#include "processor/UndoHistory.h"
#include "processor/XErrorGuard.h"

#include <atomic>

namespace ruvo
{

// The audio processor: fourteen effects behind one switcher, wrapped in input and output
// gain, dry/wet mix, bypass, delta and level matching; owner of the parameters, the saved
// state, the undo history, the line snapshots and the preset store.
class RuvoProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    RuvoProcessor();
    ~RuvoProcessor() override;

    const juce::String getName() const override { return "Ruvo"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // Clears what still rings (the heard effect's state, a crossfade under way, the dry delay)
    // and lets the gains settle; called by hosts on stop or relocation, never during a block.
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // The heard effect's tail plus its latency, and at least what remains of a crossfade under
    // way; infinite when the effect never falls silent. Cheap and safe from any thread.
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParam; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    int getSelectedEffectIndex() const;

    static juce::AudioProcessorValueTreeState::ParameterLayout
        createParameterLayout (const std::vector<std::unique_ptr<EffectBase>>& effects);

    EffectSwitcher effectSwitcher;
    juce::AudioProcessorValueTreeState apvts;

    juce::AudioParameterChoice* effectParam = nullptr;
    juce::AudioParameterFloat* inGainParam = nullptr;
    juce::AudioParameterFloat* outGainParam = nullptr;
    juce::AudioParameterFloat* mixParam = nullptr;
    juce::AudioParameterBool* bypassParam = nullptr;
    juce::AudioParameterBool* deltaParam = nullptr;
    juce::AudioParameterBool* gainMatchParam = nullptr;

    // What one chunk reads and writes in steady settings lies together from here on, so that a
    // call after other plug-ins have run meets few cold cache lines.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> inputGain { 1.0f }, outputGain { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixAmount, wetAmount, deltaAmount;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> levelMatchGain;
    std::atomic<float> meters[4] { { 0.0f }, { 0.0f }, { 0.0f }, { 0.0f } };
    std::atomic<float> levelMatchDb { 0.0f };
    double dryMeanSquare = 0.0, wetMeanSquare = 0.0;
    // The tempo the effects run at: the host's last finite, positive one, 120 without one.
    double hostBpm = 120.0;
    // The input of every chunk, before the input gain, delayed for the mix and the level match
    // by the heard effect's latency.
    DryRing dryRing;

private:
    // The global parameters as the audio thread reads them, side by side; in the order below.
    enum GlobalParam : size_t
    {
        effectGlobal, inGainGlobal, outGainGlobal, mixGlobal, bypassGlobal, deltaGlobal, gainMatchGlobal,
        numGlobals
    };
    ParameterMirror globals;

    // Per-block values worked out again only when what they depend on changes.
    float lastInGainDb = 0.0f, lastOutGainDb = 0.0f, inGainTarget = 1.0f, outGainTarget = 1.0f;
    float lastLevelMatchTarget = 1.0f;
    int levelMatchChunkLength = -1;
    double levelMatchCoefficient = 1.0;
    int preparedChannels = 0, preparedBlockSize = 0;

    // The dry path's delay follows the heard effect's latency by a crossfade from the old
    // delay to the new one over the effects' crossfade length: it never steps.
    int dryLatency = 0, dryFadeFrom = 0, dryFadePosition = 0, dryFadeLength = 1;
    bool dryFading = false;
    static constexpr int maxChannels = 8;
    const float* dryChannels[maxChannels] = {};
    std::atomic<int> dryFadeRemaining { 0 };
    std::atomic<double> preparedSampleRate { 0.0 };

public:
    // Scratch for the outgoing effect of a crossfade, and for the dry signal while its delay
    // crossfades or where its delayed chunk wraps around the ring's end.
    juce::AudioBuffer<float> crossfadeBuffer, dryScratch;
    UndoHistory undoHistory;
    LineSlots lines;
    PresetStore presetStore;
    std::atomic<bool> uiAdvanced { false };

private:
    void timerCallback() override;
    void processChunk (juce::AudioBuffer<float>& chunk, juce::AudioBuffer<float>* sidechainChunk, double bpm);
    // The delayed dry signal of the chunk just written into the ring, one pointer per channel.
    const float* const* delayedDry (int numChannels, int numSamples, int latency, int fadeStart) noexcept;
    [[gnu::noinline]] const float* const* crossfadeDry (int numChannels, int numSamples, int latency, int fadeStart) noexcept;
    [[gnu::noinline]] const float* const* gatherDry (int numChannels, int numSamples, int start) noexcept;
    void updateLevelMatch (const juce::AudioBuffer<float>& wet, const float* const* dry, int numSamples, int numChannels) noexcept;
    void averageLevels (const juce::AudioBuffer<float>& wet, const float* const* dry, int numSamples, int numChannels) noexcept;
    [[gnu::noinline]] void mixRamping (juce::AudioBuffer<float>& chunk, const float* const* dry, int numSamples, int numChannels,
                                       int metered) noexcept;
    [[gnu::noinline]] void setSidechainView (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& view, bool& found);
    static void updatePeak (std::atomic<float>& meter, float value) noexcept;

    // The per-sample values of the five output smoothers while any of them ramps.
    juce::AudioBuffer<float> rampValues;
    // While an instance exists, an X error of the editor's display connection cannot end the host.
    XErrorGuard xErrorGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RuvoProcessor)
};

} // namespace ruvo
