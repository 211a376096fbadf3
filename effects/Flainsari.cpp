#include "effects/Flainsari.h"
#include "effects/dsp/ModulationMath.h"

#include "effects/dsp/Filters.h"
#include "effects/dsp/SweepMath.h"

#include <cmath>
#include <type_traits>

namespace ruvo
{

void Flainsari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "rate", "Rate", 0.02f, 10.0f, 0.25f, Unit::Hertz, true, 0.5f);
    addFloat (group, "depth", "Depth", 0.0f, 100.0f, 70.0f, Unit::Percent, true, 0.0f);
    addFloat (group, "feedback", "Feedback", -95.0f, 95.0f, 50.0f, Unit::Percent, true, 0.0f);
    addFloat (group, "manual", "Manual", 0.2f, 10.0f, 2.5f, Unit::Milliseconds, true, 2.0f);
    addChoice (group, "style", "Style", { "Jet", "Tape", "Studio 70s", "Through-Zero" }, 0, true);
    addBool (group, "sync", "Sync", false, false);
    addChoice (group, "note", "Note", getNoteDivisionNames(), 14, false);
    addFloat (group, "stereo", "Stereo Phase", 0.0f, 180.0f, 90.0f, Unit::None, false, 0.0f);
    addChoice (group, "shape", "LFO Shape", { "Sine", "Triangle", "Random" }, 1, false);
    addFloat (group, "age", "Age", 0.0f, 100.0f, 20.0f, Unit::Percent, false, 0.0f);
}

void Flainsari::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    delayLine.prepare ((int) std::ceil (0.025 * sampleRate), 2);
    dryDelay.prepare ((int) std::ceil (0.012 * sampleRate), 2);
    // Known from the settings before the first block, so a host reading it at activation
    // compensates what the first block will do.
    latencySamples.exchange (choiceParam (Param::style) == throughZero
                                 ? juce::roundToInt ((float) sampleRate * floatParam (Param::manual) * 0.001f)
                                 : 0);
}

void Flainsari::releaseResources()
{
    delayLine.release();
    dryDelay.release();
}

void Flainsari::reset()
{
    delayLine.clear();
    dryDelay.clear();
    for (int c = 0; c < 2; ++c)
    {
        toneState[c] = 0.0f;
        feedbackState[c] = 0.0f;
        // The random draws and the noise restart too, so that a render after reset repeats.
        lfos[c] = RandomLfo {};
    }
    noiseState = randomSeed;
    depthRamp.snapNext();
    manualRamp.snapNext();
    feedbackRamp.snapNext();
    wetSignRamp.snapNext();
}

namespace
{
    constexpr int chunk = 64;

    forcedinline __m128 loadPair (const float* a, const float* b) noexcept
    {
        return _mm_unpacklo_ps (_mm_load_ss (a), _mm_load_ss (b));
    }

    // DelayLine::readCubic's Catmull-Rom step for two channels in lanes 0 and 1, on taps
    // ring[base + 1], ring[base], ring[base - 1], ring[base - 2].
    forcedinline __m128 catmullRom (const float* ring0, const float* ring1, int32_t base0, int32_t base1, int32_t mask, __m128 f) noexcept
    {
        const __m128 ym1 = loadPair (ring0 + ((base0 + 1) & mask), ring1 + ((base1 + 1) & mask));
        const __m128 y0 = loadPair (ring0 + (base0 & mask), ring1 + (base1 & mask));
        const __m128 y1 = loadPair (ring0 + ((base0 - 1) & mask), ring1 + ((base1 - 1) & mask));
        const __m128 y2 = loadPair (ring0 + ((base0 - 2) & mask), ring1 + ((base1 - 2) & mask));
        const __m128 half = _mm_set1_ps (0.5f);
        const __m128 c1 = _mm_mul_ps (half, _mm_sub_ps (y1, ym1));
        const __m128 c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (ym1, _mm_mul_ps (_mm_set1_ps (2.5f), y0)), _mm_mul_ps (_mm_set1_ps (2.0f), y1)),
                                      _mm_mul_ps (half, y2));
        const __m128 c3 = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (y0, y1)), _mm_mul_ps (half, _mm_sub_ps (y2, ym1)));
        return _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, f), c2), f), c1), f), y0);
    }
} // namespace

