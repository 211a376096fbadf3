#pragma once

#include "effects/dsp/DelayLine.h"
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "effects/dsp/LazyDelay.h"
#include "effects/dsp/LineArena.h"
#include "effects/dsp/ParamRamp.h"
#include "effects/dsp/RandomLfo.h"
#include "effects/dsp/StereoFeedback.h"
#include "processor/EffectBase.h"

#include <array>
#include <atomic>

namespace ruvo
{

// Reverb: pre-delay, 18 early-reflection taps, four allpass diffusers per side and an
// eight-line feedback delay network (Householder matrix, two-band decay, damping, slow
// modulation); five rooms, freeze, ducking, width and kill dry.
class Riiverbi : public EffectBase
{
public:
    Riiverbi() : EffectBase (5) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void releaseResources() override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;
    juce::String getStatusText() const override;
    double getTailLengthSeconds() const override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            mode, size, decay, predelay, damping, level, lowcut, highcut,
            early, diffusion, moddepth, width, bassmult, duck, freeze, killdry,
            count
        };
    };

    struct Room
    {
        float sizeFactor, earlyFactor, diffusionFactor, dampingFactor;
    };
    static constexpr Room roomTable[5] = {
        { 0.45f, 1.0f, 0.8f, 1.0f },  // Room
        { 1.0f, 0.6f, 0.75f, 1.0f },  // Hall
        { 0.7f, 0.0f, 0.9f, 1.4f },   // Plate
        { 0.65f, 0.9f, 0.7f, 0.9f },  // Chamber
        { 1.8f, 1.2f, 0.6f, 0.9f },   // Arena
    };
    static constexpr float fdnBaseLengths[8] = { 1031, 1327, 1523, 1801, 2053, 2311, 2633, 2953 };
    static constexpr float diffuserBaseDelays[4] = { 142, 107, 379, 277 };
    static constexpr int numTaps = 18;

    struct OnePoleState
    {
        float coef = 0.5f;
        float state = 0.0f;
    };

    // A ring per channel, of a power-of-two size, with one write position; the rings of all the
    // lines share one block of memory.
    struct Ring
    {
        int getSize() const noexcept { return mask + 1; }
        bool isPrepared() const noexcept { return data != nullptr; }
        void clear() noexcept;
        RingView view (int channel) const noexcept;
        // Channel rings start a few cache lines apart beyond their power-of-two sizes, so that
        // the write positions, which move together, do not all fall in the same cache sets.
        static constexpr int stagger = 7 * 16;
        size_t stride() const noexcept { return (size_t) getSize() + stagger; }

        float* data = nullptr;
        int32_t mask = 0;
        int32_t writePos = 0;
        int channels = 0;
    };
    Ring preDelayLine;
    Ring earlyLine;
    std::array<Ring, 4> diffusers;
    std::array<Ring, 8> fdnLines;
    LineArena lineMemory;
    OnePoleState dampingFilters[8];
    OnePoleState crossoverFilters[8];
    RandomLfo modLfos[8];
    SineRampMemo modSines[8];
    float highGain[8] = {};
    float bassGain[8] = {};
    float tapTime[numTaps] = {};
    float tapGain[numTaps] = {};
    SvfCascade lowCutFilter;
    SvfCascade highCutFilter;
    EnvelopeTimes duckTimes;
    float duckEnvelope = 0.0f;
    std::atomic<float> decayForStatus { 2.0f };
    // 0 = free, 1 = frozen: while frozen the network reads glide to whole-sample delays without
    // modulation and skip the decay and damping, so the held tail neither grows nor decays. On
    // the way the input into the reverb fades out (or in) and the lines' output crossfades
    // between the decayed and the held one.
    float freezeAmount = 0.0f;
    LazyClear lazy;

    // Where the reads fall for one space, size and pre-delay: the pre-delay and early taps, the
    // diffuser taps and the network lengths. A change crossfades from the reads of the old
    // geometry to those of the new one.
    struct Geometry
    {
        CubicTap preTap;
        CubicTap earlyTaps[numTaps];
        CubicTap diffuserTaps[4][2];
        float len[8] = {};
        float rounded[8] = {};
        int maxChunk = 1;
        int mode = -1;
        float size = 0.0f, predelay = 0.0f;
    };
    Geometry geometry, fadeFrom;
    float geometryFade = 1.0f;

    // Gains of the wet paths on short ramps, the modulation depth and the wet filters' corners
    // (in octaves) on glides, and the lines' decay gains and damping on a shared ramp.
    ParamRamp earlyRamp, lateRamp, levelRamp, widthRamp, duckRamp, diffusionRamp;
    SmoothGlide modDepthGlide, lowCutGlide, highCutGlide;
    float lineTarget[3][8] = {};
    float lineStep[3][8] = {};
    int lineRemaining = 0;
    bool linesFresh = true;

    // What the block's setup was last worked out from: the lines' targets and the wet filters'
    // designs are computed again only when these change (prepare forgets them all).
    struct LineSetting
    {
        float len[8] = {};
        float decay = 0.0f, bassMult = 0.0f, dampingHz = 0.0f;
        bool valid = false;
    };
    LineSetting lineSetting;
    struct CornerSetting
    {
        float hz = -1.0f, octave = 0.0f; // the setting and its log2
        float designedHz = -1.0f;        // the corner of the cascade's design, -1 while a glide redesigns it
    };
    CornerSetting lowCutSetting, highCutSetting;
    // Constants of the rate.
    int gainRampLength = 1;
    float freezeStep = 0.0f, fadeStep = 0.0f;

private:
    struct Block;
    bool sameLineSetting (float decay, float bassMult, float dampingHz) const noexcept;
    void setLineTargets (float decay, float bassMult, float dampingHz) noexcept;
    void setCorner (SmoothGlide& glide, SvfCascade& cascade, CornerSetting& corner, bool highPass, float hz) noexcept;
    template <bool Lazy>
    void run (const Block& block, float* left, float* right, int n) noexcept;
};

} // namespace ruvo
