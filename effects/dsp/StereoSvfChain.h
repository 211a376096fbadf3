#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/Filters.h"

#include <algorithm>

namespace ruvo
{

// Svf sections in series on both channels side by side, lanes 0 and 1 of one register, with
// the state update of Svf::processSample; optionally behind the DC blocker's one-pole step.
// Each output is formed as g x + p1 ic1 + p2 ic2 (the same sum as m0 x + m1 band + m2 low,
// regrouped), so that a sample passes each section in one multiply-add and the sections'
// state work overlaps.
class StereoSvfChain
{
public:
    void add (Svf& section) noexcept
    {
        if (count < maxSections)
            sections[count++] = &section;
    }

    void add (SvfCascade& cascade) noexcept
    {
        for (int i = 0; i < cascade.numSections; ++i)
            add (cascade.sections[i]);
    }

    // The same results as runSerial(), with the sections as a wavefront: two sections share one
    // register (both channels of section s in lanes 0 and 1, of section s + 1 in lanes 2 and
    // 3), and at step i section s works on sample i - s, so that every section of a step is
    // independent of the others. The first and last steps of a block, where some sections
    // have no sample, keep those sections' states.
    void run (float* left, float* right, int n, float* dcState = nullptr, float dcCoefficient = 0.0f) noexcept
    {
#if RUVO_CLIPPERS_SSE2
        if (count < 2 || n <= 0)
        {
            runSerial (left, right, n, dcState, dcCoefficient);
            return;
        }
        switch ((count + 1) / 2)
        {
            case 1: runWavefront<1> (left, right, n, dcState, dcCoefficient); break;
            case 2: runWavefront<2> (left, right, n, dcState, dcCoefficient); break;
            case 3: runWavefront<3> (left, right, n, dcState, dcCoefficient); break;
            case 4: runWavefront<4> (left, right, n, dcState, dcCoefficient); break;
            case 5: runWavefront<5> (left, right, n, dcState, dcCoefficient); break;
            case 6: runWavefront<6> (left, right, n, dcState, dcCoefficient); break;
            case 7: runWavefront<7> (left, right, n, dcState, dcCoefficient); break;
            default: runWavefront<8> (left, right, n, dcState, dcCoefficient); break;
        }
#else
        runSerial (left, right, n, dcState, dcCoefficient);
#endif
    }

    // Section after section on each sample in turn. right may be null (mono): its states are
    // then left as they were.
    void runSerial (float* left, float* right, int n, float* dcState = nullptr, float dcCoefficient = 0.0f) noexcept
    {
        if (count == 0 && dcState == nullptr)
            return;
#if RUVO_CLIPPERS_SSE2
        __m128 coefficients[maxSections][6] = {}, states[maxSections][2] = {};
        for (int k = 0; k < count; ++k)
        {
            const Svf& f = *sections[k];
            float values[6];
            regrouped (f, values);
            for (int j = 0; j < 6; ++j)
                coefficients[k][j] = _mm_set1_ps (values[j]);
            states[k][0] = _mm_setr_ps (f.state[0].ic1eq, f.state[1].ic1eq, 0.0f, 0.0f);
            states[k][1] = _mm_setr_ps (f.state[0].ic2eq, f.state[1].ic2eq, 0.0f, 0.0f);
        }
        __m128 dc = dcState != nullptr ? _mm_setr_ps (dcState[0], dcState[1], 0.0f, 0.0f) : _mm_setzero_ps();
        const __m128 dcG = _mm_set1_ps (dcCoefficient), two = _mm_set1_ps (2.0f);

        for (int i = 0; i < n; ++i)
        {
            __m128 x = _mm_setr_ps (left[i], right != nullptr ? right[i] : 0.0f, 0.0f, 0.0f);
            if (dcState != nullptr)
            {
                const __m128 v = _mm_mul_ps (_mm_sub_ps (x, dc), dcG);
                const __m128 low = _mm_add_ps (dc, v);
                dc = _mm_add_ps (low, v);
                x = _mm_sub_ps (x, low);
            }
            for (int k = 0; k < count; ++k)
            {
                const __m128* c = coefficients[k];
                __m128& ic1 = states[k][0];
                __m128& ic2 = states[k][1];
                const __m128 d = _mm_sub_ps (x, ic2);
                const __m128 band = _mm_add_ps (_mm_mul_ps (c[0], ic1), _mm_mul_ps (c[1], d));
                const __m128 low = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (c[1], ic1)), _mm_mul_ps (c[2], d));
                const __m128 rest = _mm_add_ps (_mm_mul_ps (c[4], ic1), _mm_mul_ps (c[5], ic2));
                ic1 = _mm_sub_ps (_mm_mul_ps (two, band), ic1);
                ic2 = _mm_sub_ps (_mm_mul_ps (two, low), ic2);
                x = _mm_add_ps (_mm_mul_ps (c[3], x), rest);
            }
            float lanes[4];
            _mm_storeu_ps (lanes, x);
            left[i] = lanes[0];
            if (right != nullptr)
                right[i] = lanes[1];
        }

