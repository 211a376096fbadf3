#include "effects/Chorus.h"
#include "effects/dsp/ModulationMath.h"
#include "effects/dsp/MovingSvf.h"
#include "effects/dsp/SvfChain.h"
#include "effects/dsp/VectorMath.h"
#include "effects/dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

// Values are read back by Param index, so the order of these calls matters. The order of the Style
// entries matters too: the chosen index selects a row of styleConstants.
void Chorus::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "rate", "Rate", 0.02f, 10.0f, 0.6f, Unit::Hertz, true, 0.8f);
    addFloat (group, "depth", "Depth", 0.0f, 100.0f, 35.0f, Unit::Percent, true, linear);
    addChoice (group, "voices", "Voices", { "1", "2", "3", "4", "5", "6", "7", "8" }, 3, true);
    addFloat (group, "width", "Width", 0.0f, 150.0f, 100.0f, Unit::Percent, true, linear);
    addFloat (group, "level", "Chorus Level", 0.0f, 100.0f, 60.0f, Unit::Percent, true, linear);
    addChoice (group, "style", "Style",
               { "Modern", "Ensemble", "Dimension", "Tape", "Poly 60 I", "Poly 60 II", "Poly 60 I+II", "Poly 8",
                 "Blue Pedal" },
               0, true);
    addFloat (group, "delay", "Delay", 2.0f, 30.0f, 10.0f, Unit::Milliseconds, false, 10.0f);
    addFloat (group, "feedback", "Feedback", -80.0f, 80.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "tone", "Tone", 1000.0f, 20000.0f, 12000.0f, Unit::Hertz, false, 5000.0f);
    addFloat (group, "lowcut", "Low Cut", 20.0f, 1000.0f, 120.0f, Unit::Hertz, false, 150.0f);
    addFloat (group, "drift", "Drift", 0.0f, 100.0f, 20.0f, Unit::Percent, false, linear);
    addFloat (group, "warmth", "Warmth", 0.0f, 100.0f, 10.0f, Unit::Percent, false, linear);
    addBool (group, "sync", "Sync", false, false);
    addChoice (group, "note", "Note", getNoteDivisionNames(), 14, false);
    addBool (group, "killdry", "Kill Dry", false, false);
}

void Chorus::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    delayLine.prepare ((int) std::ceil (sampleRate * 0.08));
    const double controlRate = sampleRate * 0.0625;
    slowCoeff = (float) (1.0 - std::exp (-1.0 / (controlRate * 0.05)));
    fastCoeff = (float) (1.0 - std::exp (-1.0 / (controlRate * 0.005)));
    lowCutDesignHz = toneDesignHz = -1.0f;
}

void Chorus::releaseResources() { delayLine.release(); }

void Chorus::reset()
{
    delayLine.clear();
    lowCutFilter.reset();
    toneFilter.reset();
    for (auto& s : saturator)
        s.reset();
    for (int j = 0; j < maxVoices; ++j)
        drift[j] = RandomLfo { (float) j / 8.0f, 0.0f, 0.0f, randomSeed };
    lastWet[0] = lastWet[1] = 0.0f;
    phase = phase2 = 0.0f;
    controlCounter = 0;
    snap = true;
    lowCutHz.snapNext();
    toneHz.snapNext();
}

namespace
{
    constexpr float twoPi = 6.2831853f;

    // The voices and the runs of samples go four at a time: four lanes on every processor.
    using A = simd::Baseline;
    using F = simd::Float<A>;
    using I = simd::Int<A>;
    static_assert (simd::width<A> == 4);

    // Four lanes from four values.
    RUVO_SIMD_INLINE F quad (float a, float b, float c, float d) noexcept
    {
        alignas (16) const float lanes[4] = { a, b, c, d };
        return simd::load<A> (lanes);
    }

    alignas (16) constexpr float firstFour[4] = { 0.0f, 1.0f, 2.0f, 3.0f };
    alignas (16) constexpr int32_t firstFourInts[4] = { 0, 1, 2, 3 };

    inline float fractionOf (float x) noexcept { return x - modmath::floorFast (x); }

    // Triangle from -1 at whole numbers to +1 at halves.
    template <class V> RUVO_SIMD_INLINE V triangle (V x) noexcept
    {
        const V centred = (x - modmath::floorFast (x)) - 0.5f;
        return 1.0f - 4.0f * simd::abs (centred);
    }

