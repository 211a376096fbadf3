// Shared signal-processing blocks, 48 kHz stereo, 512-frame blocks, through their block forms
// (the per-sample Svf form too, for comparison). Prints samples per second (items_per_second,
// both channels counted) and ns per stereo frame.
//
// The second argument of every block picks the input: 0 noise at a normal level, 1 noise at
// 1e-30 (where denormals would appear) with the floating-point unit as the program starts
// (no flush to zero), 2 the same with flush-to-zero and denormals-are-zero set, as the
// processor sets them for its blocks. The 1e-30 figures should stay within twice the normal ones.
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "effects/dsp/LookaheadLimiter.h"
#include "effects/dsp/Loudness.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <random>

namespace
{
// Each benchmark builds one unit, feeds it the same block of noise over and over, and then lets
// report turn the iteration count into per-frame figures. The units keep their state between
// iterations, so the figures describe a long steady run, not a first block. Work inside the loop
// counts in the time, including the input copies and the setup calls of the filters and the
// compressor. A Guard made near the top of each function holds the floating-point mode until that
// function returns.
constexpr double rate = 48000.0;
constexpr int block = 512;

// The fixed seed repeats the same sequence on every call, so modes 1 and 2 differ only in the
// floating-point mode. With amplitude 2, mode 1 gives samples within +-2e-30. Those are still
// normal floats (the smallest is about 1.2e-38), so denormals have to come from the arithmetic of
// the unit under test.
juce::AudioBuffer<float> noiseBlock (float amplitude, int mode)
{
    juce::AudioBuffer<float> buffer (2, block);
    std::minstd_rand rng (99);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    const float scale = mode == 0 ? 1.0f : 1.0e-30f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample (c, i, dist (rng) * scale);
    return buffer;
}

// Meant to be appended to a label, hence the leading comma; normal noise adds nothing.
const char* inputName (int mode) { return mode == 0 ? "" : (mode == 1 ? ", 1e-30 input" : ", 1e-30 input, FTZ"); }

// Flush-to-zero for the whole run when the mode asks for it.
struct Guard
{
    explicit Guard (int mode)
    {
        if (mode == 2)
            noDenormals.emplace();
    }
    // Stays empty in modes 0 and 1, which leaves the thread's setting alone. When filled, its
    // destructor puts the earlier setting back, so the next benchmark does not inherit
    // flush-to-zero.
    std::optional<juce::ScopedNoDenormals> noDenormals;
};

void report (benchmark::State& state)
{
    const double frames = (double) state.iterations() * block;
    state.SetItemsProcessed ((int64_t) (frames * 2));
    // kIsRate divides by the measured seconds and kInvert takes the reciprocal, hence the factor
    // 1e-9. For example, 1000 iterations are 512000 frames, stored as 5.12e-4; over 0.01 s that
    // gives 0.0512, which inverts to about 19.5 ns.
    state.counters["ns_per_frame"] =
        benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void lookaheadLimiterBlock (benchmark::State& state)
{
    const bool truePeak = state.range (0) != 0;
    const int mode = (int) state.range (1);
    const Guard guard (mode);
    ruvo::LookaheadLimiter limiter;
    limiter.prepare (rate, 10.0f, 2);
    limiter.setLookahead (2.0f);
    // The level follows the input: noise within +-2e-30 peaks near -594 dB, far below -1, so -610
    // keeps the peaks above it in the tiny modes too.
    limiter.setParameters (mode == 0 ? -1.0f : -610.0f, 80.0f, truePeak);
    const auto source = noiseBlock (2.0f, mode);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        // The limiter works in place, so the input is restored each time; otherwise it would be
        // fed its own output.
        buffer.makeCopyOf (source, true);
        limiter.process (buffer, block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state);
    state.SetLabel (std::string (truePeak ? "true peak" : "sample peak") + inputName (mode));
}

void loudnessMeter (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const Guard guard (mode);
    ruvo::LoudnessMeter meter;
    meter.prepare (rate);
    const auto source = noiseBlock (0.5f, mode);
    for (auto _ : state)
    {
        // The source is const and only read, so this loop needs no copy.
        meter.process (source, block);
        benchmark::DoNotOptimize (meter.integratedLufs);
    }
    report (state);
    state.SetLabel (inputName (mode));
}

void compressorCore (benchmark::State& state)
{
    const int mode = (int) state.range (2);
    const Guard guard (mode);
    ruvo::CompressorCore core;
    core.prepare (rate);
    ruvo::CompressorSettings settings;
    // Peaks lie near -2 dB for 0.8 and near -602 dB for 0.8e-30, so the threshold sits about 18 dB
    // below them in either case and the tiny runs still call for reduction.
    settings.thresholdDb = mode == 0 ? -20.0f : -620.0f;
    settings.ratio = 4.0f;
    settings.kneeDb = 6.0f;
    settings.rmsBlend = 0.5f;
    settings.stereoLink = 0.5f;
    settings.autoRelease = state.range (0) != 0;
    settings.character = (int) state.range (1);
    const auto source = noiseBlock (0.8f, mode);
    juce::AudioBuffer<float> buffer (2, block), gains (2, block);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        core.configure (settings);
        // The core leaves the audio as it is and writes one gain per sample; applying the gains is
        // a separate step, timed along with it.
        core.process (buffer.getArrayOfReadPointers(), gains.getArrayOfWritePointers(), 2, block);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), gains.getReadPointer (c), block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state);
    state.SetLabel (std::string (settings.autoRelease ? "auto release, " : "") + "character " +
                    std::to_string (settings.character) + inputName (mode));
}

