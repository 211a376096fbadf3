#include "effects/Bittikrassari.h"
#include "effects/dsp/simd/Simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ruvo
{

namespace
{
    constexpr float inputLimit = 1000.0f;

    inline float signOf (float v) noexcept { return v < 0.0f ? -1.0f : 1.0f; }

    // The per-sample maths of the clock and the quantiser, four values at a time: polynomial
    // forms of 2^t, ln, and the raised cosine, each within a few float ulps of the library's.
    using A = simd::Baseline;
    using F4 = simd::Float<A>;
    using I4 = simd::Int<A>;

    // The sign bit where a < 0 (so -0 counts as positive), or'ed into a non-negative value.
    inline F4 negativeSign (F4 a) noexcept { return simd::keepWhere (a < F4 (0.0f), F4 (-0.0f)); }
    inline F4 withSign (F4 magnitude, F4 sign) noexcept { return magnitude | sign; }

    // Nearest integer, halves away from zero (std::round), for |v| < 2^31.
    inline F4 nearest4 (F4 v) noexcept
    {
        const F4 t = simd::toFloat<A> (simd::truncateToInt (v));
        const F4 rest = v - t;
        const F4 one (1.0f);
        return t + simd::keepWhere (rest >= F4 (0.5f), one) - simd::keepWhere (rest <= F4 (-0.5f), one);
    }

    // 2^t for |t| <= 126: 2^k exp(f ln 2), k the nearest integer, |f| <= 1/2, series to the 7th power.
    inline F4 exp2of4 (F4 t) noexcept
    {
        const I4 k = xsimd::nearbyint_as_int (t);
        const F4 r = (t - simd::toFloat<A> (k)) * F4 (0.693147181f);
        F4 p (1.0f / 5040.0f);
        for (float coefficient : { 1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f })
            p = p * r + F4 (coefficient);
        return p * simd::fromBits<A> (simd::shiftLeft<23> (k + I4 (127)));
    }

    // ln w for finite w >= 1: w = m 2^e, m in [sqrt 1/2, sqrt 2), ln m = 2 atanh s with
    // s = (m - 1) / (m + 1), |s| < 0.172, by its series to s^9.
    inline F4 logOf4 (F4 w) noexcept
    {
        const I4 bits = simd::bitsOf (w);
        F4 e = simd::toFloat<A> (simd::shiftRightLogical<23> (bits) - I4 (127));
        F4 m = simd::fromBits<A> ((bits & I4 (0x007FFFFF)) | I4 (0x3F800000));
        const auto high = m > F4 (1.41421356f);
        m = simd::select (high, m * F4 (0.5f), m);
        e = e + simd::keepWhere (high, F4 (1.0f));
        const F4 s = (m - F4 (1.0f)) / (m + F4 (1.0f));
        const F4 s2 = s * s;
        F4 series (1.0f / 9.0f);
        for (float coefficient : { 1.0f / 7.0f, 0.2f, 1.0f / 3.0f, 1.0f })
            series = series * s2 + F4 (coefficient);
        // ln 2 in two parts; e times the first is exact.
        return e * F4 (0.693145752f) + (e * F4 (1.42860677e-6f) + F4 (2.0f) * s * series);
    }

    // 0.5 - 0.5 cos(pi p) for p in [0, 1], which is 0.5 + 0.5 sin(pi u), u = p - 1/2, with
    // the sine's Taylor series to u^13 (|pi u| <= pi / 2).
    inline F4 raisedCosine4 (F4 p) noexcept
    {
        const F4 x = F4 (3.14159265f) * (p - F4 (0.5f));
        const F4 x2 = x * x;
        F4 q (-1.0f / 6227020800.0f);
        for (float coefficient : { 1.0f / 39916800.0f, -1.0f / 362880.0f, 1.0f / 5040.0f, -1.0f / 120.0f, 1.0f / 6.0f })
            q = q * x2 + F4 (coefficient);
        return F4 (0.5f) + F4 (0.5f) * (x - x * x2 * q);
    }

    // The wobble's clock factors: rate 2^clamp(v scale, -2, 2) for v held + span rc(phase),
    // rc the raised cosine of RandomLfo::smoothRandom. n is padded up to a multiple of four.
    void wobbleRates (const float* phase, const float* held, const float* span, float* out, int n, float rate, float scale) noexcept
    {
        for (int i = 0; i < n; i += simd::width<A>)
        {
            const F4 v = simd::loadu<A> (held + i) + simd::loadu<A> (span + i) * raisedCosine4 (simd::loadu<A> (phase + i));
            simd::storeu (out + i, F4 (rate) * exp2of4 (simd::min (F4 (2.0f), simd::max (F4 (-2.0f), v * F4 (scale)))));
        }
    }

    // Quantised values of n inputs x with noise: mu-law, or linear (clamped to +-1), at c steps
    // per unit. n is padded up to a multiple of four.
    void quantise (const float* x, const float* noise, float* out, int n, float c, bool muLaw) noexcept
    {
        const F4 steps (c), one (1.0f), minusOne (-1.0f);
        for (int i = 0; i < n; i += simd::width<A>)
        {
            const F4 v = simd::loadu<A> (x + i);
            const F4 noiseValue = simd::loadu<A> (noise + i);
            if (muLaw)
            {
                // The companded value is held within +-1 (after the noise and after rounding to
                // the step) so that the expansion never goes beyond full scale.
                const F4 magnitude = simd::min (simd::abs (v), one);
                const F4 y = withSign (logOf4 (one + F4 (255.0f) * magnitude) * F4 (1.0f / 5.54517744f), negativeSign (v)) + noiseValue;
                const F4 q = simd::min (one, simd::max (minusOne, nearest4 (simd::min (one, simd::max (minusOne, y)) * steps) / steps));
                const F4 expanded = simd::min (one, (exp2of4 (F4 (8.0f) * simd::abs (q)) - one) * F4 (1.0f / 255.0f));
                simd::storeu (out + i, withSign (expanded, negativeSign (q)));
            }
            else
                simd::storeu (out + i, simd::min (one, simd::max (minusOne, nearest4 ((v + noiseValue) * steps) / steps)));
        }
    }
} // namespace

void Bittikrassari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "bits", "Bits", 1.0f, 16.0f, 8.0f, Unit::Bits, true, 6.0f);
    addFloat (group, "rate", "Rate", 200.0f, 48000.0f, 11025.0f, Unit::Hertz, true, 6000.0f);
    addFloat (group, "noise", "Noise", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addFloat (group, "wobble", "Wobble", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addFloat (group, "wobblerate", "Wobble Rate", 0.05f, 20.0f, 2.0f, Unit::Hertz, false, 1.0f);
    addChoice (group, "quantizer", "Quantizer", { "Linear", "Mu-law", "Soft Input" }, 0, false);
    addBool (group, "antialias", "Anti-Alias", false, false);
    addBool (group, "smooth", "Smooth Output", false, false);
    addFloat (group, "jitter", "Jitter", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addChoice (group, "model", "Model", { "Free", "Sampler", "Console", "Broken Digital" }, 0, true);
    addFloat (group, "glitch", "Glitch", 0.0f, 100.0f, 30.0f, Unit::Percent, false, linear);
}

void Bittikrassari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Bittikrassari::CascadeDesign::apply (SvfCascade& cascade, double fs, float frequency, int order) noexcept
{
    if (fs == sampleRate && frequency == cutoffHz && order == sections)
        return;
    sampleRate = fs;
    cutoffHz = frequency;
    sections = order;
    cascade.setup (false, fs, frequency, order);
}

void Bittikrassari::designConsole (double fs) noexcept
{
    consoleRate = fs;
    consoleHighPassCoefficient = onePoleCoefficient (nullptr, fs, 90.0f);
    consoleLowPassCoefficient = onePoleCoefficient (nullptr, fs, 14000.0f);
}

void Bittikrassari::reset()
{
    holdPhase = 1.0f;
    heldSample[0] = heldSample[1] = 0.0f;
    antiAlias.reset();
    smoothing.reset();
    consoleHighPassState[0] = consoleHighPassState[1] = 0.0f;
    consoleLowPassState[0] = consoleLowPassState[1] = 0.0f;
    glitchCounter = 0;
    glitchMute = false;
    glitchGain = 1.0f;
    // The random sources restart too, so that a run after reset repeats exactly.
    wobble = RandomLfo {};
    noiseRandom = randomSeed;
}

void Bittikrassari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int numSamples = buffer.getNumSamples();
    const int ch = std::min (buffer.getNumChannels(), 2);
    if (numSamples <= 0 || ch <= 0)
        return;

    const double fsd = sampleRate;
    const float fs = (float) fsd;
    const int model = juce::jlimit (0, 3, choiceParam (Param::model));
    const float bits = juce::jlimit (1.0f, 16.0f, floatParam (Param::bits));
    const float rate = std::min (fs, floatParam (Param::rate));
    const float c = std::exp2 (bits - 1.0f);
    const float noiseAmount = floatParam (Param::noise) / 100.0f;
    const float wobbleAmount = floatParam (Param::wobble) / 100.0f;
    const float wobbleIncrement = floatParam (Param::wobblerate) / fs;
    const float jitterAmount = floatParam (Param::jitter) / 100.0f;
    const int quantizer = model == BrokenDigital ? (int) MuLaw : juce::jlimit (0, 2, choiceParam (Param::quantizer));

    bool antiAliasOn = false, smoothingOn = false;
    if (model == Free)
    {
        antiAliasOn = boolParam (Param::antialias);
        smoothingOn = boolParam (Param::smooth);
        if (antiAliasOn)
            antiAliasDesign.apply (antiAlias, fsd, 0.45f * rate, 4);
        if (smoothingOn)
            smoothingDesign.apply (smoothing, fsd, 0.45f * rate, 4);
    }
    else if (model == Sampler)
    {
        antiAliasOn = smoothingOn = true;
        antiAliasDesign.apply (antiAlias, fsd, 0.5f * rate, 2);
        smoothingDesign.apply (smoothing, fsd, 0.45f * rate, 2);
    }
    else if (model == Console && consoleRate != fsd)
        designConsole (fsd);

    const float glitchRate = model == BrokenDigital ? floatParam (Param::glitch) * 3.0f / 100.0f : 0.0f;
    const float glitchProbability = glitchRate / fs;
    const float glitchStep = 1.0f / (0.002f * fs);
    const float noiseScale = noiseAmount * 0.5f / c * 2.0f;

    float* data[2] = { buffer.getWritePointer (0), ch > 1 ? buffer.getWritePointer (1) : nullptr };
    const bool wobbleOn = wobbleAmount > 0.0f;
    const bool jitterOn = jitterAmount > 0.0f;
    const float wobbleScale = 2.0f * wobbleAmount;
    const float jitterScale = jitterAmount * 0.5f;

    // The clock, glitch and noise state in locals for the loops below.
    float phase = holdPhase;
    uint32_t random = noiseRandom;
    const auto next = [&random]() noexcept {
        random = xorshift32 (random);
        return randomValue (random);
    };

    // In pieces: first the clock, the glitches and the noise draws that the channels share, in
    // the order of the per-sample steps, as a list of the samples taken; then each channel's
    // chain over the piece (its stages only feed forward, so stage after stage gives each
    // sample the same steps).
    // The four-value loops run over whole fours: the arrays have room for the padding.
    constexpr int pieceSize = 128;
    constexpr int padded = pieceSize + 4;
    // Only the padding past a piece's values is cleared, so that the fours never read stale stack.
    float lfoPhase[padded], lfoHeld[padded], lfoSpan[padded];
    float clockRate[padded];
    uint8_t takes[pieceSize];
    int takeIndex[pieceSize];
    float gains[pieceSize];
    float noises[2][padded];
    float takenInput[padded];
    float heldValues[padded + 1];
    const auto clearPadding = [] (float* values, int count) noexcept { std::fill (values + count, values + count + 3, 0.0f); };
    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const int m = std::min (pieceSize, numSamples - start);

        // The wobble's clock factor: RandomLfo::smoothRandom (its raised cosine from a
        // polynomial) read before each advance, then 2^(v 2 wobble).
        if (wobbleOn)
        {
            for (int i = 0; i < m; ++i)
            {
                lfoPhase[i] = wobble.phase;
                lfoHeld[i] = wobble.held;
                lfoSpan[i] = wobble.current - wobble.held;
                wobble.advance (wobbleIncrement);
            }
            clearPadding (lfoPhase, m);
            clearPadding (lfoHeld, m);
            clearPadding (lfoSpan, m);
            wobbleRates (lfoPhase, lfoHeld, lfoSpan, clockRate, m, rate, wobbleScale);
        }
        else
            std::fill (clockRate, clockRate + m, rate);

        int numTakes = 0;
        for (int i = 0; i < m; ++i)
        {
            float r = clockRate[i];
            if (jitterOn)
                r *= 1.0f + next() * jitterScale;

            phase += r / fs;
            bool take = phase >= 1.0f;
            if (take)
                phase -= phase < 1.0e6f ? (float) (int32_t) phase : std::floor (phase);
            // A non-finite rate would leave the clock stuck; it restarts on the next sample.
            if (!(phase >= 0.0f && phase < 1.0f))
                phase = 0.0f;

            if (glitchRate > 0.0f)
            {
                if (glitchCounter > 0)
                    --glitchCounter;
                else
                {
                    const float u0 = 0.5f * next() + 0.5f;
                    if (glitchProbability > u0)
                    {
                        glitchMute = next() < 0.0f;
                        glitchCounter = (int32_t) (((0.5f * next() + 0.5f) * 0.035f + 0.015f) * fs);
                    }
                }

                float target = 1.0f;
                if (glitchCounter > 0)
                {
                    if (glitchMute)
                        target = 0.0f;
                    else
                        take = false;
                }
                glitchGain = target > glitchGain ? std::min (target, glitchGain + glitchStep)
                                                 : std::max (target, glitchGain - glitchStep);
                gains[i] = glitchGain;
            }

            takes[i] = take ? 1 : 0;
            if (take)
            {
                for (int j = 0; j < ch; ++j)
                {
                    const float a = next();
                    const float b = next();
                    noises[j][numTakes] = noiseScale * (a + b);
                }
                takeIndex[numTakes++] = i;
            }
        }

        float* piece[2] = { data[0] + start, ch > 1 ? data[1] + start : nullptr };
        for (int j = 0; j < ch; ++j)
        {
            float* d = piece[j];
            // Non-finite samples become silence so that no filter state is poisoned.
            for (int i = 0; i < m; ++i)
                d[i] = std::isfinite (d[i]) ? juce::jlimit (-inputLimit, inputLimit, d[i]) : 0.0f;
        }
        if (antiAliasOn)
            antiAlias.process (piece, ch, m);

        for (int j = 0; j < ch; ++j)
        {
            float* d = piece[j];
            // The held value of each taken sample, then the hold over the piece.
            for (int t = 0; t < numTakes; ++t)
                takenInput[t] = d[takeIndex[t]];
            if (model == Sampler)
                for (int t = 0; t < numTakes; ++t)
                    takenInput[t] = std::tanh (1.3f * takenInput[t]) * (1.0f / std::tanh (1.3f));
            if (quantizer == SoftInput)
                for (int t = 0; t < numTakes; ++t)
                    takenInput[t] = std::tanh (1.4f * takenInput[t]) * (1.0f / std::tanh (1.4f));
            clearPadding (takenInput, numTakes);
            clearPadding (noises[j], numTakes);
            heldValues[0] = heldSample[j];
            quantise (takenInput, noises[j], heldValues + 1, numTakes, c, quantizer == MuLaw);
            if (model == Console)
                for (int t = 1; t <= numTakes; ++t)
                    heldValues[t] = signOf (heldValues[t]) * std::pow (std::abs (heldValues[t]), 0.92f);
            int k = 0;
            for (int i = 0; i < m; ++i)
            {
                k += takes[i];
                d[i] = heldValues[k];
            }
            heldSample[j] = heldValues[numTakes];
        }

        if (smoothingOn)
            smoothing.process (piece, ch, m);

        for (int j = 0; j < ch; ++j)
        {
            float* d = piece[j];
            if (model == Console)
                for (int i = 0; i < m; ++i)
                {
                    const float v = OnePole::highPass (d[i], consoleHighPassState[j], consoleHighPassCoefficient);
                    d[i] = OnePole::lowPass (v, consoleLowPassState[j], consoleLowPassCoefficient);
                }
            if (glitchRate > 0.0f)
                for (int i = 0; i < m; ++i)
                    d[i] *= gains[i];
        }
    }

    holdPhase = phase;
    noiseRandom = random;
}

