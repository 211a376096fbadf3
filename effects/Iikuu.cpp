#include "effects/Iikuu.h"
#include "effects/dsp/SvfChain.h"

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

    // The type numbers index the type list in addParameters. With these defaults isBandActive
    // turns down all the bands: the gains are 0, and the cuts sit at 20 Hz and 22 kHz, beyond its
    // limits. A fresh instance therefore passes audio unchanged.
    constexpr BandDefaults bandDefaults[Iikuu::numBands] = {
        { "Low Cut", 3, 20.0f, true },      { "Low", 1, 100.0f, false },    { "Low Mid", 0, 400.0f, false },
        { "High Mid", 0, 2500.0f, false }, { "High", 2, 8000.0f, false }, { "High Cut", 4, 22000.0f, true },
    };
} // namespace

Iikuu::Iikuu() : EffectBase (0) { setDetectorTimes(); }

void Iikuu::setDetectorTimes() noexcept
{
    const float fs = (float) sampleRate;
    detectorAttack = std::exp (-1.0f / (0.005f * fs));
    detectorRelease = std::exp (-1.0f / (0.08f * fs));
}

void Iikuu::addParameters (juce::AudioProcessorParameterGroup& group)
{
    // The position in these lists is the stored value, and the code below depends on it: types 3
    // and 4 are the cuts, the slope index sets the filter order, and applyRoute switches on the
    // route index.
    const juce::StringArray types { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Band Pass" };
    const juce::StringArray slopes { "12 dB", "24 dB", "36 dB", "48 dB" };
    const juce::StringArray routes { "Stereo", "Mid", "Side", "Left", "Right" };

    // Each band registers the same nine parameters in the same order, so a parameter's position
    // follows from the band index and its place within the band. IDs are built the same way, such
    // as "b1freq" for band 1.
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
    designRate.store (spec.sampleRate);
    snapToSettings = true;
    setDetectorTimes();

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
    // Swapping with an empty vector gives the memory back, which clear would not do. An empty ring
    // makes process skip the analyser and readAnalyser return 0.
    std::vector<std::atomic<float>>().swap (analyserRing);
}

void Iikuu::reset()
{
    snapToSettings = true;
    for (auto& band : bands)
    {
        band.filter.reset();
        band.detector.reset();
        band.cutFilter.reset();
        band.envelope = 0.0f;
    }
}

// Tells whether a band would change the signal audibly; process skips the others. A cut counts as
// off near the end of its range. A bell or shelf counts as off when both its gain and its dynamic
// range are close to 0, so a band with 0 dB gain and a 6 dB range still runs.
bool Iikuu::isBandActive (int index) const noexcept
{
    // The negated comparison also treats NaN as off.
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

void Iikuu::designBand (Band& band, int type, float freq, float gainDb, float q, int slope, double rate) noexcept
{
    static constexpr Svf::Type sectionTypes[] = { Svf::Bell, Svf::LowShelf, Svf::HighShelf, Svf::HighPass,
                                                  Svf::LowPass, Svf::Notch, Svf::BandPass };
    band.usesCutFilter = type == 3 || type == 4;
    if (band.usesCutFilter)
        band.cutFilter.setup (type == 3, rate, freq, 2 * slope + 2);
    else
        band.filter.setup (sectionTypes[type], rate, freq, q, gainDb);
}

void Iikuu::updateBand (Band& band, int index, float gainOffsetDb, double rate) const noexcept
{
    const double fs = rate > 0.0 ? rate : sampleRate;
    const int type = juce::jlimit (0, 6, choiceParam (bandParamIndex (index, BandParam::type)));
    const float freq = floatParam (bandParamIndex (index, BandParam::freq));
    const float gainDb = floatParam (bandParamIndex (index, BandParam::gain)) + gainOffsetDb;
    const float q = floatParam (bandParamIndex (index, BandParam::q));
    const int slope = juce::jlimit (0, 3, choiceParam (bandParamIndex (index, BandParam::slope)));

    band.route = juce::jlimit (0, 4, choiceParam (bandParamIndex (index, BandParam::route)));
    designBand (band, type, freq, gainDb, q, slope, fs);
}

namespace
{
    // Time of a glide of the band settings and of a band's fade in or out.
    constexpr double glideSeconds = 0.03;
    constexpr double engageSeconds = 0.01;
    constexpr int designInterval = 16;

    inline bool isFinite (const Svf& s) noexcept
    {
        // One test covers all four values, because a NaN or infinity in any of them makes the sum
        // non-finite.
        return std::isfinite (s.state[0].ic1eq + s.state[0].ic2eq + s.state[1].ic1eq + s.state[1].ic2eq);
    }

    // Channel state 0 serves left, mid or side and state 1 serves right. Mid and side are halved
    // on the way in, so adding and subtracting restores the level: L = 1 and R = 0.5 give mid 0.75
    // and side 0.25, and back again.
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

    // The activity rule on plain values: a cut band at the end of the range, or a bell or shelf
    // with no gain and no dyn range, does nothing.
    inline bool activeFor (int type, float freq, float gainDb, float rangeDb) noexcept
    {
        switch (type)
        {
            case 3: return ! (freq <= 20.5f);
            case 4: return ! (freq >= 21900.0f);
            case 5:
            case 6: return true;
            default: return ! (std::abs (gainDb) < 0.01f && std::abs (rangeDb) < 0.05f);
        }
    }

    inline bool isCut (int type) noexcept { return type == 3 || type == 4; }

    // The glide's domain: frequency and Q by their logarithm, gains in dB.
    inline float toGlide (int k, float v) noexcept
    {
        return k == Iikuu::Glide::freq || k == Iikuu::Glide::q ? std::log (std::max (v, 1.0e-3f)) : v;
    }

    // The plain value where the glide stands: its target once it has arrived.
    inline float glideValue (const Iikuu::Band& band, int k) noexcept
    {
        if (band.glideLeft == 0)
            return band.glideTarget[k];
        return k == Iikuu::Glide::freq || k == Iikuu::Glide::q ? std::exp (band.glide[k]) : band.glide[k];
    }

    // The dynamic band's detector listens around the band's frequency, no narrower than Q 0.5.
    inline void setUpDetector (Iikuu::Band& band, float freq, float q, double rate) noexcept
    {
        if (freq == band.detectorFreq && q == band.detectorQ)
            return;
        band.detector.setup (Svf::BandPass, rate, freq, std::max (q, 0.5f), 0.0f);
        band.detectorFreq = freq;
        band.detectorQ = q;
    }

    struct Coefficients
    {
        float v[6];

        static Coefficients of (const Svf& s) noexcept { return { { s.a1, s.a2, s.a3, s.m0, s.m1, s.m2 } }; }

        void applyTo (Svf& s) const noexcept
        {
            s.a1 = v[0];
            s.a2 = v[1];
            s.a3 = v[2];
            s.m0 = v[3];
            s.m1 = v[4];
            s.m2 = v[5];
        }
    };
} // namespace

void Iikuu::prepareBand (Band& band, int index, bool snap) noexcept
{
    const bool on = floatParam (bandParamIndex (index, BandParam::on)) >= 0.5f;
    const int type = juce::jlimit (0, 6, choiceParam (bandParamIndex (index, BandParam::type)));
    const int slope = juce::jlimit (0, 3, choiceParam (bandParamIndex (index, BandParam::slope)));
    const int route = juce::jlimit (0, 4, choiceParam (bandParamIndex (index, BandParam::route)));

    // A band switched off heads for the settings at which it does nothing, so that it fades.
    float target[Glide::count] = { floatParam (bandParamIndex (index, BandParam::freq)),
                                   floatParam (bandParamIndex (index, BandParam::gain)),
                                   floatParam (bandParamIndex (index, BandParam::q)),
                                   floatParam (bandParamIndex (index, BandParam::dynrange)) };
    if (! on)
    {
        target[Glide::gain] = target[Glide::range] = 0.0f;
        if (type == 3)
            target[Glide::freq] = 20.0f;
        else if (type == 4)
            target[Glide::freq] = 22000.0f;
    }
    if (isCut (type))
        target[Glide::range] = 0.0f;
    const bool targetActive = (on || ! (type == 5 || type == 6)) && activeFor (type, target[0], target[1], target[3]);

    // A new type, slope or route is a new band: it takes its settings at once.
    snap = snap || type != band.type || slope != band.slope || route != band.route;
    band.type = type;
    band.slope = slope;
    band.route = route;
    band.usesCutFilter = isCut (type);

    bool moved = false;
    for (int k = 0; k < Glide::count; ++k)
        moved = moved || ! (target[k] == band.glideTarget[k]);
    if (snap)
    {
        for (int k = 0; k < Glide::count; ++k)
        {
            band.glideTarget[k] = target[k];
            band.glide[k] = toGlide (k, target[k]);
            band.glideStep[k] = 0.0f;
        }
        band.glideLeft = 0;
        band.engage = band.engageTarget = targetActive ? 1.0f : 0.0f;
        band.exact = false;
        band.detectorFreq = band.detectorQ = -1.0f;
    }
    else if (moved)
    {
        // A bell or shelf that is out has no frequency or Q to be heard: those take their
        // values at once, the gains glide from where they are.
        const bool silent = band.engage == 0.0f && ! isCut (type);
        const int samples = std::max (1, (int) std::lround (glideSeconds * sampleRate));
        for (int k = 0; k < Glide::count; ++k)
        {
            const float to = toGlide (k, target[k]);
            if (band.glideLeft == 0)
                band.glide[k] = toGlide (k, band.glideTarget[k]);
            band.glideTarget[k] = target[k];
            if (silent && (k == Glide::freq || k == Glide::q))
                band.glide[k] = to;
            band.glideStep[k] = (to - band.glide[k]) / (float) samples;
        }
        band.glideLeft = samples;
        band.exact = false;
    }

    // In while its settings are active, and while a glide runs from where it is active.
    const bool currentActive = activeFor (type, glideValue (band, Glide::freq), glideValue (band, Glide::gain),
                                          glideValue (band, Glide::range));
    const float engageTarget = targetActive || (band.glideLeft > 0 && currentActive) ? 1.0f : 0.0f;
    const bool comingIn = band.engage == 0.0f && engageTarget > 0.0f;
    if (comingIn)
    {
        // A band coming in starts from silence, whatever it held when it went out.
        band.filter.reset();
        band.detector.reset();
        band.cutFilter.reset();
        band.envelope = 0.0f;
    }
    // A new band, or one coming in, starts from the design of where its glide stands.
    if (comingIn || snap)
    {
        designBand (band, type, glideValue (band, Glide::freq), glideValue (band, Glide::gain), glideValue (band, Glide::q),
                    slope, sampleRate);
        band.designedOffsetDb = 0.0f;
        band.exact = band.glideLeft == 0;
    }
    band.engageTarget = engageTarget;
    band.active = band.engage > 0.0f || engageTarget > 0.0f;
    band.dynamic = band.active && ! isCut (type)
                   && (std::abs (band.glideTarget[Glide::range]) > 0.05f || std::abs (glideValue (band, Glide::range)) > 0.05f);
}

namespace
{
    // What one sub-block of a moving band runs with: the coefficient steps, the route and the
    // detector's times, and the envelope and fade it carries on.
    struct SubBlock
    {
        const Coefficients* step;
        int route;
        float attack, release;
        float envelope, engage, engageTarget, engageStep;
    };

    // One sub-block of a moving band on local copies of its sections and detector, which the
    // compiler can keep apart from the buffer: coefficients stepped per sample when
    // Interpolate, the detector and envelope when Dynamic, the band faded against its input
    // while it is not fully in.
    template <int Count, bool Interpolate, bool Dynamic>
    void runSubBlock (SubBlock& run, Svf* owned, Svf& ownedDetector, float* left, float* right, int numSamples) noexcept
    {
        Svf sections[Count];
        for (int s = 0; s < Count; ++s)
            sections[s] = owned[s];
        Svf detector = ownedDetector;
        float env = run.envelope, eng = run.engage;
        const float engageTarget = run.engageTarget, engageStep = run.engageStep;
        const int route = run.route;
        const bool blended = eng != engageTarget || eng < 1.0f;
        for (int j = 0; j < numSamples; ++j)
        {
            const float L = left[j], R = right[j];
            if constexpr (Dynamic)
            {
                const float d = std::abs (detector.processSample ((L + R) * 0.5f, 0));
                const float c = d > env ? run.attack : run.release;
                env = (env - d) * c + d;
            }
            float l = L, r = R;
            for (int s = 0; s < Count; ++s)
            {
                if constexpr (Interpolate)
                {
                    Svf& f = sections[s];
                    const float* k = run.step[s].v;
                    f.a1 += k[0];
                    f.a2 += k[1];
                    f.a3 += k[2];
                    f.m0 += k[3];
                    f.m1 += k[4];
                    f.m2 += k[5];
                }
                applyRoute (sections[s], route, l, r);
            }
            if (blended)
            {
                eng = engageTarget > eng ? std::min (eng + engageStep, engageTarget) : std::max (eng - engageStep, engageTarget);
                l = L + eng * (l - L);
                r = R + eng * (r - R);
            }
            left[j] = l;
            right[j] = r;
        }
        for (int s = 0; s < Count; ++s)
            owned[s] = sections[s];
        if constexpr (Dynamic)
            ownedDetector.state[0] = detector.state[0];
        run.envelope = env;
        run.engage = eng;
    }

    template <int Count>
    void runSubBlockOf (bool interpolate, bool dynamic, SubBlock& run, Svf* owned, Svf& detector, float* left, float* right,
                        int numSamples) noexcept
    {
        if (interpolate && dynamic)
            runSubBlock<Count, true, true> (run, owned, detector, left, right, numSamples);
        else if (interpolate)
            runSubBlock<Count, true, false> (run, owned, detector, left, right, numSamples);
        else if (dynamic)
            runSubBlock<Count, false, true> (run, owned, detector, left, right, numSamples);
        else
            runSubBlock<Count, false, false> (run, owned, detector, left, right, numSamples);
    }
} // namespace

void Iikuu::runMovingBand (Band& band, int index, float* left, float* right, int offset, int numSamples, float attack,
                           float release) noexcept
{
    Svf* sections = band.usesCutFilter ? band.cutFilter.sections : &band.filter;
    const int count = band.usesCutFilter ? band.cutFilter.numSections : 1;
    const int route = band.route;
    const bool dynamic = band.dynamic;
    const float threshold = floatParam (bandParamIndex (index, BandParam::dynthr));
    const float engageStep = (float) (1.0 / (engageSeconds * sampleRate));
    Band scratch;
    float envelope = band.envelope;
    float engage = band.engage;

    for (int j = 0; j < numSamples;)
    {
        const int len = std::min (designInterval - ((offset + j) & (designInterval - 1)), numSamples - j);

        // The glide moves on by the sub-block; the design is that of its end.
        const bool gliding = band.glideLeft > 0;
        if (gliding)
        {
            if (band.glideLeft > len)
            {
                for (int k = 0; k < Glide::count; ++k)
                    band.glide[k] += band.glideStep[k] * (float) len;
                band.glideLeft -= len;
            }
            else
            {
                for (int k = 0; k < Glide::count; ++k)
                    band.glide[k] = toGlide (k, band.glideTarget[k]);
                band.glideLeft = 0;
            }
        }
        const float freq = glideValue (band, Glide::freq), q = glideValue (band, Glide::q);
        float offsetDb = 0.0f;
        if (dynamic)
        {
            if (gliding)
                setUpDetector (band, freq, q, sampleRate);
            // A non-finite input must not reach the design.
            if (! std::isfinite (envelope))
                envelope = 0.0f;
            const float level = 20.0f * std::log10 (std::max (envelope, 1.0e-9f));
            offsetDb = glideValue (band, Glide::range) * juce::jlimit (0.0f, 1.0f, (level - threshold) / 12.0f);
        }

        Coefficients step[4], to[4];
        const bool redesign = gliding || ! band.exact || ! (offsetDb == band.designedOffsetDb);
        if (redesign)
        {
            designBand (scratch, band.type, freq, glideValue (band, Glide::gain) + offsetDb, q, band.slope, sampleRate);
            const Svf* designed = band.usesCutFilter ? scratch.cutFilter.sections : &scratch.filter;
            for (int s = 0; s < count; ++s)
            {
                const auto from = Coefficients::of (sections[s]);
                to[s] = Coefficients::of (designed[s]);
                for (int c = 0; c < 6; ++c)
                    step[s].v[c] = (to[s].v[c] - from.v[c]) / (float) len;
            }
            band.designedOffsetDb = offsetDb;
            band.exact = band.glideLeft == 0 && offsetDb == 0.0f;
        }

        SubBlock run { step, route, attack, release, envelope, engage, band.engageTarget, engageStep };
        float* l = left + j;
        float* r = right + j;
        switch (count)
        {
            case 1: runSubBlockOf<1> (redesign, dynamic, run, sections, band.detector, l, r, len); break;
            case 2: runSubBlockOf<2> (redesign, dynamic, run, sections, band.detector, l, r, len); break;
            case 3: runSubBlockOf<3> (redesign, dynamic, run, sections, band.detector, l, r, len); break;
            default: runSubBlockOf<4> (redesign, dynamic, run, sections, band.detector, l, r, len); break;
        }
        envelope = run.envelope;
        engage = run.engage;
        j += len;
        if (redesign)
            for (int s = 0; s < count; ++s)
                to[s].applyTo (sections[s]);
    }
    band.envelope = envelope;
    band.engage = engage;
}

void Iikuu::runBands (float* left, float* right, int offset, int numSamples, float attack, float release) noexcept
{
    // Runs of static sections go through the chain in one pass each; a band whose coefficients
    // move runs on its own, sample by sample, on what the sections before it gave.
    Svf* sections[SvfChain::maxSections];
    SvfRoute routes[SvfChain::maxSections];
    int count = 0;
    const auto flush = [&]
    {
        if (count > 0)
            SvfChain::process (sections, routes, count, left, right, left, right, numSamples);
        count = 0;
    };
    for (int i = 0; i < numBands; ++i)
    {
        auto& band = bands[i];
        if (! band.active)
            continue;
        const auto route = (SvfRoute) band.route;
        if (band.dynamic || band.glideLeft > 0 || band.engage != 1.0f || band.engageTarget != 1.0f)
        {
            flush();
            runMovingBand (band, i, left, right, offset, numSamples, attack, release);
        }
        else if (band.usesCutFilter)
        {
            for (int s = 0; s < band.cutFilter.numSections; ++s)
            {
                sections[count] = &band.cutFilter.sections[s];
                routes[count++] = route;
            }
        }
        else
        {
            sections[count] = &band.filter;
            routes[count++] = route;
        }
    }
    flush();
}

void Iikuu::prepareBands() noexcept
{
    // Settings glide to where they are set; a band at rest keeps its coefficients and is
    // redesigned only when its settings or its dynamic gain move.
    int numActive = 0;
    bool moving = false;
    const bool snap = snapToSettings;
    snapToSettings = false;
    for (int i = 0; i < numBands; ++i)
    {
        auto& band = bands[i];
        prepareBand (band, i, snap);
        if (! band.active)
            continue;
        ++numActive;
        moving = moving || band.glideLeft > 0 || band.engage != band.engageTarget;
        if (band.dynamic)
            setUpDetector (band, glideValue (band, Glide::freq), glideValue (band, Glide::q), sampleRate);
        const bool still = ! band.dynamic && band.glideLeft == 0 && band.engage == 1.0f && band.engageTarget == 1.0f;
        if (still && ! band.exact)
        {
            updateBand (band, i, 0.0f, 0.0);
            band.designedOffsetDb = 0.0f;
            band.exact = true;
        }
    }
    numActiveBands = numActive;
    bandsMoving = moving;
}

void Iikuu::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels == 0 || numSamples == 0)
        return;

    // With no setting changed and every band at rest, preparing the bands again would leave
    // them as they are: the block goes straight to the filters.
    const uint32_t changes = parameterChangeCount();
    if (changes != seenParameterChanges || snapToSettings || bandsMoving)
    {
        seenParameterChanges = changes;
        prepareBands();
    }

    const bool feedAnalyser = analyserActive.load (std::memory_order_relaxed) && ! analyserRing.empty();
    if (numActiveBands == 0 && ! feedAnalyser)
        return;

    const float attack = detectorAttack, release = detectorRelease;
    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    int w = analyserWritePos.load (std::memory_order_relaxed);
    const auto feed = [&] (const float* l, const float* r, int n)
    {
        for (int j = 0; j < n; ++j)
        {
            analyserRing[(size_t) w].store ((l[j] + r[j]) * 0.5f, std::memory_order_relaxed);
            w = (w + 1) & (analyserSize - 1);
        }
    };

    if (right != nullptr)
    {
        runBands (left, right, 0, numSamples, attack, release);
        if (feedAnalyser)
            feed (left, right, numSamples);
    }
    else
    {
        // A one-channel buffer runs as if both channels held it: the right side in a scratch run.
        constexpr int span = 256;
        float scratch[span];
        for (int offset = 0; offset < numSamples; offset += span)
        {
            const int n = std::min (span, numSamples - offset);
            std::copy (left + offset, left + offset + n, scratch);
            runBands (left + offset, scratch, offset, n, attack, release);
            if (feedAnalyser)
                feed (left + offset, scratch, n);
        }
    }
    if (feedAnalyser)
        analyserWritePos.store (w, std::memory_order_release);

    // A non-finite input leaves a band's recursion non-finite: start it afresh. Only the bands
    // that ran can have changed since the last block's check.
    for (auto& band : bands)
    {
        if (! band.active)
            continue;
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
    const double curveRate = designRate.load (std::memory_order_relaxed);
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

double Iikuu::getTailLengthSeconds() const
{
    const double rate = designRate.load (std::memory_order_relaxed);
    // Per section: the poles' radius r from the design (the product of the poles of the
    // trapezoidal form is (1 - kg + g^2) / (1 + kg + g^2), so r is its root whether they are
    // a pair or real), and the part of the output that the resonance carries: all of it for a
    // cut, a notch or a band pass, |A^2 - 1| / max(1, A^2) for a bell or shelf of gain A^2.
    double seconds = 0.0;
    const auto addSection = [&] (const Svf& s, double share)
    {
        const double g = (double) s.a2 / (double) s.a1;
        const double kg = 1.0 / (double) s.a1 - 1.0 - g * g;
        const double product = std::abs ((1.0 - kg + g * g) / (1.0 + kg + g * g));
        if (! (product > 0.0 && product < 1.0) || ! (share > 1.0e-3))
            return;
        const double perSample = -0.5 * std::log (product);
        seconds += std::log (1000.0 * std::min (share, 1.0)) / perSample / rate;
    };

    for (int i = 0; i < numBands; ++i)
    {
        const float range = floatParam (bandParamIndex (i, BandParam::dynrange));
        if (! isBandActive (i))
            continue;
        Band temp;
        updateBand (temp, i, 0.0f, rate);
        if (temp.usesCutFilter)
        {
            for (int s = 0; s < temp.cutFilter.numSections; ++s)
                addSection (temp.cutFilter.sections[s], 1.0);
            continue;
        }
        const int type = juce::jlimit (0, 6, choiceParam (bandParamIndex (i, BandParam::type)));
        const float gain = floatParam (bandParamIndex (i, BandParam::gain));
        const bool shaped = type <= 2;
        const auto ringOf = [&] (const Svf& section, double share)
        {
            const double before = seconds;
            addSection (section, share);
            const double ring = seconds - before;
            seconds = before;
            return ring;
        };
        const auto shareOf = [&] (float gainDb)
        {
            const double a2 = std::pow (10.0, (double) gainDb / 20.0);
            return shaped ? std::abs (a2 - 1.0) / std::max (1.0, a2) : 1.0;
        };
        double ring = ringOf (temp.filter, shareOf (gain));
        if (shaped && std::abs (range) > 0.05f)
        {
            // A dynamic band holds its offset while its detector still hears the band ringing
            // on (the detector's own ring-out, and its envelope's release after it).
            Svf detector;
            detector.setup (Svf::BandPass, rate, floatParam (bandParamIndex (i, BandParam::freq)),
                            std::max (floatParam (bandParamIndex (i, BandParam::q)), 0.5f), 0.0f);
            updateBand (temp, i, range, rate);
            const double held = std::min (ringOf (temp.filter, shareOf (gain + range)), ringOf (detector, 1.0) + 0.1);
            ring = std::max (ring, held);
        }
        seconds += ring;
    }
    return seconds;
}

void Iikuu::setAnalyserActive (bool active) { analyserActive.exchange (active); }

// Copies the newest numSamples samples, oldest first, and returns how many were copied. It returns
// 0, leaving dest and rate untouched, if the lock is taken, the ring is empty or more is asked for
// than the ring holds.
int Iikuu::readAnalyser (float* dest, int numSamples, double& rate)
{
    const juce::SpinLock::ScopedTryLockType lock (analyserLock);
    if (! lock.isLocked())
        return 0;
    if (analyserRing.empty() || numSamples > analyserSize)
        return 0;
    rate = analyserRate;
    // The position points just past the newest sample: with end = 10 and four samples, entries 6
    // to 9 are read. Negative positions wrap through the mask.
    const int end = analyserWritePos.load (std::memory_order_acquire);
    for (int i = 0; i < numSamples; ++i)
        dest[i] = analyserRing[(size_t) ((end - numSamples + i) & (analyserSize - 1))].load (std::memory_order_relaxed);
    return numSamples;
}

} // namespace ruvo