template <int shape, bool throughZeroStyle, bool noise>
void Flainsari::runBlock (float* const* data, int channels, int numSamples, const BlockSettings& b) noexcept
{
    // The LFO, the delay and its split into whole and fractional samples for a stretch of
    // samples first, four at a time; then the lines, both channels in two SSE lanes.
    alignas (16) float U[chunk], held[chunk], current[chunk];
    alignas (16) float frac[2][chunk];
    alignas (16) int32_t whole[2][chunk];

    float* const left = data[0];
    float* const right = channels > 1 ? data[1] : nullptr;
    float* const ring[2] = { delayLine.buffers[0].data(), delayLine.buffers[1].data() };
    float* const dryRing[2] = { dryDelay.buffers[0].data(), dryDelay.buffers[1].data() };
    const int32_t mask = delayLine.mask, dryMask = dryDelay.mask;
    int32_t writePos = delayLine.writePos, dryWritePos = dryDelay.writePos;

    // The Through-Zero dry reference sits at a constant delay: one split for the block.
    const float dryDelaySamples = b.manual < 1.0f ? 1.0f : std::min (b.manual, (float) (dryMask - 3));
    const auto dryWhole = (int32_t) dryDelaySamples;
    const __m128 dryFrac = _mm_set1_ps (dryDelaySamples - (float) dryWhole);

    __m128 tone = _mm_setr_ps (toneState[0], toneState[1], 0.0f, 0.0f);
    __m128 fbState = _mm_setr_ps (feedbackState[0], feedbackState[1], 0.0f, 0.0f);
    uint32_t noiseValue = noiseState;
    const __m128 G = _mm_set1_ps (b.toneCoefficient), fb = _mm_set1_ps (b.feedback), zero = _mm_setzero_ps();
    const __m128 half = _mm_set1_ps (0.5f), wetSign = _mm_set1_ps (b.wetSign), noiseGain = _mm_set1_ps (b.noiseGain);
    const __m128 lowest = _mm_set1_ps (1.0f), highest = _mm_set1_ps ((float) (mask - 3));

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        const int padded = (n + 3) & ~3;
        for (int c = 0; c < 2; ++c)
        {
            if (c >= channels)
            {
                std::fill (frac[c], frac[c] + padded, 0.0f);
                std::fill (whole[c], whole[c] + padded, 1);
                continue;
            }
            // On a local, which the stores to U cannot alias.
            RandomLfo lfo = lfos[c];
            const float o = c == 1 ? b.offset : 0.0f;
            for (int j = 0; j < n; ++j)
            {
                U[j] = lfo.phase + o;
                if constexpr (shape == 2)
                {
                    held[j] = lfo.held;
                    current[j] = lfo.current;
                }
                lfo.advance (b.increment);
            }
            lfos[c] = lfo;
            std::fill (U + n, U + padded, 0.0f);
            for (int j = 0; j < padded; j += 4)
            {
                __m128 u = _mm_load_ps (U + j);
                u = _mm_sub_ps (u, sweepmath::floorFast (u));
                __m128 A;
                if constexpr (shape == 0)
                    A = sweepmath::sinTwoPi (u);
                else if constexpr (shape == 1)
                    A = _mm_sub_ps (_mm_set1_ps (1.0f),
                                    _mm_mul_ps (_mm_set1_ps (4.0f), _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_sub_ps (u, half))));
                else // cos(pi u) = sin(2 pi (1/4 - u/2))
                {
                    const __m128 h = _mm_load_ps (held + j);
                    const __m128 glide = _mm_sub_ps (half, _mm_mul_ps (half, sweepmath::sinTwoPi (_mm_sub_ps (_mm_set1_ps (0.25f), _mm_mul_ps (half, u)))));
                    A = _mm_add_ps (h, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (current + j), h), glide));
                }
                __m128 delay;
                if constexpr (throughZeroStyle)
                    delay = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (A, _mm_set1_ps (b.depth)), _mm_set1_ps (1.0f)), _mm_set1_ps (b.manual));
                else
                {
                    delay = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (A, half), half), _mm_set1_ps (0.95f));
                    delay = _mm_add_ps (_mm_mul_ps (delay, _mm_set1_ps (b.depth)), _mm_set1_ps (1.0f));
                    delay = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (delay, _mm_set1_ps (b.manual)), half), _mm_set1_ps (0.2f));
                }
                // readCubic's clamp to 1 .. mask - 3 samples.
                const __m128 d = _mm_min_ps (_mm_max_ps (delay, lowest), highest);
                const __m128i i = _mm_cvttps_epi32 (d);
                _mm_store_si128 (reinterpret_cast<__m128i*> (whole[c] + j), i);
                _mm_store_ps (frac[c] + j, _mm_sub_ps (d, _mm_cvtepi32_ps (i)));
            }
        }

        float* const l = left + start;
        float* const r = right != nullptr ? right + start : nullptr;
        for (int j = 0; j < n; ++j)
        {
            const __m128 f = loadPair (frac[0] + j, frac[1] + j);
            const __m128 read = catmullRom (ring[0], ring[1], writePos - whole[0][j], writePos - whole[1][j], mask, f);
            const __m128 v = _mm_mul_ps (_mm_sub_ps (read, tone), G);
            __m128 wet = _mm_add_ps (tone, v);
            tone = _mm_add_ps (wet, v);
            // A tone state that turns non-finite starts again from silence.
            tone = _mm_and_ps (tone, _mm_cmpeq_ps (_mm_mul_ps (tone, zero), zero));
            if constexpr (noise)
            {
                const uint32_t n0 = xorshift32 (noiseValue);
                noiseValue = r != nullptr ? xorshift32 (n0) : n0;
                const __m128 drawn = _mm_cvtepi32_ps (_mm_setr_epi32 ((int32_t) n0, (int32_t) noiseValue, 0, 0));
                wet = _mm_add_ps (wet, _mm_mul_ps (drawn, noiseGain));
            }

            const __m128 input = r != nullptr ? loadPair (l + j, r + j) : _mm_load_ss (l + j);
            // Non-finite input is kept out of the lines, so it cannot outlive its own block.
            const __m128 x = _mm_and_ps (input, _mm_cmpeq_ps (_mm_sub_ps (input, input), zero));
            const __m128 x1 = _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1));
            // The dry reference line runs in every style, so that entering Through-Zero
            // never replays old audio.
            _mm_store_ss (dryRing[0] + dryWritePos, x);
            if (r != nullptr)
                _mm_store_ss (dryRing[1] + dryWritePos, x1);
            __m128 dry = input;
            if constexpr (throughZeroStyle)
                dry = catmullRom (dryRing[0], dryRing[1], dryWritePos - dryWhole, dryWritePos - dryWhole, dryMask, dryFrac);

            const __m128 line = _mm_add_ps (sweepmath::tanhApprox (_mm_mul_ps (fb, fbState)), x);
            _mm_store_ss (ring[0] + writePos, line);
            if (r != nullptr)
                _mm_store_ss (ring[1] + writePos, _mm_shuffle_ps (line, line, _MM_SHUFFLE (1, 1, 1, 1)));
            fbState = wet;

            const __m128 y = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (wetSign, wet), dry), half);
            _mm_store_ss (l + j, y);
            if (r != nullptr)
                _mm_store_ss (r + j, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
            writePos = (writePos + 1) & mask;
            dryWritePos = (dryWritePos + 1) & dryMask;
        }
    }

    delayLine.writePos = writePos;
    dryDelay.writePos = dryWritePos;
    alignas (16) float t[4], s[4];
    _mm_store_ps (t, tone);
    _mm_store_ps (s, fbState);
    for (int c = 0; c < channels; ++c)
    {
        toneState[c] = t[c];
        feedbackState[c] = s[c];
    }
    noiseState = noiseValue;
}