    // What a style changes besides its sweep shape: an upper limit for the tone cutoff, an amount
    // added to the drive, and how far the right channel's sweep runs ahead of the left, in cycles.
    struct StyleConstants
    {
        float toneCapHz, extraWarmth, rightOffset;
        float fixedBaseMs; // 0: the base follows the delay control
    };

    // Indexed by the style choice clamped to 0..8, so a new style needs its row at the same
    // position as its name in the Style list. An offset of 0.5 puts the right sweep in antiphase
    // with the left.
    constexpr StyleConstants styleConstants[] = {
        { 20000.0f, 0.0f, 0.25f, 0.0f },  { 7500.0f, 0.4f, 0.25f, 0.0f },  { 20000.0f, 0.0f, 0.5f, 0.0f },
        { 9500.0f, 0.4f, 0.25f, 0.0f },   { 8000.0f, 0.4f, 0.5f, 3.505f }, { 8000.0f, 0.4f, 0.5f, 3.505f },
        { 8000.0f, 0.4f, 0.5f, 3.5f },    { 10000.0f, 0.4f, 0.25f, 0.0f }, { 6500.0f, 0.6f, 0.0f, 0.0f },
    };

    // Sweep rates in hertz of the three Poly 60 styles, indexed by style - poly60One. process and
    // getStatusText both read them, so the text shows the rate in use.
    constexpr float fixedRates[] = { 0.513f, 0.863f, 9.75f };

    // How long a new low cut or tone takes to arrive.
    constexpr double filterRampSeconds = 0.03;
} // namespace

