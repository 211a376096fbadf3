#include "effects/Diiassari.h"

#include "effects/dsp/FastGainMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define RUVO_DIIASSARI_SSE2 1
#else
    #define RUVO_DIIASSARI_SSE2 0
#endif

namespace ruvo
{

namespace
{
    // Largest sample magnitude taken in; non-finite samples are taken as silence.
    inline float cleanSample (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -1.0e15f, 1.0e15f) : 0.0f; }

    inline void snapToZero (float& v) noexcept
    {
        if (! (std::abs (v) > 1.0e-20f))
            v = 0.0f;
    }

    inline void snapToZero (Svf& f) noexcept
    {
        for (auto& s : f.state)
        {
            snapToZero (s.ic1eq);
            snapToZero (s.ic2eq);
        }
    }

    // One pole pair of the split shelf on a high-pass-designed section (m1 = -k): the section's
    // band and high outputs are mixed back as y = x + (a - 1) k band + (a^2 - 1) high, the
    // response (1 + a k s + a^2 s^2) / (1 + k s + s^2); exactly x when a = 1.
    inline float shelfSection (Svf& f, float x, int channel, float aMinusOne, float aSquaredMinusOne) noexcept
    {
        auto& s = f.state[channel];
        const float d = x - s.ic2eq;
        const float band = f.a1 * s.ic1eq + f.a2 * d;
        const float low = s.ic2eq + f.a2 * s.ic1eq + f.a3 * d;
        s.ic1eq = 2.0f * band - s.ic1eq;
        s.ic2eq = 2.0f * low - s.ic2eq;
        const float kBand = -f.m1 * band;
        const float high = x - kBand - low;
        return x + aMinusOne * kBand + aSquaredMinusOne * high;
    }

    // The split shelf (two sections) over one chunk of both channels, and the output of the
    // mode: the channels run side by side in two lanes, with the operations of shelfSection.
    // modeMix, when given, holds each frame's weight of the wideband output against the
    // split-band one while the mode crossfades.
    void runShelf (SvfCascade& split, float* const* data, int n, int start, int length, const float* factors, bool wideband,
                   bool listen, const float* modeMix) noexcept
    {
#if RUVO_DIIASSARI_SSE2
        if (n == 2 && modeMix == nullptr)
        {
            Svf& f0 = split.sections[0];
            Svf& f1 = split.sections[1];
            const __m128 a1s[2] = { _mm_set1_ps (f0.a1), _mm_set1_ps (f1.a1) };
            const __m128 a2s[2] = { _mm_set1_ps (f0.a2), _mm_set1_ps (f1.a2) };
            const __m128 a3s[2] = { _mm_set1_ps (f0.a3), _mm_set1_ps (f1.a3) };
            const __m128 km[2] = { _mm_set1_ps (-f0.m1), _mm_set1_ps (-f1.m1) };
            __m128 ic1[2], ic2[2];
            for (int k = 0; k < 2; ++k)
            {
                const Svf& f = split.sections[k];
                ic1[k] = _mm_setr_ps (f.state[0].ic1eq, f.state[1].ic1eq, 0.0f, 0.0f);
                ic2[k] = _mm_setr_ps (f.state[0].ic2eq, f.state[1].ic2eq, 0.0f, 0.0f);
            }
            float* left = data[0] + start;
            float* right = data[1] + start;
            const __m128 one = _mm_set1_ps (1.0f);
            for (int i = 0; i < length; ++i)
            {
                const __m128 a = _mm_set1_ps (factors[i]);
                const __m128 a2 = _mm_mul_ps (a, a);
                const __m128 aMinusOne = _mm_sub_ps (a, one);
                const __m128 aSquaredMinusOne = _mm_sub_ps (a2, one);
                const __m128 in = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
                __m128 y = in;
                for (int k = 0; k < 2; ++k)
                {
                    const __m128 d = _mm_sub_ps (y, ic2[k]);
                    const __m128 band = _mm_add_ps (_mm_mul_ps (a1s[k], ic1[k]), _mm_mul_ps (a2s[k], d));
                    const __m128 low = _mm_add_ps (_mm_add_ps (ic2[k], _mm_mul_ps (a2s[k], ic1[k])), _mm_mul_ps (a3s[k], d));
                    ic1[k] = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), band), ic1[k]);
                    ic2[k] = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), low), ic2[k]);
                    const __m128 kBand = _mm_mul_ps (km[k], band);
                    const __m128 high = _mm_sub_ps (_mm_sub_ps (y, kBand), low);
                    y = _mm_add_ps (_mm_add_ps (y, _mm_mul_ps (aMinusOne, kBand)), _mm_mul_ps (aSquaredMinusOne, high));
                }
                __m128 out;
                if (wideband)
                {
                    const __m128 g = _mm_mul_ps (a2, a2);
                    out = _mm_mul_ps (in, listen ? _mm_sub_ps (one, g) : g);
                }
                else
                {
                    out = listen ? _mm_sub_ps (in, y) : y;
                }
                _mm_store_ss (left + i, out);
                _mm_store_ss (right + i, _mm_shuffle_ps (out, out, 1));
            }
            for (int k = 0; k < 2; ++k)
            {
                alignas (16) float s1[4], s2[4];
                _mm_store_ps (s1, ic1[k]);
                _mm_store_ps (s2, ic2[k]);
                for (int c = 0; c < 2; ++c)
                {
                    split.sections[k].state[c].ic1eq = s1[c];
                    split.sections[k].state[c].ic2eq = s2[c];
                }
            }
            return;
        }