void Flainsari::runMoving (float* const* data, int channels, int numSamples, const BlockSettings& b, int shape, bool tz) noexcept
{
    using namespace modmath;
    float* const ring[2] = { delayLine.buffers[0].data(), delayLine.buffers[1].data() };
    float* const dryRing[2] = { dryDelay.buffers[0].data(), dryDelay.buffers[1].data() };
    const int32_t mask = delayLine.mask, dryMask = dryDelay.mask;
    int32_t writePos = delayLine.writePos, dryWritePos = dryDelay.writePos;
    const float highest = (float) (mask - 3), dryHighest = (float) (dryMask - 3);

    // runBlock's Catmull-Rom read, in the same order of operations.
    const auto read = [] (const float* r, int32_t m, int32_t pos, float delay, float top) noexcept
    {
        const float d = std::min (std::max (delay, 1.0f), top);
        const auto i = (int32_t) d;
        const float f = d - (float) i;
        const int32_t base = pos - i;
        const float ym1 = r[(base + 1) & m], y0 = r[base & m], y1 = r[(base - 1) & m], y2 = r[(base - 2) & m];
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ((ym1 - 2.5f * y0) + 2.0f * y1) - 0.5f * y2;
        const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    };

    for (int j = 0; j < numSamples; ++j)
    {
        const float depth = depthRamp.next(), manual = manualRamp.next(), fb = feedbackRamp.next(), wetSign = wetSignRamp.next();
        for (int c = 0; c < channels; ++c)
        {
            RandomLfo& lfo = lfos[c];
            float u = lfo.phase + (c == 1 ? b.offset : 0.0f);
            u = u - floorFast (u);
            float A;
            if (shape == 0)
                A = sinTwoPi (u);
            else if (shape == 1)
                A = 1.0f - 4.0f * std::abs (u - 0.5f);
            else
                A = lfo.held + (lfo.current - lfo.held) * (0.5f - 0.5f * sinTwoPi (0.25f - 0.5f * u));
            lfo.advance (b.increment);
            const float delay = tz ? (A * depth + 1.0f) * manual : ((((A * 0.5f) + 0.5f) * 0.95f) * depth + 1.0f) * manual * 0.5f + 0.2f;

            float wet = read (ring[c], mask, writePos, delay, highest);
            const float v = (wet - toneState[c]) * b.toneCoefficient;
            wet = toneState[c] + v;
            toneState[c] = wet + v;
            if (! std::isfinite (toneState[c]))
                toneState[c] = 0.0f;
            if (b.noiseGain > 0.0f && ! tz)
            {
                noiseState = xorshift32 (noiseState);
                wet += (float) (int32_t) noiseState * b.noiseGain;
            }

            const float input = data[c][j];
            const float x = std::isfinite (input) ? input : 0.0f;
            dryRing[c][dryWritePos] = x;
            const float dry = tz ? read (dryRing[c], dryMask, dryWritePos, manual, dryHighest) : input;
            ring[c][writePos] = tanhApprox (fb * feedbackState[c]) + x;
            feedbackState[c] = wet;
            data[c][j] = (wetSign * wet + dry) * 0.5f;
        }
        writePos = (writePos + 1) & mask;
        dryWritePos = (dryWritePos + 1) & dryMask;
    }
    delayLine.writePos = writePos;
    dryDelay.writePos = dryWritePos;
}