        const int channels = right != nullptr ? 2 : 1;
        for (int k = 0; k < count; ++k)
        {
            float ic1[4], ic2[4];
            _mm_storeu_ps (ic1, states[k][0]);
            _mm_storeu_ps (ic2, states[k][1]);
            for (int c = 0; c < channels; ++c)
            {
                sections[k]->state[c].ic1eq = ic1[c];
                sections[k]->state[c].ic2eq = ic2[c];
            }
        }
        if (dcState != nullptr)
        {
            float lanes[4];
            _mm_storeu_ps (lanes, dc);
            for (int c = 0; c < channels; ++c)
                dcState[c] = lanes[c];
        }
#else
        float* data[2] = { left, right };
        for (int c = 0; c < (right != nullptr ? 2 : 1); ++c)
            for (int i = 0; i < n; ++i)
            {
                float x = data[c][i];
                if (dcState != nullptr)
                    x = OnePole::highPass (x, dcState[c], dcCoefficient);
                for (int k = 0; k < count; ++k)
                    x = sections[k]->processSample (x, c);
                data[c][i] = x;
            }
#endif
    }

private:
    static constexpr int maxSections = 16;

    // g x + p1 ic1 + p2 ic2 with the state update of Svf::processSample: a1, a2, a3, g, p1, p2.
    static void regrouped (const Svf& f, float* values) noexcept
    {
        values[0] = f.a1;
        values[1] = f.a2;
        values[2] = f.a3;
        values[3] = f.m0 + f.m1 * f.a2 + f.m2 * f.a3;
        values[4] = f.m1 * f.a1 + f.m2 * f.a2;
        values[5] = f.m2 * (1.0f - f.a3) - f.m1 * f.a2;
    }

