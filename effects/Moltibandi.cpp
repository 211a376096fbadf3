#include "effects/Moltibandi.h"

#include "effects/FastGainMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
#endif

namespace ruvo
{

namespace
{
    // Largest sample magnitude taken in; non-finite samples are taken as silence.
    inline float cleanSample (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -1.0e15f, 1.0e15f) : 0.0f; }

    inline float coefficientOf (float timeMs, double sampleRate) noexcept
    {
        return timeMs > 0.0f ? (float) std::exp (-1.0 / (0.001 * timeMs * sampleRate)) : 0.0f;
    }

    // The gain laws of the three bands for one block; lane 3 is padding.
    struct BandLaws
    {
        alignas (16) float threshold[4] = {};
        alignas (16) float slope[4] = {};
        alignas (16) float liftScale[4] = {};
        alignas (16) float outputGainDb[4] = {};
        float envelopeAttack = 0.0f, envelopeRelease = 0.0f, gainAttack = 0.0f, gainRelease = 0.0f;
    };

    // Per sample and band: peak envelope, level in dB, hard-knee downward gain above the
    // threshold or upward lift below it (at most 12 dB, faded in between -70 and -50 dB of
    // level), the gain smoothed in dB, and the linear band gain with the band's output gain.
    // The three bands run side by side in one vector where SSE2 is there.
#if defined(__SSE2__) || defined(_M_X64)
    class BandDynamics
    {
    public:
        BandDynamics (const BandLaws& laws, const float* env, const float* gain)
            : threshold (_mm_load_ps (laws.threshold)),
              slope (_mm_load_ps (laws.slope)),
              liftScale (_mm_load_ps (laws.liftScale)),
              outputGainDb (_mm_load_ps (laws.outputGainDb)),
              envelopeAttack (_mm_set1_ps (laws.envelopeAttack)),
              envelopeRelease (_mm_set1_ps (laws.envelopeRelease)),
              gainAttack (_mm_set1_ps (laws.gainAttack)),
              gainRelease (_mm_set1_ps (laws.gainRelease)),
              envelope (_mm_setr_ps (env[0], env[1], env[2], 0.0f)),
              gainDb (_mm_setr_ps (gain[0], gain[1], gain[2], 0.0f)),
              minimum (_mm_setzero_ps())
        {
        }

        void step (const float* left, const float* right, float* bandGain) noexcept
        {
            // Built from the scalars: a vector load of just-stored lanes would stall the store forwarding.
            const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const __m128 l = _mm_setr_ps (left[0], left[1], left[2], 0.0f);
            const __m128 r = _mm_setr_ps (right[0], right[1], right[2], 0.0f);
            const __m128 peak = _mm_max_ps (_mm_and_ps (l, absMask), _mm_and_ps (r, absMask));
            const __m128 k = select (_mm_cmpgt_ps (peak, envelope), envelopeAttack, envelopeRelease);
            envelope = _mm_add_ps (peak, _mm_mul_ps (k, _mm_sub_ps (envelope, peak)));

            const __m128 level = _mm_mul_ps (_mm_set1_ps (6.0205999f), log2 (_mm_max_ps (envelope, _mm_set1_ps (1e-9f))));
            const __m128 under = _mm_sub_ps (threshold, level);
            const __m128 fade = _mm_min_ps (_mm_max_ps (_mm_mul_ps (_mm_add_ps (level, _mm_set1_ps (70.0f)), _mm_set1_ps (0.05f)),
                                                        _mm_setzero_ps()),
                                            _mm_set1_ps (1.0f));
            const __m128 lift = _mm_mul_ps (fade, _mm_min_ps (_mm_mul_ps (liftScale, under), _mm_set1_ps (12.0f)));
            const __m128 g = select (_mm_cmpgt_ps (level, threshold), _mm_mul_ps (under, slope), lift);

            const __m128 kg = select (_mm_cmpgt_ps (gainDb, g), gainAttack, gainRelease);
            gainDb = _mm_add_ps (g, _mm_mul_ps (kg, _mm_sub_ps (gainDb, g)));
            minimum = _mm_min_ps (minimum, gainDb);

            _mm_store_ps (bandGain, exp2 (_mm_mul_ps (_mm_add_ps (gainDb, outputGainDb), _mm_set1_ps (0.16609640f))));
        }

