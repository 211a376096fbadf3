#include "effects/Nakkimuki.h"

#include "effects/dsp/Filters.h"
#include "effects/dsp/StereoAdaa.h"
#include "effects/dsp/VectorMath.h"
#include "effects/dsp/simd/Lanes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ruvo
{

const Nakkimuki::SourceModel Nakkimuki::sourceModels[numSources] = {
    { 150.0f, 2500.0f, 1.0f, 0.8f, 0.8f, 1.0f, 1.0f, 1.0f, 14.0f }, // Drums
    { 110.0f, 1500.0f, 1.2f, 0.9f, 0.4f, 1.3f, 0.6f, 0.6f, 20.0f }, // Bass
    { 220.0f, 3500.0f, 0.5f, 1.0f, 0.9f, 0.2f, 0.8f, 0.4f, 20.0f }, // Vocal
    { 160.0f, 3000.0f, 0.9f, 1.0f, 1.0f, 0.8f, 0.7f, 0.7f, 16.0f }, // Synth
    { 120.0f, 4000.0f, 0.6f, 0.5f, 0.5f, 0.6f, 0.5f, 0.5f, 25.0f }, // Mix Bus
    { 90.0f, 2200.0f, 1.4f, 0.7f, 0.6f, 1.5f, 0.9f, 1.2f, 12.0f },  // Kick
    { 180.0f, 3200.0f, 0.8f, 1.3f, 0.9f, 0.3f, 1.2f, 1.1f, 10.0f }, // Snare
    { 450.0f, 6500.0f, 0.2f, 0.6f, 1.3f, 0.0f, 0.5f, 0.9f, 4.0f },  // Hat
    { 300.0f, 5000.0f, 0.2f, 0.5f, 1.1f, 0.0f, 0.8f, 0.5f, 8.0f },  // Cymbals
};

namespace
{
    const char* const sourceStatusNames[Nakkimuki::numSources] = {
        "DRUMS", "BASS", "VOCAL", "SYNTH", "MIX BUS", "KICK", "SNARE", "HAT", "CYMBALS",
    };

    constexpr float inputLimit = 1000.0f;

    // How long a moved setting takes to arrive: the band amounts and the Auto Gain toggle, the
    // crossovers of a new source.
    constexpr double amountRampSeconds = 0.02;
    constexpr double crossoverRampSeconds = 0.03;

    // The ceiling's cubic curve has slope 1.5 at zero; scaling its input by 1 / 1.5 makes the
    // ceiling unity gain for small signals while its output still stays within +-ceilingLevel.
    constexpr float ceilingLevel = 0.98f;
    constexpr float ceilingInputScale = 1.0f / (1.5f * ceilingLevel);

    // Whole percent, halves to the even neighbour.
    juce::String percentText (float value) { return juce::String ((int) std::nearbyint (value)); }

    // Four float lanes (both channels side by side, or two pairs of them), at the vector
    // layer's baseline.
    using A = simd::Baseline;
    using V4 = simd::Float<A>;
    static_assert (simd::width<A> == 4);

    inline V4 pairOf (float a, float b) noexcept { return simd::makePair<A> (a, b); }
    // Set where x * 0 is 0 (x finite).
    inline auto finiteMask (V4 x) noexcept { return x * V4 (0.0f) == V4 (0.0f); }
    // Where x * 0 is not 0 (NaN, infinity), zero.
    inline V4 finiteOrZero (V4 x) noexcept { return simd::keepWhere (finiteMask (x), x); }
    // Lanes 0 and 1 both their mean (lanes 2 and 3 are never read where this is used).
    inline V4 meanOfFirstTwo (V4 a) noexcept { return (a + simd::swapInPairs (a)) * V4 (0.5f); }
    inline void storeFirstTwo (V4 a, float* p0, float* p1) noexcept
    {
        *p0 = simd::firstLane (a);
        *p1 = simd::lane<1> (a);
    }

    // fastLog2 and fastExp2 on four lanes (x clamped to -126..127 in the latter).
    inline V4 log2Of (V4 x) noexcept { return fastlog::log2 (x); }
    inline V4 exp2Of (V4 x) noexcept { return fastlog::exp2 (x); }

    // Each channel's flat ADAA stage over a run of samples in place, both channels in one pass.
    template <typename Stage, typename Channels>
    void shapeFlat (Stage (&stages)[2], Channels& channels, int numChannels, int numSamples) noexcept
    {
        if (numChannels == 2)
            processFlatStereo (stages, &channels[0][0], &channels[1][0], numSamples);
        else
            stages[0].processFlatBlock (&channels[0][0], &channels[0][0], numSamples);
    }

    // One Linkwitz-Riley section (a trapezoidal state-variable filter at Butterworth damping)
    // on the lanes of x: its low-pass and all-pass outputs.
    struct SectionLanes
    {
        SectionLanes (const Nakkimuki::SectionState& state, const Nakkimuki::SectionCoefficients& c) noexcept
            : g (c.g), h (c.h), damping (c.g + std::sqrt (2.0f)), s1 (simd::load<A> (state.s1)), s2 (simd::load<A> (state.s2))
        {
        }

        void setCoefficients (const Nakkimuki::SectionCoefficients& c) noexcept
        {
            g = V4 (c.g);
            h = V4 (c.h);
            damping = V4 (c.g + std::sqrt (2.0f));
        }

        void run (V4 x, V4& lowPass, V4& allPass) noexcept
        {
            const V4 yH = ((x - damping * s1) - s2) * h;
            const V4 yB = g * yH + s1;
            s1 = g * yH + yB;
            const V4 yL = g * yB + s2;
            s2 = g * yB + yL;
            lowPass = yL;
            allPass = (yL - V4 (std::sqrt (2.0f)) * yB) + yH;
        }

        // Back into the record, values that would only decay into the denormals as zero.
        void save (Nakkimuki::SectionState& state) const noexcept
        {
            simd::store (state.s1, s1);
            simd::store (state.s2, s2);
            for (float* s : { state.s1, state.s2 })
                for (int i = 0; i < 4; ++i)
                    if (! (s[i] < -1.0e-8f || s[i] > 1.0e-8f))
                        s[i] = 0.0f;
        }

        V4 g, h, damping, s1, s2;
    };
} // namespace

void Nakkimuki::SectionCoefficients::set (double sampleRate, float cutoffHz) noexcept
{
    const double fc = std::min ((double) cutoffHz, 0.45 * sampleRate);
    g = (float) std::tan (juce::MathConstants<double>::pi * fc / sampleRate);
    const auto r2 = (float) std::sqrt (2.0);
    h = (float) (1.0 / (1.0 + (double) (r2 * g) + (double) (g * g)));
}

void Nakkimuki::designForRate (double fs) noexcept
{
    // Everything that follows the rate, and what the rate's change leaves to be worked out again.
    design = {};
    design.sampleRate = fs;
    design.subHighPass = onePoleCoefficient (nullptr, fs, 30.0f);
    fastEnvelopeCoefficients.set (fs, 0.3f, 90.0f);
    squashCompressor.set (fs, -30.0f, 6.0f, 6.0f, 3.0f, 80.0f);
    lardCompressor.set (fs, -30.0f, 10.0f, 6.0f, 6.0f, 40.0f);
}

void Nakkimuki::LinkedCompressor::set (double sampleRate, float newThresholdDb, float ratio, float kneeDb, float attackMs,
                                       float releaseMs) noexcept
{
    thresholdDb = newThresholdDb;
    slope = 1.0f / std::max (1.0f, ratio) - 1.0f;
    halfKneeDb = kneeDb * 0.5f;
    kneeScale = kneeDb > 0.0f ? 1.0f / (2.0f * kneeDb) : 0.0f;
    attackCoeff = timeConstantCoefficient (std::max (0.02f, attackMs), (float) sampleRate);
    releaseCoeff = timeConstantCoefficient (std::max (1.0f, releaseMs), (float) sampleRate);
}

// The level in dB and the soft-knee target four frames at a time, then the envelope's
// recurrence frame by frame, then the gains four at a time again.
void Nakkimuki::LinkedCompressor::process (const float* a, const float* b, float* gains, int numSamples) noexcept
{
    constexpr int maxFrames = 64;
    jassert (numSamples <= maxFrames);
    float target[maxFrames + 4], envelope[maxFrames + 4], attackBase[maxFrames], releaseBase[maxFrames];

    const V4 floorLevel (1e-9f), threshold (thresholdDb), kneeSlope (slope), halfKnee (halfKneeDb), scale (kneeScale), zero (0.0f);
    const auto targets = [&] (const float* x, const float* y, float* out)
    {
        const V4 linked = simd::max (simd::abs (simd::loadu<A> (x)), simd::abs (simd::loadu<A> (y)));
        const V4 level = simd::select (linked > floorLevel, simd::min (linked, V4 (FLT_MAX)), floorLevel);
        const V4 over = V4 (6.0205999f) * log2Of (level) - threshold;
        const V4 above = simd::select (over > zero, over * kneeSlope, zero);
        const V4 t = over + halfKnee;
        const V4 inKnee = ((t * t) * kneeSlope) * scale;
        simd::storeu (out, zero - simd::select (halfKnee > simd::abs (over), inKnee, above));
    };
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        targets (a + i, b + i, target + i);
    if (i < numSamples)
    {
        float x[4] = {}, y[4] = {};
        std::copy (a + i, a + numSamples, x);
        std::copy (b + i, b + numSamples, y);
        targets (x, y, target + i);
    }

    // The envelope's step t + c (env - t) as (t - c t) + c env, the first part worked out beside
    // the recurrence. Of the attack and the release step, the one a comparison would pick is
    // the larger where the attack coefficient is the smaller (towards a higher target the
    // attack step lies above, away from it the release step), else the smaller. So the chain
    // from frame to frame is a multiply, an add and a max (or min), with no branch for noise
    // at the threshold to mispredict.
    for (int k = 0; k < numSamples; ++k)
    {
        attackBase[k] = target[k] - target[k] * attackCoeff;
        releaseBase[k] = target[k] - target[k] * releaseCoeff;
    }
    const float attack = attackCoeff, release = releaseCoeff;
    float env = envelopeDb;
    if (attack <= release)
        for (int k = 0; k < numSamples; ++k)
            envelope[k] = env = std::max (attackBase[k] + attack * env, releaseBase[k] + release * env);
    else
        for (int k = 0; k < numSamples; ++k)
            envelope[k] = env = std::min (attackBase[k] + attack * env, releaseBase[k] + release * env);
    // Below 1e-20 dB the envelope is zero, long before its decay reaches the denormals.
    env = std::abs (env) >= 1e-20f ? env : 0.0f;
    envelopeDb = env;

    for (int k = numSamples; k < ((numSamples + 3) & ~3); ++k)
        envelope[k] = 0.0f;
    for (int k = 0; k < numSamples; k += 4)
    {
        float g[4];
        simd::storeu (g, exp2Of ((zero - simd::loadu<A> (envelope + k)) * V4 (0.16609640f)));
        std::copy (g, g + std::min (4, numSamples - k), gains + k);
    }
}

void Nakkimuki::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "fat", "Fat", 0.0f, 100.0f, 35.0f, Unit::Percent, true, linear);
    addFloat (group, "grease", "Grease", 0.0f, 100.0f, 20.0f, Unit::Percent, true, linear);
    addFloat (group, "lard", "Lard", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addChoice (group, "source", "Source",
               { "Drums", "Bass", "Vocal", "Synth", "Mix Bus", "Kick", "Snare", "Hat", "Cymbals" }, 0, true);
    addBool (group, "autogain", "Auto Gain", true, true);
    addFloat (group, "low", "Low Drive", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "mid", "Mid Drive", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "high", "Exciter", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "sub", "Sub Weight", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "squash", "Squash", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addBool (group, "ceiling", "Ceiling Clip", true, false);
    addBool (group, "monobass", "Mono Bass", true, false);
}

void Nakkimuki::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    lowSplitFirst = lowSplitSecond = highSplitFirst = highSplitSecond = {};
    squashCompressor.envelopeDb = lardCompressor.envelopeDb = 0.0f;
    autoGain.prepare (sampleRate, juce::jmax (1, (int) spec.maximumBlockSize));
    snapSettings();
}