#if RUVO_CLIPPERS_SSE2
    template <int Pairs>
    void runWavefront (float* left, float* right, int n, float* dcState, float dcCoefficient) noexcept
    {
        constexpr int depth = 2 * Pairs;
        __m128 c[Pairs][6], ic1[Pairs], ic2[Pairs], out[Pairs];
        for (int p = 0; p < Pairs; ++p)
        {
            // A missing last section passes its input through: g = 1, the rest 0.
            float v[2][6] = { { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f } };
            float s1[4] = {}, s2[4] = {};
            for (int h = 0; h < 2; ++h)
                if (2 * p + h < count)
                {
                    const Svf& f = *sections[2 * p + h];
                    regrouped (f, v[h]);
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        s1[2 * h + ch] = f.state[ch].ic1eq;
                        s2[2 * h + ch] = f.state[ch].ic2eq;
                    }
                }
            for (int j = 0; j < 6; ++j)
                c[p][j] = _mm_setr_ps (v[0][j], v[0][j], v[1][j], v[1][j]);
            ic1[p] = _mm_loadu_ps (s1);
            ic2[p] = _mm_loadu_ps (s2);
            out[p] = _mm_setzero_ps();
        }
        __m128 dc = dcState != nullptr ? _mm_setr_ps (dcState[0], dcState[1], 0.0f, 0.0f) : _mm_setzero_ps();
        const __m128 dcG = _mm_set1_ps (dcCoefficient), two = _mm_set1_ps (2.0f);

        const auto step = [&] (int i, bool edge) noexcept {
            __m128 x = _mm_setzero_ps();
            if (i < n)
            {
                x = _mm_setr_ps (left[i], right != nullptr ? right[i] : 0.0f, 0.0f, 0.0f);
                if (dcState != nullptr)
                {
                    const __m128 v = _mm_mul_ps (_mm_sub_ps (x, dc), dcG);
                    const __m128 low = _mm_add_ps (dc, v);
                    dc = _mm_add_ps (low, v);
                    x = _mm_sub_ps (x, low);
                }
            }
            // Last pair first, so that every pair reads the outputs of the step before.
            for (int p = Pairs - 1; p >= 0; --p)
            {
                const __m128 in = p == 0 ? _mm_movelh_ps (x, out[0]) : _mm_shuffle_ps (out[p - 1], out[p], _MM_SHUFFLE (1, 0, 3, 2));
                const __m128* k = c[p];
                const __m128 d = _mm_sub_ps (in, ic2[p]);
                const __m128 band = _mm_add_ps (_mm_mul_ps (k[0], ic1[p]), _mm_mul_ps (k[1], d));
                const __m128 low = _mm_add_ps (_mm_add_ps (ic2[p], _mm_mul_ps (k[1], ic1[p])), _mm_mul_ps (k[2], d));
                const __m128 rest = _mm_add_ps (_mm_mul_ps (k[4], ic1[p]), _mm_mul_ps (k[5], ic2[p]));
                const __m128 new1 = _mm_sub_ps (_mm_mul_ps (two, band), ic1[p]);
                const __m128 new2 = _mm_sub_ps (_mm_mul_ps (two, low), ic2[p]);
                out[p] = _mm_add_ps (_mm_mul_ps (k[3], in), rest);
                if (edge)
                {
                    const int first = i - 2 * p;
                    const int lowLanes = first >= 0 && first < n ? -1 : 0;
                    const int highLanes = first - 1 >= 0 && first - 1 < n ? -1 : 0;
                    const __m128 keep = _mm_castsi128_ps (_mm_setr_epi32 (lowLanes, lowLanes, highLanes, highLanes));
                    ic1[p] = _mm_or_ps (_mm_and_ps (keep, new1), _mm_andnot_ps (keep, ic1[p]));
                    ic2[p] = _mm_or_ps (_mm_and_ps (keep, new2), _mm_andnot_ps (keep, ic2[p]));
                }
                else
                {
                    ic1[p] = new1;
                    ic2[p] = new2;
                }
            }
            const int j = i - (depth - 1);
            if (j >= 0)
            {
                const __m128 y = out[Pairs - 1];
                left[j] = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (2, 2, 2, 2)));
                if (right != nullptr)
                    right[j] = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 3, 3, 3)));
            }
        };

        const int steps = n + depth - 1;
        const int fullFrom = depth - 1, fullTo = std::min (n, steps);
        int i = 0;
        for (; i < std::min (fullFrom, steps); ++i)
            step (i, true);
        for (; i < fullTo; ++i)
            step (i, false);
        for (; i < steps; ++i)
            step (i, true);

        const int channels = right != nullptr ? 2 : 1;
        for (int p = 0; p < Pairs; ++p)
        {
            float s1[4], s2[4];
            _mm_storeu_ps (s1, ic1[p]);
            _mm_storeu_ps (s2, ic2[p]);
            for (int h = 0; h < 2; ++h)
                if (2 * p + h < count)
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        sections[2 * p + h]->state[ch].ic1eq = s1[2 * h + ch];
                        sections[2 * p + h]->state[ch].ic2eq = s2[2 * h + ch];
                    }
        }
        if (dcState != nullptr)
        {
            float lanes[4];
            _mm_storeu_ps (lanes, dc);
            for (int ch = 0; ch < channels; ++ch)
                dcState[ch] = lanes[ch];
        }
    }
#endif

    Svf* sections[maxSections] = {};
    int count = 0;
};

} // namespace ruvo