void svfBell (benchmark::State& state)
{
    const bool perSample = state.range (0) != 0;
    const int mode = (int) state.range (1);
    const Guard guard (mode);
    ruvo::Svf svf;
    const auto source = noiseBlock (0.5f, mode);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        // Repeated with unchanged values, so both forms carry the cost of one setup per block and
        // stay comparable.
        svf.setup (ruvo::Svf::Bell, rate, 1000.0f, 1.2f, 6.0f);
        if (perSample)
        {
            float* l = buffer.getWritePointer (0);
            float* r = buffer.getWritePointer (1);
            for (int i = 0; i < block; ++i)
            {
                l[i] = svf.processSample (l[i], 0);
                r[i] = svf.processSample (r[i], 1);
            }
        }
        else
        {
            svf.process (buffer.getArrayOfWritePointers(), 2, block);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state);
    state.SetLabel (std::string (perSample ? "per sample" : "block form") + inputName (mode));
}

void svfCascade (benchmark::State& state)
{
    ruvo::SvfCascade cascade;
    const int order = (int) state.range (0);
    const int mode = (int) state.range (1);
    const Guard guard (mode);
    const auto source = noiseBlock (0.5f, mode);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        cascade.setup (true, rate, 120.0f, order);
        cascade.process (buffer.getArrayOfWritePointers(), 2, block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state);
    state.SetLabel ("order " + std::to_string (order) + inputName (mode));
}

void onePole (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const Guard guard (mode);
    ruvo::OnePole pole;
    const auto source = noiseBlock (0.5f, mode);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        pole.setup (rate, 3000.0f);
        pole.processLowPass (buffer.getArrayOfWritePointers(), 2, block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state);
    state.SetLabel (inputName (mode));
}

} // namespace

BENCHMARK (lookaheadLimiterBlock)->ArgsProduct ({{0, 1}, {0, 1, 2}});
BENCHMARK (loudnessMeter)->DenseRange (0, 2);
// Lists are in the order of state.range: auto release, character, input mode. The product gives 1
// x 5 x 3 = 15 runs, and the two Args add auto release with character 0 on normal noise and on
// 1e-30 without flush-to-zero.
BENCHMARK (compressorCore)->ArgsProduct ({{0}, {0, 1, 2, 3, 4}, {0, 1, 2}})->Args ({1, 0, 0})->Args ({1, 0, 1});
BENCHMARK (svfBell)->ArgsProduct ({{0, 1}, {0, 1, 2}});
BENCHMARK (svfCascade)->ArgsProduct ({{2, 8}, {0, 1, 2}});
BENCHMARK (onePole)->DenseRange (0, 2);
