#include "effects/Iikuu.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace ruvo
{

namespace
{
    // Per-band label and defaults, band 1 first. The cut bands (1 and 6) show their frequency
    // in the Simple view under the label, the others their gain.
    struct BandDefaults
    {
        const char* label;
        int type;
        float freqHz;
        bool showsFrequency;
    };

    constexpr BandDefaults bandDefaults[Iikuu::numBands] = {
        { "Low Cut", 3, 20.0f, true },      { "Low", 1, 100.0f, false },    { "Low Mid", 0, 400.0f, false },
        { "High Mid", 0, 2500.0f, false }, { "High", 2, 8000.0f, false }, { "High Cut", 4, 22000.0f, true },
    };
} // namespace

void Iikuu::addParameters (juce::AudioProcessorParameterGroup& group)
{
    const juce::StringArray types { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Band Pass" };
    const juce::StringArray slopes { "12 dB", "24 dB", "36 dB", "48 dB" };
    const juce::StringArray routes { "Stereo", "Mid", "Side", "Left", "Right" };

    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bandDefaults[b];
        const juce::String number (b + 1);
        const auto id = [&] (const char* suffix) { return "b" + number + suffix; };
        const auto name = [&] (const char* word) { return "B" + number + " " + word; };
        const juce::String label (band.label);

        currentSection = "Band " + number;
        addBool (group, id ("on"), name ("On"), true, false);
        addChoice (group, id ("type"), name ("Type"), types, band.type, false);
        addFloat (group, id ("freq"), band.showsFrequency ? label : name ("Freq"), 20.0f, 22000.0f, band.freqHz,
                  Unit::Hertz, band.showsFrequency, 1000.0f);
        addFloat (group, id ("gain"), band.showsFrequency ? name ("Gain") : label, -24.0f, 24.0f, 0.0f, Unit::Decibels,
                  ! band.showsFrequency, 0.0f);
        addFloat (group, id ("q"), name ("Q"), 0.1f, 18.0f, 0.71f, Unit::None, false, 1.0f);
        addChoice (group, id ("slope"), name ("Slope"), slopes, 1, false);
        addChoice (group, id ("route"), name ("Stereo"), routes, 0, false);
        addFloat (group, id ("dynthr"), name ("Dyn Thresh"), -60.0f, 0.0f, -24.0f, Unit::Decibels, false, 0.0f);
        addFloat (group, id ("dynrange"), name ("Dyn Range"), -24.0f, 24.0f, 0.0f, Unit::Decibels, false, 0.0f);
    }
}

void Iikuu::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    const juce::SpinLock::ScopedLockType lock (analyserLock);
    analyserRate = spec.sampleRate;
    if ((int) analyserRing.size() != analyserSize)
    {
        std::vector<std::atomic<float>> ring ((size_t) analyserSize);
        for (auto& s : ring)
            s.store (0.0f, std::memory_order_relaxed);
        analyserRing.swap (ring);
    }
}

void Iikuu::releaseResources()
{
    const juce::SpinLock::ScopedLockType lock (analyserLock);
    std::vector<std::atomic<float>>().swap (analyserRing);
}

void Iikuu::reset()
{
    for (auto& band : bands)
    {
        band.filter.reset();
        band.detector.reset();
        band.cutFilter.reset();
        band.envelope = 0.0f;
    }
}

bool Iikuu::isBandActive (int index) const noexcept
{
    if (! (floatParam (bandParamIndex (index, BandParam::on)) >= 0.5f))
        return false;
    const int type = choiceParam (bandParamIndex (index, BandParam::type));
    const float freq = floatParam (bandParamIndex (index, BandParam::freq));
    switch (type)
    {
        case 3: return ! (freq <= 20.5f);
        case 4: return ! (freq >= 21900.0f);
        case 5:
        case 6: return true;
        default:
            return ! (std::abs (floatParam (bandParamIndex (index, BandParam::gain))) < 0.01f
                      && std::abs (floatParam (bandParamIndex (index, BandParam::dynrange))) < 0.05f);
    }
}

bool Iikuu::isBandDynamic (int index) const noexcept
{
    const int type = choiceParam (bandParamIndex (index, BandParam::type));
    return type != 3 && type != 4 && std::abs (floatParam (bandParamIndex (index, BandParam::dynrange))) > 0.05f;
}