void Nakkimuki::snapSettings() noexcept
{
    for (auto& a : amounts)
        a.snapNext();
    lowCrossoverHz.snapNext();
    highCrossoverHz.snapNext();
    autoGainShare.snapNext();
    followersStale = false;
}

void Nakkimuki::reset()
{
    lowSplitFirst = lowSplitSecond = highSplitFirst = highSplitSecond = {};
    for (int c = 0; c < 2; ++c)
    {
        lowState[c].reset();
        midState[c].reset();
        highState[c].reset();
        ceilingState[c].reset();
        lardState[c].reset();
        subLowPassState[c] = subHighPassState[c] = 0.0f;
    }
    squashCompressor.envelopeDb = lardCompressor.envelopeDb = 0.0f;
    fastEnvelope = slowEnvelope = 0.0f;
    appliedGain = 1.0f;
    snapSettings();
    // A reset starts the level match afresh too, so that a run after reset repeats exactly.
    autoGain.inputEnergy = autoGain.outputEnergy = 1e-6f;
    autoGain.gain = 1.0f;
}

// The shapers here run at the base rate, so they take the flat-response ADAA form: the classic
// form's two-tap average would tilt the bands against each other and break their flat sum.
void Nakkimuki::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int n = buffer.getNumSamples();
    const int ch = std::min (buffer.getNumChannels(), 2);
    if (n <= 0 || ch <= 0)
        return;

    const double fs = sampleRate;
    const auto& row = sourceModels[juce::jlimit (0, numSources - 1, choiceParam (Param::source))];
    const float F = floatParam (Param::fat) / 100.0f;
    const float G = floatParam (Param::grease) / 100.0f;
    const float L = floatParam (Param::lard) / 100.0f;
    const float lowP = floatParam (Param::low) / 100.0f;
    const float midP = floatParam (Param::mid) / 100.0f;
    const float highP = floatParam (Param::high) / 100.0f;
    const float subP = floatParam (Param::sub) / 100.0f;
    const float sqP = floatParam (Param::squash) / 100.0f;
    const bool autoGainOn = boolParam (Param::autogain);
    const bool ceilingOn = boolParam (Param::ceiling);
    const bool monoBass = boolParam (Param::monobass) && ch == 2;

    float* data[2] = { buffer.getWritePointer (0), ch > 1 ? buffer.getWritePointer (1) : buffer.getWritePointer (0) };

    // Non-finite samples become silence so that no filter or follower state is poisoned;
    // such a block is no measurement for the level match either.
    bool nonFinite = false;
    for (int c = 0; c < ch; ++c)
    {
        float* d = data[c];
        int i = 0;
        auto allFinite = finiteMask (V4 (0.0f));
        for (; i + 4 <= n; i += 4)
        {
            const V4 x = simd::loadu<A> (d + i);
            const auto finite = finiteMask (x);
            allFinite = allFinite && finite;
            simd::storeu (d + i, simd::min (V4 (inputLimit), simd::max (V4 (-inputLimit), simd::keepWhere (finite, x))));
        }
        nonFinite |= ! xsimd::all (allFinite);
        for (; i < n; ++i)
        {
            const float x = d[i];
            const bool finite = std::isfinite (x);
            nonFinite |= ! finite;
            d[i] = finite ? juce::jlimit (-inputLimit, inputLimit, x) : 0.0f;
        }
    }

    const float rmsIn = bufferRms (buffer, n);

    const int amountRamp = (int) (amountRampSeconds * fs);
    const int crossoverRamp = (int) (crossoverRampSeconds * fs);
    // (A glide asked again for the frequency it already heads for is left as it is.)
    for (auto [glide, hz] : { std::pair { &lowCrossoverHz, row.lowCrossoverHz }, std::pair { &highCrossoverHz, row.highCrossoverHz } })
        if (glide->octaves.fresh || hz != glide->targetHz)
            glide->setTarget (hz, crossoverRamp);
    const bool crossoversMoving = lowCrossoverHz.moving() || highCrossoverHz.moving();

    // Coefficients are worked out again only when what they follow has moved.
    if (design.sampleRate != fs)
        designForRate (fs);
    if (design.lowCrossoverHz != lowCrossoverHz.hzAfter (0))
    {
        design.lowCrossoverHz = lowCrossoverHz.hzAfter (0);
        design.lowCrossover.set (fs, design.lowCrossoverHz);
        design.subLowPass = onePoleCoefficient (nullptr, fs, 0.8f * design.lowCrossoverHz);
    }
    if (design.highCrossoverHz != highCrossoverHz.hzAfter (0))
    {
        design.highCrossoverHz = highCrossoverHz.hzAfter (0);
        design.highCrossover.set (fs, design.highCrossoverHz);
    }
    if (design.slowAttackMs != row.slowAttackMs)
    {
        design.slowAttackMs = row.slowAttackMs;
        slowEnvelopeCoefficients.set (fs, row.slowAttackMs, 90.0f);
    }
    const SectionCoefficients lowCrossover = design.lowCrossover, highCrossover = design.highCrossover;
    const float subLowPassCoefficient = design.subLowPass;
    const float subHighPassCoefficient = design.subHighPass;

    {
        const float LD = 1.0f + 9.0f * row.lowWeight * F * lowP * (1.0f + 0.6f * L);
        const float MD = 1.0f + 7.0f * row.midWeight * (0.4f * F + G) * midP;
        const float MB = 0.45f * G;
        if (MB != design.midBias)
        {
            design.midBias = MB;
            design.midOffset = std::tanh (MB);
        }
        const float targets[numAmounts] = { LD,
                                            MD,
                                            0.55f * row.exciterWeight * (0.6f * F + 0.4f * G) * highP,
                                            row.subWeight * F * subP * (1.0f + 0.5f * L),
                                            row.squashWeight * F * sqP,
                                            row.lardWeight * 1.6f * L,
                                            0.4f * L,
                                            MB,
                                            1.0f / std::sqrt (LD),
                                            1.0f / std::sqrt (MD),
                                            design.midOffset };
        for (int a = 0; a < numAmounts; ++a)
            amounts[a].setTarget (targets[a], amountRamp);
    }
    bool amountsMoving = false;
    // At rest, the amounts as locals, which no write to the buffer can alias.
    float fixedAmount[numAmounts];
    for (int a = 0; a < numAmounts; ++a)
    {
        amountsMoving = amountsMoving || amounts[a].moving();
        fixedAmount[a] = amounts[a].value();
    }

    // In pieces: the recursive parts (followers, band split, sub filters) run per sample with
    // both channels in vector lanes, the compressors' gains and each shaper over the whole piece.
    constexpr int pieceSize = 64;
    alignas (16) float transient[pieceSize + 4];
    alignas (16) float fastLevel[pieceSize + 4], slowLevel[pieceSize + 4];
    float lowBand[2][pieceSize], midBand[2][pieceSize], highBand[2][pieceSize], subBand[2][pieceSize];
    float squashGain[pieceSize], lardGain[pieceSize];
    float out[2][pieceSize];
    float lowShaped[2][pieceSize], midShaped[2][pieceSize], highShaped[2][pieceSize];
    // Each amount per sample of the piece while it moves.
    alignas (16) float ramp[numAmounts][pieceSize + 4];

    // The whole block; with Moving, every amount is read per sample from `ramp`. The filter
    // states live in the body's own locals, where the writes to the bands cannot alias them.
    const auto runBlock = [&] (auto movingTag) noexcept
    {
        constexpr bool Moving = decltype (movingTag)::value;
        const auto amount = [&] (int a, int k) noexcept
        {
            if constexpr (Moving)
                return ramp[a][k];
            else
                return fixedAmount[a];
        };
        SectionLanes lowFirst (lowSplitFirst, lowCrossover), lowSecond (lowSplitSecond, lowCrossover);
        SectionLanes highFirst (highSplitFirst, highCrossover), highSecond (highSplitSecond, highCrossover);
        V4 subLowPass = pairOf (subLowPassState[0], subLowPassState[1]);
        V4 subHighPass = pairOf (subHighPassState[0], subHighPassState[1]);
        V4 subLowPassG (subLowPassCoefficient);
        const V4 subHighPassG (subHighPassCoefficient);

        for (int start = 0; start < n; start += pieceSize)
        {
            const int m = std::min (pieceSize, n - start);
            if (crossoversMoving)
            {
                // A new source's crossovers, redesigned piece by piece on their way.
                const float lowHz = lowCrossoverHz.advance (m);
                SectionCoefficients lowNow, highNow;
                lowNow.set (fs, lowHz);
                highNow.set (fs, highCrossoverHz.advance (m));
                lowFirst.setCoefficients (lowNow);
                lowSecond.setCoefficients (lowNow);
                highFirst.setCoefficients (highNow);
                highSecond.setCoefficients (highNow);
                subLowPassG = V4 (onePoleCoefficient (nullptr, fs, 0.8f * lowHz));
            }
            const float* in0 = data[0] + start;
            const float* in1 = data[1] + start;

            // The transient stage and the lard layer run while their amount is above zero at
            // either end of a glide.
            const auto& tr = amounts[transientAmount];
            const auto& lm = amounts[lardMix];
            const bool transientOn = tr.value() > 0.0f || tr.target > 0.0f;
            const bool lardOn = lm.value() > 0.0f || lm.target > 0.0f;
            if constexpr (Moving)
                for (int a = 0; a < numAmounts; ++a)
                {
                    for (int k = 0; k < m; ++k)
                        ramp[a][k] = amounts[a].valueAfter (k + 1);
                    std::fill (ramp[a] + m, ramp[a] + ((m + 3) & ~3), ramp[a][m - 1]);
                    amounts[a].advance (m);
                }

            // Transient lift: fast against slow follower of the louder channel, in dB, scaled by TR.
            if (transientOn)
            {
                // Followers that stood still while the music went on start level with each other.
                if (followersStale)
                    fastEnvelope = slowEnvelope = std::max (std::abs (in0[0]), std::abs (in1[0]));
                followersStale = false;
                // Lane 0 the fast follower, lane 1 the slow one. Each step, in + c (env - in) with the
                // attack coefficient where the input is above, is the larger of the attack and the
                // release step (both followers attack faster than they release): a short chain and
                // no branch. The input is finite and bounded here, so the followers stay finite.
                const V4 attack = pairOf (fastEnvelopeCoefficients.attackCoeff, slowEnvelopeCoefficients.attackCoeff);
                const V4 release = pairOf (fastEnvelopeCoefficients.releaseCoeff, slowEnvelopeCoefficients.releaseCoeff);
                V4 followers = pairOf (fastEnvelope, slowEnvelope);
                for (int k = 0; k < m; ++k)
                {
                    const V4 peak (std::max (std::abs (in0[k]), std::abs (in1[k])));
                    followers = simd::max (peak - peak * attack + attack * followers, peak - peak * release + release * followers);
                    storeFirstTwo (followers, fastLevel + k, slowLevel + k);
                }
                fastEnvelope = fastLevel[m - 1];
                slowEnvelope = slowLevel[m - 1];
                for (int k = m; k < ((m + 3) & ~3); ++k)
                    fastLevel[k] = slowLevel[k] = 0.0f;
                const V4 offset (1e-6f);
                for (int k = 0; k < m; k += 4)
                {
                    V4 trAmount;
                    if constexpr (Moving)
                        trAmount = simd::load<A> (ramp[transientAmount] + k);
                    else
                        trAmount = V4 (fixedAmount[transientAmount]);
                    const V4 ratio = simd::max (V4 (1e-9f), (simd::load<A> (fastLevel + k) + offset) / (simd::load<A> (slowLevel + k) + offset));
                    const V4 liftDb = simd::min (V4 (12.0f), simd::max (V4 (0.0f), V4 (6.0205999f) * log2Of (ratio) * trAmount));
                    simd::store (transient + k, exp2Of (liftDb * V4 (0.16609640f)));
                }
            }
            else
            {
                followersStale = true;
                std::fill (transient, transient + m, 1.0f);
            }

            for (int k = 0; k < m; ++k)
            {
                V4 lowPart, lowAllPass, unused, upperAllPass, midPart;
                lowFirst.run (pairOf (in0[k], in1[k]), lowPart, lowAllPass);
                lowSecond.run (lowPart, lowPart, unused);
                const V4 upperPart = lowAllPass - lowPart;
                // Lanes 0, 1: the upper part's split; lanes 2, 3: the lower part's all-pass.
                highFirst.run (simd::lowPairs (upperPart, lowPart), midPart, upperAllPass);
                V4 low = simd::highPairs (upperAllPass, upperAllPass);
                highSecond.run (midPart, midPart, unused);
                const V4 high = upperAllPass - midPart;

                if (monoBass)
                    low = meanOfFirstTwo (low);

                // The sub: a low-passed, full-wave rectified low band with its DC (below 30 Hz) taken out.
                const V4 v = (low - subLowPass) * subLowPassG;
                const V4 s = subLowPass + v;
                subLowPass = finiteOrZero (s + v);
                const V4 r = V4 (2.0f) * simd::abs (s);
                const V4 w = (r - subHighPass) * subHighPassG;
                const V4 rLow = subHighPass + w;
                subHighPass = finiteOrZero (rLow + w);

                storeFirstTwo (low, lowBand[0] + k, lowBand[1] + k);
                storeFirstTwo (midPart, midBand[0] + k, midBand[1] + k);
                storeFirstTwo (high, highBand[0] + k, highBand[1] + k);
                storeFirstTwo (r - rLow, subBand[0] + k, subBand[1] + k);
            }

            squashCompressor.process (midBand[0], midBand[ch - 1], squashGain, m);

            for (int c = 0; c < ch; ++c)
                for (int k = 0; k < m; ++k)
                {
                    lowShaped[c][k] = amount (lowDrive, k) * lowBand[c][k];
                    midShaped[c][k] = amount (midDrive, k) * midBand[c][k] + amount (midBias, k);
                    highShaped[c][k] = 4.0f * highBand[c][k];
                }
            shapeFlat (lowState, lowShaped, ch, m);
            shapeFlat (midState, midShaped, ch, m);
            shapeFlat (highState, highShaped, ch, m);

            for (int c = 0; c < ch; ++c)
                for (int k = 0; k < m; ++k)
                {
                    const float lowOut = lowShaped[c][k] * amount (lowMakeUp, k);
                    const float midOut = (midShaped[c][k] - amount (midOffset, k)) * amount (midMakeUp, k);
                    const float highOut = highBand[c][k] + amount (exciter, k) * highShaped[c][k];
                    out[c][k] = ((2.0f * amount (squashAmount, k) * squashGain[k] * midBand[c][k] + midOut)
                                 + (lowOut + amount (subAmount, k) * subBand[c][k]))
                                + highOut;
                }

            if (lardOn)
            {
                lardCompressor.process (out[0], out[ch - 1], lardGain, m);
                for (int c = 0; c < ch; ++c)
                    for (int k = 0; k < m; ++k)
                        lowShaped[c][k] = out[c][k] * lardGain[k] * 1.9952623f;
                shapeFlat (lardState, lowShaped, ch, m);
                for (int c = 0; c < ch; ++c)
                    for (int k = 0; k < m; ++k)
                        out[c][k] += amount (lardMix, k) * lowShaped[c][k];
            }

            for (int c = 0; c < ch; ++c)
                for (int k = 0; k < m; ++k)
                    data[c][start + k] = transient[k] * out[c][k];
        }

        lowFirst.save (lowSplitFirst);
        lowSecond.save (lowSplitSecond);
        highFirst.save (highSplitFirst);
        highSecond.save (highSplitSecond);
        storeFirstTwo (subLowPass, subLowPassState, subLowPassState + 1);
        storeFirstTwo (subHighPass, subHighPassState, subHighPassState + 1);
    };
    if (amountsMoving)
        runBlock (std::true_type {});
    else
        runBlock (std::false_type {});

    // Auto Gain's share glides in and out, so that the toggle moves the gain as smoothly as
    // whatever block size the host runs; the gain ramps over the block to its target.
    autoGainShare.setTarget (autoGainOn ? 1.0f : 0.0f, amountRamp);
    const float share = autoGainShare.advance (n);
    float target = 1.0f;
    if (share > 0.0f)
    {
        const float matched = autoGainOn && ! nonFinite ? autoGain.update (rmsIn, bufferRms (buffer, n)) : autoGain.gain;
        target = share >= 1.0f ? matched : (1.0f - share) + share * matched;
    }
    const float step = (target - appliedGain) / (float) n;
    for (int c = 0; c < ch; ++c)
    {
        float* d = data[c];
        if (ceilingOn)
        {
            for (int i = 0; i < n; ++i)
                d[i] = (appliedGain + (float) (i + 1) * step) * d[i] * ceilingInputScale;
        }
        else
        {
            for (int i = 0; i < n; ++i)
                d[i] *= appliedGain + (float) (i + 1) * step;
        }
    }
    if (ceilingOn)
    {
        shapeFlat (ceilingState, data, ch, n);
        for (int c = 0; c < ch; ++c)
            for (int i = 0; i < n; ++i)
                data[c][i] *= ceilingLevel;
    }
    appliedGain = target;
}

