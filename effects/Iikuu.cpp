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
    monoScratch.assign ((size_t) juce::jmax (1u, spec.maximumBlockSize), 0.0f);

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
    std::vector<float>().swap (monoScratch);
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
    // One band's section on one sample of one channel.
    inline float runSection (Iikuu::Band& band, float x, int channel) noexcept
    {
        return band.usesCutFilter ? band.cutFilter.processSample (x, channel) : band.filter.processSample (x, channel);
    }

    // A static (non-dynamic) section over a whole block of one signal; the cascade runs
    // section by section, which gives the same result as running it sample by sample.
    void runSectionBlock (Iikuu::Band& band, float* x, int numSamples, int channel) noexcept
    {
        if (band.usesCutFilter)
        {
            for (int s = 0; s < band.cutFilter.numSections; ++s)
            {
                auto& section = band.cutFilter.sections[s];
                for (int j = 0; j < numSamples; ++j)
                    x[j] = section.processSample (x[j], channel);
            }
        }
        else
        {
            for (int j = 0; j < numSamples; ++j)
                x[j] = band.filter.processSample (x[j], channel);
        }
    }

    void runStereoBlock (Svf& section, float* left, float* right, int numSamples) noexcept
    {
        for (int j = 0; j < numSamples; ++j)
        {
            left[j] = section.processSample (left[j], 0);
            right[j] = section.processSample (right[j], 1);
        }
    }

    inline bool isFinite (const Svf& s) noexcept
    {
        return std::isfinite (s.state[0].ic1eq + s.state[0].ic2eq + s.state[1].ic1eq + s.state[1].ic2eq);
    }
} // namespace

void Iikuu::processBand (Band& band, int index, float* left, float* right, int numSamples, float attack,
                         float release) noexcept
{
    if (band.dynamic)
    {
        const float threshold = floatParam (bandParamIndex (index, BandParam::dynthr));
        const float range = floatParam (bandParamIndex (index, BandParam::dynrange));
        for (int j = 0; j < numSamples; ++j)
        {
            float L = left[j], R = right[j];
            const float d = std::abs (band.detector.processSample ((L + R) * 0.5f, 0));
            const float c = d > band.envelope ? attack : release;
            band.envelope = (band.envelope - d) * c + d;
            if ((j & 15) == 0)
            {
                const float level = 20.0f * std::log10 (std::max (band.envelope, 1.0e-9f));
                const float amount = juce::jlimit (0.0f, 1.0f, (level - threshold) / 12.0f);
                updateBand (band, index, range * amount, 0.0);
            }
            switch (band.route)
            {
                case 1:
                {
                    const float mid = runSection (band, (L + R) * 0.5f, 0), side = (L - R) * 0.5f;
                    L = mid + side;
                    R = mid - side;
                    break;
                }
                case 2:
                {
                    const float mid = (L + R) * 0.5f, side = runSection (band, (L - R) * 0.5f, 0);
                    L = mid + side;
                    R = mid - side;
                    break;
                }
                case 3: L = runSection (band, L, 0); break;
                case 4: R = runSection (band, R, 1); break;
                default:
                    L = runSection (band, L, 0);
                    R = runSection (band, R, 1);
                    break;
            }
            left[j] = L;
            right[j] = R;
        }
        return;
    }

    switch (band.route)
    {
        case 1:
        case 2:
        {
            const bool onMid = band.route == 1;
            for (int j = 0; j < numSamples; ++j)
            {
                const float L = left[j], R = right[j];
                float mid = (L + R) * 0.5f, side = (L - R) * 0.5f;
                if (onMid)
                    mid = runSection (band, mid, 0);
                else
                    side = runSection (band, side, 0);
                left[j] = mid + side;
                right[j] = mid - side;
            }
            break;
        }
        case 3: runSectionBlock (band, left, numSamples, 0); break;
        case 4: runSectionBlock (band, right, numSamples, 1); break;
        default:
            if (band.usesCutFilter)
            {
                for (int s = 0; s < band.cutFilter.numSections; ++s)
                    runStereoBlock (band.cutFilter.sections[s], left, right, numSamples);
            }
            else
            {
                runStereoBlock (band.filter, left, right, numSamples);
            }
            break;
    }
}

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

    bool anyActive = false;
    for (int i = 0; i < numBands; ++i)
    {
        auto& band = bands[i];
        band.active = isBandActive (i);
        band.dynamic = band.active && isBandDynamic (i);
        anyActive = anyActive || band.active;
        if (band.active)
            updateBand (band, i, 0.0f, 0.0);
        if (band.dynamic)
            band.detector.setup (Svf::BandPass, sampleRate, floatParam (bandParamIndex (i, BandParam::freq)),
                                 std::max (floatParam (bandParamIndex (i, BandParam::q)), 0.5f), 0.0f);
    }

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    // A one-channel buffer runs as if both channels held it; its right side lives in scratch.
    if (right == nullptr && anyActive)
    {
        if ((int) monoScratch.size() < numSamples)
            return;
        std::copy (left, left + numSamples, monoScratch.begin());
        right = monoScratch.data();
    }

    if (anyActive)
    {
        for (int i = 0; i < numBands; ++i)
        {
            auto& band = bands[i];
            if (! band.active)
                continue;
            processBand (band, i, left, right, numSamples, attack, release);

            // A non-finite input leaves the band's recursion non-finite: start it afresh.
            bool finite = isFinite (band.filter) && isFinite (band.detector) && std::isfinite (band.envelope);
            for (const auto& s : band.cutFilter.sections)
                finite = finite && isFinite (s);
            if (! finite)
            {
                band.filter.reset();
                band.detector.reset();
                band.cutFilter.reset();
                band.envelope = 0.0f;
            }
        }
    }

    if (analyserActive.load (std::memory_order_relaxed) && ! analyserRing.empty())
    {
        int w = analyserWritePos.load (std::memory_order_relaxed);
        const float* r = right != nullptr ? right : left;
        for (int j = 0; j < numSamples; ++j)
        {
            analyserRing[(size_t) w].store ((left[j] + r[j]) * 0.5f, std::memory_order_relaxed);
            w = (w + 1) & (analyserSize - 1);
        }
        analyserWritePos.store (w, std::memory_order_release);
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
