/*
 * Distorts one or two channels with one of thirteen curves, optionally framed by an amplifier's
 * filters and a speaker cabinet's. process works in place: it limits and measures the input,
 * filters it, raises the sample rate, bends the samples in shape, comes back down, filters again
 * and matches the level. shape turns the character number into an instance of shapeFrames, whose
 * envelopes and curve states carry on from block to block. Models and names are looked up by
 * choice number, so the tables and the lists in addParameters must keep the same order. Until
 * prepare has run, process leaves its buffer unchanged.
 */
#include "effects/Dissari.h"

#include "effects/dsp/StereoAdaa.h"
#include "effects/dsp/StereoSvfChain.h"

#include <algorithm>
#include <cmath>

#if RUVO_STEREO_ADAA_AVX2
#include <immintrin.h>
#endif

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

    // tanh through one exponential (the library's tanhf costs several times as much); within
    // 2e-7 of it, and exactly +-1 beyond |x| = 10.
    inline float fastTanh (float x) noexcept
    {
        // Uses tanh x = (e^2x - 1) / (e^2x + 1). The clamp keeps the exponential finite, since
        // infinity over infinity would give NaN; at 10 it is about 4.9e8, where adding or taking
        // off 1 no longer changes a float, so the quotient is exactly 1.
        const float e = std::exp (2.0f * juce::jlimit (-10.0f, 10.0f, x));
        return (e - 1.0f) / (e + 1.0f);
    }

#if RUVO_CLIPPERS_SSE2
    // fastTanh on four values, with its exponential as 2^k exp(r), |r| <= ln 2 / 2, Taylor
    // series to r^7 (within an ulp or so of the library's expf).
    inline __m128 fastTanh4 (__m128 x) noexcept
    {
        const __m128 t = _mm_mul_ps (_mm_set1_ps (2.0f), _mm_min_ps (_mm_set1_ps (10.0f), _mm_max_ps (_mm_set1_ps (-10.0f), x)));
        // k is t / ln 2 rounded to the nearest whole number. For x = 1, t = 2 and 2.885 rounds to
        // 3, which leaves r = -0.079; then e = 8 * 0.924 = 7.389 and the result is 6.389 / 8.389 =
        // 0.762.
        const __m128i ki = _mm_cvtps_epi32 (_mm_mul_ps (t, _mm_set1_ps (1.44269504f)));
        const __m128 k = _mm_cvtepi32_ps (ki);
        // ln 2 in two parts; k times the first is exact.
        const __m128 r =
            _mm_sub_ps (_mm_sub_ps (t, _mm_mul_ps (k, _mm_set1_ps (0.693145752f))), _mm_mul_ps (k, _mm_set1_ps (1.42860677e-6f)));
        // Horner's scheme from the highest power down: each pass multiplies by r and adds the next
        // coefficient, and the last two ones are the factor of r and the constant.
        __m128 p = _mm_set1_ps (1.0f / 5040.0f);
        for (float coefficient : { 1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f })
            p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (coefficient));
        // Adding 127 and shifting by 23 writes k into the exponent bits of a float, which makes
        // 2^k. The clamp to +-20 holds k within +-29, far from the ends of the exponent's range.
        const __m128 e = _mm_mul_ps (p, _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (ki, _mm_set1_epi32 (127)), 23)));
        const __m128 one = _mm_set1_ps (1.0f);
        return _mm_div_ps (_mm_sub_ps (e, one), _mm_add_ps (e, one));
    }
#endif

#if RUVO_STEREO_ADAA_AVX2
    // fastTanh4 on eight values in AVX2 lanes, operation for operation (the same results).
    __attribute__ ((target ("avx2"))) void fastTanhBlockAvx2 (const float* in, float* out, int n) noexcept
    {
        // Whole groups of eight only: a remainder would stay unwritten, so the caller passes a
        // multiple of eight. The function is compiled for AVX2 whatever the rest of the file
        // targets, and may run only after a check of the processor.
        for (int i = 0; i + 8 <= n; i += 8)
        {
            const __m256 x = _mm256_loadu_ps (in + i);
            const __m256 t = _mm256_mul_ps (_mm256_set1_ps (2.0f), _mm256_min_ps (_mm256_set1_ps (10.0f), _mm256_max_ps (_mm256_set1_ps (-10.0f), x)));
            const __m256i ki = _mm256_cvtps_epi32 (_mm256_mul_ps (t, _mm256_set1_ps (1.44269504f)));
            const __m256 k = _mm256_cvtepi32_ps (ki);
            const __m256 r = _mm256_sub_ps (_mm256_sub_ps (t, _mm256_mul_ps (k, _mm256_set1_ps (0.693145752f))),
                                            _mm256_mul_ps (k, _mm256_set1_ps (1.42860677e-6f)));
            __m256 p = _mm256_set1_ps (1.0f / 5040.0f);
            for (float coefficient : { 1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f })
                p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (coefficient));
            const __m256 e = _mm256_mul_ps (p, _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (ki, _mm256_set1_epi32 (127)), 23)));
            const __m256 one = _mm256_set1_ps (1.0f);
            _mm256_storeu_ps (out + i, _mm256_div_ps (_mm256_sub_ps (e, one), _mm256_add_ps (e, one)));
        }
    }
