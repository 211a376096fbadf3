#include "effects/Diiassari.h"

#include "effects/dsp/FastGainMath.h"
#include "effects/dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    using A = simd::Baseline;
    using F = simd::Float<A>;

    // Largest sample magnitude taken in; non-finite samples are taken as silence.
    inline float cleanSample (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -1.0e15f, 1.0e15f) : 0.0f; }

    inline void snapToZero (float& v) noexcept
    {
        // The comparison is negated so that NaN, for which every ordered comparison is false, is
        // zeroed as well. An infinity passes through and is left for the finite check at the end
        // of process.
        if (! (std::abs (v) > 1.0e-20f))
            v = 0.0f;
    }

    inline void snapToZero (Svf& f) noexcept
    {
        for (auto& s : f.state)
        {
            snapToZero (s.ic1eq);
            snapToZero (s.ic2eq);
        }
    }

    // One pole pair of the split shelf on a high-pass-designed section (m1 = -k): the section's
    // band and high outputs are mixed back as y = x + (a - 1) k band + (a^2 - 1) high, the
    // response (1 + a k s + a^2 s^2) / (1 + k s + s^2); exactly x when a = 1.
    inline float shelfSection (Svf& f, float x, int channel, float aMinusOne, float aSquaredMinusOne) noexcept
    {
        // The integrator updates depend on x and the coefficients but not on the shelf factor, so
        // the factor may change every sample without disturbing this section's state.
        auto& s = f.state[channel];
        const float d = x - s.ic2eq;
        const float band = f.a1 * s.ic1eq + f.a2 * d;
        const float low = s.ic2eq + f.a2 * s.ic1eq + f.a3 * d;
        s.ic1eq = 2.0f * band - s.ic1eq;
        s.ic2eq = 2.0f * low - s.ic2eq;
        const float kBand = -f.m1 * band;
        // The three outputs sum back to x, so y equals low + a k band + a^2 high. With a = 0.5 the
        // top of the spectrum leaves one section at 0.25 and both sections at 0.0625, about -24
        // dB, while the lows keep unity gain.
        const float high = x - kBand - low;
        return x + aMinusOne * kBand + aSquaredMinusOne * high;
    }

    // The split shelf (two sections) over one chunk of both channels, and the output of the
    // mode: the channels run side by side in two lanes, with the operations of shelfSection.
    // modeMix, when given, holds each frame's weight of the wideband output against the
    // split-band one while the mode crossfades.
    void runShelf (SvfCascade& split, float* const* data, int n, int start, int length, const float* factors, bool wideband,
                   bool listen, const float* modeMix) noexcept
    {
        if (n == 2 && modeMix == nullptr)
        {
            Svf& f0 = split.sections[0];
            Svf& f1 = split.sections[1];
            const F a1s[2] = { F (f0.a1), F (f1.a1) };
            const F a2s[2] = { F (f0.a2), F (f1.a2) };
            const F a3s[2] = { F (f0.a3), F (f1.a3) };
            const F km[2] = { F (-f0.m1), F (-f1.m1) };
            F ic1[2], ic2[2];
            for (int k = 0; k < 2; ++k)
            {
                const Svf& f = split.sections[k];
                ic1[k] = simd::makePair<A> (f.state[0].ic1eq, f.state[1].ic1eq);
                ic2[k] = simd::makePair<A> (f.state[0].ic2eq, f.state[1].ic2eq);
            }
            float* left = data[0] + start;
            float* right = data[1] + start;
            const F one (1.0f);
            for (int i = 0; i < length; ++i)
            {
                const F a (factors[i]);
                const F a2 = a * a;
                const F aMinusOne = a - one;
                const F aSquaredMinusOne = a2 - one;
                const F in = simd::loadPair<A> (left + i, right + i);
                F y = in;
                for (int k = 0; k < 2; ++k)
                {
                    const F d = y - ic2[k];
                    const F band = a1s[k] * ic1[k] + a2s[k] * d;
                    const F low = (ic2[k] + a2s[k] * ic1[k]) + a3s[k] * d;
                    ic1[k] = 2.0f * band - ic1[k];
                    ic2[k] = 2.0f * low - ic2[k];
                    const F kBand = km[k] * band;
                    const F high = (y - kBand) - low;
                    y = (y + aMinusOne * kBand) + aSquaredMinusOne * high;
                }
                F out;
                if (wideband)
                {
                    const F g = a2 * a2;
                    out = in * (listen ? one - g : g);
                }
                else
                {
                    out = listen ? in - y : y;
                }
                left[i] = simd::firstLane (out);
                right[i] = simd::lane<1> (out);
            }
            for (int k = 0; k < 2; ++k)
            {
                float s1[2], s2[2];
                simd::storePair (s1, ic1[k]);
                simd::storePair (s2, ic2[k]);
                for (int c = 0; c < 2; ++c)
                {
                    split.sections[k].state[c].ic1eq = s1[c];
                    split.sections[k].state[c].ic2eq = s2[c];
                }
            }
            return;
        }
        for (int i = 0; i < length; ++i)
        {
            const float a = factors[i];
            const float a2 = a * a;
            const float g = a2 * a2;
            for (int ch = 0; ch < n; ++ch)
            {
                // The shelf runs in both modes, so its state is current when the mode changes.
                float& x = data[ch][start + i];
                const float y1 = shelfSection (split.sections[0], x, ch, a - 1.0f, a2 - 1.0f);
                const float y = shelfSection (split.sections[1], y1, ch, a - 1.0f, a2 - 1.0f);
                if (modeMix != nullptr)
                {
                    const float splitOut = listen ? x - y : y, wideOut = listen ? x * (1.0f - g) : x * g;
                    x = splitOut + modeMix[i] * (wideOut - splitOut);
                }
                else if (wideband)
                    x = listen ? x * (1.0f - g) : x * g;
                else
                    x = listen ? x - y : y;
            }
        }
    }

    // Centres of the analysis bands relative to the set frequency: at 6500 Hz they lie at 4550,
    // 5525, 6500, 7800 and 9425 Hz.
    constexpr float trackRatios[5] = { 0.7f, 0.85f, 1.0f, 1.2f, 1.45f };

    // The five analysis band-passes on the mono sum (channel 0 state) with their slow levels;
    // the first four run side by side in one four-lane vector.
    class TrackBank
    {
    public:
        // Works on copies, so the filters must be set up before construction, and changes reach
        // them only through store.
        TrackBank (const Svf* filters, const float* levels)
        {
            for (int k = 0; k < 5; ++k)
            {
                a1[k] = filters[k].a1;
                a2[k] = filters[k].a2;
                a3[k] = filters[k].a3;
                m1[k] = filters[k].m1;
                ic1[k] = filters[k].state[0].ic1eq;
                ic2[k] = filters[k].state[0].ic2eq;
                level[k] = levels[k];
            }
        }

        void process (float m) noexcept
        {
            static_assert (simd::width<A> == 4);
            const F x (m);
            const F s1 = simd::load<A> (ic1), s2 = simd::load<A> (ic2);
            const F A2 = simd::load<A> (a2);
            const F d = x - s2;
            const F band = simd::load<A> (a1) * s1 + A2 * d;
            const F low = (s2 + A2 * s1) + simd::load<A> (a3) * d;
            simd::store (ic1, (band + band) - s1);
            simd::store (ic2, (low + low) - s2);
            const F y = simd::abs (simd::load<A> (m1) * band);
            const F l = simd::load<A> (level);
            simd::store (level, (l - y) * 0.999f + y);
            tick (4, m);
        }

        void store (Svf* filters, float* levels) const noexcept
        {
            for (int k = 0; k < 5; ++k)
            {
                filters[k].state[0].ic1eq = ic1[k];
                filters[k].state[0].ic2eq = ic2[k];
                levels[k] = level[k];
            }
        }

    private:
        // The band-pass tick (output m1 x band) and the level's slow average.
        void tick (int k, float m) noexcept
        {
            const float d = m - ic2[k];
            const float band = a1[k] * ic1[k] + a2[k] * d;
            const float low = ic2[k] + a2[k] * ic1[k] + a3[k] * d;
            ic1[k] = 2.0f * band - ic1[k];
            ic2[k] = 2.0f * low - ic2[k];
            const float y = std::abs (m1[k] * band);
            level[k] = (level[k] - y) * 0.999f + y;
        }

        // Five entries are in use; the first four fill one vector and the fifth goes through tick.
        // The alignment is required by the aligned loads and stores in process.
        alignas (16) float a1[8] = {}, a2[8] = {}, a3[8] = {}, m1[8] = {};
        alignas (16) float ic1[8] = {}, ic2[8] = {}, level[8] = {};
    };
} // namespace

