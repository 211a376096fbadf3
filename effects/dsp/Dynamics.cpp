#include "effects/dsp/Dynamics.h"
#include "effects/dsp/VectorMath.h"

#include <algorithm>
#include <atomic>
#include <cfloat>

namespace ruvo
{

float softKneeGainDb (float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    const float over = levelDb - thresholdDb;
    const float slope = 1.0f / std::max (1.0f, ratio) - 1.0f;
    if (kneeDb > 0.0f && std::abs (over) < kneeDb * 0.5f)
    {
        const float t = over + kneeDb * 0.5f;
        return t * t * slope / (2.0f * kneeDb);
    }
    return over > 0.0f ? over * slope : 0.0f;
}

void CompressorCore::configure (const CompressorSettings& newSettings) noexcept
{
    settings = newSettings;
    float a = settings.attackMs;
    float r = settings.releaseMs;

    switch (settings.character)
    {
        case CompressorSettings::Opto:
            settings.kneeDb = std::max (8.0f, settings.kneeDb);
            settings.rmsBlend = std::max (0.7f, settings.rmsBlend);
            a = std::max (5.0f, a);
            break;
        case CompressorSettings::Fet:
            a *= 0.3f;
            r *= 0.7f;
            break;
        case CompressorSettings::Vca:
            settings.rmsBlend = std::max (0.5f, settings.rmsBlend);
            break;
        case CompressorSettings::VariMu:
            settings.kneeDb = std::max (12.0f, settings.kneeDb);
            a = std::max (15.0f, 2.0f * a);
            r *= 1.5f;
            break;
        default:
            break;
    }

    a = std::max (0.02f, a);
    r = std::max (1.0f, r);
    const auto fs = (float) sampleRate;
    attackCoeff = timeConstantCoefficient (a, fs);
    releaseCoeff = timeConstantCoefficient (r, fs);
    slowAttackCoeff = timeConstantCoefficient (6.0f * a, fs);
    slowReleaseCoeff = timeConstantCoefficient (4.0f * r, fs);
    fastReleaseCoeff = timeConstantCoefficient (0.35f * r, fs);
    const float releaseInUse = settings.autoRelease ? fastReleaseCoeff : releaseCoeff;
    releaseCoeffLog = releaseInUse > 0.0f ? std::log (releaseInUse) : -87.0f;
}

// The level and gain conversions use fastGainToDb and fastDbToGain (within 0.001 dB); the
// Opto release power c^(1 / (1 + env / 6)) is e^(6 ln(c) / (6 + env)) with ln(c) worked out
// per block and the power by its series. Both channels run as two lanes of one vector, every
// decision a lane mask instead of a branch (noise at the threshold would make branches guess
// wrong half the time).
#if RUVO_SSE2
    #if defined(__GNUC__) || defined(__clang__)
        #define RUVO_CORE_INLINE inline __attribute__ ((always_inline))
        #define RUVO_CORE_AVX2 1
    #else
        #define RUVO_CORE_INLINE inline
        #define RUVO_CORE_AVX2 0
    #endif
namespace
{
    RUVO_CORE_INLINE __m128 select (__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }

    RUVO_CORE_INLINE __m128 log2Lanes (__m128 x) noexcept { return fastLog2Lanes (x); }
    RUVO_CORE_INLINE __m128 exp2Lanes (__m128 x) noexcept { return fastExp2Lanes (x); }

    // e^y for the small negative y of a release coefficient's power (|y| under 0.1 at 44.1 kHz
    // and above: the log of a coefficient of 0.35 ms or longer), by its series to y^5: a
    // relative error under 1e-8 and a short chain, as it sits on the envelope's recurrence.
    RUVO_CORE_INLINE __m128 expOfSmall (__m128 y) noexcept
    {
        // 1 + y + y^2 (1/2 + y/6) + y^4 (1/24 + y/120), in pairs so that the chain stays short.
        const __m128 y2 = _mm_mul_ps (y, y);
        const __m128 p01 = _mm_add_ps (_mm_set1_ps (1.0f), y);
        const __m128 p23 = _mm_add_ps (_mm_set1_ps (0.5f), _mm_mul_ps (y, _mm_set1_ps (1.0f / 6.0f)));
        const __m128 p45 = _mm_add_ps (_mm_set1_ps (1.0f / 24.0f), _mm_mul_ps (y, _mm_set1_ps (1.0f / 120.0f)));
        return _mm_add_ps (p01, _mm_mul_ps (y2, _mm_add_ps (p23, _mm_mul_ps (y2, p45))));
    }
} // namespace
#endif

#if RUVO_SSE2
namespace
{
    // Per-block values of a core, broadcast once; the loop never reads the core's members.
    struct CoreLanes
    {
        __m128 rmsCoefficient, rmsWeight, peakWeight, link, ownWeight, threshold, slope, ratioExcess, halfKnee, kneeScale,
            release, releaseLog6, attack, slowAttack, slowRelease;
        bool variMu, opto, knee, autoRelease;
    };

