#pragma once

// What every block-path benchmark shares: a processor with one effect active at given
// settings, test signals, and the timed loop that turns processBlock calls into ns per frame.
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::bench
{

constexpr double rate = 48000.0;
constexpr int block = 512;

// Parameter settings as pairs of short id (of the effect) and plain value.
using Settings = std::vector<std::pair<const char*, float>>;

// Settings that budgets name and that both the in-process and the VST3 benches take.
inline const Settings iikuuSixBands { { "b1freq", 40.0f }, { "b2gain", 3.0f },  { "b3gain", -4.0f },
                                      { "b4gain", 5.0f },  { "b5gain", -3.0f }, { "b6freq", 16000.0f } };
inline const Settings diileiTapeFeedback50 { { "mode", 1.0f }, { "feedback", 50.0f } };
// Low enough that pink noise at -14 dBFS RMS keeps the compressor and the de-esser reducing.
inline const Settings dynamicsReducing { { "threshold", -30.0f } };

inline int effectIndexOf (std::string_view key)
{
    for (int i = 0; i < numEffects; ++i)
        if (getEffectInfo (i).key == key)
            return i;
    return 0;
}

inline void setPlain (RuvoProcessor& processor, const juce::String& fullId, float value)
{
    if (auto* p = processor.apvts.getParameter (fullId))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// A prepared processor with the effect `key` active from the start, at `settings`.
inline std::unique_ptr<RuvoProcessor> processorWith (std::string_view key, const Settings& settings, double sampleRate = rate,
                                                     int blockSize = block)
{
    auto processor = std::make_unique<RuvoProcessor>();
    const int index = effectIndexOf (key);
    setPlain (*processor, "effect", (float) index);
    for (const auto& [id, value] : settings)
        setPlain (*processor, juce::String (std::string (key)) + "." + id, value);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    processor->effectSwitcher.select (index);
    return processor;
}

// Uniform white noise in -amplitude..amplitude on both channels.
inline juce::AudioBuffer<float> whiteNoise (int numSamples, float amplitude = 0.5f, unsigned seed = 1234)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    std::minstd_rand rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}

// Pink noise (Paul Kellet's filter on white noise) at the given RMS; `spread` mixes some of
// each channel into the other (0: independent channels).
inline juce::AudioBuffer<float> pinkNoise (int numSamples, float rms, float spread = 0.0f, unsigned seed = 77)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    std::minstd_rand rng (seed);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        float b[7] = {};
        double energy = 0.0;
        auto* d = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const float w = white (rng);
            b[0] = 0.99886f * b[0] + w * 0.0555179f;
            b[1] = 0.99332f * b[1] + w * 0.0750759f;
            b[2] = 0.96900f * b[2] + w * 0.1538520f;
            b[3] = 0.86650f * b[3] + w * 0.3104856f;
            b[4] = 0.55000f * b[4] + w * 0.5329522f;
            b[5] = -0.7616f * b[5] - w * 0.0168980f;
            d[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362f;
            b[6] = w * 0.115926f;
            energy += (double) d[i] * d[i];
        }
        buffer.applyGain (c, 0, numSamples, rms / (float) std::sqrt (energy / numSamples));
    }
    for (int i = 0; i < numSamples && spread > 0.0f; ++i)
    {
        const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
        buffer.setSample (0, i, l + spread * r);
        buffer.setSample (1, i, r + spread * l);
    }
    return buffer;
}

// The same length of 1e-30 on both channels: what a denormal slow-down would show on.
inline juce::AudioBuffer<float> tinySignal (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0e-30f, numSamples);
    return buffer;
}

// How a block-path figure is taken. Warm: the calls follow each other in a tight loop, so the
// state stays in the caches. Cold: a large buffer is written before each call, as the other
// plug-ins and tracks of a busy session would, and only the call is timed.
struct Timing
{
    int blockSize = block;
    bool cold = false;

    // The suffix a cold case carries after its name ("/cold1024"); none for the warm one.
    std::string suffix() const { return cold ? "/cold" + std::to_string (blockSize) : std::string(); }
};

// Today's warm figure at 512 frames, then cold at 1024 frames (a usual host block) and at 512.
inline const std::vector<Timing> warmAndCold { { block, false }, { 1024, true }, { block, true } };
inline const std::vector<Timing> coldOnly { { 1024, true }, { block, true } };