void Diiassari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "threshold", "Threshold", -40.0f, 0.0f, -14.0f, Unit::Decibels, true, 0.0f);
    addFloat (group, "freq", "Frequency", 2000.0f, 16000.0f, 6500.0f, Unit::Hertz, true, 6000.0f);
    addFloat (group, "range", "Max Reduction", 0.0f, 24.0f, 10.0f, Unit::Decibels, true, 0.0f);
    // process compares the chosen index with 1 for Wideband, and likewise for Absolute below, so
    // reordering these names would swap the behaviour.
    addChoice (group, "mode", "Mode", { "Split-band", "Wideband" }, 0, true);
    addBool (group, "listen", "Listen", false, true);
    addBool (group, "tracking", "Auto-Track", true, false);
    addChoice (group, "detection", "Detection", { "Relative", "Absolute" }, 0, false);
    addFloat (group, "attack", "Attack", 0.1f, 10.0f, 0.5f, Unit::Milliseconds, false, 0.0f);
    addFloat (group, "release", "Release", 5.0f, 300.0f, 50.0f, Unit::Milliseconds, false, 50.0f);
}

void Diiassari::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    trackedFrequency = 6500.0f;
    tailRate.store (sampleRate);
    snapMode = true;
}

void Diiassari::reset()
{
    splitFilter.reset();
    detectorFilter.reset();
    for (int k = 0; k < 5; ++k)
    {
        trackFilters[k].reset();
        trackLevels[k] = 0.0f;
    }
    bandLevel = wideLevel = reductionDb = 0.0f;
    snapMode = true;
    // Auto-track starts again from where prepare puts it, so a reset run repeats exactly.
    trackedFrequency = 6500.0f;
}