    struct StateLanes
    {
        __m128 ms, env, slow, blockMax;
    };

    // Below this a detector sample, a mean square or an envelope counts as zero: far under every
    // level the core can tell apart, and it keeps the arithmetic out of denormals.
    constexpr float negligible = 1e-20f;

    // The envelope's target in dB (minus the gain computer's reduction) for each lane's level:
    // the soft-knee gain computer of softKneeGainDb as lane selections, with Vari-Mu's ratio,
    // which grows from 30 % of its excess over 1 at the threshold to the full ratio 8.4 dB above.
    RUVO_CORE_INLINE __m128 targetLanes (__m128 levelDb, const CoreLanes& k) noexcept
    {
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 zero = _mm_setzero_ps();
        __m128 slope = k.slope;
        if (k.variMu)
        {
            __m128 t = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (levelDb, k.threshold), _mm_set1_ps (1.0f / 12.0f)), _mm_set1_ps (0.3f));
            t = _mm_min_ps (_mm_max_ps (t, _mm_set1_ps (0.3f)), _mm_set1_ps (1.0f));
            const __m128 ratio = _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (t, k.ratioExcess));
            slope = _mm_sub_ps (_mm_div_ps (_mm_set1_ps (1.0f), _mm_max_ps (ratio, _mm_set1_ps (1.0f))), _mm_set1_ps (1.0f));
        }
        const __m128 over = _mm_sub_ps (levelDb, k.threshold);
        __m128 gainDb = _mm_and_ps (_mm_mul_ps (over, slope), _mm_cmpgt_ps (over, zero));
        if (k.knee)
        {
            const __m128 t = _mm_add_ps (over, k.halfKnee);
            const __m128 inKnee = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (t, t), slope), k.kneeScale);
            gainDb = select (_mm_cmplt_ps (_mm_and_ps (over, absMask), k.halfKnee), inKnee, gainDb);
        }
        return _mm_sub_ps (zero, gainDb);
    }

    // The detector's level of a pair of frames (cleaned samples, mean squares) and its targets.
    RUVO_CORE_INLINE __m128 levelTargets (__m128 x, __m128 ms, const CoreLanes& k) noexcept
    {
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        // 1.414 puts a sine's RMS reading at its peak.
        const __m128 level = _mm_add_ps (_mm_mul_ps (k.rmsWeight, _mm_sqrt_ps (ms)), _mm_mul_ps (k.peakWeight, _mm_and_ps (x, absMask)));
        const __m128 peak = _mm_max_ps (level, _mm_shuffle_ps (level, level, _MM_SHUFFLE (2, 3, 0, 1)));
        const __m128 linked = _mm_add_ps (_mm_mul_ps (k.link, peak), _mm_mul_ps (k.ownWeight, level));
        // NaN falls on the floor; infinity reads as the largest float.
        const __m128 floorLevel = _mm_set1_ps (1e-9f);
        const __m128 clamped = select (_mm_cmpgt_ps (linked, floorLevel), _mm_min_ps (linked, _mm_set1_ps (FLT_MAX)), floorLevel);
        return targetLanes (_mm_mul_ps (_mm_set1_ps (6.0205999f), log2Lanes (clamped)), k);
    }

    // One frame's envelope step (lanes 0 and 1); returns the reduction in use.
    RUVO_CORE_INLINE __m128 envelopeLanes (__m128 target, __m128& env, __m128& slow, const CoreLanes& k) noexcept
    {
        // Where target and envelope are equal the coefficient has no effect, so the Opto
        // release needs no test of its own.
        const __m128 release = k.opto ? expOfSmall (_mm_div_ps (k.releaseLog6, _mm_add_ps (_mm_set1_ps (6.0f), env))) : k.release;
        const __m128 c = select (_mm_cmpgt_ps (target, env), k.attack, release);
        env = _mm_add_ps (target, _mm_mul_ps (_mm_sub_ps (env, target), c));
        if (! k.autoRelease)
            return env;
        const __m128 cs = select (_mm_cmpgt_ps (target, slow), k.slowAttack, k.slowRelease);
        slow = _mm_add_ps (target, _mm_mul_ps (_mm_sub_ps (slow, target), cs));
        return _mm_max_ps (env, slow);
    }

    RUVO_CORE_INLINE CoreLanes lanesOf (const CompressorCore& core) noexcept
    {
        CoreLanes k;
        k.rmsCoefficient = _mm_set1_ps (core.rmsCoefficient);
        k.rmsWeight = _mm_set1_ps (core.settings.rmsBlend * 1.414f);
        k.peakWeight = _mm_set1_ps (1.0f - core.settings.rmsBlend);
        k.link = _mm_set1_ps (core.settings.stereoLink);
        k.ownWeight = _mm_set1_ps (1.0f - core.settings.stereoLink);
        k.threshold = _mm_set1_ps (core.settings.thresholdDb);
        k.slope = _mm_set1_ps (1.0f / std::max (1.0f, core.settings.ratio) - 1.0f);
        k.ratioExcess = _mm_set1_ps (core.settings.ratio - 1.0f);
        k.halfKnee = _mm_set1_ps (core.settings.kneeDb * 0.5f);
        k.kneeScale = _mm_set1_ps (core.settings.kneeDb > 0.0f ? 1.0f / (2.0f * core.settings.kneeDb) : 0.0f);
        k.release = _mm_set1_ps (core.settings.autoRelease ? core.fastReleaseCoeff : core.releaseCoeff);
        k.releaseLog6 = _mm_set1_ps (6.0f * core.releaseCoeffLog);
        k.attack = _mm_set1_ps (core.attackCoeff);
        k.slowAttack = _mm_set1_ps (core.slowAttackCoeff);
        k.slowRelease = _mm_set1_ps (core.slowReleaseCoeff);
        k.variMu = core.settings.character == CompressorSettings::VariMu;
        k.opto = core.settings.character == CompressorSettings::Opto;
        k.knee = core.settings.kneeDb > 0.0f;
        k.autoRelease = core.settings.autoRelease;
        return k;
    }

    // Off the per-frame chains, every few dozen frames and at the end of a call: a non-finite
    // mean square (it would stay so for good) starts again from zero, and negligible mean
    // squares and envelopes become zero before their decay reaches the denormals (within 64
    // frames even the fastest release only falls by a few decades).
    RUVO_CORE_INLINE void settle (StateLanes& st) noexcept
    {
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 tiny = _mm_set1_ps (negligible);
        st.ms = _mm_and_ps (st.ms, _mm_and_ps (_mm_cmple_ps (st.ms, _mm_set1_ps (FLT_MAX)), _mm_cmpge_ps (st.ms, tiny)));
        st.env = _mm_and_ps (st.env, _mm_cmpge_ps (_mm_and_ps (st.env, absMask), tiny));
        st.slow = _mm_and_ps (st.slow, _mm_cmpge_ps (_mm_and_ps (st.slow, absMask), tiny));
    }
    // The core's per-channel state in lanes 0 and 1 (a mono core runs its first channel in
    // both and leaves the second channel's state alone), and back.
    template <int Channels>
    RUVO_CORE_INLINE StateLanes stateOf (const CompressorCore& core) noexcept
    {
        const int second = Channels == 2 ? 1 : 0;
        StateLanes st;
        st.ms = _mm_setr_ps (core.meanSquare[0], core.meanSquare[second], 0.0f, 0.0f);
        st.env = _mm_setr_ps (core.gainReductionDb[0], core.gainReductionDb[second], 0.0f, 0.0f);
        st.slow = _mm_setr_ps (core.slowGainReductionDb[0], core.slowGainReductionDb[second], 0.0f, 0.0f);
        st.blockMax = _mm_set1_ps (core.blockMaxGainReductionDb);
        return st;
    }

    template <int Channels>
    RUVO_CORE_INLINE void storeState (CompressorCore& core, StateLanes& st) noexcept
    {
        st.blockMax = _mm_max_ps (st.blockMax, _mm_movehl_ps (st.blockMax, st.blockMax));
        alignas (16) float lanes[4][4];
        _mm_store_ps (lanes[0], st.ms);
        _mm_store_ps (lanes[1], st.env);
        _mm_store_ps (lanes[2], st.slow);
        _mm_store_ps (lanes[3], st.blockMax);
        for (int ch = 0; ch < Channels; ++ch)
        {
            core.meanSquare[ch] = lanes[0][ch];
            core.gainReductionDb[ch] = lanes[1][ch];
            core.slowGainReductionDb[ch] = lanes[2][ch];
        }
        core.blockMaxGainReductionDb = std::max (lanes[3][0], lanes[3][1]);
    }
} // namespace

