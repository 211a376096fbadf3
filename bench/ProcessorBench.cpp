// Whole block path of the processor, 48 kHz stereo, 512-sample blocks, each effect active
// in turn. Prints ns per stereo frame and the real-time factor (audio time / CPU time).
#include "bench/BenchSupport.h"

namespace
{
constexpr double benchRate = ruvo::bench::rate;
using ruvo::bench::Timing;

void processorBlockPath (benchmark::State& state, Timing timing)
{
    const int effectIndex = (int) state.range (0);
    auto processor = ruvo::bench::processorWith (ruvo::getEffectInfo (effectIndex).key, {}, benchRate, timing.blockSize);
    const auto source = ruvo::bench::whiteNoise (timing.blockSize);
    ruvo::bench::timeBlockPath (state, *processor, source, 20, timing);
    state.SetLabel (std::string (ruvo::getEffectInfo (effectIndex).key));
}
// An effect that leaves the audio as it is, so that only the processor's own path is timed.
class NullEffect : public ruvo::EffectBase
{
public:
    NullEffect() : ruvo::EffectBase (0) {}
    void prepare (const juce::dsp::ProcessSpec&) override {}
    void reset() override {}
    void process (const ruvo::ProcessContext&) noexcept override {}
};

// A processor prepared at `blockSize` around the NullEffect, at its defaults or (busy) at
// mix 50 %, output gain -3 dB and level match on.
std::unique_ptr<ruvo::RuvoProcessor> pathOnlyProcessor (int blockSize, bool busy)
{
    auto processor = std::make_unique<ruvo::RuvoProcessor>();
    processor->effectSwitcher.effects[0] = std::make_unique<NullEffect>();
    if (busy)
    {
        processor->mixParam->setValueNotifyingHost (processor->mixParam->convertTo0to1 (50.0f));
        processor->outGainParam->setValueNotifyingHost (processor->outGainParam->convertTo0to1 (-3.0f));
        processor->gainMatchParam->setValueNotifyingHost (1.0f);
    }
    processor->setRateAndBufferSizeDetails (benchRate, blockSize);
    processor->prepareToPlay (benchRate, blockSize);
    return processor;
}

const char* busyLabel (bool busy) { return busy ? ", mix 50 %, level match" : ""; }

// The processor's path alone (meters, gains, mix, dry delay, level match) around an effect
// that does nothing, at the given host block size; the second argument picks the input
// (0 noise, 1 noise at 1e-30) and the third the settings (0 defaults, 1 busy).
void processorPathOnly (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool tiny = state.range (1) != 0;
    const bool busy = state.range (2) != 0;
    auto processor = pathOnlyProcessor (blockSize, busy);

    // Runs of host blocks, timed per run, so that neither the copy of the input nor the clock
    // itself counts against a short block.
    constexpr int blocksPerRun = 64;
    auto source = ruvo::bench::whiteNoise (blockSize * blocksPerRun);
    juce::AudioBuffer<float> buffer (2, blockSize * blocksPerRun);
    if (tiny)
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::multiply (source.getWritePointer (c), 1.0e-30f, source.getNumSamples());
    juce::MidiBuffer midi;
    auto runBlocks = [&]
    {
        for (int k = 0; k < blocksPerRun; ++k)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, k * blockSize, blockSize);
            processor->processBlock (view, midi);
        }
    };
    // Past every smoother's ramp before timing.
    for (int i = 0; i < 4; ++i)
    {
        buffer.makeCopyOf (source, true);
        runBlocks();
    }

    double processingNs = 0.0;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        const auto start = std::chrono::steady_clock::now();
        runBlocks();
        processingNs += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double frames = (double) state.iterations() * blockSize * blocksPerRun;
    state.counters["ns_per_frame"] = processingNs / frames;
    state.SetLabel (std::to_string (blockSize) + "-sample blocks" + busyLabel (busy) + (tiny ? ", 1e-30 input" : ""));
}

// The same path cold, one host block per timed call; the argument picks the settings.
void processorPathOnlyCold (benchmark::State& state, Timing timing)
{
    const bool busy = state.range (0) != 0;
    auto processor = pathOnlyProcessor (timing.blockSize, busy);
    const auto source = ruvo::bench::whiteNoise (timing.blockSize * 4);
    // Past every smoother's ramp before timing.
    ruvo::bench::timeBlockPath (state, *processor, source, (int) (0.5 * benchRate) / timing.blockSize, timing);
    state.SetLabel (std::to_string (timing.blockSize) + "-sample blocks" + busyLabel (busy));
}
} // namespace

const bool processorRegistered =
    ruvo::bench::registerTimings ("processorBlockPath", processorBlockPath,
                                  [] (auto* b, auto&)
                                  { b->DenseRange (0, ruvo::numEffects - 1)->Unit (benchmark::kMicrosecond); }) &&
    ruvo::bench::registerTimings (
        "processorPathOnly", processorPathOnlyCold, [] (auto* b, auto&) { b->Arg (0)->Arg (1); }, ruvo::bench::coldOnly);
BENCHMARK (processorPathOnly)->ArgsProduct ({ { 512, 64 }, { 0, 1 }, { 0, 1 } });