void Flainsari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels == 0 || ! delayLine.isPrepared())
        return;

    const int style = choiceParam (Param::style);
    double rateHz = boolParam (Param::sync) ? noteDivisionRateHz (choiceParam (Param::note), ctx.bpm)
                                            : (double) floatParam (Param::rate);
    if (! (rateHz > 0.0))
        rateHz = 0.0;
    const float increment = (float) juce::jmin (rateHz / sampleRate, 0.5);
    const int shape = choiceParam (Param::shape);

    const float age = floatParam (Param::age) / 100.0f;
    const float cutoffHz = style == studio70s ? 9000.0f - 6000.0f * age
                           : style == tape    ? 12000.0f - 5000.0f * age
                                              : 18000.0f - 8000.0f * age;
    onePoleCoefficient (&toneCoefficient, sampleRate, cutoffHz);
    const float G = toneCoefficient;

    const float depth = floatParam (Param::depth) / 100.0f;
    const float offset = floatParam (Param::stereo) / 360.0f;
    const float manual = (float) sampleRate * floatParam (Param::manual) * 0.001f;
    const float fb = floatParam (Param::feedback) / 100.0f * (style == tape ? 0.8f : 1.0f);
    const bool tz = style == throughZero;
    const bool invertWet = style == jet && fb < 0.0f;
    const float noiseGain = style == studio70s && age > 0.0f ? 4.656613e-10f * age * 0.0003f : 0.0f;

    // Feedback ramps over 20 ms, and so does the wet's polarity where Jet turns it over; the
    // depth and manual time glide, their speed never jumping.
    const int ramp = rampLength (sampleRate, 20.0);
    depthRamp.setTime (sampleRate, 6.0);
    manualRamp.setTime (sampleRate, 6.0);
    depthRamp.setTarget (depth);
    manualRamp.setTarget (manual);
    feedbackRamp.setTarget (fb, ramp);
    wetSignRamp.setTarget (invertWet ? -1.0f : 1.0f, ramp);

    float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
    const BlockSettings settings { increment, G, depthRamp.value(), offset, manualRamp.value(), feedbackRamp.value(), noiseGain,
                                   wetSignRamp.value() };

    if (depthRamp.moving() || manualRamp.moving() || feedbackRamp.moving() || wetSignRamp.moving())
        runMoving (data, channels, numSamples, settings, juce::jlimit (0, 2, shape), tz);
    else
    {
        // One loop per shape and style family, so that the sample loop carries no choice.
        const auto run = [&] (auto shapeTag, auto tzTag, auto noiseTag)
        { runBlock<decltype (shapeTag)::value, decltype (tzTag)::value, decltype (noiseTag)::value> (data, channels, numSamples, settings); };
        using Shape0 = std::integral_constant<int, 0>;
        using Shape1 = std::integral_constant<int, 1>;
        using Shape2 = std::integral_constant<int, 2>;
        const auto withShape = [&] (auto tzTag, auto noiseTag)
        {
            if (shape == 0)
                run (Shape0 {}, tzTag, noiseTag);
            else if (shape == 1)
                run (Shape1 {}, tzTag, noiseTag);
            else
                run (Shape2 {}, tzTag, noiseTag);
        };
        if (tz)
            withShape (std::true_type {}, std::false_type {});
        else if (noiseGain > 0.0f)
            withShape (std::false_type {}, std::true_type {});
        else
            withShape (std::false_type {}, std::false_type {});
    }

    for (int c = 0; c < 2; ++c)
        if (! std::isfinite (toneState[c] + feedbackState[c]))
            toneState[c] = feedbackState[c] = 0.0f;

    latencySamples.exchange (tz ? juce::roundToInt (manual) : 0);
}

double Flainsari::getTailLengthSeconds() const
{
    // The wet line at its longest delay, then one pass round the feedback loop per such delay
    // until it has fallen by 60 dB (the saturation and the tone only take more away).
    const int style = choiceParam (Param::style);
    const double depth = floatParam (Param::depth) / 100.0;
    const double manualMs = floatParam (Param::manual);
    const double longestMs = style == throughZero ? (1.0 + depth) * manualMs : (1.0 + 0.95 * depth) * manualMs * 0.5 + 0.2 * 1000.0 / sampleRate;
    const double fb = std::abs (floatParam (Param::feedback) / 100.0 * (style == tape ? 0.8 : 1.0));
    const double passes = fb > 0.0 ? 1.0 + std::log (1000.0) / std::log (1.0 / juce::jmin (fb, 0.999)) : 1.0;
    return longestMs * 0.001 * passes;
}

} // namespace ruvo