void Chorus::updateControls (int style) noexcept
{
    const float fs = (float) sampleRate;
    const float o = snap ? 1.0f : slowCoeff;

    const float lv = floatParam (Param::level) / 100.0f;
    float dryTarget, wetTarget;
    if (boolParam (Param::killdry))
    {
        dryTarget = 0.0f;
        wetTarget = lv;
    }
    else
    {
        const float n = std::sqrt (1.0f + lv * lv);
        dryTarget = 1.0f / n;
        wetTarget = lv / n;
    }
    // A snap lands exactly on the targets, so that a run after reset repeats bit for bit.
    const auto glide = [this] (float& value, float target, float coeff)
    { value = snap ? target : value + (target - value) * coeff; };
    const float dryBefore = dryGain, wetBefore = wetGain, widthBefore = wetWidth;
    const float driveBefore = driveNow, feedbackBefore = feedbackNow;
    glide (dryGain, dryTarget, o);
    glide (wetGain, wetTarget, o);
    glide (wetWidth, floatParam (Param::width) / 100.0f, o);
    glide (delayMs, floatParam (Param::delay), o);
    glide (depthCents, floatParam (Param::depth) * 0.5f, o);
    glide (driveNow, driveGain, o);
    glide (feedbackNow, feedbackAmount, o);
    // The gains, the drive and the feedback reach their new values sample by sample through
    // the period.
    const auto rampOf = [this] (ControlRamp& ramp, float before, float now)
    {
        ramp.from = snap ? now : before;
        ramp.step = snap ? 0.0f : (now - before) * 0.0625f;
    };
    rampOf (dryRamp, dryBefore, dryGain);
    rampOf (wetRamp, wetBefore, wetGain);
    rampOf (widthRamp, widthBefore, wetWidth);
    rampOf (driveRamp, driveBefore, driveNow);
    rampOf (feedbackRamp, feedbackBefore, feedbackNow);

    // A new rate is taken on a logarithmic glide, so that the sweep's reach (which follows
    // the rate) does not throw the read taps across the line.
    const float rateTarget = std::max (rateHz, 0.01f);
    if (snap || rateNow == rateTarget || ! std::isfinite (rateNow))
        rateNow = rateTarget;
    else
    {
        const float targetOctaves = std::log2 (rateTarget), nowOctaves = std::log2 (rateNow);
        const float moved = nowOctaves + (targetOctaves - nowOctaves) * o;
        rateNow = std::abs (targetOctaves - moved) < 1.0e-4f ? rateTarget : std::exp2 (moved);
    }

    const float ratio = modmath::exp2Approx (depthCents / 1200.0f);
    const float r = rateNow;
    phase = fractionOf (phase + r * 16.0f / fs);
    const float r2 = std::min (6.0f * r, 7.0f);
    phase2 = fractionOf (phase2 + r2 * 16.0f / fs);

    const float dev = (ratio - 1.0f) * 1000.0f;
    const float E = std::min (dev / (twoPi * r), 12.0f);
    const float E2 = std::min (dev / (twoPi * r2), 12.0f);
    const float T = std::min (dev / (4.0f * r), 12.0f);

    const int heard = style == poly8 ? 2
                      : (style >= poly60One && style <= poly60Both) || style == bluePedal
                          ? 1
                          : juce::jlimit (0, 7, choiceParam (Param::voices)) + 1;
    const float dr = floatParam (Param::drift) / 100.0f * (style == tape ? 2.5f : 1.2f);
    const float driftBase = style == tape ? 0.9f : 0.3f;
    const float controlRate = fs * 0.0625f;
    const auto& sc = styleConstants[style];
    const float msToSamples = fs * 0.001f;
    const float q = snap ? 1.0f : fastCoeff;

    float sumG = 0.0f, sumG2 = 0.0f;
    alignas (16) float dj[maxVoices];
    for (int j = 0; j < maxVoices; ++j)
    {
        const float tg = j < heard ? 1.0f : 0.0f;
        float G = bank.gain[j];
        glide (G, tg, o);
        bank.gainStep[j] = (G - bank.gain[j]) / 16.0f;
        sumG += G;
        sumG2 += G * G;
        if (snap)
        {
            bank.gain[j] = G;
            bank.gainStep[j] = 0.0f;
        }
    }
    // The drift of each voice: its random glide now (RandomLfo::smoothRandom with the cosine by
    // the inline series, cos(pi p) = sin(2 pi (p / 2 + 1 / 4))), then one control step on.
    const F voiceIndex = simd::load<A> (firstFour);
    for (int h = 0; h < maxVoices; h += 4)
    {
        alignas (16) float lfoPhase[4], held[4], current[4], increment[4];
        for (int l = 0; l < 4; ++l)
        {
            lfoPhase[l] = drift[h + l].phase;
            held[l] = drift[h + l].held;
            current[l] = drift[h + l].current;
        }
        const F hv = simd::load<A> (held);
        const F cosine = modmath::sinTwoPi (0.5f * simd::load<A> (lfoPhase) + 0.25f);
        const F glideShape = 0.5f - 0.5f * cosine;
        simd::store (dj + h, (hv + (simd::load<A> (current) - hv) * glideShape) * dr);
        const F j = (float) h + voiceIndex;
        simd::store (increment, (0.05f * j + driftBase) / F (controlRate));
        for (int l = 0; l < 4; ++l)
            drift[h + l].advance (increment[l]);
    }

    // Each style's sweep: a = first wave(x) + second sin(y), with its reach f.
    float first, second = 0.0f, secondOffset = 0.0f, f;
    bool triangleWave = false;
    switch (style)
    {
        case ensemble: first = 0.75f * E; second = 0.25f * E2; secondOffset = 0.33f; f = E; break;
        case poly8: first = 0.85f * E; second = 0.15f * E2; secondOffset = 0.25f; f = E; break;
        case dimension:
        case bluePedal: first = T; triangleWave = true; f = T; break;
        case poly60One:
        case poly60Two: first = 1.845f; triangleWave = true; f = 1.845f; break;
        case poly60Both: first = 0.2f; f = 0.2f; break;
        default: first = E; f = E; break;
    }
    const bool fixedBase = sc.fixedBaseMs > 0.0f;
    const float baseFixed = std::max (dr + f + 0.25f, sc.fixedBaseMs), baseFloor = dr + f + 1.0f;

    // The read delays of all voices, four voices per step, ramped to over the next 16 samples.
    for (int k = 0; k < 2; ++k)
    {
        const float xOffset = k == 1 ? sc.rightOffset : 0.0f, yOffset = k == 1 ? secondOffset : 0.0f;
        for (int h = 0; h < maxVoices; h += 4)
        {
            const F j = (float) h + voiceIndex;
            const F golden = 0.618034f * j;
            const F x = (golden + phase) + xOffset;
            F a = first * (triangleWave ? triangle (x) : modmath::sinTwoPi (x));
            if (second != 0.0f)
            {
                const F y = (golden + phase2) + yOffset;
                a = a + second * modmath::sinTwoPi (y);
            }
            const F B = fixedBase ? F (baseFixed) : simd::max (F (baseFloor), (1.0f + 0.07f * j) * delayMs);
            const F d = msToSamples * ((B + a) + simd::load<A> (dj + h));
            F target = simd::load<A> (bank.target[k] + h);
            target = snap ? d : target + (d - target) * q;
            const F present = snap ? target : simd::load<A> (bank.delay[k] + h);
            simd::store (bank.target[k] + h, target);
            simd::store (bank.delay[k] + h, present);
            simd::store (bank.step[k] + h, (target - present) * 0.0625f);
        }
    }
    feedbackNorm = 1.0f / std::max (sumG, 1.0f);
    outputNorm = 1.0f / std::sqrt (std::max (sumG2, 1.0f));
    snap = false;
}