#endif
        for (int i = 0; i < length; ++i)
        {
            const float a = factors[i];
            const float a2 = a * a;
            const float g = a2 * a2;
            for (int ch = 0; ch < n; ++ch)
            {
                // The shelf runs in both modes, so its state is current when the mode changes.
                float& x = data[ch][start + i];
                const float y1 = shelfSection (split.sections[0], x, ch, a - 1.0f, a2 - 1.0f);
                const float y = shelfSection (split.sections[1], y1, ch, a - 1.0f, a2 - 1.0f);
                if (modeMix != nullptr)
                {
                    const float splitOut = listen ? x - y : y, wideOut = listen ? x * (1.0f - g) : x * g;
                    x = splitOut + modeMix[i] * (wideOut - splitOut);
                }
                else if (wideband)
                    x = listen ? x * (1.0f - g) : x * g;
                else
                    x = listen ? x - y : y;
            }
        }
    }

    constexpr float trackRatios[5] = { 0.7f, 0.85f, 1.0f, 1.2f, 1.45f };

    // The five analysis band-passes on the mono sum (channel 0 state) with their slow levels;
    // the first four run side by side in one vector where SSE2 is there.
    class TrackBank
    {
    public:
        TrackBank (const Svf* filters, const float* levels)
        {
            for (int k = 0; k < 5; ++k)
            {
                a1[k] = filters[k].a1;
                a2[k] = filters[k].a2;
                a3[k] = filters[k].a3;
                m1[k] = filters[k].m1;
                ic1[k] = filters[k].state[0].ic1eq;
                ic2[k] = filters[k].state[0].ic2eq;
                level[k] = levels[k];
            }
        }

        void process (float m) noexcept
        {
#if RUVO_DIIASSARI_SSE2
            const __m128 x = _mm_set1_ps (m);
            const __m128 s1 = _mm_load_ps (ic1), s2 = _mm_load_ps (ic2);
            const __m128 A2 = _mm_load_ps (a2);
            const __m128 d = _mm_sub_ps (x, s2);
            const __m128 band = _mm_add_ps (_mm_mul_ps (_mm_load_ps (a1), s1), _mm_mul_ps (A2, d));
            const __m128 low = _mm_add_ps (_mm_add_ps (s2, _mm_mul_ps (A2, s1)), _mm_mul_ps (_mm_load_ps (a3), d));
            _mm_store_ps (ic1, _mm_sub_ps (_mm_add_ps (band, band), s1));
            _mm_store_ps (ic2, _mm_sub_ps (_mm_add_ps (low, low), s2));
            const __m128 y = _mm_and_ps (_mm_mul_ps (_mm_load_ps (m1), band), _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
            const __m128 l = _mm_load_ps (level);
            _mm_store_ps (level, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (l, y), _mm_set1_ps (0.999f)), y));
            tick (4, m);
#else
            for (int k = 0; k < 5; ++k)
                tick (k, m);
#endif
        }

        void store (Svf* filters, float* levels) const noexcept
        {
            for (int k = 0; k < 5; ++k)
            {
                filters[k].state[0].ic1eq = ic1[k];
                filters[k].state[0].ic2eq = ic2[k];
                levels[k] = level[k];
            }
        }

    private:
        // The band-pass tick (output m1 x band) and the level's slow average.
        void tick (int k, float m) noexcept
        {
            const float d = m - ic2[k];
            const float band = a1[k] * ic1[k] + a2[k] * d;
            const float low = ic2[k] + a2[k] * ic1[k] + a3[k] * d;
            ic1[k] = 2.0f * band - ic1[k];
            ic2[k] = 2.0f * low - ic2[k];
            const float y = std::abs (m1[k] * band);
            level[k] = (level[k] - y) * 0.999f + y;
        }

        alignas (16) float a1[8] = {}, a2[8] = {}, a3[8] = {}, m1[8] = {};
        alignas (16) float ic1[8] = {}, ic2[8] = {}, level[8] = {};
    };
} // namespace