#endif

    // fastTanh over a block; out may be in.
    void fastTanhBlock (const float* in, float* out, int n) noexcept
    {
#if RUVO_CLIPPERS_SSE2
        // Counts the values done so far and is handed from the widest loop to the narrower ones.
        // With n = 23, AVX2 takes 16, the groups of four take 4 and the padded rest takes 3.
        int i = 0;
#if RUVO_STEREO_ADAA_AVX2
        if (adaa::avx2Available)
        {
            i = n / 8 * 8;
            fastTanhBlockAvx2 (in, out, i);
        }
#endif
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (out + i, fastTanh4 (_mm_loadu_ps (in + i)));
        if (i < n)
        {
            // The rest goes through a zero-filled group of four, so nothing beyond n is read or
            // written and these values get the same arithmetic as the others.
            float rest[4] = {};
            std::copy (in + i, in + n, rest);
            _mm_storeu_ps (rest, fastTanh4 (_mm_loadu_ps (rest)));
            std::copy (rest, rest + (n - i), out + i);
        }
#else
        for (int i = 0; i < n; ++i)
            out[i] = fastTanh (in[i]);
#endif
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

    // Both oversamplers are made ready here, because process may switch between them at any block
    // when Quality changes and must not allocate.
    oversampler2x.prepare (1, maxBlockSize);
    oversampler4x.prepare (2, maxBlockSize);

    autoGain.prepare (sampleRate, maxBlockSize);
}

void Dissari::releaseResources()
{
    oversampler4x.release();
    oversampler2x.release();
}

// Clears both oversamplers and the states of all curves and filters, not just those in use, since
// the next block may select others.
void Dissari::reset()
{
    oversampler2x.reset();
    oversampler4x.reset();

    for (int c = 0; c < 2; ++c)
    {
        tanhState[c].reset();
        atanState[c].reset();
        cubicState[c].reset();
        hardClipState[c].reset();
        sineState[c].reset();
        dcState[c] = 0.0f;
        envelope[c] = 0.0f;
    }

    for (auto* cascade : { &preHighPass, &postLowPass, &ampLowPass, &cabHighPass, &cabLowPass })
        cascade->reset();
    for (auto* section : { &toneLowShelf, &toneHighShelf, &ampPreLowShelf, &ampPreHighShelf, &ampPostLowShelf,
                           &ampMidBell, &ampPresenceBell, &cabBells[0], &cabBells[1], &cabBells[2] })
        section->reset();

    // A reset starts the level match afresh too, so that a run after reset repeats exactly.
    autoGain.inputEnergy = autoGain.outputEnergy = 1e-6f;
    // Goes with the equal energies above: their ratio is 1, so the level match starts out neutral.
    autoGain.gain = 1.0f;
}

