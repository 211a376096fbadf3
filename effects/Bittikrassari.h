#pragma once

#include "effects/dsp/Filters.h"
#include "effects/dsp/RandomLfo.h"
#include "processor/EffectBase.h"

#include <cstdint>

namespace ruvo
{

// Bit crusher: a sample-and-hold whose clock can wobble and jitter, a quantiser (linear,
// mu-law or soft-saturated input) with optional noise, and four models that colour the result.
class Bittikrassari : public EffectBase
{
public:
    Bittikrassari() : EffectBase (9) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;
    double getTailLengthSeconds() const override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            bits, rate, noise, wobble, wobblerate, quantizer, antialias, smooth, jitter, model, glitch,
            count
        };
    };

    enum Model : int
    {
        Free = 0,
        Sampler = 1,
        Console = 2,
        BrokenDigital = 3
    };

    enum Quantizer : int
    {
        Linear = 0,
        MuLaw = 1,
        SoftInput = 2
    };

    float holdPhase = 1.0f;
    float heldSample[2] = {};
    SvfCascade antiAlias, smoothing;
    // What each cascade was last designed for: a block designs it again only when that moves.
    struct CascadeDesign
    {
        void apply (SvfCascade& cascade, double fs, float frequency, int order) noexcept;
        double sampleRate = 0.0;
        float cutoffHz = -1.0f;
        int sections = 0;
    };
    CascadeDesign antiAliasDesign, smoothingDesign;
    // The rate the console's coefficients were computed for (0: not yet).
    double consoleRate = 0.0;
    float consoleHighPassCoefficient = 0.5f;
    float consoleHighPassState[2] = {};
    float consoleLowPassCoefficient = 0.5f;
    float consoleLowPassState[2] = {};
    int32_t glitchCounter = 0;
    bool glitchMute = false;
    float glitchGain = 1.0f;
    RandomLfo wobble;
    uint32_t noiseRandom = randomSeed;

private:
    void designConsole (double fs) noexcept;
    float nextNoise() noexcept
    {
        noiseRandom = xorshift32 (noiseRandom);
        return randomValue (noiseRandom);
    }
};

} // namespace ruvo