void Diiassari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "threshold", "Threshold", -40.0f, 0.0f, -14.0f, Unit::Decibels, true, 0.0f);
    addFloat (group, "freq", "Frequency", 2000.0f, 16000.0f, 6500.0f, Unit::Hertz, true, 6000.0f);
    addFloat (group, "range", "Max Reduction", 0.0f, 24.0f, 10.0f, Unit::Decibels, true, 0.0f);
    addChoice (group, "mode", "Mode", { "Split-band", "Wideband" }, 0, true);
    addBool (group, "listen", "Listen", false, true);
    addBool (group, "tracking", "Auto-Track", true, false);
    addChoice (group, "detection", "Detection", { "Relative", "Absolute" }, 0, false);
    addFloat (group, "attack", "Attack", 0.1f, 10.0f, 0.5f, Unit::Milliseconds, false, 0.0f);
    addFloat (group, "release", "Release", 5.0f, 300.0f, 50.0f, Unit::Milliseconds, false, 50.0f);
}

void Diiassari::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    trackedFrequency = 6500.0f;
    tailRate.store (sampleRate);
    snapMode = true;
}

void Diiassari::reset()
{
    splitFilter.reset();
    detectorFilter.reset();
    for (int k = 0; k < 5; ++k)
    {
        trackFilters[k].reset();
        trackLevels[k] = 0.0f;
    }
    bandLevel = wideLevel = reductionDb = 0.0f;
    snapMode = true;
    // Auto-track starts again from where prepare puts it, so a reset run repeats exactly.
    trackedFrequency = 6500.0f;
}

