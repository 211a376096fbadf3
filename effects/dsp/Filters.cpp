#include "effects/dsp/Filters.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

void Svf::setup (Type type, double sampleRate, float frequency, float q, float gainDb) noexcept
{
    // Written so that a NaN frequency or q falls on the lower clamp.
    const float qc = q > 0.025f ? q : 0.025f;
    float k = 1.0f / qc;
    const float fc = !(frequency >= 5.0f) ? 5.0f : std::min (frequency, (float) (0.49 * sampleRate));
    float g = std::tan (fc * 3.1415927f / (float) sampleRate);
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
            k = 1.0f / (qc * A);
            m0 = 1.0f;
            m1 = k * (A2 - 1.0f);
            m2 = 0.0f;
            break;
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
        default:
            break;
    }

    a1 = 1.0f / ((k + g) * g + 1.0f);
    a2 = a1 * g;
    a3 = a1 * g * g;
}

void SvfCascade::setup (bool highPass, double sampleRate, float frequency, int order) noexcept
{
    const int n = order / 2;
    numSections = n < 1 ? 1 : std::min (n, 4);
    // Butterworth pole pairs: Q_i = 1 / (2 cos((2i + 1) pi / 4n)).
    for (int i = 0; i < numSections; ++i)
    {
        const float qi = 1.0f / (2.0f * std::cos ((float) (2 * i + 1) * 3.1415927f / (float) (4 * numSections)));
        sections[i].setup (highPass ? Svf::HighPass : Svf::LowPass, sampleRate, frequency, qi, 0.0f);
    }
}

float onePoleCoefficient (float* coefficient, double sampleRate, float frequency) noexcept
{
    const float fc = !(frequency >= 1.0f) ? 1.0f : std::min (frequency, (float) (0.49 * sampleRate));
    const float g = std::tan (fc * 3.1415927f / (float) sampleRate);
    const float G = g / (g + 1.0f);
    if (coefficient != nullptr)
        *coefficient = G;
    return G;
}

} // namespace ruvo
