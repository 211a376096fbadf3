// The anti-aliased clippers alone: ns per sample of each curve's block forms and per-sample
// forms on one channel of noise (+-2, steps of every size), 512-sample blocks.
#include "effects/dsp/Clippers.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr int clipperBlock = 512;

std::vector<float> clipperInput()
{
    std::vector<float> x (clipperBlock);
    std::minstd_rand rng (77);
    std::uniform_real_distribution<float> dist (-2.0f, 2.0f);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// form: 0 classic block, 1 flat block, 2 classic per sample, 3 flat per sample.
template <typename Stage>
void clipperStage (benchmark::State& state)
{
    const int form = (int) state.range (0);
    const auto source = clipperInput();
    std::vector<float> out (clipperBlock);
    Stage stage;
    for (auto _ : state)
    {
        if (form == 0)
            stage.processBlock (source.data(), out.data(), clipperBlock);
        else if (form == 1)
            stage.processFlatBlock (source.data(), out.data(), clipperBlock);
        else
            for (int i = 0; i < clipperBlock; ++i)
                out[(size_t) i] = form == 2 ? stage.process (source[(size_t) i]) : stage.processFlat (source[(size_t) i]);
        benchmark::DoNotOptimize (out.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * clipperBlock,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const labels[4] = { "classic block", "flat block", "classic per sample", "flat per sample" };
    state.SetLabel (labels[form]);
}
} // namespace

BENCHMARK (clipperStage<ruvo::TanhAdaa>)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK (clipperStage<ruvo::AtanAdaa>)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK (clipperStage<ruvo::CubicAdaa>)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