#if RUVO_CORE_AVX2
    #include <immintrin.h>
namespace
{
    #define RUVO_CORE_WIDE inline __attribute__ ((always_inline, target ("avx2")))

    // Four frames per vector for the stages between the chains on processors with AVX2: lane
    // for lane the operations of targetLanes, log2Lanes and exp2Lanes, so the same bits.
    RUVO_CORE_WIDE __m256 wide (__m128 v) noexcept { return _mm256_insertf128_ps (_mm256_castps128_ps256 (v), v, 1); }
    RUVO_CORE_WIDE __m256 select8 (__m256 mask, __m256 a, __m256 b) noexcept { return _mm256_or_ps (_mm256_and_ps (mask, a), _mm256_andnot_ps (mask, b)); }

    RUVO_CORE_WIDE __m256 log2Wide (__m256 x) noexcept
    {
        const __m256i bits = _mm256_castps_si256 (x);
        const __m256 exponent = _mm256_sub_ps (_mm256_cvtepi32_ps (_mm256_and_si256 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (0xff))), _mm256_set1_ps (127.0f));
        const __m256 m = _mm256_castsi256_ps (_mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi32 (0x007fffff)), _mm256_set1_epi32 (0x3f800000)));
        const __m256 t = _mm256_sub_ps (m, _mm256_set1_ps (1.0f));
        __m256 p = _mm256_add_ps (_mm256_set1_ps (-0.194565758f), _mm256_mul_ps (t, _mm256_set1_ps (0.0459188969f)));
        p = _mm256_add_ps (_mm256_set1_ps (0.415603463f), _mm256_mul_ps (t, p));
        p = _mm256_add_ps (_mm256_set1_ps (-0.708769392f), _mm256_mul_ps (t, p));
        p = _mm256_add_ps (_mm256_set1_ps (1.44183938f), _mm256_mul_ps (t, p));
        return _mm256_add_ps (exponent, _mm256_mul_ps (t, p));
    }

    RUVO_CORE_WIDE __m256 exp2Wide (__m256 x) noexcept
    {
        x = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-126.0f)), _mm256_set1_ps (127.0f));
        __m256i whole = _mm256_cvttps_epi32 (x);
        whole = _mm256_add_epi32 (whole, _mm256_castps_si256 (_mm256_cmp_ps (_mm256_cvtepi32_ps (whole), x, _CMP_GT_OQ)));
        const __m256 f = _mm256_sub_ps (x, _mm256_cvtepi32_ps (whole));
        __m256 p = _mm256_add_ps (_mm256_set1_ps (0.00901328141f), _mm256_mul_ps (f, _mm256_set1_ps (0.0018668928f)));
        p = _mm256_add_ps (_mm256_set1_ps (0.0558070318f), _mm256_mul_ps (f, p));
        p = _mm256_add_ps (_mm256_set1_ps (0.240160575f), _mm256_mul_ps (f, p));
        p = _mm256_add_ps (_mm256_set1_ps (0.693151914f), _mm256_mul_ps (f, p));
        p = _mm256_add_ps (_mm256_set1_ps (1.0f), _mm256_mul_ps (f, p));
        const __m256 scale = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (whole, _mm256_set1_epi32 (127)), 23));
        return _mm256_mul_ps (p, scale);
    }

    // Targets of two pairs of frames at a time from xs and squares; returns the pairs done.
    __attribute__ ((target ("avx2"))) int targetsWide (const float* xs, const float* squares, float* targets, int pairs, const CoreLanes& k) noexcept
    {
        const __m256 absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const __m256 zero = _mm256_setzero_ps();
        const __m256 rmsWeight = wide (k.rmsWeight), peakWeight = wide (k.peakWeight), link = wide (k.link), ownWeight = wide (k.ownWeight),
                     threshold = wide (k.threshold), ratioExcess = wide (k.ratioExcess), halfKnee = wide (k.halfKnee), kneeScale = wide (k.kneeScale);
        int p = 0;
        for (; p + 2 <= pairs; p += 2)
        {
            const __m256 x = _mm256_loadu_ps (xs + 4 * p);
            const __m256 level = _mm256_add_ps (_mm256_mul_ps (rmsWeight, _mm256_sqrt_ps (_mm256_loadu_ps (squares + 4 * p))),
                                                _mm256_mul_ps (peakWeight, _mm256_and_ps (x, absMask)));
            const __m256 peak = _mm256_max_ps (level, _mm256_shuffle_ps (level, level, _MM_SHUFFLE (2, 3, 0, 1)));
            const __m256 linked = _mm256_add_ps (_mm256_mul_ps (link, peak), _mm256_mul_ps (ownWeight, level));
            const __m256 floorLevel = _mm256_set1_ps (1e-9f);
            const __m256 clamped = select8 (_mm256_cmp_ps (linked, floorLevel, _CMP_GT_OQ), _mm256_min_ps (linked, _mm256_set1_ps (FLT_MAX)), floorLevel);
            const __m256 levelDb = _mm256_mul_ps (_mm256_set1_ps (6.0205999f), log2Wide (clamped));

            __m256 slope = wide (k.slope);
            if (k.variMu)
            {
                __m256 t = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (levelDb, threshold), _mm256_set1_ps (1.0f / 12.0f)), _mm256_set1_ps (0.3f));
                t = _mm256_min_ps (_mm256_max_ps (t, _mm256_set1_ps (0.3f)), _mm256_set1_ps (1.0f));
                const __m256 ratio = _mm256_add_ps (_mm256_set1_ps (1.0f), _mm256_mul_ps (t, ratioExcess));
                slope = _mm256_sub_ps (_mm256_div_ps (_mm256_set1_ps (1.0f), _mm256_max_ps (ratio, _mm256_set1_ps (1.0f))), _mm256_set1_ps (1.0f));
            }
            const __m256 over = _mm256_sub_ps (levelDb, threshold);
            __m256 gainDb = _mm256_and_ps (_mm256_mul_ps (over, slope), _mm256_cmp_ps (over, zero, _CMP_GT_OQ));
            if (k.knee)
            {
                const __m256 t = _mm256_add_ps (over, halfKnee);
                const __m256 inKnee = _mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (t, t), slope), kneeScale);
                gainDb = select8 (_mm256_cmp_ps (_mm256_and_ps (over, absMask), halfKnee, _CMP_LT_OQ), inKnee, gainDb);
            }
            _mm256_storeu_ps (targets + 4 * p, _mm256_sub_ps (zero, gainDb));
        }
        return p;
    }

    // Gains in place of the reductions in use, two pairs of frames at a time; returns the pairs done.
    __attribute__ ((target ("avx2"))) int gainsWide (float* used, int pairs, __m128& blockMax) noexcept
    {
        const __m256 zero = _mm256_setzero_ps();
        const __m256 toExponent = _mm256_set1_ps (0.16609640f);
        __m256 largest = wide (blockMax);
        int p = 0;
        for (; p + 2 <= pairs; p += 2)
        {
            const __m256 u = _mm256_loadu_ps (used + 4 * p);
            largest = _mm256_max_ps (largest, u);
            _mm256_storeu_ps (used + 4 * p, exp2Wide (_mm256_mul_ps (_mm256_sub_ps (zero, u), toExponent)));
        }
        blockMax = _mm_max_ps (_mm256_castps256_ps128 (largest), _mm256_extractf128_ps (largest, 1));
        return p;
    }
} // namespace
#endif