        void store (float* env, float* gain, float* blockMin) const noexcept
        {
            alignas (16) float lanes[3][4];
            _mm_store_ps (lanes[0], envelope);
            _mm_store_ps (lanes[1], gainDb);
            _mm_store_ps (lanes[2], minimum);
            for (int b = 0; b < 3; ++b)
            {
                env[b] = lanes[0][b];
                gain[b] = lanes[1][b];
                blockMin[b] = lanes[2][b];
            }
        }

    private:
        static __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
        {
            return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
        }

        // The vector forms of fastgain::log2 and fastgain::exp2.
        static __m128 log2 (__m128 x) noexcept
        {
            const __m128i bits = _mm_castps_si128 (x);
            const __m128 exponent = _mm_cvtepi32_ps (_mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127)));
            const __m128 m = _mm_castsi128_ps (
                _mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f800000)));
            const __m128 t = _mm_sub_ps (m, _mm_set1_ps (1.0f));
            __m128 p = _mm_set1_ps (-0.026456931f);
            p = _mm_add_ps (_mm_mul_ps (p, t), _mm_set1_ps (0.12344998f));
            p = _mm_add_ps (_mm_mul_ps (p, t), _mm_set1_ps (-0.27953651f));
            p = _mm_add_ps (_mm_mul_ps (p, t), _mm_set1_ps (0.45827001f));
            p = _mm_add_ps (_mm_mul_ps (p, t), _mm_set1_ps (-0.71828175f));
            p = _mm_add_ps (_mm_mul_ps (p, t), _mm_set1_ps (1.4425531f));
            return _mm_add_ps (exponent, _mm_mul_ps (t, p));
        }

        static __m128 exp2 (__m128 x) noexcept
        {
            x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-126.0f)), _mm_set1_ps (127.0f));
            const __m128i biased = _mm_cvttps_epi32 (_mm_add_ps (x, _mm_set1_ps (127.0f)));
            const __m128 f = _mm_sub_ps (x, _mm_sub_ps (_mm_cvtepi32_ps (biased), _mm_set1_ps (127.0f)));
            __m128 p = _mm_set1_ps (0.0018671312f);
            p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (0.0090170277f));
            p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (0.055799915f));
            p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (0.24016445f));
            p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (0.69315131f));
            p = _mm_add_ps (_mm_mul_ps (p, f), _mm_set1_ps (1.0f));
            return _mm_mul_ps (p, _mm_castsi128_ps (_mm_slli_epi32 (biased, 23)));
        }

        __m128 threshold, slope, liftScale, outputGainDb;
        __m128 envelopeAttack, envelopeRelease, gainAttack, gainRelease;
        __m128 envelope, gainDb, minimum;
    };
#else
    class BandDynamics
    {
    public:
        BandDynamics (const BandLaws& lawsToUse, const float* env, const float* gain) : laws (lawsToUse)
        {
            for (int b = 0; b < 3; ++b)
            {
                envelope[b] = env[b];
                gainDb[b] = gain[b];
            }
        }

        void step (const float* left, const float* right, float* bandGain) noexcept
        {
            for (int b = 0; b < 3; ++b)
            {
                const float peak = std::max (std::abs (left[b]), std::abs (right[b]));
                const float k = peak > envelope[b] ? laws.envelopeAttack : laws.envelopeRelease;
                envelope[b] = peak + k * (envelope[b] - peak);
                const float level = fastgain::gainToDb (std::max (envelope[b], 1e-9f));
                const float under = laws.threshold[b] - level;
                const float lift = juce::jlimit (0.0f, 1.0f, (level + 70.0f) * 0.05f) * std::min (laws.liftScale[b] * under, 12.0f);
                const float g = level > laws.threshold[b] ? under * laws.slope[b] : lift;
                const float kg = gainDb[b] > g ? laws.gainAttack : laws.gainRelease;
                gainDb[b] = g + kg * (gainDb[b] - g);
                minimum[b] = std::min (minimum[b], gainDb[b]);
                bandGain[b] = fastgain::dbToGain (gainDb[b] + laws.outputGainDb[b]);
            }
        }

        void store (float* env, float* gain, float* blockMin) const noexcept
        {
            for (int b = 0; b < 3; ++b)
            {
                env[b] = envelope[b];
                gain[b] = gainDb[b];
                blockMin[b] = minimum[b];
            }
        }

    private:
        BandLaws laws;
        float envelope[3] = {}, gainDb[3] = {}, minimum[3] = {};
    };