void Diiassari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int n = std::min (buffer.getNumChannels(), 2);
    const int N = buffer.getNumSamples();

    const float f = floatParam (Param::freq);
    const bool tracking = boolParam (Param::tracking);
    const float w = juce::jlimit (0.6f * f, 1.6f * f, tracking ? trackedFrequency : f);

    splitFilter.setup (true, sampleRate, shelfPoleRatio * w, 4);
    detectorFilter.setup (Svf::BandPass, sampleRate, 1.2f * w, 1.0f, 0.0f);
    if (tracking)
        for (int k = 0; k < 5; ++k)
            trackFilters[k].setup (Svf::BandPass, sampleRate, trackRatios[k] * f, 3.0f, 0.0f);

    bandTimes.set (sampleRate, 0.5f, 30.0f);
    wideTimes.set (sampleRate, 0.5f, 30.0f);
    const float attackCoeff = timeConstantCoefficient (floatParam (Param::attack), (float) sampleRate);
    const float releaseCoeff = timeConstantCoefficient (floatParam (Param::release), (float) sampleRate);

    const float thresholdDb = floatParam (Param::threshold);
    const float maxReductionDb = floatParam (Param::range);
    const bool relative = choiceParam (Param::detection) != 1;
    const bool wideband = choiceParam (Param::mode) == 1;
    const bool listen = boolParam (Param::listen);
    const float modeTarget = wideband ? 1.0f : 0.0f;
    const float modeHeading = modeMixLeft > 0 ? (modeMixStep > 0.0f ? 1.0f : 0.0f) : modeMix;
    if (snapMode)
    {
        modeMix = modeTarget;
        modeMixLeft = 0;
        snapMode = false;
    }
    else if (! (modeTarget == modeHeading))
    {
        modeMixLeft = std::max (1, (int) std::lround (0.02 * sampleRate));
        modeMixStep = (modeTarget - modeMix) / (float) modeMixLeft;
    }
    const float channelScale = n > 0 ? 1.0f / (float) n : 0.0f;

    float* data[2] = { n > 0 ? buffer.getWritePointer (0) : nullptr, n > 1 ? buffer.getWritePointer (1) : nullptr };
    float blockMax = 0.0f;
    TrackBank bank (trackFilters, trackLevels);

    // Per chunk, in stages so that each recursion runs alone and the conversions run four
    // frames at a time: the mono sum and its two levels, the target reductions, the reduction's
    // envelope (and the analysis bank), the shelf factors, then the shelf on both channels.
    alignas (16) float mono[chunkFrames];
    alignas (16) float bandLevels[chunkFrames];
    alignas (16) float wideLevels[chunkFrames];
    alignas (16) float targets[chunkFrames];
    float modeMixes[chunkFrames];
    for (int start = 0; start < N; start += chunkFrames)
    {
        const int length = std::min (chunkFrames, N - start);
        for (int ch = 0; ch < n; ++ch)
            for (int i = 0; i < length; ++i)
                data[ch][start + i] = cleanSample (data[ch][start + i]);

        if (n > 1)
            for (int i = 0; i < length; ++i)
                mono[i] = (data[0][start + i] + data[1][start + i]) * channelScale;
        else
            for (int i = 0; i < length; ++i)
                mono[i] = (n > 0 ? data[0][start + i] : 0.0f) * channelScale;

        for (int i = 0; i < length; ++i)
        {
            const float m = mono[i];
            bandLevels[i] = bandTimes.follow (bandLevel, std::abs (detectorFilter.processSample (m, 0)));
            wideLevels[i] = wideTimes.follow (wideLevel, std::abs (m));
        }

        // In relative detection the band's level over the full band's, in dB.
        int i = 0;
#if RUVO_DIIASSARI_SSE2
        {
            const __m128 threshold = _mm_set1_ps (thresholdDb), maxReduction = _mm_set1_ps (maxReductionDb);
            for (; i + 4 <= length; i += 4)
            {
                const __m128 band = _mm_load_ps (bandLevels + i);
                const __m128 ratio = relative ? _mm_div_ps (band, _mm_max_ps (_mm_load_ps (wideLevels + i), _mm_set1_ps (1.0e-9f))) : band;
                const __m128 level = fastgain::gainToDb (ratio);
                const __m128 reduce = _mm_and_ps (_mm_cmpgt_ps (band, _mm_set1_ps (1.0e-4f)), _mm_cmpgt_ps (level, threshold));
                const __m128 target = _mm_min_ps (_mm_mul_ps (_mm_sub_ps (level, threshold), _mm_set1_ps (0.75f)), maxReduction);
                _mm_store_ps (targets + i, _mm_and_ps (reduce, target));
            }
        }
#endif
        for (; i < length; ++i)
        {
            float target = 0.0f;
            if (bandLevels[i] > 1.0e-4f)
            {
                const float level = fastgain::gainToDb (relative ? bandLevels[i] / std::max (wideLevels[i], 1.0e-9f) : bandLevels[i]);
                if (level > thresholdDb)
                    target = std::min ((level - thresholdDb) * 0.75f, maxReductionDb);
            }
            targets[i] = target;
        }

        for (i = 0; i < length; ++i)
        {
            const float target = targets[i];
            const float c = target > reductionDb ? attackCoeff : releaseCoeff;
            reductionDb = (reductionDb - target) * c + target;
            if (reductionDb < 1.0e-6f)
                reductionDb = 0.0f;
            blockMax = std::max (blockMax, reductionDb);
            // Held here until it becomes the shelf factor below.
            shelfFactor[i] = reductionDb;

            if (tracking && target > 0.0f)
                bank.process (mono[i]);
        }

        // Shelf factor a = g^(1/4), so a^4 is the gain 10^(-reduction / 20).
        i = 0;
#if RUVO_DIIASSARI_SSE2
        for (; i + 4 <= length; i += 4)
        {
            const __m128 reduction = _mm_loadu_ps (shelfFactor + i);
            const __m128 a = fastgain::dbToGain (_mm_mul_ps (_mm_set1_ps (-0.25f), reduction));
            const __m128 reducing = _mm_cmpgt_ps (reduction, _mm_setzero_ps());
            _mm_storeu_ps (shelfFactor + i, _mm_or_ps (_mm_and_ps (reducing, a), _mm_andnot_ps (reducing, _mm_set1_ps (1.0f))));
        }
#endif
        for (; i < length; ++i)
            shelfFactor[i] = shelfFactor[i] > 0.0f ? fastgain::dbToGain (-0.25f * shelfFactor[i]) : 1.0f;

        // A change of mode crossfades the two outputs over 20 ms.
        const float* mix = nullptr;
        if (modeMixLeft > 0)
        {
            for (i = 0; i < length; ++i)
            {
                if (modeMixLeft > 0)
                    modeMix = --modeMixLeft == 0 ? (wideband ? 1.0f : 0.0f) : modeMix + modeMixStep;
                modeMixes[i] = modeMix;
            }
            mix = modeMixes;
        }
        runShelf (splitFilter, data, n, start, length, shelfFactor, wideband, listen, mix);
    }
    bank.store (trackFilters, trackLevels);

    if (tracking)
    {
        int strongest = 0;
        for (int k = 1; k < 5; ++k)
            if (trackLevels[k] > trackLevels[strongest])
                strongest = k;
        if (trackLevels[strongest] > 1.0e-4f)
            trackedFrequency += (f * trackRatios[strongest] - trackedFrequency) * 0.05f;
    }
    else
    {
        trackedFrequency = f;
    }

    // Silence decays the recursive states into the subnormal range; flush them, and start
    // again from silence should any of them have left the finite range.
    snapToZero (bandLevel);
    snapToZero (wideLevel);
    snapToZero (detectorFilter);
    for (int s = 0; s < 2; ++s)
        snapToZero (splitFilter.sections[s]);
    for (int k = 0; k < 5; ++k)
    {
        snapToZero (trackFilters[k]);
        snapToZero (trackLevels[k]);
    }
    if (! std::isfinite (bandLevel + wideLevel + reductionDb + splitFilter.sections[0].state[0].ic1eq
                         + splitFilter.sections[0].state[1].ic1eq + splitFilter.sections[1].state[0].ic1eq
                         + splitFilter.sections[1].state[1].ic1eq))
    {
        reset();
        blockMax = 0.0f;
    }
    if (! std::isfinite (trackedFrequency))
        trackedFrequency = f;

    gainReductionDb.exchange (blockMax);
    workingFrequency.exchange (w);
}

double Diiassari::getTailLengthSeconds() const
{
    // The split shelf's two sections (Butterworth Q 0.5412 and 1.3066) at the working
    // frequency of the last block: each falls by 60 dB in 2 Q ln(1000) / (2 pi fc).
    const double fc = std::min ((double) shelfPoleRatio * (double) workingFrequency.load(), 0.49 * tailRate.load());
    return 2.0 * (0.5412 + 1.3066) * std::log (1000.0) / (2.0 * juce::MathConstants<double>::pi * std::max (fc, 5.0));
}

juce::String Diiassari::getStatusText() const
{
    const float reduction = gainReductionDb.load();
    return "GR -" + juce::String (reduction > 0.0f ? (double) reduction : 0.0, 1) + " dB  @ "
           + juce::String ((double) workingFrequency.load() / 1000.0, 1) + " kHz";
}

} // namespace ruvo