namespace
{
    // The whole of a core's block: compiled twice below, for the SSE2 baseline and, for
    // processors with AVX2, in the three-operand encoding with the stages between the chains
    // four frames per vector (Wide); lane for lane the same operations, so the same bits.
    template <int Channels, bool Wide>
    RUVO_CORE_INLINE void runCore (CompressorCore& core, const float* a, const float* b, float* ga, float* gb, int numSamples) noexcept
    {
        const CoreLanes k = lanesOf (core);
        StateLanes st = stateOf<Channels> (core);

        // One channel reads only its own input.
        if (Channels == 1)
            b = a;
        // Chunk by chunk, in stages: the recurrences (mean square, envelopes) each run alone over
        // the chunk, two lanes (the channels) per frame; everything between them runs two frames
        // per vector, free of any chain, so that the processor can overlap it at will. Each lane
        // sees the same operations as in frameLanes.
        constexpr int chunk = 64;
        alignas (32) float xs[2 * chunk + 4];
        alignas (32) float squares[2 * chunk + 4];
        alignas (32) float targets[2 * chunk + 4];
        alignas (32) float used[2 * chunk + 4];
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 zero = _mm_setzero_ps();
        auto loadPair = [] (const float* p) { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))); };
        auto storePair = [] (float* p, __m128 v) { _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v)); };
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int len = std::min (chunk, numSamples - start);
            const float* ca = a + start;
            const float* cb = b + start;
            const __m128 tiny = _mm_set1_ps (negligible);
            auto clean = [&] (__m128 x) { return _mm_and_ps (x, _mm_cmpge_ps (_mm_and_ps (x, absMask), tiny)); };
            int i = 0;
            for (; i + 2 <= len; i += 2)
            {
                const __m128 lo = _mm_unpacklo_ps (_mm_load_ss (ca + i), _mm_load_ss (cb + i));
                const __m128 hi = _mm_unpacklo_ps (_mm_load_ss (ca + i + 1), _mm_load_ss (cb + i + 1));
                _mm_store_ps (xs + 2 * i, clean (_mm_movelh_ps (lo, hi)));
            }
            if (i < len)
                _mm_store_ps (xs + 2 * i, clean (_mm_unpacklo_ps (_mm_load_ss (ca + i), _mm_load_ss (cb + i))));
            const int pairs = (len + 1) / 2;

            __m128 ms = st.ms;
            for (i = 0; i < len; ++i)
            {
                const __m128 x = loadPair (xs + 2 * i);
                const __m128 x2 = _mm_mul_ps (x, x);
                ms = _mm_add_ps (x2, _mm_mul_ps (_mm_sub_ps (ms, x2), k.rmsCoefficient));
                storePair (squares + 2 * i, ms);
            }
            st.ms = ms;
            if (len & 1)
                storePair (squares + 2 * len, zero);

            // The targets of frames 2p and 2p + 1, in lanes 0, 1 and 2, 3.
            auto targetPair = [&] (int p) { return levelTargets (_mm_load_ps (xs + 4 * p), _mm_load_ps (squares + 4 * p), k); };

            // One frame's envelope step (lanes 0 and 1); returns the reduction in use.
            __m128 env = st.env, slow = st.slow;
            auto envelopeStep = [&] (__m128 target) { return envelopeLanes (target, env, slow, k); };

            // Gains of two frames from their reductions in use; the block maximum.
            const __m128 toExponent = _mm_set1_ps (0.16609640f);
            auto gainPair = [&] (__m128 u)
            {
                st.blockMax = _mm_max_ps (st.blockMax, u);
                return exp2Lanes (_mm_mul_ps (_mm_sub_ps (zero, u), toExponent));
            };

            // `used` ends up holding the interleaved gains of the chunk.
            if (k.opto)
            {
                // The Opto step is a long chain: the next pair's targets and the previous
                // pair's gains, neither waiting on it, run beside it.
                __m128 t = targetPair (0);
                for (int p = 0; p < pairs; ++p)
                {
                    const __m128 u0 = envelopeStep (_mm_movelh_ps (t, zero));
                    const __m128 u1 = 2 * p + 1 < len ? envelopeStep (_mm_movehl_ps (zero, t)) : zero;
                    _mm_store_ps (used + 4 * p, _mm_movelh_ps (u0, u1));
                    if (p + 1 < pairs)
                        t = targetPair (p + 1);
                    if (p > 0)
                        _mm_store_ps (used + 4 * p - 4, gainPair (_mm_load_ps (used + 4 * p - 4)));
                }
                _mm_store_ps (used + 4 * pairs - 4, gainPair (_mm_load_ps (used + 4 * pairs - 4)));
            }
            else
            {
                int p = 0;
        #if RUVO_CORE_AVX2
                if (Wide)
                    p = targetsWide (xs, squares, targets, pairs, k);
        #endif
                for (; p < pairs; ++p)
                    _mm_store_ps (targets + 4 * p, targetPair (p));
                for (i = 0; i < len; ++i)
                    storePair (used + 2 * i, envelopeStep (loadPair (targets + 2 * i)));
                if (len & 1)
                    storePair (used + 2 * len, zero);
                p = 0;
        #if RUVO_CORE_AVX2
                if (Wide)
                    p = gainsWide (used, pairs, st.blockMax);
        #endif
                for (; p < pairs; ++p)
                    _mm_store_ps (used + 4 * p, gainPair (_mm_load_ps (used + 4 * p)));
            }
            st.env = env;
            st.slow = slow;

            float* ga0 = ga + start;
            float* gb0 = gb + start;
            for (i = 0; i + 4 <= len; i += 4)
            {
                const __m128 g0 = _mm_load_ps (used + 2 * i);
                const __m128 g1 = _mm_load_ps (used + 2 * i + 4);
                _mm_storeu_ps (ga0 + i, _mm_shuffle_ps (g0, g1, _MM_SHUFFLE (2, 0, 2, 0)));
                if (Channels == 2)
                    _mm_storeu_ps (gb0 + i, _mm_shuffle_ps (g0, g1, _MM_SHUFFLE (3, 1, 3, 1)));
            }
            for (; i < len; ++i)
            {
                ga0[i] = used[2 * i];
                // One channel: the second gain is the first (processFrame's gain1).
                gb0[i] = used[2 * i + (Channels == 2 ? 1 : 0)];
            }
            settle (st);
        }
        storeState<Channels> (core, st);
    }

    template <int Channels> void runCoreSse2 (CompressorCore& core, const float* a, const float* b, float* ga, float* gb, int n) noexcept
    {
        runCore<Channels, false> (core, a, b, ga, gb, n);
    }

    #if RUVO_CORE_AVX2
    template <int Channels>
    __attribute__ ((target ("avx2"))) void runCoreAvx2 (CompressorCore& core, const float* a, const float* b, float* ga, float* gb, int n) noexcept
    {
        runCore<Channels, true> (core, a, b, ga, gb, n);
    }
    const bool hasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    std::atomic<bool> useAvx2 { hasAvx2 };
    #endif
} // namespace

