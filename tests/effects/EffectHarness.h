#pragma once

#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ruvo::test
{

// Drives one effect of a real processor: its parameters by short id in plain values, and
// audio either straight through the effect (prepare, reset, process in chunks of the
// prepared block size) or through the whole processor path with that effect active.
class EffectHarness
{
public:
    explicit EffectHarness (const juce::String& effectKey)
    {
        processor = std::make_unique<RuvoProcessor>();
        for (int i = 0; i < 14; ++i)
            if (juce::String (std::string (getEffectInfo (i).key)) == effectKey)
                index = i;
        EXPECT_GE (index, 0) << "no effect with key " << effectKey;
        setGlobal ("effect", (float) index);
    }

    EffectBase& effect() const { return *processor->effectSwitcher.effects[(size_t) index]; }

    juce::RangedAudioParameter* param (const juce::String& fullId) const
    {
        auto* p = processor->apvts.getParameter (fullId);
        EXPECT_NE (p, nullptr) << "no parameter " << fullId;
        return p;
    }

    // Sets a parameter of this effect ("feedback") or a global one ("mix") to a plain value.
    void set (const juce::String& shortId, float plainValue) { setGlobal (effect().makeParamId (shortId), plainValue); }

    void setGlobal (const juce::String& fullId, float plainValue)
    {
        if (auto* p = param (fullId))
            p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // The plain value the parameter holds now (after its range's rounding).
    float get (const juce::String& shortId) const
    {
        auto* p = param (effect().makeParamId (shortId));
        return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
    }

    // Effect alone: prepare and reset it as the switcher does when it becomes heard.
    void prepareEffect (double rate, int blockSize, int channels = 2)
    {
        sampleRate = rate;
        maxBlock = blockSize;
        effect().prepare ({ rate, (juce::uint32) blockSize, (juce::uint32) channels });
        effect().reset();
    }

    // Runs the buffer through the effect in place, in chunks of at most the prepared block size.
    void processEffect (juce::AudioBuffer<float>& buffer, double bpm = 120.0, juce::AudioBuffer<float>* sidechain = nullptr)
    {
        const int channels = buffer.getNumChannels();
        for (int start = 0; start < buffer.getNumSamples(); start += maxBlock)
        {
            const int n = juce::jmin (maxBlock, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), channels, start, n);
            juce::AudioBuffer<float> scChunk;
            ProcessContext ctx;
            ctx.buffer = &chunk;
            ctx.bpm = bpm;
            if (sidechain != nullptr)
            {
                scChunk.setDataToReferTo (sidechain->getArrayOfWritePointers(), sidechain->getNumChannels(), start, n);
                ctx.sidechain = &scChunk;
            }
            effect().process (ctx);
        }
    }

    // A stereo buffer holding `left` (and `right`, or `left` again) through the effect alone.
    juce::AudioBuffer<float> runEffect (const std::vector<float>& left, const std::vector<float>* right = nullptr, double bpm = 120.0)
    {
        juce::AudioBuffer<float> buffer (2, (int) left.size());
        for (int i = 0; i < (int) left.size(); ++i)
        {
            buffer.setSample (0, i, left[(size_t) i]);
            buffer.setSample (1, i, right != nullptr ? (*right)[(size_t) i] : left[(size_t) i]);
        }
        processEffect (buffer, bpm);
        return buffer;
    }

    // Whole processor: stereo in and out, this effect active from the start (no crossfade).
    void prepareProcessor (double rate, int blockSize)
    {
        sampleRate = rate;
        maxBlock = blockSize;
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
    }

    void processProcessor (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < buffer.getNumSamples(); start += maxBlock)
        {
            const int n = juce::jmin (maxBlock, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            processor->processBlock (chunk, midi);
        }
    }

    std::unique_ptr<RuvoProcessor> processor;
    int index = -1;
    double sampleRate = 48000.0;
    int maxBlock = 512;
};

} // namespace ruvo::test
