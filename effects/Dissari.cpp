#include "effects/Dissari.h"

#include "effects/dsp/ExpTanh.h"
#include "effects/dsp/MovingSvf.h"
#include "effects/dsp/StereoAdaa.h"
#include "effects/dsp/StereoSvfChain.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

// process picks a row by character - firstAmpCharacter, so the rows follow the last seven names of
// the Character choice.
const Dissari::AmpModel Dissari::ampModels[7] = {
    { 720.0f, -12.0f, 0.0f, 8.0f, 900.0f, 3.0f, 0.7f, 0.0f, 4500.0f, 2.0f },   // Green Overdrive
    { 300.0f, -6.0f, 2.0f, 3.0f, 1200.0f, 1.0f, 0.7f, -2.0f, 3000.0f, 3.0f },  // Rodent Distortion
    { 200.0f, -3.0f, 0.0f, 2.0f, 800.0f, 1.0f, 0.7f, 0.0f, 5500.0f, 3.0f },    // Germanium Fuzz
    { 150.0f, 0.0f, 0.0f, 2.0f, 1000.0f, -9.0f, 0.6f, 1.0f, 6000.0f, 2.5f },   // Triangle Fuzz
    { 200.0f, -6.0f, 4.0f, 3.0f, 700.0f, 2.0f, 0.8f, 2.0f, 7000.0f, 1.5f },    // Plexi Crunch
    { 250.0f, -9.0f, 6.0f, 5.0f, 500.0f, -4.0f, 0.8f, 3.0f, 6500.0f, 2.0f },   // British Stack
    { 120.0f, 0.0f, 2.0f, 1.0f, 450.0f, -5.0f, 0.7f, 2.0f, 9000.0f, 1.0f },    // US Clean Amp
};

// Choice 0 of the Cabinet parameter is Off, so row 0 belongs to choice 1 and process subtracts
// one.
const Dissari::CabinetModel Dissari::cabinetModels[5] = {
    { 90.0f, 5500.0f, { 120.0f, 400.0f, 2500.0f }, { 1.0f, -3.0f, 3.0f }, { 1.0f, 0.8f, 1.0f } },  // 1x12 Open Back
    { 80.0f, 5000.0f, { 120.0f, 600.0f, 2000.0f }, { 2.0f, -2.0f, 4.0f }, { 1.0f, 0.8f, 1.0f } },  // 2x12 Vintage
    { 70.0f, 4800.0f, { 100.0f, 500.0f, 3000.0f }, { 4.0f, -4.0f, 5.0f }, { 1.2f, 0.8f, 1.2f } },  // 4x12 British
    { 40.0f, 4000.0f, { 80.0f, 700.0f, 1500.0f }, { 3.0f, -2.0f, 2.0f }, { 0.9f, 0.7f, 0.9f } },   // 4x10 Bass
    { 300.0f, 3500.0f, { 400.0f, 1500.0f, 2600.0f }, { 2.0f, 6.0f, 2.0f }, { 1.0f, 1.0f, 1.5f } }, // Radio Speaker
};

namespace
{
    // Indexed by the character number itself, with the amplifiers included, unlike ampModels.
    const char* const characterStatusNames[Dissari::numCharacters] = {
        "WARM TUBE", "TAPE", "CRUNCH", "FUZZ", "RECTIFY", "FOLD", "GREEN OD",
        "RODENT", "GERMANIUM", "TRIANGLE FUZZ", "PLEXI", "BRITISH STACK", "US CLEAN",
    };

    const char* const cabinetStatusNames[5] = { "1X12", "2X12", "4X12", "4X10 BASS", "RADIO" };

    // Inputs beyond this are no longer audio; holding them here keeps every filter state finite.
    constexpr float inputLimit = 1000.0f;

    // How long a moved setting takes to arrive: drive, bias, dynamic drive and Auto Gain; the
    // filters' frequencies, tilt and switching; a change of quality (as long as the
    // processor's crossfade of its dry delay).
    constexpr double settingRampSeconds = 0.02;
    constexpr double filterRampSeconds = 0.03;
    constexpr double qualityFadeSeconds = 0.03;
    // The level match's gain moves from block to block over this many samples; its first
    // blocks after a reset land at once.
    constexpr int gainRampSamples = 64;
    constexpr double autoGainWarmUpSeconds = 0.02;