namespace
{
    // One frame: the block's operations on lanes 0 and 1, without its buffers.
    template <int Channels>
    RUVO_CORE_INLINE void frameCore (CompressorCore& core, float in0, float in1, float& gain0, float& gain1) noexcept
    {
        const CoreLanes k = lanesOf (core);
        StateLanes st = stateOf<Channels> (core);

        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 x = _mm_unpacklo_ps (_mm_load_ss (&in0), _mm_load_ss (Channels == 2 ? &in1 : &in0));
        x = _mm_and_ps (x, _mm_cmpge_ps (_mm_and_ps (x, absMask), _mm_set1_ps (negligible)));
        const __m128 x2 = _mm_mul_ps (x, x);
        st.ms = _mm_add_ps (x2, _mm_mul_ps (_mm_sub_ps (st.ms, x2), k.rmsCoefficient));
        const __m128 used = envelopeLanes (levelTargets (x, st.ms, k), st.env, st.slow, k);
        st.blockMax = _mm_max_ps (st.blockMax, used);
        const __m128 gain = exp2Lanes (_mm_mul_ps (_mm_sub_ps (_mm_setzero_ps(), used), _mm_set1_ps (0.16609640f)));
        settle (st);
        storeState<Channels> (core, st);
        gain0 = _mm_cvtss_f32 (gain);
        // One channel: the second gain is the first.
        gain1 = Channels == 2 ? _mm_cvtss_f32 (_mm_shuffle_ps (gain, gain, 1)) : gain0;
    }
} // namespace

