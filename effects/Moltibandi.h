#pragma once

#include "processor/EffectBase.h"

#include <atomic>
#include <cmath>

namespace ruvo
{

// Three-band dynamics: two Linkwitz-Riley crossovers, per band downward compression above a
// threshold and optional upward lift below it, a per-band output gain, and the bands summed.
class Moltibandi : public EffectBase
{
public:
    Moltibandi() : EffectBase (1) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    bool hasGainReduction() const override { return true; }
    float getGainReductionDb() const override { return gainReductionDb.load(); }
    juce::String getStatusText() const override;
    // The crossovers' ring-out: each second-order section's decay to -60 dB.
    double getTailLengthSeconds() const override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            lowamount, midamount, highamount, speed, upward, lowx, highx,
            lowthr, lowgain, midthr, midgain, highthr, highgain,
            count
        };
    };

    // Crossover cutoffs for a block: the upper at least 1.5 times the lower, both at most 0.45 fs.
    static std::pair<float, float> crossoverFrequencies (float lowX, float highX, double sampleRate) noexcept;

    // Fourth-order Linkwitz-Riley crossover: two cascaded second-order TPT sections with Q 0.7071,
    // the arithmetic of juce::dsp::LinkwitzRileyFilter, with its state for two channels held here
    // so that the effect can run both channels side by side without a call per sample.
    struct LinkwitzRiley
    {
        void setCutoff (float cutoffHz, double rate) noexcept
        {
            g = (float) std::tan (juce::MathConstants<double>::pi * cutoffHz / rate);
            h = (float) (1.0 / (1.0 + r2 * g + g * g));
        }

        // Low and high outputs (they sum to the first section's all-pass).
        void split (int channel, float x, float& low, float& high) noexcept
        {
            const auto c = (size_t) channel;
            const float yH = (x - (r2 + g) * s1[c] - s2[c]) * h;
            const float yB = g * yH + s1[c];
            s1[c] = g * yH + yB;
            const float yL = g * yB + s2[c];
            s2[c] = g * yB + yL;
            const float yH2 = (yL - (r2 + g) * s3[c] - s4[c]) * h;
            const float yB2 = g * yH2 + s3[c];
            s3[c] = g * yH2 + yB2;
            const float yL2 = g * yB2 + s4[c];
            s4[c] = g * yB2 + yL2;
            low = yL2;
            high = yL - r2 * yB + yH - yL2;
        }

        // The second-order all-pass of the first section alone.
        float allpass (int channel, float x) noexcept
        {
            const auto c = (size_t) channel;
            const float yH = (x - (r2 + g) * s1[c] - s2[c]) * h;
            const float yB = g * yH + s1[c];
            s1[c] = g * yH + yB;
            const float yL = g * yB + s2[c];
            s2[c] = g * yB + yL;
            return yL - r2 * yB + yH;
        }

        void reset() noexcept
        {
            for (auto* s : { s1, s2, s3, s4 })
                std::fill (s, s + 4, 0.0f);
        }

        float g = 0.0f;
        float r2 = (float) std::sqrt (2.0);
        float h = 1.0f;
        // Lanes 0 and 1: channels 0 and 1; lanes 2 and 3 stay 0.
        alignas (16) float s1[4] = {};
        alignas (16) float s2[4] = {};
        alignas (16) float s3[4] = {};
        alignas (16) float s4[4] = {};
    };

    // The crossovers glide in the log domain and the band output gains ramp in dB, so a
    // move of either never steps the sound.
    struct Glides
    {
        float lowX = 0.0f, highX = 0.0f;           // log of the cutoffs where the glide stands
        float lowXStep = 0.0f, highXStep = 0.0f;
        float lowXTarget = 0.0f, highXTarget = 0.0f; // the settings it heads for, in Hz
        int crossoverLeft = 0;
        float outputGainDb[3] = {};
        float outputGainStep[3] = {};
        float outputGainTarget[3] = {};
        int outputGainLeft = 0;
        bool snap = true;
    };

    LinkwitzRiley lowMidSplit;
    LinkwitzRiley midHighSplit;
    LinkwitzRiley lowBandAllpass;
    float envelope[3] = {};
    float gainDb[3] = {};
    std::atomic<float> bandGainReductionDb[3] { { 0.0f }, { 0.0f }, { 0.0f } };
    std::atomic<float> gainReductionDb { 0.0f };
    Glides glides;
    std::atomic<double> tailRate { 44100.0 };
};

} // namespace ruvo
