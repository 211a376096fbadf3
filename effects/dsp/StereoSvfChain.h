#pragma once

#include "effects/dsp/Filters.h"
#include "effects/dsp/simd/Lanes.h"

#include <algorithm>

namespace ruvo
{

// Svf sections in series on both channels side by side, a pair of lanes of one register, with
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
    }

    // Section after section on each sample in turn. right may be null (mono): its states are
    // then left as they were.
    void runSerial (float* left, float* right, int n, float* dcState = nullptr, float dcCoefficient = 0.0f) noexcept
    {
        if (count == 0 && dcState == nullptr)
            return;
        using A = simd::Baseline;
        using F = simd::Float<A>;
        F coefficients[maxSections][6] = {}, states[maxSections][2] = {};
        for (int k = 0; k < count; ++k)
        {
            const Svf& f = *sections[k];
            float values[6];
            regrouped (f, values);
            for (int j = 0; j < 6; ++j)
                coefficients[k][j] = F (values[j]);
            states[k][0] = simd::makePair<A> (f.state[0].ic1eq, f.state[1].ic1eq);
            states[k][1] = simd::makePair<A> (f.state[0].ic2eq, f.state[1].ic2eq);
        }
        F dc = dcState != nullptr ? simd::makePair<A> (dcState[0], dcState[1]) : F (0.0f);
        const F dcG (dcCoefficient), two (2.0f);

        for (int i = 0; i < n; ++i)
        {
            F x = simd::makePair<A> (left[i], right != nullptr ? right[i] : 0.0f);
            if (dcState != nullptr)
            {
                const F v = (x - dc) * dcG;
                const F low = dc + v;
                dc = low + v;
                x = x - low;
            }
            for (int k = 0; k < count; ++k)
            {
                const F* c = coefficients[k];
                F& ic1 = states[k][0];
                F& ic2 = states[k][1];
                const F d = x - ic2;
                const F band = c[0] * ic1 + c[1] * d;
                const F low = (ic2 + c[1] * ic1) + c[2] * d;
                const F rest = c[4] * ic1 + c[5] * ic2;
                ic1 = two * band - ic1;
                ic2 = two * low - ic2;
                x = c[3] * x + rest;
            }
            left[i] = simd::firstLane (x);
            if (right != nullptr)
                right[i] = simd::lane<1> (x);
        }

        const int channels = right != nullptr ? 2 : 1;
        for (int k = 0; k < count; ++k)
        {
            float ic1[2], ic2[2];
            simd::storePair (ic1, states[k][0]);
            simd::storePair (ic2, states[k][1]);
            for (int c = 0; c < channels; ++c)
            {
                sections[k]->state[c].ic1eq = ic1[c];
                sections[k]->state[c].ic2eq = ic2[c];
            }
        }
        if (dcState != nullptr)
        {
            float lanes[2];
            simd::storePair (lanes, dc);
            for (int c = 0; c < channels; ++c)
                dcState[c] = lanes[c];
        }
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

    template <int Pairs>
    void runWavefront (float* left, float* right, int n, float* dcState, float dcCoefficient) noexcept
    {
        using A = simd::Baseline;
        using F = simd::Float<A>;
        static_assert (simd::width<A> == 4);
        constexpr int depth = 2 * Pairs;
        F c[Pairs][6], ic1[Pairs], ic2[Pairs], out[Pairs];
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
                c[p][j] = F { v[0][j], v[0][j], v[1][j], v[1][j] };
            ic1[p] = simd::loadu<A> (s1);
            ic2[p] = simd::loadu<A> (s2);
            out[p] = F (0.0f);
        }
        F dc = dcState != nullptr ? simd::makePair<A> (dcState[0], dcState[1]) : F (0.0f);
        const F dcG (dcCoefficient), two (2.0f);

        const auto step = [&] (int i, bool edge) noexcept {
            F x (0.0f);
            if (i < n)
            {
                x = simd::makePair<A> (left[i], right != nullptr ? right[i] : 0.0f);
                if (dcState != nullptr)
                {
                    const F v = (x - dc) * dcG;
                    const F low = dc + v;
                    dc = low + v;
                    x = x - low;
                }
            }
            // Last pair first, so that every pair reads the outputs of the step before.
            for (int p = Pairs - 1; p >= 0; --p)
            {
                const F in = p == 0 ? simd::lowPairs (x, out[0]) : simd::crossPairs (out[p - 1], out[p]);
                const F* k = c[p];
                const F d = in - ic2[p];
                const F band = k[0] * ic1[p] + k[1] * d;
                const F low = (ic2[p] + k[1] * ic1[p]) + k[2] * d;
                const F rest = k[4] * ic1[p] + k[5] * ic2[p];
                const F new1 = two * band - ic1[p];
                const F new2 = two * low - ic2[p];
                out[p] = k[3] * in + rest;
                if (edge)
                {
                    const int first = i - 2 * p;
                    const bool lowLanes = first >= 0 && first < n;
                    const bool highLanes = first - 1 >= 0 && first - 1 < n;
                    const simd::Mask<A> keep { lowLanes, lowLanes, highLanes, highLanes };
                    ic1[p] = simd::select (keep, new1, ic1[p]);
                    ic2[p] = simd::select (keep, new2, ic2[p]);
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
                const F y = out[Pairs - 1];
                left[j] = simd::lane<2> (y);
                if (right != nullptr)
                    right[j] = simd::lane<3> (y);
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
            simd::storeu (s1, ic1[p]);
            simd::storeu (s2, ic2[p]);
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
            float lanes[2];
            simd::storePair (lanes, dc);
            for (int ch = 0; ch < channels; ++ch)
                dcState[ch] = lanes[ch];
        }
    }

    Svf* sections[maxSections] = {};
    int count = 0;
};

} // namespace ruvo
