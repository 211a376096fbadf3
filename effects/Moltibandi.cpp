#include "effects/Moltibandi.h"

#include "effects/dsp/FastGainMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define RUVO_MOLTIBANDI_SSE2 1
#else
    #define RUVO_MOLTIBANDI_SSE2 0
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
#if RUVO_MOLTIBANDI_SSE2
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

        // low, mid and high carry channel 0 in lane 0 and channel 1 in lane 1; the result holds
        // the low, mid and high band gains in lanes 0, 1 and 2.
        __m128 step (__m128 low, __m128 mid, __m128 high) noexcept
        {
            const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const __m128 lowMid = _mm_unpacklo_ps (_mm_and_ps (low, absMask), _mm_and_ps (mid, absMask)); // l0 m0 l1 m1
            const __m128 highZero = _mm_unpacklo_ps (_mm_and_ps (high, absMask), _mm_setzero_ps());       // h0 0 h1 0
            const __m128 peak = _mm_max_ps (_mm_movelh_ps (lowMid, highZero), _mm_movehl_ps (highZero, lowMid));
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

            return exp2 (_mm_mul_ps (_mm_add_ps (gainDb, outputGainDb), _mm_set1_ps (0.16609640f)));
        }

        // The band output gains (lanes 0..2, 16-byte aligned) while they ramp.
        void setOutputGainDb (const float* db) noexcept { outputGainDb = _mm_load_ps (db); }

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

    // One crossover's coefficients and both channels' state in vector lanes for a block.
    class CrossoverLanes
    {
    public:
        explicit CrossoverLanes (const Moltibandi::LinkwitzRiley& f)
            : g (_mm_set1_ps (f.g)),
              r2 (_mm_set1_ps (f.r2)),
              r2PlusG (_mm_set1_ps (f.r2 + f.g)),
              h (_mm_set1_ps (f.h)),
              s1 (_mm_load_ps (f.s1)),
              s2 (_mm_load_ps (f.s2)),
              s3 (_mm_load_ps (f.s3)),
              s4 (_mm_load_ps (f.s4))
        {
        }

        void split (__m128 x, __m128& low, __m128& high) noexcept
        {
            const __m128 yH = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (r2PlusG, s1)), s2), h);
            const __m128 yB = _mm_add_ps (_mm_mul_ps (g, yH), s1);
            s1 = _mm_add_ps (_mm_mul_ps (g, yH), yB);
            const __m128 yL = _mm_add_ps (_mm_mul_ps (g, yB), s2);
            s2 = _mm_add_ps (_mm_mul_ps (g, yB), yL);
            const __m128 yH2 = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (yL, _mm_mul_ps (r2PlusG, s3)), s4), h);
            const __m128 yB2 = _mm_add_ps (_mm_mul_ps (g, yH2), s3);
            s3 = _mm_add_ps (_mm_mul_ps (g, yH2), yB2);
            const __m128 yL2 = _mm_add_ps (_mm_mul_ps (g, yB2), s4);
            s4 = _mm_add_ps (_mm_mul_ps (g, yB2), yL2);
            low = yL2;
            high = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (yL, _mm_mul_ps (r2, yB)), yH), yL2);
        }

        __m128 allpass (__m128 x) noexcept
        {
            const __m128 yH = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (r2PlusG, s1)), s2), h);
            const __m128 yB = _mm_add_ps (_mm_mul_ps (g, yH), s1);
            s1 = _mm_add_ps (_mm_mul_ps (g, yH), yB);
            const __m128 yL = _mm_add_ps (_mm_mul_ps (g, yB), s2);
            s2 = _mm_add_ps (_mm_mul_ps (g, yB), yL);
            return _mm_add_ps (_mm_sub_ps (yL, _mm_mul_ps (r2, yB)), yH);
        }

        void store (Moltibandi::LinkwitzRiley& f) const noexcept
        {
            _mm_store_ps (f.s1, s1);
            _mm_store_ps (f.s2, s2);
            _mm_store_ps (f.s3, s3);
            _mm_store_ps (f.s4, s4);
        }

    private:
        __m128 g, r2, r2PlusG, h, s1, s2, s3, s4;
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

        void setOutputGainDb (const float* db) noexcept
        {
            for (int b = 0; b < 3; ++b)
                laws.outputGainDb[b] = db[b];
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

    const auto [fLow, fHigh] = crossoverFrequencies (200.0f, 3000.0f, sampleRate);
    lowMidSplit.setCutoff (fLow, sampleRate);
    midHighSplit.setCutoff (fHigh, sampleRate);
    lowBandAllpass.setCutoff (fHigh, sampleRate);
    tailRate.store (sampleRate);
    glides.snap = true;
}

