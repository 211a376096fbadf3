// Shared signal-processing blocks, 48 kHz stereo, 512-frame blocks. Prints samples per second
// (items_per_second, both channels counted) and ns per stereo frame.
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "effects/dsp/LookaheadLimiter.h"
#include "effects/dsp/Loudness.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::AudioBuffer<float> noiseBlock (float amplitude)
{
    juce::AudioBuffer<float> buffer (2, block);
    std::minstd_rand rng (99);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}

void report (benchmark::State& state)
{
    const double frames = (double) state.iterations() * block;
    state.SetItemsProcessed ((int64_t) (frames * 2));
    state.counters["ns_per_frame"] =
        benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void lookaheadLimiterBlock (benchmark::State& state)
{
    const bool truePeak = state.range (0) != 0;
    ruvo::LookaheadLimiter limiter;
    limiter.prepare (rate, 10.0f, 2);
    limiter.setLookahead (2.0f);
    limiter.setParameters (-1.0f, 80.0f, truePeak);
    const auto source = noiseBlock (2.0f);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        limiter.process (buffer, block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state);
    state.SetLabel (truePeak ? "true peak" : "sample peak");
}

void loudnessMeter (benchmark::State& state)
{
    ruvo::LoudnessMeter meter;
    meter.prepare (rate);
    const auto source = noiseBlock (0.5f);
    for (auto _ : state)
    {
        meter.process (source, block);
        benchmark::DoNotOptimize (meter.integratedLufs);
    }
    report (state);
}

void compressorCore (benchmark::State& state)
{
    ruvo::CompressorCore core;
    core.prepare (rate);
    ruvo::CompressorSettings settings;
    settings.thresholdDb = -20.0f;
    settings.ratio = 4.0f;
    settings.kneeDb = 6.0f;
    settings.rmsBlend = 0.5f;
    settings.stereoLink = 0.5f;
    settings.autoRelease = state.range (0) != 0;
    settings.character = (int) state.range (1);
    const auto source = noiseBlock (0.8f);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        core.configure (settings);
        float* l = buffer.getWritePointer (0);
        float* r = buffer.getWritePointer (1);
        for (int i = 0; i < block; ++i)
        {
            float g0, g1;
            core.processFrame (l[i], r[i], g0, g1, 2);
            l[i] *= g0;
            r[i] *= g1;
        }
        benchmark::DoNotOptimize (l);
    }
    report (state);
    state.SetLabel (std::string (settings.autoRelease ? "auto release, " : "") + "character " +
                    std::to_string (settings.character));
}

void svfBell (benchmark::State& state)
{
    ruvo::Svf svf;
    const auto source = noiseBlock (0.5f);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        svf.setup (ruvo::Svf::Bell, rate, 1000.0f, 1.2f, 6.0f);
        for (int c = 0; c < 2; ++c)
        {
            float* d = buffer.getWritePointer (c);
            for (int i = 0; i < block; ++i)
                d[i] = svf.processSample (d[i], c);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state);
}

void svfCascade (benchmark::State& state)
{
    ruvo::SvfCascade cascade;
    const int order = (int) state.range (0);
    const auto source = noiseBlock (0.5f);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        cascade.setup (true, rate, 120.0f, order);
        for (int c = 0; c < 2; ++c)
        {
            float* d = buffer.getWritePointer (c);
            for (int i = 0; i < block; ++i)
                d[i] = cascade.processSample (d[i], c);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state);
    state.SetLabel ("order " + std::to_string (order));
}

void onePole (benchmark::State& state)
{
    ruvo::OnePole pole;
    const auto source = noiseBlock (0.5f);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        pole.setup (rate, 3000.0f);
        for (int c = 0; c < 2; ++c)
        {
            float* d = buffer.getWritePointer (c);
            for (int i = 0; i < block; ++i)
                d[i] = pole.processLowPass (d[i], c);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    report (state);
}

} // namespace

BENCHMARK (lookaheadLimiterBlock)->Arg (0)->Arg (1);
BENCHMARK (loudnessMeter);
BENCHMARK (compressorCore)->Args ({0, 0})->Args ({1, 0})->Args ({0, 1})->Args ({0, 4});
BENCHMARK (svfBell);
BENCHMARK (svfCascade)->Arg (2)->Arg (8);
BENCHMARK (onePole);