// The buffer written between two cold calls: 32 MiB (the size of the last-level cache here), or
// as many MiB as RUVO_BENCH_SWEEP_MIB says. One store per cache line with ordinary stores: the
// non-temporal stores of a large memset would leave the caches as they were.
class CacheSweep
{
public:
    static CacheSweep& shared()
    {
        static CacheSweep sweep;
        return sweep;
    }

    void run() noexcept
    {
        for (size_t i = 0; i < words.size(); i += wordsPerLine)
            words[i] += 1;
        benchmark::ClobberMemory();
    }

private:
    static constexpr size_t wordsPerLine = 64 / sizeof (std::uint32_t);

    CacheSweep()
    {
        size_t mib = 32;
        if (const char* text = std::getenv ("RUVO_BENCH_SWEEP_MIB"))
            mib = (size_t) std::max (1L, std::atol (text));
        words.assign (mib * 1024 * 1024 / sizeof (std::uint32_t), 0u);
    }

    std::vector<std::uint32_t> words;
};

// Runs a processor over `source` block after block (from the start again at its end) and
// returns the time of one processBlock call in ns; a cold call sweeps the caches before the
// block's input is copied in, so the input is as fresh as a host's buffer and the rest is cold.
class BlockRunner
{
public:
    BlockRunner (juce::AudioProcessor& p, const juce::AudioBuffer<float>& s, int blockSize = block)
        : processor (p),
          source (s),
          length (blockSize),
          buffer (2, blockSize)
    {
    }

    double next (bool cold = false)
    {
        if (cold)
            CacheSweep::shared().run();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, length);
        position += length;
        if (position + length > source.getNumSamples())
            position = 0;
        const auto start = std::chrono::steady_clock::now();
        if (cold)
            coldCall (processor, buffer, midi);
        else
            processor.processBlock (buffer, midi);
        const auto ns = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        return ns;
    }

    // The cold calls alone, for a profiler to count in: valgrind --tool=callgrind
    // --collect-atstart=no --toggle-collect='ruvo::bench::BlockRunner::coldCall*'
    [[gnu::noinline]] static void coldCall (juce::AudioProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m)
    {
        p.processBlock (b, m);
    }

    juce::AudioProcessor& processor;
    const juce::AudioBuffer<float>& source;
    const int length;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int position = 0;
};

// Sets the "ns_per_frame" and "realtime_factor" counters from `ns` spent on the iterations'
// blocks of `blockSize` frames.
inline void reportBlockPath (benchmark::State& state, double ns, int blockSize, double sampleRate = rate)
{
    const double frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = ns / frames;
    state.counters["realtime_factor"] = (frames / sampleRate) / (ns * 1.0e-9);
}

// The timed loop: `warmUp` blocks untimed (switch, crossfade and detectors settle), then one
// block per iteration, warm or cold as `timing` says.
inline void timeBlockPath (benchmark::State& state, juce::AudioProcessor& processor, const juce::AudioBuffer<float>& source,
                           int warmUp = 100, Timing timing = {}, double sampleRate = rate)
{
    BlockRunner runner (processor, source, timing.blockSize);
    for (int i = 0; i < warmUp; ++i)
        runner.next();
    double ns = 0.0;
    for (auto _ : state)
        ns += runner.next (timing.cold);
    reportBlockPath (state, ns, timing.blockSize, sampleRate);
}

inline double minimumOf (const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element (values.begin(), values.end());
}

inline double maximumOf (const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element (values.begin(), values.end());
}

// Registers `run (state, timing)` once per timing as "<name><suffix>", each shaped by
// `shape (benchmark, timing)` (its arguments, unit); with --benchmark_repetitions the minimum
// and the maximum of the repetitions are printed beside the mean, median and deviation.
template <typename Run, typename Shape>
bool registerTimings (const std::string& name, Run run, Shape shape, const std::vector<Timing>& timings = warmAndCold)
{
    for (const auto& timing : timings)
    {
        auto* b = benchmark::RegisterBenchmark ((name + timing.suffix()).c_str(), run, timing);
        b->ComputeStatistics ("min", minimumOf)->ComputeStatistics ("max", maximumOf);
        shape (b, timing);
    }
    return true;
}

} // namespace ruvo::bench