    // A filter stage over m samples in place, mixed with its input by a share going from
    // shareFrom to shareTo (where it switches in or out); `run` runs the stage.
    template <typename Run>
    void runShared (const Run& run, float shareFrom, float shareTo, float* left, float* right, int m) noexcept
    {
        if (shareFrom <= 0.0f && shareTo <= 0.0f)
            return;
        if (shareFrom >= 1.0f && shareTo >= 1.0f)
        {
            run (left, right, m);
            return;
        }
        float dry[2][16];
        for (int i = 0; i < m; ++i)
        {
            dry[0][i] = left[i];
            dry[1][i] = right != nullptr ? right[i] : 0.0f;
        }
        run (left, right, m);
        for (int i = 0; i < m; ++i)
        {
            const float w = shareFrom + (shareTo - shareFrom) * (float) (i + 1) / (float) m;
            left[i] = dry[0][i] + w * (left[i] - dry[0][i]);
            if (right != nullptr)
                right[i] = dry[1][i] + w * (right[i] - dry[1][i]);
        }
    }

    // While a filter moves it goes in steps of 16 samples: each step designs the filter for its
    // end and runs with the coefficients moving there from the last step's, sample by sample.
    constexpr int glideStep = 16;
    void runMoving (SvfCascade& cascade, const SvfCascade& before, float* left, float* right, int m) noexcept
    {
        Svf* sections[4];
        for (int k = 0; k < cascade.numSections; ++k)
            sections[k] = &cascade.sections[k];
        runMovingSvf (sections, before.sections, cascade.numSections, left, right, m);
    }
} // namespace

// Covers an effect that is destroyed without a call of releaseResources; the order is the reverse
// of that in prepare.
Dissari::~Dissari()
{
    oversampler4x.release();
    oversampler2x.release();
}

// The positions in the Character and Cabinet lists are the numbers that process and getStatusText
// use as indices and that shape switches on. A new entry therefore also needs its curve, its table
// row and its status name.
void Dissari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "drive", "Drive", 0.0f, 48.0f, 12.0f, Unit::Decibels, true, linear);
    addChoice (group, "character", "Character",
               { "Warm Tube", "Tape", "Crunch", "Fuzz", "Rectify", "Fold", "Green Overdrive", "Rodent Distortion",
                 "Germanium Fuzz", "Triangle Fuzz", "Plexi Crunch", "British Stack", "US Clean Amp" },
               0, true);
    addFloat (group, "tone", "Tone", -100.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addBool (group, "autogain", "Auto Gain", true, true);
    addFloat (group, "bias", "Bias", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "dynamics", "Dynamic Drive", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "prehp", "Pre High-Pass", 20.0f, 1000.0f, 20.0f, Unit::Hertz, false, 120.0f);
    addFloat (group, "postlp", "Post Low-Pass", 1000.0f, 20000.0f, 20000.0f, Unit::Hertz, false, 6000.0f);
    addChoice (group, "quality", "Quality", { "Good (2x)", "Best (4x)" }, 0, false);
    addChoice (group, "cabinet", "Cabinet",
               { "Off", "1x12 Open Back", "2x12 Vintage", "4x12 British", "4x10 Bass", "Radio Speaker" }, 0, true);
}

void Dissari::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // A bus may report no channels; the oversampler needs at least one, and only two are processed.
    oversamplerChannels = juce::jlimit (1, 2, (int) spec.numChannels);
    maxBlockSize = juce::jmax (1, (int) spec.maximumBlockSize);

    oversampler2x.prepare (1, maxBlockSize);
    oversampler4x.prepare (2, maxBlockSize);
    for (int q = 0; q < 2; ++q)
    {
        latencyOfQuality[q] = (int) std::lrint (oversamplerFor (q).getLatencyInSamples());
        shaperTimes[q].set (oversamplerFor (q).getFactor() * sampleRate, 5.0f, 80.0f);
    }
    dcCoefficient = onePoleCoefficient (nullptr, sampleRate, 12.0f);
    forgetDesigns();
    for (auto& scratch : fadeScratch)
        scratch.assign ((size_t) maxBlockSize, 0.0f);
    fadeLength = juce::jmax (1, (int) (qualityFadeSeconds * sampleRate));

    autoGain.prepare (sampleRate, maxBlockSize);

    // The host reads the latency when it activates the plug-in, before any block.
    activeQuality = qualityParam();
    fadeRemaining = 0;
    latencySamples.store (latencyOfQuality[activeQuality]);
    snapSettings();
}

void Dissari::releaseResources()
{
    oversampler4x.release();
    oversampler2x.release();
}