namespace
{
    // Catmull-Rom through ym1, y0, y1, y2 at fraction f, in the order of DelayLine::readCubic.
    RUVO_SIMD_INLINE F cubic (F ym1, F y0, F y1, F y2, F f) noexcept
    {
        const F c1 = 0.5f * (y1 - ym1);
        const F c2 = ((ym1 - 2.5f * y0) + 2.0f * y1) - 0.5f * y2;
        const F c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    }

    // Rows r0 .. r3 turned into columns, in place.
    RUVO_SIMD_INLINE void transpose (F& r0, F& r1, F& r2, F& r3) noexcept
    {
        const auto upper = simd::interleave (r0, r1), lower = simd::interleave (r2, r3);
        r0 = simd::lowPairs (upper.low, lower.low);
        r1 = simd::highPairs (upper.low, lower.low);
        r2 = simd::lowPairs (upper.high, lower.high);
        r3 = simd::highPairs (upper.high, lower.high);
    }
} // namespace

namespace
{
    // Two single sections side by side on independent stereo signals, in place: a on aL, aR,
    // b on bL, bR, for n samples each, with the operations of Svf::processSample (a state
    // left non-finite is cleared at the end, as the block forms do).
    void runSideBySide (Svf& a, float* aL, float* aR, Svf& b, float* bL, float* bR, int n) noexcept
    {
        const F a1 = quad (2.0f * a.a1, 2.0f * a.a1, 2.0f * b.a1, 2.0f * b.a1);
        const F a2 = quad (2.0f * a.a2, 2.0f * a.a2, 2.0f * b.a2, 2.0f * b.a2);
        const F a3 = quad (2.0f * a.a3, 2.0f * a.a3, 2.0f * b.a3, 2.0f * b.a3);
        const F m0 = quad (a.m0, a.m0, b.m0, b.m0);
        const F m1 = quad (0.5f * a.m1, 0.5f * a.m1, 0.5f * b.m1, 0.5f * b.m1);
        const F m2 = quad (0.5f * a.m2, 0.5f * a.m2, 0.5f * b.m2, 0.5f * b.m2);
        F ic1 = quad (a.state[0].ic1eq, a.state[1].ic1eq, b.state[0].ic1eq, b.state[1].ic1eq);
        F ic2 = quad (a.state[0].ic2eq, a.state[1].ic2eq, b.state[0].ic2eq, b.state[1].ic2eq);
        for (int i = 0; i < n; ++i)
        {
            const F x = simd::lowPairs (simd::loadPair<A> (aL + i, aR + i), simd::loadPair<A> (bL + i, bR + i));
            const F d = x - ic2;
            const F band2 = a1 * ic1 + a2 * d;
            const F low2 = ((ic2 + ic2) + a2 * ic1) + a3 * d;
            ic1 = band2 - ic1;
            ic2 = low2 - ic2;
            const F y = (m0 * x + m1 * band2) + m2 * low2;
            aL[i] = simd::firstLane (y);
            aR[i] = simd::lane<1> (y);
            bL[i] = simd::lane<2> (y);
            bR[i] = simd::lane<3> (y);
        }
        alignas (16) float s1[4], s2[4];
        simd::store (s1, ic1);
        simd::store (s2, ic2);
        Svf* sections[2] = { &a, &b };
        for (int lane = 0; lane < 4; ++lane)
            sections[lane / 2]->state[lane & 1] =
                bothFinite (s1[lane], s2[lane]) ? Svf::ChannelState { s1[lane], s2[lane] } : Svf::ChannelState {};
    }
} // namespace