// What rings on once the input stops: the sub's 30 Hz one-pole high-pass while the sub is
// heard, else the low crossover's sections (the slowest pole pair of the split), each to
// -60 dB, and further by as much as the squash and lard layers lift a tail while their
// compressors let go.
double Nakkimuki::getTailLengthSeconds() const
{
    const auto& row = sourceModels[juce::jlimit (0, numSources - 1, choiceParam (Param::source))];
    const double F = floatParam (Param::fat) / 100.0, L = floatParam (Param::lard) / 100.0;
    const double squash = row.squashWeight * F * floatParam (Param::squash) / 100.0;
    const double lift = (1.0 + 2.0 * squash) * (1.0 + 2.0 * 0.4 * L);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    double slowestPole = twoPi * row.lowCrossoverHz / std::sqrt (2.0);
    if (row.subWeight * F * floatParam (Param::sub) > 0.0)
        slowestPole = std::min (slowestPole, twoPi * 30.0);
    return std::log (1000.0 * lift) / slowestPole + 0.005;
}

juce::String Nakkimuki::getStatusText() const
{
    juce::String text = juce::String (sourceStatusNames[juce::jlimit (0, numSources - 1, choiceParam (Param::source))])
                        + ", FAT " + percentText (floatParam (Param::fat)) + " %, GREASE "
                        + percentText (floatParam (Param::grease)) + " %";
    const float lard = floatParam (Param::lard);
    if (lard > 0.5f)
        text += ", LARD " + percentText (lard) + " %";
    return text;
}

} // namespace ruvo