void Dissari::ShaperState::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        tanhState[c].reset();
        atanState[c].reset();
        cubicState[c].reset();
        hardClipState[c].reset();
        sineState[c].reset();
        envelope[c] = 0.0f;
    }
}

int Dissari::qualityParam() const noexcept
{
    return paramValues.size() == Param::count && choiceParam (Param::quality) >= 1 ? 1 : 0;
}

void Dissari::snapSettings() noexcept
{
    for (auto* glide : { &driveDb, &bias, &dynamics, &tilt, &preHighPassShare, &postLowPassShare, &autoGainShare })
        glide->snapNext();
    preHighPassHz.snapNext();
    postLowPassHz.snapNext();
    appliedGain = 1.0f;
    autoGainWarmUp = (int) (autoGainWarmUpSeconds * sampleRate);
}

void Dissari::reset()
{
    oversampler2x.reset();
    oversampler4x.reset();
    for (auto& state : shaperStates)
        state.reset();
    for (int c = 0; c < 2; ++c)
        dcState[c] = 0.0f;

    for (auto* cascade : { &preHighPass, &postLowPass, &ampLowPass, &cabHighPass, &cabLowPass })
        cascade->reset();
    for (auto* section : { &toneLowShelf, &toneHighShelf, &ampPreLowShelf, &ampPreHighShelf, &ampPostLowShelf,
                           &ampMidBell, &ampPresenceBell, &cabBells[0], &cabBells[1], &cabBells[2] })
        section->reset();

    // A reset starts the level match afresh too, so that a run after reset repeats exactly.
    autoGain.inputEnergy = autoGain.outputEnergy = 1e-6f;
    autoGain.gain = 1.0f;

    activeQuality = qualityParam();
    fadeRemaining = 0;
    latencySamples.store (latencyOfQuality[activeQuality]);
    snapSettings();
}