void Iikuu::updateBand (Band& band, int index, float gainOffsetDb, double rate) const noexcept
{
    const double fs = rate > 0.0 ? rate : sampleRate;
    const int type = juce::jlimit (0, 6, choiceParam (bandParamIndex (index, BandParam::type)));
    const float freq = floatParam (bandParamIndex (index, BandParam::freq));
    const float gainDb = floatParam (bandParamIndex (index, BandParam::gain)) + gainOffsetDb;
    const float q = floatParam (bandParamIndex (index, BandParam::q));
    const int slope = juce::jlimit (0, 3, choiceParam (bandParamIndex (index, BandParam::slope)));

    band.usesCutFilter = type == 3 || type == 4;
    band.route = juce::jlimit (0, 4, choiceParam (bandParamIndex (index, BandParam::route)));

    static constexpr Svf::Type sectionTypes[] = { Svf::Bell, Svf::LowShelf, Svf::HighShelf, Svf::HighPass,
                                                  Svf::LowPass, Svf::Notch, Svf::BandPass };
    if (band.usesCutFilter)
        band.cutFilter.setup (type == 3, fs, freq, 2 * slope + 2);
    else
        band.filter.setup (sectionTypes[type], fs, freq, q, gainDb);
}

namespace
{
    inline bool isFinite (const Svf& s) noexcept
    {
        return std::isfinite (s.state[0].ic1eq + s.state[0].ic2eq + s.state[1].ic1eq + s.state[1].ic2eq);
    }

    // One section of an active band as the sample loop runs it.
    struct SectionOp
    {
        Svf* section;
        int route;
        int band; // index of a dynamic band, or -1
    };

    inline void applyRoute (Svf& s, int route, float& L, float& R) noexcept
    {
        switch (route)
        {
            case 1:
            {
                const float mid = s.processSample ((L + R) * 0.5f, 0), side = (L - R) * 0.5f;
                L = mid + side;
                R = mid - side;
                break;
            }
            case 2:
            {
                const float mid = (L + R) * 0.5f, side = s.processSample ((L - R) * 0.5f, 0);
                L = mid + side;
                R = mid - side;
                break;
            }
            case 3: L = s.processSample (L, 0); break;
            case 4: R = s.processSample (R, 1); break;
            default:
                L = s.processSample (L, 0);
                R = s.processSample (R, 1);
                break;
        }
    }
} // namespace