#endif
} // namespace

void Moltibandi::addParameters (juce::AudioProcessorParameterGroup& group)
{
    currentSection = "Main";
    addFloat (group, "lowamount", "Low Amount", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "midamount", "Mid Amount", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "highamount", "High Amount", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "speed", "Speed", 0.0f, 100.0f, 50.0f, Unit::Percent, true, linear);
    addFloat (group, "upward", "Upward", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);

    currentSection = "Crossovers";
    addFloat (group, "lowx", "Low/Mid", 40.0f, 1000.0f, 200.0f, Unit::Hertz, false, 200.0f);
    addFloat (group, "highx", "Mid/High", 1000.0f, 12000.0f, 3000.0f, Unit::Hertz, false, 3000.0f);

    // One threshold and one output gain per band; a gain centre of 0 dB is the middle, so linear.
    const char* const bandKeys[] = { "low", "mid", "high" };
    const char* const bandNames[] = { "Low", "Mid", "High" };
    for (int b = 0; b < 3; ++b)
    {
        const juce::String key (bandKeys[b]), name (bandNames[b]);
        currentSection = name + " band";
        addFloat (group, key + "thr", name + " Threshold", -60.0f, 0.0f, -24.0f, Unit::Decibels, false, linear);
        addFloat (group, key + "gain", name + " Gain", -12.0f, 12.0f, 0.0f, Unit::Decibels, false, 0.0f);
    }
}

void Moltibandi::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    // The filters' default cutoff may lie above Nyquist at low rates: start them at safe ones.
    const auto [fLow, fHigh] = crossoverFrequencies (200.0f, 3000.0f, sampleRate);
    const juce::dsp::ProcessSpec stereo { sampleRate, spec.maximumBlockSize, 2 };
    lowMidSplit.prepare (stereo);
    midHighSplit.prepare (stereo);
    lowBandAllpass.prepare (stereo);
    lowBandAllpass.setType (juce::dsp::LinkwitzRileyFilterType::allpass);
    lowMidSplit.setCutoffFrequency (fLow);
    midHighSplit.setCutoffFrequency (fHigh);
    lowBandAllpass.setCutoffFrequency (fHigh);
}

void Moltibandi::reset()
{
    lowMidSplit.reset();
    midHighSplit.reset();
    lowBandAllpass.reset();
    for (int b = 0; b < 3; ++b)
        envelope[b] = gainDb[b] = 0.0f;
}

std::pair<float, float> Moltibandi::crossoverFrequencies (float lowX, float highX, double rate) noexcept
{
    // Cutoffs above Nyquist make the crossover filters unstable.
    const auto limit = (float) (0.45 * rate);
    const float fLow = std::min (lowX, limit);
    const float fHigh = std::min (std::max (highX, 1.5f * lowX), limit);
    return { fLow, fHigh };
}

