// Whole block path of the processor with the distortion, the bit crusher or the saturator
// active, 48 kHz stereo, 512-sample blocks. Prints ns per stereo frame against its budget;
// driveTinyBlockPath runs the same cases on noise at 1e-30 (where denormals would appear),
// which should cost no more than twice the normal figure.
#include "bench/BenchSupport.h"

namespace
{
struct DriveCase
{
    const char* label;
    const char* key;
    ruvo::bench::Settings values;
    double budgetNs;
};

const std::vector<DriveCase>& driveCases()
{
    static const std::vector<DriveCase> cases = {
        { "dissari 4x defaults", "dissari", { { "quality", 1.0f } }, 200.0 },
        { "dissari 4x stack and cabinet", "dissari", { { "quality", 1.0f }, { "drive", 24.0f }, { "character", 11.0f }, { "cabinet", 3.0f } }, 200.0 },
        { "dissari 2x stack and cabinet", "dissari", { { "quality", 0.0f }, { "drive", 24.0f }, { "character", 11.0f }, { "cabinet", 3.0f } }, 200.0 },
        { "bittikrassari defaults", "bittikrassari", {}, 60.0 },
        { "bittikrassari mu-law, filters", "bittikrassari", { { "bits", 6.0f }, { "rate", 11025.0f }, { "quantizer", 1.0f }, { "antialias", 1.0f }, { "smooth", 1.0f } }, 60.0 },
        { "bittikrassari broken", "bittikrassari", { { "model", 3.0f }, { "wobble", 30.0f }, { "jitter", 20.0f } }, 60.0 },
        { "nakkimuki defaults", "nakkimuki", {}, 120.0 },
        { "nakkimuki lard", "nakkimuki", { { "lard", 60.0f }, { "fat", 60.0f } }, 120.0 },
    };
    return cases;
}

void runDriveCase (benchmark::State& state, float amplitude, const ruvo::bench::Timing& timing = {})
{
    const auto& c = driveCases()[(size_t) state.range (0)];
    auto processor = ruvo::bench::processorWith (c.key, c.values, ruvo::bench::rate, timing.blockSize);
    const auto source = ruvo::bench::whiteNoise (timing.blockSize, amplitude);
    ruvo::bench::timeBlockPath (state, *processor, source, 20, timing);
    state.counters["budget_ns"] = c.budgetNs;
    state.SetLabel (c.label);
}

void driveBlockPath (benchmark::State& state, ruvo::bench::Timing timing) { runDriveCase (state, 0.5f, timing); }
void driveTinyBlockPath (benchmark::State& state) { runDriveCase (state, 1.0e-30f); }
} // namespace

const bool driveRegistered = ruvo::bench::registerTimings (
    "driveBlockPath", driveBlockPath, [] (auto* b, auto&) { b->DenseRange (0, 7)->Unit (benchmark::kMicrosecond); });
BENCHMARK (driveTinyBlockPath)->DenseRange (0, 5)->Unit (benchmark::kMicrosecond);