// What sounds on once the input stops: the held sample for a clock period (four at the
// wobble's slowest), the filters' ring (the slowest pole pair of each, to -60 dB), the console's
// 90 Hz high-pass and a glitch's freeze. Noise that can round to a step of at least -60 dBFS
// in silence never stops.
double Bittikrassari::getTailLengthSeconds() const
{
    const int model = juce::jlimit (0, 3, choiceParam (Param::model));
    const float bits = juce::jlimit (1.0f, 16.0f, floatParam (Param::bits));
    const double steps = std::exp2 ((double) bits - 1.0);
    const bool muLaw = model == BrokenDigital || juce::jlimit (0, 2, choiceParam (Param::quantizer)) == MuLaw;
    double silentStep = muLaw ? std::min (1.0, (std::pow (256.0, 1.0 / steps) - 1.0) / 255.0) : 1.0 / steps;
    if (model == Console)
        silentStep = std::pow (silentStep, 0.92);
    if (floatParam (Param::noise) > 25.0f && silentStep > 1.0e-3)
        return std::numeric_limits<double>::infinity();

    const double rate = floatParam (Param::rate);
    const double nepersTo60Db = std::log (1000.0), twoPi = 2.0 * juce::MathConstants<double>::pi;
    // Slowest pole pair of a Butterworth low-pass: sin(pi / 8) of the cutoff at order 4, sin(pi / 4) at order 2.
    const auto lowPassRing = [&] (double cutoffHz, int order)
    { return nepersTo60Db / (twoPi * cutoffHz * std::sin (juce::MathConstants<double>::pi / (2.0 * order))); };
    double seconds = (floatParam (Param::wobble) > 0.0f ? 4.0 : 1.0) * (1.0 + floatParam (Param::jitter) / 200.0) / rate;
    if (model == Free)
    {
        if (boolParam (Param::antialias))
            seconds += lowPassRing (0.45 * rate, 4);
        if (boolParam (Param::smooth))
            seconds += lowPassRing (0.45 * rate, 4);
    }
    else if (model == Sampler)
        seconds += lowPassRing (0.5 * rate, 2) + lowPassRing (0.45 * rate, 2);
    else if (model == Console)
        seconds += nepersTo60Db / (twoPi * 90.0);
    else
        seconds += 0.052;
    return seconds + 0.005;
}

} // namespace ruvo
