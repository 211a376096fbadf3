#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace ruvo
{

// One registered effect parameter as the editor sees it.
struct ParamInfo
{
    juce::String id;      // full id: registry key, a dot and the short id
    juce::String name;    // short display name (not the host-visible name)
    bool main = false;    // shown in the Simple view
    juce::String section; // section name at registration, empty for none
};

// What an effect's process() receives for one chunk.
struct ProcessContext
{
    juce::AudioBuffer<float>* buffer = nullptr;    // main channels, processed in place
    juce::AudioBuffer<float>* sidechain = nullptr; // side-chain input, or null
    double bpm = 120.0;
};

// The interface through which the processor, the switcher and the editor drive an effect.
class Effect
{
public:
    virtual ~Effect() = default;
    virtual void addParameters (juce::AudioProcessorParameterGroup& group) { juce::ignoreUnused (group); }
    virtual void bind (juce::AudioProcessorValueTreeState& apvts) = 0;
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;
    virtual void releaseResources() {}
    virtual void reset() = 0;
    virtual void process (const ProcessContext& ctx) noexcept = 0;
    virtual const std::vector<ParamInfo>& getParamInfos() const = 0;
    virtual bool hasGainReduction() const { return false; }
    virtual float getGainReductionDb() const { return 0.0f; }
    virtual juce::String getStatusText() const { return {}; }
    virtual bool hasResponseCurve() const { return false; }
    virtual float getMagnitudeDb (float frequencyHz) const { juce::ignoreUnused (frequencyHz); return 0.0f; }
    virtual void messageThreadTick (juce::AudioProcessorValueTreeState& apvts) { juce::ignoreUnused (apvts); }
    virtual bool hasAnalyser() const { return false; }
    virtual void setAnalyserActive (bool active) { juce::ignoreUnused (active); }
    virtual int readAnalyser (float* dest, int numSamples, double& sampleRate) { juce::ignoreUnused (dest, numSamples, sampleRate); return 0; }
    virtual bool wantsSidechain() const { return false; }
    virtual int getLatencySamples() const { return 0; }
    virtual double getTailLengthSeconds() const { return 0.0; }
    virtual void afterBind (juce::AudioProcessorValueTreeState& apvts) { juce::ignoreUnused (apvts); }
};

} // namespace ruvo
