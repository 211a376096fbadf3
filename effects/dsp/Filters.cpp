/*
 * Designs and runs second-order state-variable sections, cascades of them, and one-pole filters.
 * Setup turns a frequency into integrator gains through a tangent, then picks mix weights that
 * form the response from input, band and low signals. The block forms work in place: two channels
 * share one loop with state held in locals, while a single channel goes through the per-sample
 * steps. State is written back at the end of a two-channel block, so the next block continues from
 * it, and non-finite state is replaced by zero.
 */
#include "effects/dsp/Filters.h"
#include "effects/dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    // Count sections in series over two channels, sample by sample, the channels as a pair of
    // lanes (simd::makePair): the same operations in the same order as Svf::processSample.
    template <int Count> void runStereo (Svf* sections, float* left, float* right, int numSamples) noexcept
    {
        using A = simd::Baseline;
        using F = simd::Float<A>;
        // Design and state live in locals during the loop, so writing samples needs no reload from
        // the sections. The state must be stored back afterwards.
        F a1[Count], a2[Count], a3[Count], m0[Count], m1[Count], m2[Count], ic1[Count], ic2[Count];
        for (int k = 0; k < Count; ++k)
        {
            const auto& f = sections[k];
            a1[k] = F (2.0f * f.a1);
            a2[k] = F (2.0f * f.a2);
            a3[k] = F (2.0f * f.a3);
            m0[k] = F (f.m0);
            // Halving these weights cancels the doubling in band2 and low2; m0 acts on the
            // undoubled input and stays as it is.
            m1[k] = F (0.5f * f.m1);
            m2[k] = F (0.5f * f.m2);
            ic1[k] = simd::makePair<A> (f.state[0].ic1eq, f.state[1].ic1eq);
            ic2[k] = simd::makePair<A> (f.state[0].ic2eq, f.state[1].ic2eq);
        }
        for (int i = 0; i < numSamples; ++i)
        {
            F x = simd::loadPair<A> (left + i, right + i);
            for (int k = 0; k < Count; ++k)
            {
                // Both new states depend on the old ic1 and ic2, so band2 and low2 are computed
                // before either is overwritten.
                const F d = x - ic2[k];
                const F band2 = a1[k] * ic1[k] + a2[k] * d;
                const F low2 = ((ic2[k] + ic2[k]) + a2[k] * ic1[k]) + a3[k] * d;
                ic1[k] = band2 - ic1[k];
                ic2[k] = low2 - ic2[k];
                // The section's output becomes the next section's input within the same sample, so
                // the cascade adds no delay.
                x = (m0[k] * x + m1[k] * band2) + m2[k] * low2;
            }
            left[i] = simd::firstLane (x);
            right[i] = simd::lane<1> (x);
        }
        for (int k = 0; k < Count; ++k)
        {
            float s1[2], s2[2];
            simd::storePair (s1, ic1[k]);
            simd::storePair (s2, ic2[k]);
            // The check is per channel and section: a bad value in one channel clears both its
            // integrators there and leaves the other channel's state alone.
            for (int c = 0; c < 2; ++c)
                sections[k].state[c] = bothFinite (s1[c], s2[c]) ? Svf::ChannelState { s1[c], s2[c] } : Svf::ChannelState {};
        }
    }

    void runSections (Svf* sections, int count, float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (numChannels >= 2)
        {
            // The count becomes a template argument, giving each cascade length a fixed inner
            // loop. A count outside 1 to 4 would leave stereo audio untouched, so callers must
            // pass one in range.
            switch (count)
            {
                case 1: runStereo<1> (sections, channels[0], channels[1], numSamples); break;
                case 2: runStereo<2> (sections, channels[0], channels[1], numSamples); break;
                case 3: runStereo<3> (sections, channels[0], channels[1], numSamples); break;
                case 4: runStereo<4> (sections, channels[0], channels[1], numSamples); break;
                default: break;
            }
        }
        else if (numChannels == 1)
        {
            float* data = channels[0];
            for (int i = 0; i < numSamples; ++i)
                for (int k = 0; k < count; ++k)
                    data[i] = sections[k].processSample (data[i], 0);
        }
    }
} // namespace

void Svf::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    runSections (this, 1, channels, numChannels, numSamples);
}

void SvfCascade::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // The clamp keeps the count within the four stored sections and within the cases runSections
    // handles.
    runSections (sections, std::clamp (numSections, 1, 4), channels, numChannels, numSamples);
}

namespace
{
    // Both channels of a one-pole in one loop; the high-pass is the input less the low-pass.
    template <bool highPass>
    void runOnePole (float* state, float G, float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (numChannels >= 2)
        {
            float* l = channels[0];
            float* r = channels[1];
            float s0 = state[0], s1 = state[1];
            for (int i = 0; i < numSamples; ++i)
            {
                // v is half the state's move: low is s + v and the new state s + 2v. From s = 0
                // with x = 1 and G = 0.5, low is 0.5 and the state becomes 1.
                const float v0 = (l[i] - s0) * G;
                const float v1 = (r[i] - s1) * G;
                const float low0 = s0 + v0;
                const float low1 = s1 + v1;
                s0 = low0 + v0;
                s1 = low1 + v1;
                if constexpr (highPass)
                {
                    l[i] -= low0;
                    r[i] -= low1;
                }
                else
                {
                    l[i] = low0;
                    r[i] = low1;
                }
            }
            // Finite values times zero compare equal to zero, while infinity and NaN don't, so
            // only a bad state is reset.
            state[0] = s0 * 0.0f == 0.0f ? s0 : 0.0f;
            state[1] = s1 * 0.0f == 0.0f ? s1 : 0.0f;
        }
        else if (numChannels == 1)
        {
            for (int i = 0; i < numSamples; ++i)
                channels[0][i] = highPass ? OnePole::highPass (channels[0][i], state[0], G) : OnePole::lowPass (channels[0][i], state[0], G);
        }
    }
} // namespace