template <int Character, bool Moving>
void Dissari::shapeFrames (float* frames, int numFrames, int firstFrame, int totalFrames, int numChannels, ShaperState& state,
                           const EnvelopeTimes& times, const ShapeSettings& from, const ShapeSettings& to) noexcept
{
    float env[2] = { state.envelope[0], state.envelope[1] };
    const float driveGain = from.driveGain, dyn = from.dyn, b = from.b;

    // Offsets that the bias adds, removed again after the curve.
    const auto offsetOf = [] (float bias) noexcept
    {
        if constexpr (Character == 0)
            return std::tanh (0.5f * bias);
        else if constexpr (Character == 3)
            return 0.5f * bias + 0.2f;
        else if constexpr (Character == 8)
            return std::tanh (0.4f * bias + 0.35f);
        else if constexpr (Character == 10)
            return std::tanh (0.3f * bias + 0.15f);
        else if constexpr (Character == 11)
            return std::tanh (0.3f * bias + 0.2f);
        else
            return 0.0f;
    };
    const float offset = offsetOf (b);
    const float offsetTo = Moving ? offsetOf (to.b) : offset;
    const float fuzzOffset = 0.5f * b + 0.2f;

    // In pieces: the curve's argument per sample (the envelope is recursive), the anti-aliased
    // curve over the piece with both channels side by side, then what follows the curve.
    constexpr int pieceFrames = 64;
    float v[2 * pieceFrames];
    // While the settings move: each frame's drive, dynamic drive, bias and offset.
    float gains[pieceFrames], dyns[pieceFrames], biases[pieceFrames], offsets[pieceFrames];
    const float perFrame = 1.0f / (float) totalFrames;
    for (int start = 0; start < numFrames; start += pieceFrames)
    {
        const int m = std::min (pieceFrames, numFrames - start);
        const int values = 2 * m;
        float* d = frames + 2 * start;

        if constexpr (Moving)
            for (int k = 0; k < m; ++k)
            {
                const float t = (float) (firstFrame + start + k + 1) * perFrame;
                gains[k] = from.driveGain + t * (to.driveGain - from.driveGain);
                dyns[k] = from.dyn + t * (to.dyn - from.dyn);
                biases[k] = from.b + t * (to.b - from.b);
                offsets[k] = offset + t * (offsetTo - offset);
            }
        const auto at = [&] (const float* perFrameValues, float fixed, int i) noexcept
        {
            if constexpr (Moving)
                return perFrameValues[i >> 1];
            else
                return fixed;
        };

        for (int i = 0; i < values; ++i)
        {
            const float x = d[i];
            const float gi = at (gains, driveGain, i), dynI = at (dyns, dyn, i), bi = at (biases, b, i);
            float g = gi;
            if (dynI > 0.0f)
                g = ((times.follow (env[i & 1], std::abs (x)) - 0.1f) * 3.0f * dynI + 1.0f) * gi;
            const float u = std::max (g, 0.1f) * x;

            if constexpr (Character == 0)
                v[i] = u + 0.5f * bi;
            else if constexpr (Character == 1 || Character == 4 || Character == 6)
                v[i] = u;
            else if constexpr (Character == 2)
                v[i] = 0.7f * u;
            else if constexpr (Character == 3)
                v[i] = 2.0f * u + at (offsets, fuzzOffset, i);
            else if constexpr (Character == 5)
                v[i] = u * 1.5707963f + bi;
            else if constexpr (Character == 7 || Character == 9)
                v[i] = 1.5f * u;
            else if constexpr (Character == 8)
                v[i] = 1.5f * u + 0.4f * bi + 0.35f;
            else if constexpr (Character == 10)
                v[i] = u + 0.3f * bi + 0.15f;
            else if constexpr (Character == 11)
                v[i] = 1.2f * u + 0.3f * bi + 0.2f;
            else
                v[i] = 0.5f * u;
        }

        if constexpr (Character == 0 || Character == 4 || Character == 8 || Character == 9 || Character == 10 || Character == 11)
            adaa::processFrames (state.tanhState[0], state.tanhState[1], v, v, m, numChannels);
        else if constexpr (Character == 1 || Character == 6)
            adaa::processFrames (state.atanState[0], state.atanState[1], v, d, m, numChannels);
        else if constexpr (Character == 2 || Character == 12)
            adaa::processFrames (state.cubicState[0], state.cubicState[1], v, d, m, numChannels);
        else if constexpr (Character == 3 || Character == 7)
            adaa::processFrames (state.hardClipState[0], state.hardClipState[1], v, v, m, numChannels);
        else
            adaa::processFrames (state.sineState[0], state.sineState[1], v, d, m, numChannels);

        if constexpr (Character == 0 || Character == 3 || Character == 8 || Character == 10)
            for (int i = 0; i < values; ++i)
                d[i] = v[i] - at (offsets, Character == 3 ? fuzzOffset : offset, i);
        else if constexpr (Character == 4)
            for (int i = 0; i < values; ++i)
                d[i] = v[i] + (std::abs (v[i]) - v[i]) * (0.5f * at (biases, b, i) + 0.5f);
        else if constexpr (Character == 7)
            std::copy (v, v + values, d);
        else if constexpr (Character == 9)
        {
            for (int i = 0; i < values; ++i)
                v[i] *= 2.5f;
            exptanh::block (v, d, values);
        }
        else if constexpr (Character == 11)
        {
            for (int i = 0; i < values; ++i)
                v[i] = 2.0f * (v[i] - at (offsets, offset, i));
            exptanh::block (v, d, values);
        }
    }

    state.envelope[0] = env[0];
    if (numChannels > 1)
        state.envelope[1] = env[1];
}

void Dissari::shape (int character, bool moving, float* frames, int numFrames, int firstFrame, int totalFrames, int numChannels,
                     ShaperState& state, const EnvelopeTimes& times, const ShapeSettings& from, const ShapeSettings& to) noexcept
{
    const auto run = [&] (auto characterTag, auto movingTag) noexcept
    {
        shapeFrames<decltype (characterTag)::value, decltype (movingTag)::value> (frames, numFrames, firstFrame, totalFrames, numChannels,
                                                                                  state, times, from, to);
    };
    const auto withMotion = [&] (auto characterTag) noexcept
    {
        if (moving)
            run (characterTag, std::true_type {});
        else
            run (characterTag, std::false_type {});
    };
    switch (character)
    {
        case 0: withMotion (std::integral_constant<int, 0> {}); break;
        case 1: withMotion (std::integral_constant<int, 1> {}); break;
        case 2: withMotion (std::integral_constant<int, 2> {}); break;
        case 3: withMotion (std::integral_constant<int, 3> {}); break;
        case 4: withMotion (std::integral_constant<int, 4> {}); break;
        case 5: withMotion (std::integral_constant<int, 5> {}); break;
        case 6: withMotion (std::integral_constant<int, 6> {}); break;
        case 7: withMotion (std::integral_constant<int, 7> {}); break;
        case 8: withMotion (std::integral_constant<int, 8> {}); break;
        case 9: withMotion (std::integral_constant<int, 9> {}); break;
        case 10: withMotion (std::integral_constant<int, 10> {}); break;
        case 11: withMotion (std::integral_constant<int, 11> {}); break;
        default: withMotion (std::integral_constant<int, 12> {}); break;
    }
}