void Moltibandi::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int n = std::min (buffer.getNumChannels(), 2);
    const int N = buffer.getNumSamples();

    const auto [fLow, fHigh] = crossoverFrequencies (floatParam (Param::lowx), floatParam (Param::highx), sampleRate);
    lowMidSplit.setCutoffFrequency (fLow);
    midHighSplit.setCutoffFrequency (fHigh);
    lowBandAllpass.setCutoffFrequency (fHigh);

    const float s = juce::jlimit (0.0f, 1.0f, floatParam (Param::speed) / 100.0f);
    const float attackMs = 30.0f * std::pow (1.0f / 30.0f, s);
    const float releaseMs = 400.0f * std::pow (0.1f, s);
    // Per band (lane 3 unused): threshold, downward slope 1 - 1/ratio, upward lift scale and
    // output gain; ratio 1 + 7 amount, the lift scaled by amount and Upward.
    const float up = floatParam (Param::upward) / 100.0f;
    BandLaws laws;
    for (int b = 0; b < 3; ++b)
    {
        laws.threshold[b] = floatParam (Param::lowthr + 2 * (size_t) b);
        laws.outputGainDb[b] = floatParam (Param::lowgain + 2 * (size_t) b);
        const float amount = floatParam (Param::lowamount + (size_t) b) / 100.0f;
        laws.slope[b] = 1.0f - 1.0f / (1.0f + 7.0f * amount);
        laws.liftScale[b] = up > 0.0f ? amount * up * 0.5f : 0.0f;
    }
    laws.envelopeAttack = coefficientOf (attackMs / 2.0f, sampleRate);
    laws.envelopeRelease = coefficientOf (releaseMs / 2.0f, sampleRate);
    laws.gainAttack = coefficientOf (attackMs, sampleRate);
    laws.gainRelease = coefficientOf (releaseMs, sampleRate);

    BandDynamics dynamics (laws, envelope, gainDb);
    float* data[2] = { n > 0 ? buffer.getWritePointer (0) : nullptr, n > 1 ? buffer.getWritePointer (1) : nullptr };

    for (int i = 0; i < N; ++i)
    {
        alignas (16) float band[2][4] = {};
        for (int c = 0; c < n; ++c)
        {
            float lowRaw, upper;
            lowMidSplit.processSample (c, cleanSample (data[c][i]), lowRaw, upper);
            midHighSplit.processSample (c, upper, band[c][1], band[c][2]);
            band[c][0] = lowBandAllpass.processSample (c, lowRaw);
        }

        alignas (16) float bandGain[4];
        dynamics.step (band[0], band[1], bandGain);

        for (int c = 0; c < n; ++c)
            data[c][i] = band[c][1] * bandGain[1] + band[c][0] * bandGain[0] + band[c][2] * bandGain[2];
    }

    float blockMin[4];
    dynamics.store (envelope, gainDb, blockMin);

    // Silence decays the recursive states into the subnormal range: flush them once a block.
    lowMidSplit.snapToZero();
    midHighSplit.snapToZero();
    lowBandAllpass.snapToZero();
    for (int b = 0; b < 3; ++b)
    {
        if (! (std::abs (envelope[b]) > 1.0e-20f))
            envelope[b] = 0.0f;
        if (! (std::abs (gainDb[b]) > 1.0e-20f))
            gainDb[b] = 0.0f;
    }

    // Filters or levels gone non-finite (samples near the float limit) start again from silence.
    bool finite = std::isfinite (envelope[0] + envelope[1] + envelope[2] + gainDb[0] + gainDb[1] + gainDb[2]);
    for (int c = 0; c < n && N > 0 && finite; ++c)
        finite = std::isfinite (data[c][N - 1]);
    if (! finite)
    {
        reset();
        for (int c = 0; c < n; ++c)
            for (int i = 0; i < N; ++i)
                data[c][i] = cleanSample (data[c][i]);
    }

    float largest = 0.0f;
    for (int b = 0; b < 3; ++b)
    {
        // Written as +0 when the band was not reduced, so the status never shows "--0.0".
        const float reduction = std::isfinite (blockMin[b]) && blockMin[b] < 0.0f ? -blockMin[b] : 0.0f;
        bandGainReductionDb[b].exchange (reduction);
        largest = std::max (largest, reduction);
    }
    gainReductionDb.exchange (largest);
}

juce::String Moltibandi::getStatusText() const
{
    auto text = [this] (int b)
    {
        const float r = bandGainReductionDb[b].load();
        return juce::String (r > 0.0f ? (double) r : 0.0, 1);
    };
    return "L -" + text (0) + "  M -" + text (1) + "  H -" + text (2) + " dB";
}

} // namespace ruvo
