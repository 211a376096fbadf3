/*
 * Runs a stereo signal through a row of filter bands, each with its own type, routing and optional
 * level-dependent gain. For each block, process decides which bands are active or dynamic,
 * redesigns those whose parameters moved, and lets runBands filter the buffer in band order. The
 * result can also go into a ring of atomics, which readAnalyser copies out for display.
 * getMagnitudeDb designs separate temporary bands from the same parameters, so it leaves the audio
 * state alone. analyserLock guards replacing the ring's storage against readers; process does not
 * take it, so prepare and releaseResources must not overlap process.
 */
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

    const juce::SpinLock::ScopedLockType lock (analyserLock);
    analyserRate = spec.sampleRate;
    // The ring is allocated once and kept by later prepare calls. Atomics cannot be copied or
    // moved, so the vector is built at full size and swapped in instead of resized.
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

// The remembered parameters and rate stay, so a reset alone does not cause a redesign in the next
// block.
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

bool Iikuu::isBandDynamic (int index) const noexcept
{
    const int type = choiceParam (bandParamIndex (index, BandParam::type));
    // The cuts have no gain to move, so they are static whatever their dynamic range says.
    return type != 3 && type != 4 && std::abs (floatParam (bandParamIndex (index, BandParam::dynrange))) > 0.05f;
}

// Designs the filter for a band's current parameters and sets the route and filter kind that
// runBands reads. A rate of 0 means the running sample rate; getMagnitudeDb passes its own. The
// gain offset comes from runDynamicBand and is 0 for the static design.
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

    // Indexed by type, so the order has to match the list in addParameters. The two pass entries
    // only hold their places, since the cuts take the branch below.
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
} // namespace

// Compares and remembers in one call, so a second call in the same block would report no change.
// process must therefore redesign whenever this returns true.
bool Iikuu::designChanged (Band& band, int index) const noexcept
{
    // Route is listed because updateBand is what copies it into the band. The dynamic threshold
    // and range are left out, as runDynamicBand reads them afresh.
    static constexpr size_t designParams[] = { BandParam::type, BandParam::freq, BandParam::gain,
                                               BandParam::q,    BandParam::slope, BandParam::route };
    bool changed = band.designedRate != sampleRate;
    band.designedRate = sampleRate;
    // Runs through all the parameters even after a difference is found, so that each remembered
    // value is brought up to date.
    for (size_t k = 0; k < std::size (designParams); ++k)
    {
        const float v = floatParam (bandParamIndex (index, designParams[k]));
        changed = changed || ! (v == band.designedParams[k]);
        band.designedParams[k] = v;
    }
    return changed;
}

// Follows the level around the band's frequency and moves the band's gain with it. The detector
// hears the mono sum of what the earlier bands gave, whatever the route.
void Iikuu::runDynamicBand (Band& band, int index, float* left, float* right, int offset, int numSamples,
                            float attack, float release) noexcept
{
    // The band and its detector run on local copies, which the compiler can keep apart from the buffer.
    Svf filter = band.filter, detector = band.detector;
    float envelope = band.envelope;
    const float threshold = floatParam (bandParamIndex (index, BandParam::dynthr));
    const float range = floatParam (bandParamIndex (index, BandParam::dynrange));
    const int route = band.route;
    for (int j = 0; j < numSamples; ++j)
    {
        float L = left[j], R = right[j];
        const float d = std::abs (detector.processSample ((L + R) * 0.5f, 0));
        const float c = d > envelope ? attack : release;
        // Moves the envelope towards d and keeps the share c of the distance, so a coefficient
        // closer to 1 reacts more slowly.
        envelope = (envelope - d) * c + d;
        // The gain is updated every 16 samples, counted from the start of the block; offset keeps
        // that count when a mono block arrives in pieces.
        if (((offset + j) & 15) == 0)
        {
            // The floor of 1e-9, or -180 dB, keeps silence from giving the logarithm of 0.
            const float level = 20.0f * std::log10 (std::max (envelope, 1.0e-9f));
            // The full range is reached 12 dB above the threshold. With a threshold of -24 dB and
            // a level of -18 dB the amount is 0.5, so a range of -6 dB gives an offset of -3 dB.
            const float amount = juce::jlimit (0.0f, 1.0f, (level - threshold) / 12.0f);
            // The design is a function of the gain offset alone: redone only when it moves.
            const float gainOffsetDb = range * amount;
            if (! (gainOffsetDb == band.designedOffsetDb))
            {
                updateBand (band, index, gainOffsetDb, 0.0);
                band.designedOffsetDb = gainOffsetDb;
                // updateBand writes its design to band.filter, so the coefficients are copied to
                // the local filter, which holds the running state.
                filter.a1 = band.filter.a1;
                filter.a2 = band.filter.a2;
                filter.a3 = band.filter.a3;
                filter.m0 = band.filter.m0;
                filter.m1 = band.filter.m1;
                filter.m2 = band.filter.m2;
            }
        }
        applyRoute (filter, route, L, R);
        left[j] = L;
        right[j] = R;
    }
    // The coefficients are already in band.filter; only the states and the envelope have moved on
    // in the local copies.
    band.filter.state[0] = filter.state[0];
    band.filter.state[1] = filter.state[1];
    band.detector.state[0] = detector.state[0];
    band.detector.state[1] = detector.state[1];
    band.envelope = envelope;
}