void Dissari::runOversampled (int quality, int character, bool moving, float* left, float* right, int n, int numChannels,
                              const ShapeSettings& from, const ShapeSettings& to) noexcept
{
    auto& oversampler = oversamplerFor (quality);
    const int totalFrames = n * oversampler.getFactor();
    ShaperState& state = shaperStates[quality];
    const EnvelopeTimes& times = shaperTimes[quality];
    oversampler.process (left, right, n,
                         [&] (float* frames, int numFrames, int firstFrame) noexcept
                         { shape (character, moving, frames, numFrames, firstFrame, totalFrames, numChannels, state, times, from, to); });
}

void Dissari::forgetDesigns() noexcept
{
    designed = { notDesigned, notDesigned, notDesigned, -1, -1 };
}

void Dissari::changeQuality (int quality) noexcept
{
    if (fadeRemaining > 0 && quality == fadeFromQuality)
        fadeRemaining = fadeLength - fadeRemaining;
    else
    {
        oversamplerFor (quality).reset();
        shaperStates[quality].reset();
        fadeRemaining = fadeLength;
    }
    fadeFromQuality = activeQuality;
    activeQuality = quality;
    latencySamples.store (latencyOfQuality[quality]);
}

void Dissari::runQualityFade (int character, bool moving, float* left, float* right, int m, int numChannels,
                              const ShapeSettings& from, const ShapeSettings& to) noexcept
{
    float* oldLeft = fadeScratch[0].data();
    float* oldRight = right != nullptr ? fadeScratch[1].data() : nullptr;
    std::copy (left, left + m, oldLeft);
    if (right != nullptr)
        std::copy (right, right + m, oldRight);
    runOversampled (fadeFromQuality, character, moving, oldLeft, oldRight, m, numChannels, from, to);
    runOversampled (activeQuality, character, moving, left, right, m, numChannels, from, to);
    const float perSample = 1.0f / (float) fadeLength;
    for (int i = 0; i < m; ++i)
    {
        const float w = 1.0f - (float) std::max (0, fadeRemaining - (i + 1)) * perSample;
        left[i] = oldLeft[i] + w * (left[i] - oldLeft[i]);
        if (right != nullptr)
            right[i] = oldRight[i] + w * (right[i] - oldRight[i]);
    }
    fadeRemaining = std::max (0, fadeRemaining - m);
}

void Dissari::designTilt (float tiltNow) noexcept
{
    toneLowShelf.setup (Svf::LowShelf, sampleRate, 800.0f, 0.5f, -6.0f * tiltNow);
    toneHighShelf.setup (Svf::HighShelf, sampleRate, 800.0f, 0.5f, 6.0f * tiltNow);
}

void Dissari::glidePreHighPass (float* left0, float* right0, int numSamples) noexcept
{
    const double fs = sampleRate;
    designed.preHighPassHz = notDesigned;
    preHighPass.setup (true, fs, preHighPassHz.hzAfter (0), 2);
    for (int start = 0; start < numSamples; start += glideStep)
    {
        const int m = std::min (glideStep, numSamples - start);
        const float shareFrom = preHighPassShare.value(), shareTo = preHighPassShare.advance (m);
        const SvfCascade before = preHighPass;
        preHighPass.setup (true, fs, preHighPassHz.advance (m), 2);
        runShared ([&] (float* l, float* r, int k) noexcept { runMoving (preHighPass, before, l, r, k); }, shareFrom, shareTo,
                   left0 + start, right0 != nullptr ? right0 + start : nullptr, m);
    }
}