void Chorus::runVoices (int n, int position, const float* const* low, float* const* acc) noexcept
{
    const int32_t mask = delayLine.mask, W = delayLine.writePos;
    const float maxDelay = (float) (mask - 3);
    for (int c = 0; c < 2; ++c)
        std::fill (acc[c], acc[c] + 16, 0.0f);

    // Voice by voice, four samples at a time: each voice's read delay and level ramp through the run.
    for (int v = 0; v < maxVoices; ++v)
    {
        const float g0 = bank.gain[v], gs = bank.gainStep[v];
        const bool audible = g0 + gs > 1.0e-4f || g0 + (float) n * gs > 1.0e-4f;
        // The voice's level at each sample of the run, 0 where it is too low to be heard.
        alignas (16) float levels[16];
        const F steps = simd::load<A> (firstFour) + 1.0f;
        for (int j = 0; j < n && audible; j += 4)
        {
            const F g = g0 + ((float) j + steps) * gs;
            simd::store (levels + j, simd::keepWhere (g > F (1.0e-4f), g));
        }
        for (int c = 0; c < 2 && audible; ++c)
        {
            const float d0 = bank.delay[c][v], ds = bank.step[c][v];
            const float* ring = delayLine.rings[c].data();
            float* sum = acc[c];
            const F d0v (d0), dsv (ds);
            const float dFirst = d0 + ds, dLast = d0 + (float) n * ds;
            if (dFirst >= 1.0f && dLast >= 1.0f && dFirst <= maxDelay && dLast <= maxDelay && (int32_t) dFirst == (int32_t) dLast)
            {
                // One whole delay through the run (the common case: the delays move slowly): the
                // taps of neighbouring samples are neighbours in the ring.
                const auto whole = (int32_t) dFirst;
                const F wholeF ((float) whole);
                const int32_t first = W - 2 - whole;
                for (int j = 0; j < n; j += 4)
                {
                    const F k = steps + (float) j;
                    const F f = (d0v + k * dsv) - wholeF;
                    const float* taps = ring + ((first + j) & mask);
                    const F r = cubic (simd::loadu<A> (taps + 3), simd::loadu<A> (taps + 2), simd::loadu<A> (taps + 1), simd::loadu<A> (taps), f);
                    simd::storeu (sum + j, simd::loadu<A> (sum + j) + simd::load<A> (levels + j) * r);
                }
                continue;
            }
            const I lanes = I::load_aligned (firstFourInts);
            for (int j = 0; j < n; j += 4)
            {
                const F k = steps + (float) j;
                const F d = simd::min (simd::max (d0v + k * dsv, F (1.0f)), F (maxDelay));
                const I whole = simd::truncateToInt (d);
                const F f = d - simd::toFloat (whole);
                // Window start of each lane's four taps: the slot two past its whole delay.
                const I start = ((I (W + j - 2) + lanes) - whole) & I (mask);
                alignas (16) int32_t q[4];
                start.store_aligned (q);
                F y2 = simd::loadu<A> (ring + q[0]);
                F y1 = simd::loadu<A> (ring + q[1]);
                F y0 = simd::loadu<A> (ring + q[2]);
                F ym1 = simd::loadu<A> (ring + q[3]);
                transpose (y2, y1, y0, ym1);
                const F r = cubic (ym1, y0, y1, y2, f);
                simd::storeu (sum + j, simd::loadu<A> (sum + j) + simd::load<A> (levels + j) * r);
            }
        }
        bank.gain[v] = g0 + (float) n * gs;
        for (int c = 0; c < 2; ++c)
            bank.delay[c][v] += (float) n * bank.step[c][v];
    }

    // The line input: the low-cut signal plus the saturated feedback of the last voice sum,
    // through the saturator.
    const float dg = driveRamp.from, invDg = 1.0f / driveRamp.from, fbNorm = feedbackNorm;
    const bool driveMoving = driveRamp.step != 0.0f, feedbackMoving = feedbackRamp.step != 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        alignas (16) float line[16] = {};
        float previous = lastWet[c];
        if (feedbackMoving)
            for (int j = 0; j < n; ++j)
            {
                line[j] = feedbackRamp.at (position + j + 1) * previous;
                previous = acc[c][j] * fbNorm;
            }
        else
            for (int j = 0; j < n; ++j)
            {
                line[j] = feedbackRamp.from * previous;
                previous = acc[c][j] * fbNorm;
            }
        if (driveMoving)
            writeLineDriveMoving (c, n, position, low[c], line);
        else
        {
            for (int j = 0; j < n; j += 4)
                simd::store (line + j, dg * (simd::loadu<A> (low[c] + j) + modmath::tanhApprox (simd::load<A> (line + j))));
            saturator[c].processBlock (line, line, n);
            for (int j = 0; j < n; ++j)
                delayLine.write (c, (W + j) & mask, line[j] * invDg);
        }
        lastWet[c] = previous;
    }
    delayLine.writePos = (W + n) & mask;
}

void Chorus::writeLineDriveMoving (int c, int n, int position, const float* low, float* line) noexcept
{
    const int32_t mask = delayLine.mask, W = delayLine.writePos;
    for (int j = 0; j < n; ++j)
        line[j] = driveRamp.at (position + j + 1) * (low[j] + modmath::tanhApprox (line[j]));
    saturator[c].processBlock (line, line, n);
    for (int j = 0; j < n; ++j)
        delayLine.write (c, (W + j) & mask, line[j] / driveRamp.at (position + j + 1));
}