// Bends interleaved frames in place, two slots per frame even in mono. The character is a template
// argument, so the per-sample loops hold no branch on it. Envelopes and curve states run on across
// pieces and calls, which keeps the borders between them inaudible.
template <int Character>
void Dissari::shapeFrames (float* frames, int numFrames, int numChannels, float driveGain, float dyn, float b) noexcept
{
    float env[2] = { envelope[0], envelope[1] };

    // Offsets that the bias adds, removed again after the curve.
    const float tubeOffset = std::tanh (0.5f * b);
    // No tanh here: the clipper's resting argument is at most 0.7, at full bias, and passes it
    // unclipped. The other offsets are tanh of the value that their curve receives at silence, so
    // that silence still gives 0.
    const float fuzzOffset = 0.5f * b + 0.2f;
    const float germaniumOffset = std::tanh (0.4f * b + 0.35f);
    const float plexiOffset = std::tanh (0.3f * b + 0.15f);
    const float stackOffset = std::tanh (0.3f * b + 0.2f);

    // In pieces: the curve's argument per sample (the envelope is recursive), the anti-aliased
    // curve over the piece with both channels side by side, then what follows the curve.
    constexpr int pieceFrames = 64;
    float v[2 * pieceFrames];
    for (int start = 0; start < numFrames; start += pieceFrames)
    {
        const int m = std::min (pieceFrames, numFrames - start);
        const int values = 2 * m;
        float* d = frames + 2 * start;

        for (int i = 0; i < values; ++i)
        {
            const float x = d[i];
            float g = driveGain;
            // Dynamic drive raises the gain for loud input and lowers it for quiet: at full amount
            // an envelope of 0.5 gives 0.4 * 3 + 1 = 2.2 times the drive gain, silence gives 0.7
            // times. At zero the envelope is not followed and keeps its last value.
            if (dyn > 0.0f)
                g = ((envelopeCoefficients.follow (env[i & 1], std::abs (x)) - 0.1f) * 3.0f * dyn + 1.0f) * driveGain;
            const float u = std::max (g, 0.1f) * x;

            // Scales the sample into the curve's argument and shifts it by the bias where the
            // character uses one. Characters 1, 2, 6, 7, 9 and 12 ignore the bias; 4 applies it
            // after the curve. In the fold, u = 1 lands on the sine's crest at pi / 2, and u = 2
            // at zero bias comes back down to 0.
            if constexpr (Character == 0)
                v[i] = u + 0.5f * b;
            else if constexpr (Character == 1 || Character == 4 || Character == 6)
                v[i] = u;
            else if constexpr (Character == 2)
                v[i] = 0.7f * u;
            else if constexpr (Character == 3)
                v[i] = 2.0f * u + fuzzOffset;
            else if constexpr (Character == 5)
                v[i] = u * 1.5707963f + b;
            else if constexpr (Character == 7 || Character == 9)
                v[i] = 1.5f * u;
            else if constexpr (Character == 8)
                v[i] = 1.5f * u + 0.4f * b + 0.35f;
            else if constexpr (Character == 10)
                v[i] = u + 0.3f * b + 0.15f;
            else if constexpr (Character == 11)
                v[i] = 1.2f * u + 0.3f * b + 0.2f;
            else
                v[i] = 0.5f * u;
        }

        // Curves that write to v still need the step below to bring the result into d; those that
        // write to d are finished. A character must be handled consistently in both chains, or d
        // keeps the undistorted input.
        if constexpr (Character == 0 || Character == 4 || Character == 8 || Character == 9 || Character == 10 || Character == 11)
            adaa::processFrames (tanhState[0], tanhState[1], v, v, m, numChannels);
        else if constexpr (Character == 1 || Character == 6)
            adaa::processFrames (atanState[0], atanState[1], v, d, m, numChannels);
        else if constexpr (Character == 2 || Character == 12)
            adaa::processFrames (cubicState[0], cubicState[1], v, d, m, numChannels);
        else if constexpr (Character == 3 || Character == 7)
            adaa::processFrames (hardClipState[0], hardClipState[1], v, v, m, numChannels);
        else
            adaa::processFrames (sineState[0], sineState[1], v, d, m, numChannels);

        // Takes the offset out, or adds what the character still lacks. Rectify mixes v with its
        // absolute value: for v = -0.8 the result is 0 at zero bias (half-wave) and 0.8 at full
        // bias (full-wave), while positive values stay as they are.
        if constexpr (Character == 0)
            for (int i = 0; i < values; ++i)
                d[i] = v[i] - tubeOffset;
        else if constexpr (Character == 3)
            for (int i = 0; i < values; ++i)
                d[i] = v[i] - fuzzOffset;
        else if constexpr (Character == 4)
            for (int i = 0; i < values; ++i)
                d[i] = v[i] + (std::abs (v[i]) - v[i]) * (0.5f * b + 0.5f);
        else if constexpr (Character == 7)
            std::copy (v, v + values, d);
        else if constexpr (Character == 8)
            for (int i = 0; i < values; ++i)
                d[i] = v[i] - germaniumOffset;
        else if constexpr (Character == 9)
        {
            // A second stage in series. For u = 1 the first gives tanh 1.5 = 0.905, and the second
            // gives tanh 2.26 = 0.979, so the tops flatten further.
            for (int i = 0; i < values; ++i)
                v[i] *= 2.5f;
            fastTanhBlock (v, d, values);
        }
        else if constexpr (Character == 10)
            for (int i = 0; i < values; ++i)
                d[i] = v[i] - plexiOffset;
        else if constexpr (Character == 11)
        {
            // The offset comes out before the second stage, so that the second curve works around
            // zero and silence stays silent.
            for (int i = 0; i < values; ++i)
                v[i] = 2.0f * (v[i] - stackOffset);
            fastTanhBlock (v, d, values);
        }
    }

    // In mono the odd slots pass through the loop too, but they are no channel, so what env[1]
    // followed there is dropped.
    envelope[0] = env[0];
    if (numChannels > 1)
        envelope[1] = env[1];
}