// The post chain up to the low-pass while the tilt or the low-pass moves: the DC blocker, the
// tilt and the low-pass in steps, each moving filter redesigned at each.
void Dissari::glidePost (float* left0, float* right0, int numSamples, bool tiltMoving, bool lowPassMoving, bool tiltOn) noexcept
{
    const double fs = sampleRate;
    if (tiltMoving)
        designed.tilt = notDesigned;
    if (lowPassMoving)
        designed.postLowPassHz = notDesigned;
    StereoSvfChain dcOnly, tiltChain, lowPassChain;
    tiltChain.add (toneLowShelf);
    tiltChain.add (toneHighShelf);
    lowPassChain.add (postLowPass);
    if (tiltMoving)
        designTilt (tilt.value());
    if (lowPassMoving)
        postLowPass.setup (false, fs, postLowPassHz.hzAfter (0), 2);
    for (int start = 0; start < numSamples; start += glideStep)
    {
        const int m = std::min (glideStep, numSamples - start);
        float* left = left0 + start;
        float* right = right0 != nullptr ? right0 + start : nullptr;
        dcOnly.run (left, right, m, dcState, dcCoefficient);
        if (tiltMoving)
        {
            Svf before[2] = { toneLowShelf, toneHighShelf };
            designTilt (tilt.advance (m));
            Svf* sections[2] = { &toneLowShelf, &toneHighShelf };
            runMovingSvf (sections, before, 2, left, right, m);
        }
        else if (tiltOn)
            tiltChain.run (left, right, m);
        const float shareFrom = postLowPassShare.value(), shareTo = postLowPassShare.advance (m);
        if (lowPassMoving)
        {
            const SvfCascade before = postLowPass;
            postLowPass.setup (false, fs, postLowPassHz.advance (m), 2);
            runShared ([&] (float* l, float* r, int k) noexcept { runMoving (postLowPass, before, l, r, k); }, shareFrom, shareTo,
                       left, right, m);
        }
        else
            runShared ([&] (float* l, float* r, int k) noexcept { lowPassChain.run (l, r, k); }, shareFrom, shareTo, left, right, m);
    }
}