template <int Channels> void CompressorCore::runLanes (const float* a, const float* b, float* ga, float* gb, int numSamples) noexcept
{
    #if RUVO_CORE_AVX2
    if (useAvx2.load (std::memory_order_relaxed))
        runCoreAvx2<Channels> (*this, a, b, ga, gb, numSamples);
    else
    #endif
        runCoreSse2<Channels> (*this, a, b, ga, gb, numSamples);
}
#endif

template <int Channels> inline void CompressorCore::frame (float in0, float in1, float& gain0, float& gain1) noexcept
{
#if RUVO_SSE2
    frameCore<Channels> (*this, in0, in1, gain0, gain1);
#else
    const float in[2] = { in0, in1 };
    float level[2] = {};

    for (int ch = 0; ch < Channels; ++ch)
    {
        const float x = std::abs (in[ch]) >= 1e-20f ? in[ch] : 0.0f;
        const float x2 = x * x;
        float ms = x2 + (meanSquare[ch] - x2) * rmsCoefficient;
        // A non-finite input would stay in the mean square for good; a negligible one is zero.
        if (! (ms <= FLT_MAX && ms >= 1e-20f))
            ms = 0.0f;
        meanSquare[ch] = ms;
        // 1.414 puts a sine's RMS reading at its peak.
        level[ch] = settings.rmsBlend * 1.414f * std::sqrt (ms) + (1.0f - settings.rmsBlend) * std::abs (x);
    }

    const float peak = Channels == 2 ? std::max (level[0], level[1]) : level[0];
    float gain[2] = { 1.0f, 1.0f };

    for (int ch = 0; ch < Channels; ++ch)
    {
        const float linked = settings.stereoLink * peak + (1.0f - settings.stereoLink) * level[ch];
        // Written so that NaN falls on the floor; infinity reads as the largest float.
        const float clampedLevel = linked > 1e-9f ? (linked <= FLT_MAX ? linked : FLT_MAX) : 1e-9f;
        const float levelDb = fastGainToDb (clampedLevel);

        float ratio = settings.ratio;
        if (settings.character == CompressorSettings::VariMu)
        {
            const float t = std::clamp ((levelDb - settings.thresholdDb) / 12.0f + 0.3f, 0.3f, 1.0f);
            ratio = 1.0f + t * (settings.ratio - 1.0f);
        }
        const float target = -softKneeGainDb (levelDb, settings.thresholdDb, ratio, settings.kneeDb);

        float env = gainReductionDb[ch];
        float c = settings.autoRelease ? fastReleaseCoeff : releaseCoeff;
        if (settings.character == CompressorSettings::Opto && env > target)
        {
            const float y = (6.0f * releaseCoeffLog) / (6.0f + env);
            const float y2 = y * y;
            c = (1.0f + y) + y2 * ((0.5f + y * (1.0f / 6.0f)) + y2 * (1.0f / 24.0f + y * (1.0f / 120.0f)));
        }
        if (target > env)
            c = attackCoeff;
        env = target + (env - target) * c;
        env = std::abs (env) >= 1e-20f ? env : 0.0f;
        gainReductionDb[ch] = env;

        float used = env;
        if (settings.autoRelease)
        {
            float slow = slowGainReductionDb[ch];
            slow = target + (slow - target) * (target > slow ? slowAttackCoeff : slowReleaseCoeff);
            slow = std::abs (slow) >= 1e-20f ? slow : 0.0f;
            slowGainReductionDb[ch] = slow;
            used = std::max (env, slow);
        }

        gain[ch] = fastDbToGain (-used);
        blockMaxGainReductionDb = std::max (blockMaxGainReductionDb, used);
    }

    gain0 = gain[0];
    gain1 = Channels == 2 ? gain[1] : gain[0];
#endif
}