void Diiassari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int n = std::min (buffer.getNumChannels(), 2);
    const int N = buffer.getNumSamples();

    const float f = floatParam (Param::freq);
    const bool tracking = boolParam (Param::tracking);
    const float w = juce::jlimit (0.6f * f, 1.6f * f, tracking ? trackedFrequency : f);

    splitFilter.setup (true, sampleRate, shelfPoleRatio * w, 4);
    detectorFilter.setup (Svf::BandPass, sampleRate, 1.2f * w, 1.0f, 0.0f);
    if (tracking)
        for (int k = 0; k < 5; ++k)
            trackFilters[k].setup (Svf::BandPass, sampleRate, trackRatios[k] * f, 3.0f, 0.0f);

    bandTimes.set (sampleRate, 0.5f, 30.0f);
    wideTimes.set (sampleRate, 0.5f, 30.0f);
    const float attackCoeff = timeConstantCoefficient (floatParam (Param::attack), (float) sampleRate);
    const float releaseCoeff = timeConstantCoefficient (floatParam (Param::release), (float) sampleRate);

    const float thresholdDb = floatParam (Param::threshold);
    const float maxReductionDb = floatParam (Param::range);
    const bool relative = choiceParam (Param::detection) != 1;
    const bool wideband = choiceParam (Param::mode) == 1;
    const bool listen = boolParam (Param::listen);
    const float modeTarget = wideband ? 1.0f : 0.0f;
    const float modeHeading = modeMixLeft > 0 ? (modeMixStep > 0.0f ? 1.0f : 0.0f) : modeMix;
    if (snapMode)
    {
        modeMix = modeTarget;
        modeMixLeft = 0;
        snapMode = false;
    }
    else if (! (modeTarget == modeHeading))
    {
        modeMixLeft = std::max (1, (int) std::lround (0.02 * sampleRate));
        modeMixStep = (modeTarget - modeMix) / (float) modeMixLeft;
    }
    const float channelScale = n > 0 ? 1.0f / (float) n : 0.0f;

    float* data[2] = { n > 0 ? buffer.getWritePointer (0) : nullptr, n > 1 ? buffer.getWritePointer (1) : nullptr };
    float blockMax = 0.0f;
    TrackBank bank (trackFilters, trackLevels);

    // Per chunk, in stages so that each recursion runs alone and the conversions run four
    // frames at a time: the mono sum and its two levels, the target reductions, the reduction's
    // envelope (and the analysis bank), the shelf factors, then the shelf on both channels.
    alignas (16) float mono[chunkFrames];
    alignas (16) float bandLevels[chunkFrames];
    alignas (16) float wideLevels[chunkFrames];
    alignas (16) float targets[chunkFrames];
    float modeMixes[chunkFrames];
    for (int start = 0; start < N; start += chunkFrames)
    {
        const int length = std::min (chunkFrames, N - start);
        for (int ch = 0; ch < n; ++ch)
            for (int i = 0; i < length; ++i)
                data[ch][start + i] = cleanSample (data[ch][start + i]);

        if (n > 1)
            for (int i = 0; i < length; ++i)
                mono[i] = (data[0][start + i] + data[1][start + i]) * channelScale;
        else
            for (int i = 0; i < length; ++i)
                mono[i] = (n > 0 ? data[0][start + i] : 0.0f) * channelScale;

        for (int i = 0; i < length; ++i)
        {
            const float m = mono[i];
            bandLevels[i] = bandTimes.follow (bandLevel, std::abs (detectorFilter.processSample (m, 0)));
            wideLevels[i] = wideTimes.follow (wideLevel, std::abs (m));
        }

        // In relative detection the band's level over the full band's, in dB: four frames a
        // vector, the rest one by one, by the same operations.
        const auto targetsOf = [&] (auto band, auto wide)
        {
            using V = decltype (band);
            const V level = fastgain::gainToDb (relative ? band / simd::max (wide, V (1.0e-9f)) : band);
            const V target = simd::min ((level - thresholdDb) * 0.75f, V (maxReductionDb));
            return simd::keepWhere ((band > 1.0e-4f) & (level > thresholdDb), target);
        };
        int i = 0;
        for (; i + 4 <= length; i += 4)
            simd::store (targets + i, targetsOf (simd::load<A> (bandLevels + i), simd::load<A> (wideLevels + i)));
        for (; i < length; ++i)
            targets[i] = targetsOf (bandLevels[i], wideLevels[i]);

        for (i = 0; i < length; ++i)
        {
            const float target = targets[i];
            const float c = target > reductionDb ? attackCoeff : releaseCoeff;
            reductionDb = (reductionDb - target) * c + target;
            if (reductionDb < 1.0e-6f)
                reductionDb = 0.0f;
            blockMax = std::max (blockMax, reductionDb);
            // Held here until it becomes the shelf factor below.
            shelfFactor[i] = reductionDb;

            if (tracking && target > 0.0f)
                bank.process (mono[i]);
        }

        // Shelf factor a = g^(1/4), so a^4 is the gain 10^(-reduction / 20).
        const auto factorsOf = [] (auto reduction)
        {
            using V = decltype (reduction);
            return simd::select (reduction > 0.0f, fastgain::dbToGain (-0.25f * reduction), V (1.0f));
        };
        for (i = 0; i + 4 <= length; i += 4)
            simd::storeu (shelfFactor + i, factorsOf (simd::loadu<A> (shelfFactor + i)));
        for (; i < length; ++i)
            shelfFactor[i] = factorsOf (shelfFactor[i]);

        // A change of mode crossfades the two outputs over 20 ms.
        const float* mix = nullptr;
        if (modeMixLeft > 0)
        {
            for (i = 0; i < length; ++i)
            {
                if (modeMixLeft > 0)
                    modeMix = --modeMixLeft == 0 ? (wideband ? 1.0f : 0.0f) : modeMix + modeMixStep;
                modeMixes[i] = modeMix;
            }
            mix = modeMixes;
        }
        runShelf (splitFilter, data, n, start, length, shelfFactor, wideband, listen, mix);
    }
    bank.store (trackFilters, trackLevels);

    if (tracking)
    {
        int strongest = 0;
        for (int k = 1; k < 5; ++k)
            if (trackLevels[k] > trackLevels[strongest])
                strongest = k;
        if (trackLevels[strongest] > 1.0e-4f)
            trackedFrequency += (f * trackRatios[strongest] - trackedFrequency) * 0.05f;
    }
    else
    {
        trackedFrequency = f;
    }

    // Silence decays the recursive states into the subnormal range; flush them, and start
    // again from silence should any of them have left the finite range.
    snapToZero (bandLevel);
    snapToZero (wideLevel);
    snapToZero (detectorFilter);
    for (int s = 0; s < 2; ++s)
        snapToZero (splitFilter.sections[s]);
    for (int k = 0; k < 5; ++k)
    {
        snapToZero (trackFilters[k]);
        snapToZero (trackLevels[k]);
    }
    if (! std::isfinite (bandLevel + wideLevel + reductionDb + splitFilter.sections[0].state[0].ic1eq
                         + splitFilter.sections[0].state[1].ic1eq + splitFilter.sections[1].state[0].ic1eq
                         + splitFilter.sections[1].state[1].ic1eq))
    {
        reset();
        blockMax = 0.0f;
    }
    if (! std::isfinite (trackedFrequency))
        trackedFrequency = f;

    gainReductionDb.exchange (blockMax);
    workingFrequency.exchange (w);
}

double Diiassari::getTailLengthSeconds() const
{
    // The split shelf's two sections (Butterworth Q 0.5412 and 1.3066) at the working
    // frequency of the last block: each falls by 60 dB in 2 Q ln(1000) / (2 pi fc).
    const double fc = std::min ((double) shelfPoleRatio * (double) workingFrequency.load(), 0.49 * tailRate.load());
    return 2.0 * (0.5412 + 1.3066) * std::log (1000.0) / (2.0 * juce::MathConstants<double>::pi * std::max (fc, 5.0));
}

juce::String Diiassari::getStatusText() const
{
    // The minus sign is part of the text, so the value is kept at zero or above: 3.2 dB at 6500 Hz
    // reads "GR -3.2 dB  @ 6.5 kHz".
    const float reduction = gainReductionDb.load();
    return "GR -" + juce::String (reduction > 0.0f ? (double) reduction : 0.0, 1) + " dB  @ "
           + juce::String ((double) workingFrequency.load() / 1000.0, 1) + " kHz";
}

} // namespace ruvo