void Dissari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int numSamples = buffer.getNumSamples();
    const int ch = std::min ({ buffer.getNumChannels(), 2, oversamplerChannels });
    if (numSamples <= 0 || ch <= 0 || ! oversampler2x.isPrepared() || ! oversampler4x.isPrepared())
        return;

    const double fs = sampleRate;
    const int character = juce::jlimit (0, numCharacters - 1, choiceParam (Param::character));
    const float t = floatParam (Param::tone) / 100.0f;
    const bool autoGainOn = boolParam (Param::autogain);
    const float prehp = floatParam (Param::prehp);
    const float postlp = floatParam (Param::postlp);
    const int quality = qualityParam();
    const int cabinet = juce::jlimit (0, 5, choiceParam (Param::cabinet));
    const bool amp = character >= firstAmpCharacter;
    const AmpModel& model = ampModels[amp ? character - firstAmpCharacter : 0];

    const int settingRamp = (int) (settingRampSeconds * fs);
    const int filterRamp = (int) (filterRampSeconds * fs);
    driveDb.setTarget (floatParam (Param::drive), settingRamp);
    bias.setTarget (juce::jlimit (0.0f, 1.0f, floatParam (Param::bias) / 100.0f), settingRamp);
    dynamics.setTarget (floatParam (Param::dynamics) / 100.0f, settingRamp);
    // A tone inside the bypassed middle glides to an exact 0, where the shelves pass the signal as it is.
    const bool tiltBypassed = tilt.value() == 0.0f;
    tilt.setTarget (std::abs (t) > 0.01f ? t : 0.0f, filterRamp);
    preHighPassHz.setTarget (prehp, filterRamp);
    preHighPassShare.setTarget (prehp > 21.0f ? 1.0f : 0.0f, filterRamp);
    postLowPassHz.setTarget (postlp, filterRamp);
    postLowPassShare.setTarget (postlp < 19900.0f ? 1.0f : 0.0f, filterRamp);
    // A filter that comes in again starts from silence, not from what it held when it went out.
    if (tiltBypassed && tilt.target != 0.0f)
    {
        toneLowShelf.reset();
        toneHighShelf.reset();
    }
    if (preHighPassShare.value() == 0.0f && preHighPassShare.target > 0.0f)
        preHighPass.reset();
    if (postLowPassShare.value() == 0.0f && postLowPassShare.target > 0.0f)
        postLowPass.reset();

    float* data[2] = { buffer.getWritePointer (0), ch > 1 ? buffer.getWritePointer (1) : nullptr };

    // Non-finite samples become silence so that no filter or oversampler state is poisoned;
    // such a block is no measurement for the level match either.
    bool nonFinite = false;
    for (int c = 0; c < ch; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[c][i];
            const bool finite = std::isfinite (x);
            nonFinite |= ! finite;
            data[c][i] = finite ? juce::jlimit (-inputLimit, inputLimit, x) : 0.0f;
        }

    const float rmsIn = bufferRms (buffer, numSamples);

    // Pre high-pass, then the amplifier's pre-emphasis (low shelf, high shelf).
    StereoSvfChain pre;
    if (preHighPassHz.moving() || preHighPassShare.moving())
        glidePreHighPass (data[0], data[1], numSamples);
    else if (preHighPassShare.value() > 0.0f)
    {
        if (designed.preHighPassHz != prehp)
        {
            preHighPass.setup (true, fs, prehp, 2);
            designed.preHighPassHz = prehp;
        }
        pre.add (preHighPass);
    }
    if (amp && designed.amp != character)
    {
        ampPreLowShelf.setup (Svf::LowShelf, fs, model.shelfHz, 0.6f, model.preLowDb);
        ampPreHighShelf.setup (Svf::HighShelf, fs, 2000.0f, 0.6f, model.preHighDb);
        ampPostLowShelf.setup (Svf::LowShelf, fs, model.shelfHz, 0.6f, model.postLowDb);
        ampMidBell.setup (Svf::Bell, fs, model.midHz, model.midQ, model.midDb);
        ampPresenceBell.setup (Svf::Bell, fs, 2800.0f, 0.8f, model.presenceDb);
        ampLowPass.setup (false, fs, model.lowPassHz, 2);
        designed.amp = character;
    }
    if (amp)
    {
        pre.add (ampPreLowShelf);
        pre.add (ampPreHighShelf);
    }
    pre.run (data[0], data[1], numSamples);

    // A change of quality: the new oversampler and shaper start from silence and fade in over
    // the old ones; turning back half way runs the fade back from where it stands.
    if (quality != activeQuality)
        changeQuality (quality);

    // The shaper's settings at the start and the end of each piece.
    const float driveMultiplier = amp ? model.driveMultiplier : 1.0f;
    const bool shaperMoving = driveDb.moving() || bias.moving() || dynamics.moving();
    ShapeSettings from { std::exp (driveDb.value() * 0.115129255f) * driveMultiplier, dynamics.value(), bias.value() };

    // The oversampler holds buffers for the prepared block size; longer buffers go in pieces.
    const int pieceSize = maxBlockSize;
    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const int m = std::min (pieceSize, numSamples - start);
        float* left = data[0] + start;
        float* right = data[1] != nullptr ? data[1] + start : nullptr;
        ShapeSettings to = from;
        if (shaperMoving)
        {
            driveDb.advance (m);
            to = { std::exp (driveDb.value() * 0.115129255f) * driveMultiplier, dynamics.advance (m), bias.advance (m) };
        }

        if (fadeRemaining > 0)
            runQualityFade (character, shaperMoving, left, right, m, ch, from, to);
        else
            runOversampled (activeQuality, character, shaperMoving, left, right, m, ch, from, to);
        from = to;
    }

    const bool tiltMoving = tilt.moving();
    const bool lowPassMoving = postLowPassHz.moving() || postLowPassShare.moving();
    const bool tiltOn = tilt.value() != 0.0f || tiltMoving;
    const bool lowPass = postLowPassShare.value() > 0.0f;
    if (tiltOn && ! tiltMoving && designed.tilt != tilt.value())
    {
        designTilt (tilt.value());
        designed.tilt = tilt.value();
    }
    if (lowPass && ! lowPassMoving && designed.postLowPassHz != postlp)
    {
        postLowPass.setup (false, fs, postlp, 2);
        designed.postLowPassHz = postlp;
    }
    if (cabinet != 0 && designed.cabinet != cabinet)
    {
        const CabinetModel& cab = cabinetModels[juce::jlimit (0, 4, cabinet - 1)];
        cabHighPass.setup (true, fs, cab.highPassHz, 2);
        for (int k = 0; k < 3; ++k)
            cabBells[k].setup (Svf::Bell, fs, cab.bellHz[k], cab.bellQ[k], cab.bellDb[k]);
        cabLowPass.setup (false, fs, cab.lowPassHz, 4);
        designed.cabinet = cabinet;
    }

    // Post chain: DC blocker, tilt, post low-pass, amplifier tone stack, cabinet; both
    // channels side by side in one loop. While the tilt or the low-pass moves, the chain up
    // to the low-pass goes in steps of 16 samples, redesigned at each.
    StereoSvfChain post;
    float* postDcState = dcState;
    if (tiltMoving || lowPassMoving)
    {
        glidePost (data[0], data[1], numSamples, tiltMoving, lowPassMoving, tiltOn);
        postDcState = nullptr;
    }
    else
    {
        if (tiltOn)
        {
            post.add (toneLowShelf);
            post.add (toneHighShelf);
        }
        if (lowPass)
            post.add (postLowPass);
    }
    if (amp)
    {
        post.add (ampPostLowShelf);
        post.add (ampMidBell);
        post.add (ampPresenceBell);
        post.add (ampLowPass);
    }
    if (cabinet != 0)
    {
        post.add (cabHighPass);
        for (auto& bell : cabBells)
            post.add (bell);
        post.add (cabLowPass);
    }
    post.run (data[0], data[1], numSamples, postDcState, dcCoefficient);

    // Auto Gain: the level match's gain moves to its new value over the first samples of the
    // block, except while it warms up after a reset (its first blocks catch up with the start
    // of the sound and land at once); where the toggle moves, its share fades in or out and
    // the gain ramps over the whole block.
    autoGainShare.setTarget (autoGainOn ? 1.0f : 0.0f, settingRamp);
    const float shareFrom = autoGainShare.value(), share = autoGainShare.advance (numSamples);
    float target = 1.0f;
    if (share > 0.0f || appliedGain != 1.0f)
    {
        const float matched = autoGainOn && ! nonFinite ? autoGain.update (rmsIn, bufferRms (buffer, numSamples)) : autoGain.gain;
        target = share >= 1.0f ? matched : (1.0f - share) + share * matched;
        if (autoGainWarmUp > 0 && shareFrom >= 1.0f)
            appliedGain = target;
        autoGainWarmUp = std::max (0, autoGainWarmUp - numSamples);
        const int rampLength = share != shareFrom ? numSamples : std::min (numSamples, gainRampSamples);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            buffer.applyGainRamp (c, 0, rampLength, appliedGain, target);
            buffer.applyGain (c, rampLength, numSamples - rampLength, target);
        }
    }
    appliedGain = target;
}