void CompressorCore::allowAvx2 (bool allowed) noexcept
{
#if RUVO_SSE2 && RUVO_CORE_AVX2
    useAvx2.store (allowed && hasAvx2);
#else
    (void) allowed;
#endif
}

void CompressorCore::processFrame (float in0, float in1, float& gain0, float& gain1, int numChannels) noexcept
{
    if (numChannels >= 2)
        frame<2> (in0, in1, gain0, gain1);
    else
        frame<1> (in0, in1, gain0, gain1);
}

void CompressorCore::process (const float* const* detector, float* const* gains, int numChannels, int numSamples) noexcept
{
    float unused[64];
    if (numChannels >= 2)
    {
        float* ga = gains[0];
        float* gb = gains[1] != nullptr ? gains[1] : gains[0];
#if RUVO_SSE2
        runLanes<2> (detector[0], detector[1], ga, gb, numSamples);
#else
        for (int i = 0; i < numSamples; ++i)
            frame<2> (detector[0][i], detector[1][i], ga[i], gb[i]);
#endif
    }
    else if (numChannels == 1)
    {
        for (int start = 0; start < numSamples; start += 64)
        {
            const int n = std::min (64, numSamples - start);
#if RUVO_SSE2
            runLanes<1> (detector[0] + start, detector[0] + start, gains[0] + start, unused, n);
#else
            for (int i = 0; i < n; ++i)
                frame<1> (detector[0][start + i], 0.0f, gains[0][start + i], unused[i]);
#endif
        }
    }
}

} // namespace ruvo