void Chorus::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int c = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (c == 0 || ! delayLine.isPrepared())
        return;

    const int style = juce::jlimit (0, 8, choiceParam (Param::style));
    if (style >= poly60One && style <= poly60Both)
        rateHz = fixedRates[style - poly60One];
    else if (boolParam (Param::sync))
        rateHz = (float) noteDivisionRateHz (choiceParam (Param::note), ctx.bpm);
    else
        rateHz = floatParam (Param::rate);
    if (! std::isfinite (rateHz))
        rateHz = 0.0f;

    // The filters glide to a new cutoff.
    const int filterRamp = (int) (filterRampSeconds * sampleRate);
    // A setting or design that has not changed is not made again.
    const auto aimAt = [filterRamp] (FrequencyGlide& glide, float hz) noexcept
    {
        if (hz != glide.targetHz || glide.octaves.fresh)
            glide.setTarget (hz, filterRamp);
    };
    const auto design = [this] (SvfCascade& filter, float& designHz, bool highPass, float hz) noexcept
    {
        if (hz != designHz)
        {
            filter.setup (highPass, sampleRate, hz, 2);
            designHz = hz;
        }
    };
    aimAt (lowCutHz, floatParam (Param::lowcut));
    aimAt (toneHz, std::min (styleConstants[style].toneCapHz, floatParam (Param::tone)));
    const bool filtersMoving = lowCutHz.moving() || toneHz.moving();
    design (lowCutFilter, lowCutDesignHz, true, lowCutHz.hzAfter (0));
    design (toneFilter, toneDesignHz, false, toneHz.hzAfter (0));
    driveGain = 1.0f + 3.0f * floatParam (Param::warmth) / 100.0f + styleConstants[style].extraWarmth;
    feedbackAmount = floatParam (Param::feedback) / 100.0f;
    const bool isDimension = style == dimension;

    float* out0 = buffer.getWritePointer (0);
    float* out1 = c == 2 ? buffer.getWritePointer (1) : nullptr;
    const float* in1 = c == 2 ? out1 : out0;

    Svf* lowCutSections[4];
    Svf* toneSections[4];
    for (int k = 0; k < 4; ++k)
    {
        lowCutSections[k] = &lowCutFilter.sections[k];
        toneSections[k] = &toneFilter.sections[k];
    }

    // Spans of the block: the voices and line in runs between control updates on the span's
    // low-cut input, then the tone filter over the span's wet signal beside the low cut of the
    // next span's input (two independent recursions in one register), then the mix.
    constexpr int span = 128;
    alignas (16) float lowBuffers[2][2][span + 16], wet[2][span + 16];
    float (*low)[span + 16] = lowBuffers[0];
    float (*lowNext)[span + 16] = lowBuffers[1];
    struct Run
    {
        int start, length, position;
        ControlRamp wet, dry, width;
    };
    Run runs[span / 16 + 2];

    // A filter over a run of both channels; on its way to a new cutoff in steps of 16 samples,
    // its coefficients moving sample by sample to each step's design.
    const auto runFilter = [this] (SvfCascade& filter, float& designHz, Svf* const* sections, FrequencyGlide& glide, bool highPass,
                                   float* left, float* right, int len) noexcept
    {
        if (! glide.moving())
        {
            SvfChain::process (sections, nullptr, filter.numSections, left, right, left, right, len);
            return;
        }
        // Out of line: the hot path above stays short.
        [&] () __attribute__ ((noinline))
        {
            for (int i = 0; i < len; i += 16)
            {
                const int m = std::min (16, len - i);
                const SvfCascade before = filter;
                designHz = glide.advance (m);
                filter.setup (highPass, sampleRate, designHz, 2);
                runMovingSvf (sections, before.sections, filter.numSections, left + i, right + i, m);
            }
        }();
    };

    // Non-finite input is kept out of the line and the filters, so it cannot outlive its block.
    const auto takeInput = [&] (float (*dest)[span + 16], int offset, int len)
    {
        for (int i = 0; i < len; ++i)
        {
            const float L = out0[offset + i], R = in1[offset + i];
            dest[0][i] = std::isfinite (L) ? L : 0.0f;
            dest[1][i] = std::isfinite (R) ? R : 0.0f;
        }
    };
    takeInput (low, 0, std::min (span, numSamples));
    runFilter (lowCutFilter, lowCutDesignHz, lowCutSections, lowCutHz, true, low[0], low[1], std::min (span, numSamples));

    for (int offset = 0; offset < numSamples; offset += span)
    {
        const int len = std::min (span, numSamples - offset);
        // The four-sample steps read up to three samples past a run.
        for (int ch = 0; ch < 2; ++ch)
            std::fill (low[ch] + len, low[ch] + len + 16, 0.0f);

        int numRuns = 0;
        for (int i = 0; i < len;)
        {
            if (controlCounter == 0)
                updateControls (style);
            const int position = controlCounter;
            const int n = std::min (len - i, 16 - controlCounter);
            controlCounter = (controlCounter + n) & 15;

            // Every read of a run must lie before its first write: a voice closer than the run
            // is long goes sample by sample.
            bool safe = true;
            for (int c = 0; c < 2; ++c)
                for (int v = 0; v < maxVoices; ++v)
                {
                    const float d = bank.delay[c][v], ds = bank.step[c][v];
                    safe = safe && d + ds >= (float) (n + 2) && d + (float) n * ds >= (float) (n + 2);
                }
            const int piece = safe ? n : 1;
            for (int j = 0; j < n; j += piece)
            {
                const float* lowIn[2] = { low[0] + i + j, low[1] + i + j };
                alignas (16) float accL[16], accR[16];
                float* acc[2] = { accL, accR };
                runVoices (piece, position + j, lowIn, acc);
                for (int k = 0; k < piece; ++k)
                {
                    wet[0][i + j + k] = accL[k] * outputNorm;
                    wet[1][i + j + k] = accR[k] * outputNorm;
                }
            }
            runs[numRuns++] = { i, n, position, wetRamp, dryRamp, widthRamp };
            i += n;
        }

        const int nextOffset = offset + span;
        const int nextLen = nextOffset < numSamples ? std::min (span, numSamples - nextOffset) : 0;
        int paired = 0;
        if (nextLen > 0)
        {
            takeInput (lowNext, nextOffset, nextLen);
            if (lowCutFilter.numSections == 1 && toneFilter.numSections == 1 && ! filtersMoving)
            {
                paired = std::min (len, nextLen);
                runSideBySide (toneFilter.sections[0], wet[0], wet[1], lowCutFilter.sections[0], lowNext[0], lowNext[1], paired);
            }
            runFilter (lowCutFilter, lowCutDesignHz, lowCutSections, lowCutHz, true, lowNext[0] + paired, lowNext[1] + paired, nextLen - paired);
        }
        runFilter (toneFilter, toneDesignHz, toneSections, toneHz, false, wet[0] + paired, wet[1] + paired, len - paired);

        for (int r = 0; r < numRuns; ++r)
        {
            const auto& run = runs[r];
            const ControlRamp wetRun = run.wet, dryRun = run.dry, widthRun = run.width;
            const auto mixRun = [&] (auto rampedTag) noexcept
            {
                for (int i = run.start; i < run.start + run.length; ++i)
                {
                    float wetGainNow = wetRun.from, dryGainNow = dryRun.from, widthNow = widthRun.from;
                    if constexpr (decltype (rampedTag)::value)
                    {
                        const int k = run.position + (i - run.start) + 1;
                        wetGainNow = wetRun.at (k);
                        dryGainNow = dryRun.at (k);
                        widthNow = widthRun.at (k);
                    }
                    float wetL = wet[0][i], wetR = wet[1][i];
                    if (isDimension)
                    {
                        const float l = wetL, rr = wetR;
                        wetL = (l - 0.5f * rr) * 0.894f;
                        wetR = (rr - 0.5f * l) * 0.894f;
                    }
                    const float L = out0[offset + i], R = in1[offset + i];
                    const float mid = (wetL + wetR) * 0.5f;
                    const float side = (wetL - wetR) * 0.5f * widthNow;
                    out0[offset + i] = (mid + side) * wetGainNow + L * dryGainNow;
                    if (out1 != nullptr)
                        out1[offset + i] = (mid - side) * wetGainNow + R * dryGainNow;
                }
            };
            if (wetRun.step != 0.0f || dryRun.step != 0.0f || widthRun.step != 0.0f)
                [&] () __attribute__ ((noinline)) { mixRun (std::true_type {}); }();
            else
                mixRun (std::false_type {});
        }
        std::swap (low, lowNext);
    }

    // Recursions driven past the float range by huge input start afresh.
    if (! std::isfinite (lastWet[0] + lastWet[1]))
        lastWet[0] = lastWet[1] = 0.0f;
    if (! (lowCutFilter.isFinite() && toneFilter.isFinite()))
    {
        lowCutFilter.reset();
        toneFilter.reset();
    }
    for (auto& s : saturator)
        if (! std::isfinite (s.prevInput) || ! std::isfinite (s.prevAntiderivative))
            s.reset();
}