void Iikuu::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels == 0 || numSamples == 0)
        return;

    const float fs = (float) sampleRate;
    const float attack = std::exp (-1.0f / (0.005f * fs));
    const float release = std::exp (-1.0f / (0.08f * fs));

    // The sections of the active bands in signal order, each with its band's route.
    SectionOp ops[numBands * 4];
    int numOps = 0;
    float thresholds[numBands] = {}, ranges[numBands] = {};
    for (int i = 0; i < numBands; ++i)
    {
        auto& band = bands[i];
        band.active = isBandActive (i);
        band.dynamic = band.active && isBandDynamic (i);
        if (! band.active)
            continue;
        updateBand (band, i, 0.0f, 0.0);
        if (band.dynamic)
        {
            band.detector.setup (Svf::BandPass, sampleRate, floatParam (bandParamIndex (i, BandParam::freq)),
                                 std::max (floatParam (bandParamIndex (i, BandParam::q)), 0.5f), 0.0f);
            thresholds[i] = floatParam (bandParamIndex (i, BandParam::dynthr));
            ranges[i] = floatParam (bandParamIndex (i, BandParam::dynrange));
            ops[numOps++] = { &band.filter, band.route, i };
        }
        else if (band.usesCutFilter)
        {
            for (int s = 0; s < band.cutFilter.numSections; ++s)
                ops[numOps++] = { &band.cutFilter.sections[s], band.route, -1 };
        }
        else
        {
            ops[numOps++] = { &band.filter, band.route, -1 };
        }
    }

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    const bool feedAnalyser = analyserActive.load (std::memory_order_relaxed) && ! analyserRing.empty();
    if (numOps == 0 && ! feedAnalyser)
        return;

    // The sections run on local copies, which the compiler can keep apart from the buffer.
    Svf local[numBands * 4];
    for (int k = 0; k < numOps; ++k)
        local[k] = *ops[k].section;

    int w = analyserWritePos.load (std::memory_order_relaxed);
    for (int j = 0; j < numSamples; ++j)
    {
        // A one-channel buffer runs as if both channels held it.
        float L = left[j];
        float R = right != nullptr ? right[j] : L;
        for (int k = 0; k < numOps; ++k)
        {
            const auto& op = ops[k];
            if (op.band >= 0)
            {
                auto& band = bands[op.band];
                const float d = std::abs (band.detector.processSample ((L + R) * 0.5f, 0));
                const float c = d > band.envelope ? attack : release;
                band.envelope = (band.envelope - d) * c + d;
                if ((j & 15) == 0)
                {
                    const float level = 20.0f * std::log10 (std::max (band.envelope, 1.0e-9f));
                    const float amount = juce::jlimit (0.0f, 1.0f, (level - thresholds[op.band]) / 12.0f);
                    updateBand (band, op.band, ranges[op.band] * amount, 0.0);
                    auto& s = local[k];
                    s.a1 = band.filter.a1;
                    s.a2 = band.filter.a2;
                    s.a3 = band.filter.a3;
                    s.m0 = band.filter.m0;
                    s.m1 = band.filter.m1;
                    s.m2 = band.filter.m2;
                }
            }
            applyRoute (local[k], op.route, L, R);
        }
        left[j] = L;
        if (right != nullptr)
            right[j] = R;
        if (feedAnalyser)
        {
            analyserRing[(size_t) w].store ((L + R) * 0.5f, std::memory_order_relaxed);
            w = (w + 1) & (analyserSize - 1);
        }
    }
    if (feedAnalyser)
        analyserWritePos.store (w, std::memory_order_release);
    for (int k = 0; k < numOps; ++k)
    {
        ops[k].section->state[0] = local[k].state[0];
        ops[k].section->state[1] = local[k].state[1];
    }

    // A non-finite input leaves a band's recursion non-finite: start it afresh.
    for (auto& band : bands)
    {
        bool finite = isFinite (band.filter) && isFinite (band.detector) && std::isfinite (band.envelope);
        for (const auto& section : band.cutFilter.sections)
            finite = finite && isFinite (section);
        if (! finite)
        {
            band.filter.reset();
            band.detector.reset();
            band.cutFilter.reset();
            band.envelope = 0.0f;
        }
    }
}

float Iikuu::getMagnitudeDb (float frequencyHz) const
{
    constexpr double curveRate = 48000.0;
    const double w = 2.0 * juce::MathConstants<double>::pi * (double) frequencyHz / curveRate;
    const std::complex<double> zInv = std::polar (1.0, -w);
    double p = 1.0;

    const auto applySection = [&] (const Svf& s)
    {
        const double g = (double) s.a2 / (double) s.a1;
        const double k = (1.0 / (double) s.a1 - 1.0 - g * g) / g;
        const std::complex<double> sv = (1.0 - zInv) / (g * (1.0 + zInv));
        const std::complex<double> h = (double) s.m0 + ((double) s.m1 * sv + (double) s.m2) / (sv * sv + k * sv + 1.0);
        p *= std::abs (h);
    };

    for (int i = 0; i < numBands; ++i)
    {
        if (! isBandActive (i))
            continue;
        Band temp;
        updateBand (temp, i, 0.0f, curveRate);
        if (temp.usesCutFilter)
            for (int s = 0; s < temp.cutFilter.numSections; ++s)
                applySection (temp.cutFilter.sections[s]);
        else
            applySection (temp.filter);
    }
    return (float) (20.0 * std::log10 (std::max (p, 1.0e-9)));
}

void Iikuu::setAnalyserActive (bool active) { analyserActive.exchange (active); }

int Iikuu::readAnalyser (float* dest, int numSamples, double& rate)
{
    const juce::SpinLock::ScopedTryLockType lock (analyserLock);
    if (! lock.isLocked())
        return 0;
    if (analyserRing.empty() || numSamples > analyserSize)
        return 0;
    rate = analyserRate;
    const int end = analyserWritePos.load (std::memory_order_acquire);
    for (int i = 0; i < numSamples; ++i)
        dest[i] = analyserRing[(size_t) ((end - numSamples + i) & (analyserSize - 1))].load (std::memory_order_relaxed);
    return numSamples;
}

} // namespace ruvo