void OnePole::processLowPass (float* const* channels, int numChannels, int numSamples) noexcept
{
    runOnePole<false> (state, coefficient, channels, numChannels, numSamples);
}

void OnePole::processHighPass (float* const* channels, int numChannels, int numSamples) noexcept
{
    runOnePole<true> (state, coefficient, channels, numChannels, numSamples);
}

void Svf::setup (Type type, double sampleRate, float frequency, float q, float gainDb) noexcept
{
    // Written so that a NaN frequency or q falls on the lower clamp.
    const float qc = q > 0.025f ? q : 0.025f;
    float k = 1.0f / qc;
    // The upper limit stays below half the sample rate, where the tangent runs off to infinity; at
    // 48 kHz it is 23520 Hz.
    const float fc = !(frequency >= 5.0f) ? 5.0f : std::min (frequency, (float) (0.49 * sampleRate));
    float g = std::tan (fc * 3.1415927f / (float) sampleRate);
    // A is the square root of the linear gain, so A2 is the full gain: +12 dB gives A of about
    // 1.995 and A2 of about 3.98.
    const float A = std::pow (10.0f, gainDb / 40.0f);
    const float sqrtA = std::sqrt (A);
    const float A2 = A * A;

    switch (type)
    {
        case LowPass:
            m0 = 0.0f;
            m1 = 0.0f;
            m2 = 1.0f;
            break;
        case HighPass:
            m0 = 1.0f;
            m1 = -k;
            m2 = -1.0f;
            break;
        // Weighting the band signal by k brings the peak at the centre frequency to unity whatever
        // the Q.
        case BandPass:
            m0 = 0.0f;
            m1 = k;
            m2 = 0.0f;
            break;
        case Notch:
            m0 = 1.0f;
            m1 = -k;
            m2 = 0.0f;
            break;
        case Bell:
            // This k also enters a1 below, so it must change before the coefficients are formed.
            // At the centre the band signal is x / k, which makes the total gain 1 + (A2 - 1) =
            // A2.
            k = 1.0f / (qc * A);
            m0 = 1.0f;
            m1 = k * (A2 - 1.0f);
            m2 = 0.0f;
            break;
        // At DC the low signal equals the input, giving 1 + (A2 - 1) = A2, while high frequencies
        // keep only m0 = 1. The high shelf mirrors this, with A2 at the top and unity at DC.
        case LowShelf:
            g = g / sqrtA;
            m0 = 1.0f;
            m1 = k * (A - 1.0f);
            m2 = A2 - 1.0f;
            break;
        case HighShelf:
            g = g * sqrtA;
            m0 = A2;
            m1 = k * (1.0f - A) * A;
            m2 = 1.0f - A2;
            break;
        case AllPass:
            m0 = 1.0f;
            m1 = -2.0f * k;
            m2 = 0.0f;
            break;
        // An unlisted type keeps the previous mix weights, though a1 to a3 are still updated.
        default:
            break;
    }

    // These solve the section's feedback loop in closed form, so they must use the final k and g
    // of the chosen type.
    a1 = 1.0f / ((k + g) * g + 1.0f);
    a2 = a1 * g;
    a3 = a1 * g * g;
}

void SvfCascade::setup (bool highPass, double sampleRate, float frequency, int order) noexcept
{
    const int n = order / 2;
    // Odd orders round down and the result is held to 1 to 4 sections: order 5 gives two, order 0
    // one and order 12 four. Sections past the count keep their old design and state.
    numSections = n < 1 ? 1 : std::min (n, 4);
    // Butterworth pole pairs: Q_i = 1 / (2 cos((2i + 1) pi / 4n)).
    for (int i = 0; i < numSections; ++i)
    {
        // For order 4 the two Q values are about 0.541 and 1.307.
        const float qi = 1.0f / (2.0f * std::cos ((float) (2 * i + 1) * 3.1415927f / (float) (4 * numSections)));
        sections[i].setup (highPass ? Svf::HighPass : Svf::LowPass, sampleRate, frequency, qi, 0.0f);
    }
}

float onePoleCoefficient (float* coefficient, double sampleRate, float frequency) noexcept
{
    // The negated comparison sends a NaN frequency to 1 Hz.
    const float fc = !(frequency >= 1.0f) ? 1.0f : std::min (frequency, (float) (0.49 * sampleRate));
    const float g = std::tan (fc * 3.1415927f / (float) sampleRate);
    // At a quarter of the sample rate g is 1 and G is 0.5; G stays below 1 for any finite g.
    const float G = g / (g + 1.0f);
    if (coefficient != nullptr)
        *coefficient = G;
    return G;
}

} // namespace ruvo