// The longest read of the heard voices, taken again on every pass of the feedback until
// -60 dB (each pass at most |feedback| as loud: the voice sum is normalised and the
// saturation never adds level), after the low cut's own ring. The reads of several voices
// sit 7 % of the delay apart and form combs while in step; a sweep or drift that moves them
// apart by more than about a sixth of that spacing breaks the combs, and their sum then
// loses more per pass (towards the sqrt(voices) of noise, taken here only half way, as the
// rendered ring-outs show). Still voices ring as one.
double Chorus::getTailLengthSeconds() const
{
    const int style = juce::jlimit (0, 8, choiceParam (Param::style));
    const double driftMs = floatParam (Param::drift) / 100.0 * (style == tape ? 2.5 : 1.2);
    const bool fixedStyle = styleConstants[style].fixedBaseMs > 0.0f;
    const int heard = fixedStyle || style == bluePedal ? 1 : style == poly8 ? 2 : juce::jlimit (0, 7, choiceParam (Param::voices)) + 1;
    const double delay = floatParam (Param::delay);
    double longestMs, sweepMs = 0.0;
    if (fixedStyle)
        longestMs = std::max (driftMs + 1.845 + 0.25, (double) styleConstants[style].fixedBaseMs) + 1.845 + driftMs;
    else
    {
        // The sweep's reach for the depth at the rate (up to 12 ms), the triangle's the larger;
        // a tempo-synced rate may be anything.
        const double deviation = (std::exp2 (floatParam (Param::depth) * 0.5 / 1200.0) - 1.0) * 1000.0;
        const double rate = std::max (0.01f, floatParam (Param::rate));
        const bool triangleSweep = style == dimension || style == bluePedal;
        const double reach = boolParam (Param::sync) ? 12.0 : std::min (12.0, deviation / (4.0 * rate));
        sweepMs = boolParam (Param::sync) ? 0.0
                                          : std::min (12.0, deviation / (triangleSweep ? 4.0 * rate : 2.0 * juce::MathConstants<double>::pi * rate));
        longestMs = std::max (driftMs + reach + 1.0, (1.0 + 0.07 * (heard - 1)) * delay) + reach + driftMs;
    }

    const double nepersTo60Db = std::log (1000.0);
    double loopGain = std::min (0.99, std::abs (floatParam (Param::feedback)) / 100.0);
    if (heard > 1)
    {
        const double apart = 2.0 * juce::MathConstants<double>::pi * (sweepMs + driftMs) / std::max (0.01, 0.07 * delay);
        loopGain *= std::max ((1.0 + 1.0 / std::sqrt ((double) heard)) * 0.5, 1.0 - apart * apart / 8.0);
    }
    const double passes = loopGain > 0.0 ? nepersTo60Db / std::log (1.0 / loopGain) : 0.0;
    const double lowCutRing = nepersTo60Db / (2.0 * juce::MathConstants<double>::pi * floatParam (Param::lowcut) / std::sqrt (2.0));
    return longestMs * 0.001 * (1.0 + passes) + lowCutRing;
}

// Builds its text from the parameters alone, without reading the audio state, so it shows the
// chosen settings and not the smoothed ones.
juce::String Chorus::getStatusText() const
{
    const int style = juce::jlimit (0, 8, choiceParam (Param::style));
    if (style >= poly60One && style <= poly60Both)
    {
        static const char* const modes[] = { "MODE I", "MODE II", "MODE I+II" };
        return juce::String (modes[style - poly60One]) + ", " + juce::String (fixedRates[style - poly60One], 2)
               + " HZ, FIXED LIKE THE ORIGINAL";
    }
    const int heard = style == poly8 ? 2 : style == bluePedal ? 1 : juce::jlimit (0, 7, choiceParam (Param::voices)) + 1;
    // The same 50 cents at full depth as in updateControls; 35% gives 17.5, shown as 18.
    const int cents = juce::roundToInt (floatParam (Param::depth) * 50.0f / 100.0f);
    return juce::String (heard) + (heard == 1 ? " VOICE, " : " VOICES, ") + juce::String (cents) + " CENTS";
}

} // namespace ruvo