void Moltibandi::reset()
{
    glides.snap = true;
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

    // The glides head for the settings; the first block after prepare or reset takes them at once.
    auto& gl = glides;
    const float lowXTarget = floatParam (Param::lowx), highXTarget = floatParam (Param::highx);
    const int glideSamples = std::max (1, (int) std::lround (0.03 * sampleRate));
    if (gl.snap || ! (lowXTarget == gl.lowXTarget && highXTarget == gl.highXTarget))
    {
        const float toLow = std::log (std::max (lowXTarget, 1.0f)), toHigh = std::log (std::max (highXTarget, 1.0f));
        if (gl.snap || gl.crossoverLeft == 0)
        {
            gl.lowX = std::log (std::max (gl.lowXTarget, 1.0f));
            gl.highX = std::log (std::max (gl.highXTarget, 1.0f));
        }
        gl.lowXTarget = lowXTarget;
        gl.highXTarget = highXTarget;
        gl.crossoverLeft = gl.snap ? 0 : glideSamples;
        gl.lowXStep = (toLow - gl.lowX) / (float) glideSamples;
        gl.highXStep = (toHigh - gl.highX) / (float) glideSamples;
    }
    alignas (16) float outputGainDb[4] = {};
    bool gainMoved = false;
    for (int b = 0; b < 3; ++b)
        gainMoved = gainMoved || ! (floatParam (Param::lowgain + 2 * (size_t) b) == gl.outputGainTarget[b]);
    if (gl.snap || gainMoved)
    {
        const int rampSamples = std::max (1, (int) std::lround (0.02 * sampleRate));
        for (int b = 0; b < 3; ++b)
        {
            const float target = floatParam (Param::lowgain + 2 * (size_t) b);
            if (gl.snap || gl.outputGainLeft == 0)
                gl.outputGainDb[b] = gl.outputGainTarget[b];
            gl.outputGainTarget[b] = target;
            gl.outputGainStep[b] = (target - gl.outputGainDb[b]) / (float) rampSamples;
        }
        gl.outputGainLeft = gl.snap ? 0 : rampSamples;
    }
    for (int b = 0; b < 3; ++b)
        outputGainDb[b] = gl.outputGainLeft > 0 ? gl.outputGainDb[b] : gl.outputGainTarget[b];
    gl.snap = false;

    // Cutoffs where the glide stands (the settings themselves once it has arrived).
    const auto cutoffsNow = [&]
    {
        return gl.crossoverLeft > 0 ? crossoverFrequencies (std::exp (gl.lowX), std::exp (gl.highX), sampleRate)
                                    : crossoverFrequencies (gl.lowXTarget, gl.highXTarget, sampleRate);
    };
    {
        const auto [fLow, fHigh] = cutoffsNow();
        lowMidSplit.setCutoff (fLow, sampleRate);
        midHighSplit.setCutoff (fHigh, sampleRate);
        lowBandAllpass.setCutoff (fHigh, sampleRate);
    }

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
        laws.outputGainDb[b] = outputGainDb[b];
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

    // While a glide runs, the crossover coefficients move every sample: g linearly between
    // designs 16 samples apart, h from g; the output gains by their ramp.
    float gLow = lowMidSplit.g, gHigh = midHighSplit.g, gLowStep = 0.0f, gHighStep = 0.0f;
    int designLeft = 0;
    const auto glideStep = [&]
    {
        if (designLeft == 0)
        {
            const int len = std::min (16, gl.crossoverLeft);
            gl.lowX += gl.lowXStep * (float) len;
            gl.highX += gl.highXStep * (float) len;
            gl.crossoverLeft -= len;
            const auto [fLow, fHigh] = cutoffsNow();
            LinkwitzRiley next;
            next.setCutoff (fLow, sampleRate);
            gLowStep = (next.g - gLow) / (float) len;
            next.setCutoff (fHigh, sampleRate);
            gHighStep = (next.g - gHigh) / (float) len;
            designLeft = len;
        }
        gLow += gLowStep;
        gHigh += gHighStep;
        if (--designLeft == 0)
        {
            // Each design lands exactly, so the glide ends on the settings' coefficients.
            const auto [fLow, fHigh] = cutoffsNow();
            LinkwitzRiley next;
            next.setCutoff (fLow, sampleRate);
            gLow = next.g;
            next.setCutoff (fHigh, sampleRate);
            gHigh = next.g;
        }
        for (auto* f : { &lowMidSplit, &midHighSplit, &lowBandAllpass })
        {
            f->g = f == &lowMidSplit ? gLow : gHigh;
            f->h = (float) (1.0 / (1.0 + f->r2 * f->g + f->g * f->g));
        }
    };
    const auto gainStep = [&] (auto& dyn)
    {
        if (gl.outputGainLeft == 0)
            return;
        if (--gl.outputGainLeft == 0)
            for (int b = 0; b < 3; ++b)
                gl.outputGainDb[b] = gl.outputGainTarget[b];
        else
            for (int b = 0; b < 3; ++b)
                gl.outputGainDb[b] += gl.outputGainStep[b];
        for (int b = 0; b < 3; ++b)
            outputGainDb[b] = gl.outputGainDb[b];
        dyn.setOutputGainDb (outputGainDb);
    };

#if RUVO_MOLTIBANDI_SSE2
    // Both channels side by side: lane 0 channel 0, lane 1 channel 1.
    CrossoverLanes split (lowMidSplit), upperSplit (midHighSplit), lowAllpass (lowBandAllpass);
    for (int i = 0; i < N; ++i)
    {
        if (gl.crossoverLeft > 0 || designLeft > 0)
        {
            split.store (lowMidSplit);
            upperSplit.store (midHighSplit);
            lowAllpass.store (lowBandAllpass);
            glideStep();
            split = CrossoverLanes (lowMidSplit);
            upperSplit = CrossoverLanes (midHighSplit);
            lowAllpass = CrossoverLanes (lowBandAllpass);
        }
        gainStep (dynamics);
        const __m128 x = _mm_setr_ps (n > 0 ? cleanSample (data[0][i]) : 0.0f, n > 1 ? cleanSample (data[1][i]) : 0.0f, 0.0f, 0.0f);
        __m128 lowRaw, upper, mid, high;
        split.split (x, lowRaw, upper);
        upperSplit.split (upper, mid, high);
        const __m128 low = lowAllpass.allpass (lowRaw);

        const __m128 gain = dynamics.step (low, mid, high);
        const __m128 out = _mm_add_ps (_mm_add_ps (_mm_mul_ps (mid, _mm_shuffle_ps (gain, gain, _MM_SHUFFLE (1, 1, 1, 1))),
                                                   _mm_mul_ps (low, _mm_shuffle_ps (gain, gain, _MM_SHUFFLE (0, 0, 0, 0)))),
                                        _mm_mul_ps (high, _mm_shuffle_ps (gain, gain, _MM_SHUFFLE (2, 2, 2, 2))));
        if (n > 0)
            data[0][i] = _mm_cvtss_f32 (out);
        if (n > 1)
            data[1][i] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    split.store (lowMidSplit);
    upperSplit.store (midHighSplit);
    lowAllpass.store (lowBandAllpass);
#else
    for (int i = 0; i < N; ++i)
    {
        if (gl.crossoverLeft > 0 || designLeft > 0)
            glideStep();
        gainStep (dynamics);
        float band[2][3] = {};
        for (int c = 0; c < n; ++c)
        {
            float lowRaw, upper;
            lowMidSplit.split (c, cleanSample (data[c][i]), lowRaw, upper);
            midHighSplit.split (c, upper, band[c][1], band[c][2]);
            band[c][0] = lowBandAllpass.allpass (c, lowRaw);
        }

        float bandGain[3];
        dynamics.step (band[0], band[1], bandGain);

        for (int c = 0; c < n; ++c)
            data[c][i] = band[c][1] * bandGain[1] + band[c][0] * bandGain[0] + band[c][2] * bandGain[2];
    }
#endif

    float blockMin[4];
    dynamics.store (envelope, gainDb, blockMin);

    // Silence decays the recursive states into the subnormal range: flush them once a block.
    for (auto* f : { &lowMidSplit, &midHighSplit, &lowBandAllpass })
        for (auto* state : { f->s1, f->s2, f->s3, f->s4 })
            for (int c = 0; c < 2; ++c)
                snapToZero (state[c]);
    for (int b = 0; b < 3; ++b)
    {
        snapToZero (envelope[b]);
        snapToZero (gainDb[b]);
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

double Moltibandi::getTailLengthSeconds() const
{
    // A second-order section of Q 0.7071 at fc falls by 60 dB in ln(1000) / (0.7071 * 2 pi fc):
    // two such sections in each crossover, one more in the low band's all-pass.
    const double rate = tailRate.load (std::memory_order_relaxed);
    const auto [fLow, fHigh] = crossoverFrequencies (floatParam (Param::lowx), floatParam (Param::highx), rate);
    const auto ring = [] (float fc)
    { return std::log (1000.0) / (0.70710678 * 2.0 * juce::MathConstants<double>::pi * (double) fc); };
    return 2.0 * ring (fLow) + 3.0 * ring (fHigh);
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