// What rings on after the input stops: the filters before the shaper (the pre high-pass, an
// amplifier's pre-emphasis), whose ring the drive lifts before it has fallen 60 dB, then the
// 12 Hz DC blocker, the slowest decay after the shaper (its one-pole falls 60 dB in
// ln 1000 / (2 pi 12 Hz), 92 ms), and a little for the oversampler and the filters in series.
double Dissari::getTailLengthSeconds() const
{
    const double twoPi = 2.0 * juce::MathConstants<double>::pi, nepersTo60Db = std::log (1000.0);
    const int character = juce::jlimit (0, numCharacters - 1, choiceParam (Param::character));
    const bool amp = character >= firstAmpCharacter;
    // The slowest pole of the filters before the shaper: a Butterworth high-pass's at
    // cutoff / sqrt 2, a shelf's (Q 0.6, no boost) at 0.83 of its frequency.
    double slowestPrePole = 0.0;
    const float prehp = floatParam (Param::prehp);
    if (prehp > 21.0f)
        slowestPrePole = twoPi * prehp / std::sqrt (2.0);
    if (amp)
    {
        const double shelfPole = twoPi * ampModels[character - firstAmpCharacter].shelfHz * 0.83;
        slowestPrePole = slowestPrePole > 0.0 ? std::min (slowestPrePole, shelfPole) : shelfPole;
    }
    double seconds = nepersTo60Db / (twoPi * 12.0) + 0.01;
    if (slowestPrePole > 0.0)
    {
        // The drive at its highest: the setting, the amplifier's multiplier and the dynamic drive's lift.
        const double drive = floatParam (Param::drive) / 20.0 * std::log (10.0)
                             + std::log ((amp ? ampModels[character - firstAmpCharacter].driveMultiplier : 1.0)
                                         * (1.0 + 2.7 * floatParam (Param::dynamics) / 100.0));
        seconds += (nepersTo60Db + std::max (0.0, drive)) / slowestPrePole;
    }
    return seconds;
}

// Builds a line such as "WARM TUBE, 12.0 DB INTO 1X12"; with the cabinet off it ends after the
// drive. The choices are limited as in process, so they stay within the name tables.
juce::String Dissari::getStatusText() const
{
    const int character = juce::jlimit (0, numCharacters - 1, choiceParam (Param::character));
    const int cabinet = juce::jlimit (0, 5, choiceParam (Param::cabinet));
    juce::String text = juce::String (characterStatusNames[character]) + ", "
                        + juce::String ((double) floatParam (Param::drive), 1) + " DB";
    if (cabinet >= 1)
        text += juce::String (" INTO ") + cabinetStatusNames[cabinet - 1];
    return text;
}

} // namespace ruvo