// Turns the character, known only at run time, into a template argument once per piece instead of
// once per sample. The default takes 12, the last character, and process has already limited the
// number to the valid range.
void Dissari::shape (int character, float* frames, int numFrames, int numChannels, float driveGain, float dyn, float b) noexcept
{
    switch (character)
    {
        case 0: shapeFrames<0> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 1: shapeFrames<1> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 2: shapeFrames<2> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 3: shapeFrames<3> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 4: shapeFrames<4> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 5: shapeFrames<5> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 6: shapeFrames<6> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 7: shapeFrames<7> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 8: shapeFrames<8> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 9: shapeFrames<9> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 10: shapeFrames<10> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        case 11: shapeFrames<11> (frames, numFrames, numChannels, driveGain, dyn, b); break;
        default: shapeFrames<12> (frames, numFrames, numChannels, driveGain, dyn, b); break;
    }
}

void Dissari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int numSamples = buffer.getNumSamples();
    // Channels past the second are not distorted, and no more are used than prepare planned for.
    const int ch = std::min ({ buffer.getNumChannels(), 2, oversamplerChannels });
    if (numSamples <= 0 || ch <= 0 || ! oversampler2x.isPrepared() || ! oversampler4x.isPrepared())
        return;

    const double fs = sampleRate;
    const float drive = floatParam (Param::drive);
    const int character = juce::jlimit (0, numCharacters - 1, choiceParam (Param::character));
    const float t = floatParam (Param::tone) / 100.0f;
    const bool autoGainOn = boolParam (Param::autogain);
    const float b = juce::jlimit (0.0f, 1.0f, floatParam (Param::bias) / 100.0f);
    const float dyn = floatParam (Param::dynamics) / 100.0f;
    const float prehp = floatParam (Param::prehp);
    const float postlp = floatParam (Param::postlp);
    const bool best = choiceParam (Param::quality) >= 1;
    const int cabinet = juce::jlimit (0, 5, choiceParam (Param::cabinet));
    const bool amp = character >= firstAmpCharacter;
    // Without an amplifier row 0 merely gives the reference something valid to name; its values
    // are read only where amp is true.
    const AmpModel& model = ampModels[amp ? character - firstAmpCharacter : 0];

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

    // Has to be taken before the filters and the drive, which overwrite the buffer, because the
    // level match compares it with the finished output.
    const float rmsIn = bufferRms (buffer, numSamples);

    // Pre high-pass, then the amplifier's pre-emphasis (low shelf, high shelf).
    StereoSvfChain pre;
    // At the bottom of its range, 20 Hz, the high-pass is left out altogether. The post low-pass
    // near 20 kHz and a tone within 1 % of the centre are skipped in the same way.
    if (prehp > 21.0f)
    {
        preHighPass.setup (true, fs, prehp, 2);
        pre.add (preHighPass);
    }
    if (amp)
    {
        ampPreLowShelf.setup (Svf::LowShelf, fs, model.shelfHz, 0.6f, model.preLowDb);
        ampPreHighShelf.setup (Svf::HighShelf, fs, 2000.0f, 0.6f, model.preHighDb);
        pre.add (ampPreLowShelf);
        pre.add (ampPreHighShelf);
    }
    pre.run (data[0], data[1], numSamples);

    auto& oversampler = best ? oversampler4x : oversampler2x;
    // Reports the delay of the chosen oversampler in whole samples; it is set on every block
    // because Quality can change it.
    latencySamples.exchange ((int) std::lrint (oversampler.getLatencyInSamples()));
    const int factor = oversampler.getFactor();

    // The envelope is followed inside shapeFrames at the raised rate. With the base rate here, its
    // 5 and 80 ms would shrink to half at 2x and to a quarter at 4x.
    envelopeCoefficients.set (factor * fs, 5.0f, 80.0f);
    // The factor is ln 10 / 20, which turns decibels into a gain: 20 dB gives e^2.3026 = 10 and 12
    // dB about 3.98.
    const float driveGain = std::exp (drive * 0.115129255f) * (amp ? model.driveMultiplier : 1.0f);

    // The oversampler holds buffers for the prepared block size; longer buffers go in pieces.
    const int pieceSize = oversampler.getMaxBlockSize();
    // A buffer of 1200 samples with a limit of 512 runs as 512, 512 and 176; the oversampler and
    // curve states carry over, so the cuts leave no seam.
    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const int m = std::min (pieceSize, numSamples - start);
        float* right = data[1] != nullptr ? data[1] + start : nullptr;
        // The pointer leads into the oversampler's own storage. shape changes the frames there,
        // and processDown picks them up without being given the pointer, so the three calls must
        // stay together in this order.
        float* frames = oversampler.processUp (data[0] + start, right, m);
        shape (character, frames, m * factor, ch, driveGain, dyn, b);
        oversampler.processDown (data[0] + start, right, m);
    }

    dcCoefficient = onePoleCoefficient (nullptr, fs, 12.0f);
    const bool tilt = std::abs (t) > 0.01f;
    // Both shelves turn at 800 Hz in opposite directions: t = 0.5 gives -3 dB below and +3 dB
    // above, so a positive tone is brighter and a negative one darker.
    if (tilt)
    {
        toneLowShelf.setup (Svf::LowShelf, fs, 800.0f, 0.5f, -6.0f * t);
        toneHighShelf.setup (Svf::HighShelf, fs, 800.0f, 0.5f, 6.0f * t);
    }
    const bool lowPass = postlp < 19900.0f;
    if (lowPass)
        postLowPass.setup (false, fs, postlp, 2);

    // The low shelf has the same corner as the one ahead of the curve, so a model can hold bass
    // back from the distortion and set its level afresh afterwards.
    if (amp)
    {
        ampPostLowShelf.setup (Svf::LowShelf, fs, model.shelfHz, 0.6f, model.postLowDb);
        ampMidBell.setup (Svf::Bell, fs, model.midHz, model.midQ, model.midDb);
        ampPresenceBell.setup (Svf::Bell, fs, 2800.0f, 0.8f, model.presenceDb);
        ampLowPass.setup (false, fs, model.lowPassHz, 2);
    }
    if (cabinet != 0)
    {
        const CabinetModel& cab = cabinetModels[juce::jlimit (0, 4, cabinet - 1)];
        cabHighPass.setup (true, fs, cab.highPassHz, 2);
        for (int k = 0; k < 3; ++k)
            cabBells[k].setup (Svf::Bell, fs, cab.bellHz[k], cab.bellQ[k], cab.bellDb[k]);
        // Order 4 falls by 24 dB per octave, twice as steeply as the order 2 filters elsewhere in
        // this chain.
        cabLowPass.setup (false, fs, cab.lowPassHz, 4);
    }

    // Post chain: DC blocker, tilt, post low-pass, amplifier tone stack, cabinet; both
    // channels side by side in one loop.
    StereoSvfChain post;
    // Stages join under the same flags that guarded their setup; one added without it would run on
    // coefficients from an earlier block. The order of the calls is the order in which the signal
    // passes them.
    if (tilt)
    {
        post.add (toneLowShelf);
        post.add (toneHighShelf);
    }
    if (lowPass)
        post.add (postLowPass);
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
    // Runs even if no stage was added, because the DC blocker is needed whatever the settings: a
    // half-wave rectified signal, for instance, has an average above zero.
    post.run (data[0], data[1], numSamples, dcState, dcCoefficient);

    if (autoGainOn)
    {
        // After a block with non-finite input the last gain is held, so the samples that were
        // replaced by silence do not pull the level match away.
        const float gain = nonFinite ? autoGain.gain : autoGain.update (rmsIn, bufferRms (buffer, numSamples));
        buffer.applyGain (0, numSamples, gain);
    }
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