// Needs the active, dynamic, route and design fields that process has just set. Works in place and
// keeps the band order.
void Iikuu::runBands (float* left, float* right, int offset, int numSamples, float attack, float release) noexcept
{
    // Runs of static sections go through the chain in one pass each; a dynamic band between
    // them runs on its own, sample by sample, on what the sections before it gave.
    Svf* sections[SvfChain::maxSections];
    SvfRoute routes[SvfChain::maxSections];
    int count = 0;
    // Emptying the list also makes a repeated call harmless, such as when two dynamic bands follow
    // each other.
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
        if (band.dynamic)
        {
            // The dynamic band reads the buffer, so the static sections collected before it have
            // to be applied first.
            flush();
            runDynamicBand (band, i, left, right, offset, numSamples, attack, release);
        }
        else if (band.usesCutFilter)
        {
            // A steep cut adds several sections, so maxSections has to cover the longest run: six
            // static cuts of order 8 make 6 * 4 = 24 second-order sections.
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

void Iikuu::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels == 0 || numSamples == 0)
        return;

    const float fs = (float) sampleRate;
    // Time constants of 5 ms and 80 ms. At 48 kHz they are 240 and 3840 samples, giving about
    // 0.9958 and 0.9997.
    const float attack = std::exp (-1.0f / (0.005f * fs));
    const float release = std::exp (-1.0f / (0.08f * fs));

    // Bands are redesigned only when their parameters change; a dynamic band's gain offset
    // is applied in the sample loop.
    int numActive = 0;
    for (int i = 0; i < numBands; ++i)
    {
        auto& band = bands[i];
        band.active = isBandActive (i);
        band.dynamic = band.active && isBandDynamic (i);
        // An inactive band skips designChanged, so changes made while it is off are still noticed
        // when it comes back.
        if (! band.active)
            continue;
        ++numActive;
        if (designChanged (band, i))
        {
            updateBand (band, i, 0.0f, 0.0);
            band.designedOffsetDb = 0.0f;
            // The detector listens at the band's own frequency, with Q held at 0.5 or more so that
            // it stays reasonably selective.
            band.detector.setup (Svf::BandPass, sampleRate, floatParam (bandParamIndex (i, BandParam::freq)),
                                 std::max (floatParam (bandParamIndex (i, BandParam::q)), 0.5f), 0.0f);
        }
        else if (! band.dynamic && band.designedOffsetDb != 0.0f)
        {
            // A band that has stopped being dynamic still carries its last gain offset in the
            // design, so it is designed again without one.
            updateBand (band, i, 0.0f, 0.0);
            band.designedOffsetDb = 0.0f;
        }
    }

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    const bool feedAnalyser = analyserActive.load (std::memory_order_relaxed) && ! analyserRing.empty();
    if (numActive == 0 && ! feedAnalyser)
        return;

    // process is the only writer of this position, so a relaxed load is enough here.
    int w = analyserWritePos.load (std::memory_order_relaxed);
    const auto feed = [&] (const float* l, const float* r, int n)
    {
        for (int j = 0; j < n; ++j)
        {
            analyserRing[(size_t) w].store ((l[j] + r[j]) * 0.5f, std::memory_order_relaxed);
            // Wrapping with a mask requires analyserSize to be a power of two.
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
            // The span is a multiple of 16, so the gain updates of dynamic bands fall on the same
            // samples as in an undivided block.
            runBands (left + offset, scratch, offset, n, attack, release);
            if (feedAnalyser)
                feed (left + offset, scratch, n);
        }
    }
    // The release store pairs with the acquire load in readAnalyser: a reader that sees the new
    // position also sees the samples written before it.
    if (feedAnalyser)
        analyserWritePos.store (w, std::memory_order_release);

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

// Multiplies the magnitudes of all active bands at one frequency. The curve uses a fixed 48 kHz
// whatever the running rate, and shows static gain only: dynamic offsets and routes are not taken
// into account.
float Iikuu::getMagnitudeDb (float frequencyHz) const
{
    constexpr double curveRate = 48000.0;
    const double w = 2.0 * juce::MathConstants<double>::pi * (double) frequencyHz / curveRate;
    const std::complex<double> zInv = std::polar (1.0, -w);
    double p = 1.0;

    const auto applySection = [&] (const Svf& s)
    {
        // Recovers g and k from a1 = 1 / (1 + g * (g + k)) and a2 = g * a1. With g = 0.1 and k =
        // 1.41, 1 / a1 is 1.151, and (1.151 - 1 - 0.01) / 0.1 gives 1.41 again.
        const double g = (double) s.a2 / (double) s.a1;
        const double k = (1.0 / (double) s.a1 - 1.0 - g * g) / g;
        // The bilinear transform, scaled so that the cutoff lies at magnitude 1. At 0 Hz it is 0,
        // which leaves h = m0 + m2.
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
    // The floor limits the result to -180 dB, so a deep notch does not give minus infinity.
    return (float) (20.0 * std::log10 (std::max (p, 1.0e-9)));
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
