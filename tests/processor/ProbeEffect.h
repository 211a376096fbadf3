/*
 * Applies a known gain and delay to audio while counting how it is prepared, reset and called, so
 * that tests can predict the output sample by sample. The helpers follow an order: a probe goes
 * into the processor first, then the processor is prepared, then parameters are set in plain units
 * and a generated signal is run through in host blocks. The processor owns the probe, and tests
 * read its counters through the reference returned when it was installed.
 */
#pragma once

#include "processor/RuvoProcessor.h"

#include <atomic>
#include <vector>

namespace ruvo::test
{

// A stand-in effect with a known transfer: gain, a whole-sample latency (which may change
// between blocks, up to maxLatency) and a record of what the switcher handed it. Tests put it
// in place of a registered effect.
class ProbeEffect : public EffectBase
{
public:
    // The ring holds one sample more than this, so even the longest delay reads a slot other than
    // the one just written.
    static constexpr int maxLatency = 8191;

    ProbeEffect (int typeIdToUse, float gainToUse, int latencyToUse = 0)
        : EffectBase (typeIdToUse), gain (gainToUse), latency (latencyToUse)
    {
        // Reserved up front so that recording a chunk size in process does not allocate on the
        // audio path.
        chunkSizes.reserve (4096);
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        preparedChannels = (int) spec.numChannels;
        // Two channels are laid out whatever the spec says, to match the limit in process, which
        // reads ring[0] and so needs this call first.
        ring.assign (2, std::vector<float> ((size_t) maxLatency + 1, 0.0f));
        ++prepareCount;
    }

    void releaseResources() override { ++releaseCount; }

    void reset() override
    {
        for (auto& r : ring)
            std::fill (r.begin(), r.end(), 0.0f);
        pos = 0;
        ++resetCount;
    }

    void process (const ProcessContext& ctx) noexcept override
    {
        auto& buffer = *ctx.buffer;
        maxChannelsSeen = juce::jmax (maxChannelsSeen, buffer.getNumChannels());
        // Once the reserved room is full, further sizes are dropped rather than letting the vector
        // grow.
        if (chunkSizes.size() < chunkSizes.capacity())
            chunkSizes.push_back (buffer.getNumSamples());
        sawSidechain = sawSidechain || ctx.sidechain != nullptr;
        lastBpm = ctx.bpm;

        const int channels = juce::jmin (2, buffer.getNumChannels());
        const int size = (int) ring[0].size();
        // The latency is read once per call, so a change made meanwhile takes effect at the next
        // chunk, not inside this one.
        const int delay = juce::jlimit (0, maxLatency, latency.load());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                auto* data = buffer.getWritePointer (c);
                // The input is stored before the output is read, so a delay of 0 gives back the
                // current sample.
                ring[(size_t) c][(size_t) pos] = data[i];
                // Adding size keeps the index from going negative: at pos 3 with a delay of 10 it
                // is (3 - 10 + 8192) % 8192 = 8185.
                data[i] = gain * ring[(size_t) c][(size_t) ((pos - delay + size) % size)];
            }
            pos = (pos + 1) % size;
        }
    }

    int getLatencySamples() const override { return latency; }
    double getTailLengthSeconds() const override { return tail; }

    float gain;
    std::atomic<int> latency;
    std::atomic<double> tail { 0.5 };
    std::vector<std::vector<float>> ring;
    int pos = 0;
    int preparedChannels = 0;
    int prepareCount = 0, releaseCount = 0, resetCount = 0;
    int maxChannelsSeen = 0;
    bool sawSidechain = false;
    double lastBpm = 0.0;
    std::vector<int> chunkSizes;
};

// Puts a probe in place of effect `index` of a processor that has not been prepared yet.
inline ProbeEffect& installProbe (RuvoProcessor& processor, int index, float gain, int latency = 0)
{
    auto probe = std::make_unique<ProbeEffect> (index, gain, latency);
    auto& ref = *probe;
    // Destroys the effect that was there. The reference taken beforehand stays valid for as long
    // as the processor keeps the probe.
    processor.effectSwitcher.effects[(size_t) index] = std::move (probe);
    return ref;
}

inline void setPlain (RuvoProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));
    jassert (parameter != nullptr);
    // The setter takes a normalised value, so the plain one is mapped through the parameter's own
    // range first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline void prepare (RuvoProcessor& processor, double sampleRate, int blockSize, int channels = 2)
{
    processor.setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

// Runs `input` through the processor in host blocks of `blockSize`; returns the output.
inline juce::AudioBuffer<float> run (RuvoProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488. The
        // block size must be above 0 for the loop to advance.
        const int n = juce::jmin (blockSize, output.getNumSamples() - start);
        // Refers to the output's own memory, so the processor works in place and nothing has to be
        // copied back.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }
    return output;
}

inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude = 0.5f, juce::uint32 seed = 1)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    // A fixed seed makes the signal repeatable; the channels draw from one sequence in turn, so
    // they differ from each other.
    juce::Random random ((juce::int64) seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

inline juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}

inline double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    // An empty range gives 0 instead of a division by zero.
    return std::sqrt (sum / juce::jmax (1, length));
}

} // namespace ruvo::test
