#include "effects/Moltibandi.h"

#include "effects/dsp/FastGainMath.h"
#include "effects/dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    // Largest sample magnitude taken in; non-finite samples are taken as silence.
    inline float cleanSample (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -1.0e15f, 1.0e15f) : 0.0f; }

    // The negated comparison is deliberate: NaN fails every comparison, so it becomes zero as
    // well.
    inline void snapToZero (float& v) noexcept
    {
        if (! (std::abs (v) > 1.0e-20f))
            v = 0.0f;
    }

    // Feedback factor of a one-pole smoother whose remaining distance to its target falls to 1/e
    // after timeMs. For 10 ms at 48 kHz that is exp(-1/480), about 0.9979.
    inline float coefficientOf (float timeMs, double sampleRate) noexcept
    {
        // A factor of 0 makes the smoother jump to its target at once, and the test avoids
        // dividing by zero.
        return timeMs > 0.0f ? (float) std::exp (-1.0 / (0.001 * timeMs * sampleRate)) : 0.0f;
    }

    // The gain laws of the three bands for one block; lane 3 is padding.
    struct BandLaws
    {
        // The 16-byte alignment is required by the aligned loads in the SSE2 constructor.
        alignas (16) float threshold[4] = {};
        alignas (16) float slope[4] = {};
        alignas (16) float liftScale[4] = {};
        alignas (16) float outputGainDb[4] = {};
        // Smoothing factors shared by all three bands.
        float envelopeAttack = 0.0f, envelopeRelease = 0.0f, gainAttack = 0.0f, gainRelease = 0.0f;
    };

    using A = simd::Baseline;
    using F = simd::Float<A>;

    // Per sample and band: peak envelope, level in dB, hard-knee downward gain above the
    // threshold or upward lift below it (at most 12 dB, faded in between -70 and -50 dB of
    // level), the gain smoothed in dB, and the linear band gain with the band's output gain.
    // The three bands run side by side in the lanes of one four-lane vector.
    class BandDynamics
    {
    public:
        BandDynamics (const BandLaws& laws, const float* env, const float* gain)
            : threshold (simd::load<A> (laws.threshold)),
              slope (simd::load<A> (laws.slope)),
              liftScale (simd::load<A> (laws.liftScale)),
              outputGainDb (simd::load<A> (laws.outputGainDb)),
              envelopeAttack (laws.envelopeAttack),
              envelopeRelease (laws.envelopeRelease),
              gainAttack (laws.gainAttack),
              gainRelease (laws.gainRelease),
              envelope { env[0], env[1], env[2], 0.0f },
              gainDb { gain[0], gain[1], gain[2], 0.0f },
              minimum (0.0f)
        {
            static_assert (simd::width<A> == 4);
        }

        // low, mid and high carry channel 0 in lane 0 and channel 1 in lane 1; the result holds
        // the low, mid and high band gains in lanes 0, 1 and 2.
        F step (F low, F mid, F high) noexcept
        {
            const auto lowMid = simd::interleave (simd::abs (low), simd::abs (mid)).low;      // l0 m0 l1 m1
            const auto highZero = simd::interleave (simd::abs (high), F (0.0f)).low;          // h0 0 h1 0
            const F peak = simd::max (simd::lowPairs (lowMid, highZero), simd::highPairs (lowMid, highZero));
            const F k = simd::select (peak > envelope, envelopeAttack, envelopeRelease);
            envelope = peak + k * (envelope - peak);

            const F level = 6.0205999f * fastgain::log2 (simd::max (envelope, F (1e-9f)));
            const F under = threshold - level;
            const F fade = simd::min (simd::max ((level + 70.0f) * 0.05f, F (0.0f)), F (1.0f));
            const F lift = fade * simd::min (liftScale * under, F (12.0f));
            const F g = simd::select (level > threshold, under * slope, lift);

            const F kg = simd::select (gainDb > g, gainAttack, gainRelease);
            gainDb = g + kg * (gainDb - g);
            minimum = simd::min (minimum, gainDb);

            return fastgain::exp2 ((gainDb + outputGainDb) * 0.16609640f);
        }

        // The band output gains (lanes 0..2, 16-byte aligned) while they ramp.
        void setOutputGainDb (const float* db) noexcept { outputGainDb = simd::load<A> (db); }

        void store (float* env, float* gain, float* blockMin) const noexcept
        {
            alignas (16) float lanes[3][4];
            simd::store (lanes[0], envelope);
            simd::store (lanes[1], gainDb);
            simd::store (lanes[2], minimum);
            for (int b = 0; b < 3; ++b)
            {
                env[b] = lanes[0][b];
                gain[b] = lanes[1][b];
                blockMin[b] = lanes[2][b];
            }
        }

    private:
        F threshold, slope, liftScale, outputGainDb;
        F envelopeAttack, envelopeRelease, gainAttack, gainRelease;
        F envelope, gainDb, minimum;
    };

    // One crossover's coefficients and both channels' state in vector lanes for a block.
    class CrossoverLanes
    {
    public:
        explicit CrossoverLanes (const Moltibandi::LinkwitzRiley& f)
            : g (f.g),
              r2 (f.r2),
              r2PlusG (f.r2 + f.g),
              h (f.h),
              s1 (simd::load<A> (f.s1)),
              s2 (simd::load<A> (f.s2)),
              s3 (simd::load<A> (f.s3)),
              s4 (simd::load<A> (f.s4))
        {
        }

        void split (F x, F& low, F& high) noexcept
        {
            const F yH = ((x - r2PlusG * s1) - s2) * h;
            const F yB = g * yH + s1;
            s1 = g * yH + yB;
            const F yL = g * yB + s2;
            s2 = g * yB + yL;
            const F yH2 = ((yL - r2PlusG * s3) - s4) * h;
            const F yB2 = g * yH2 + s3;
            s3 = g * yH2 + yB2;
            const F yL2 = g * yB2 + s4;
            s4 = g * yB2 + yL2;
            low = yL2;
            high = ((yL - r2 * yB) + yH) - yL2;
        }

        F allpass (F x) noexcept
        {
            const F yH = ((x - r2PlusG * s1) - s2) * h;
            const F yB = g * yH + s1;
            s1 = g * yH + yB;
            const F yL = g * yB + s2;
            s2 = g * yB + yL;
            return (yL - r2 * yB) + yH;
        }

        void store (Moltibandi::LinkwitzRiley& f) const noexcept
        {
            simd::store (f.s1, s1);
            simd::store (f.s2, s2);
            simd::store (f.s3, s3);
            simd::store (f.s4, s4);
        }

    private:
        F g, r2, r2PlusG, h, s1, s2, s3, s4;
    };
} // namespace

// The registration order must match the Param enum, because process finds the values by these
// positions.
void Moltibandi::addParameters (juce::AudioProcessorParameterGroup& group)
{
    currentSection = "Main";
    addFloat (group, "lowamount", "Low Amount", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "midamount", "Mid Amount", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "highamount", "High Amount", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "speed", "Speed", 0.0f, 100.0f, 50.0f, Unit::Percent, true, linear);
    addFloat (group, "upward", "Upward", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);

    currentSection = "Crossovers";
    addFloat (group, "lowx", "Low/Mid", 40.0f, 1000.0f, 200.0f, Unit::Hertz, false, 200.0f);
    addFloat (group, "highx", "Mid/High", 1000.0f, 12000.0f, 3000.0f, Unit::Hertz, false, 3000.0f);

    // One threshold and one output gain per band; a gain centre of 0 dB is the middle, so linear.
    const char* const bandKeys[] = { "low", "mid", "high" };
    const char* const bandNames[] = { "Low", "Mid", "High" };
    // Threshold and gain alternate for each band; process relies on that when it steps through
    // them two at a time.
    for (int b = 0; b < 3; ++b)
    {
        const juce::String key (bandKeys[b]), name (bandNames[b]);
        currentSection = name + " band";
        addFloat (group, key + "thr", name + " Threshold", -60.0f, 0.0f, -24.0f, Unit::Decibels, false, linear);
        addFloat (group, key + "gain", name + " Gain", -12.0f, 12.0f, 0.0f, Unit::Decibels, false, 0.0f);
    }
}

void Moltibandi::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    const auto [fLow, fHigh] = crossoverFrequencies (200.0f, 3000.0f, sampleRate);
    lowMidSplit.setCutoff (fLow, sampleRate);
    midHighSplit.setCutoff (fHigh, sampleRate);
    lowBandAllpass.setCutoff (fHigh, sampleRate);
    tailRate.store (sampleRate);
    glides.snap = true;
}

void Moltibandi::reset()
{
    glides.snap = true;
    lowMidSplit.reset();
    midHighSplit.reset();
    lowBandAllpass.reset();
    for (int b = 0; b < 3; ++b)
        envelope[b] = gainDb[b] = 0.0f;
}

std::pair<float, float> Moltibandi::crossoverFrequencies (float lowX, float highX, double rate) noexcept
{
    // Cutoffs above Nyquist make the crossover filters unstable.
    const auto limit = (float) (0.45 * rate);
    const float fLow = std::min (lowX, limit);
    // The limit is applied last and wins over the spacing. At 48 kHz, 1000 and 1000 Hz become 1000
    // and 1500 Hz.
    const float fHigh = std::min (std::max (highX, 1.5f * lowX), limit);
    return { fLow, fHigh };
}

void Moltibandi::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int n = std::min (buffer.getNumChannels(), 2);
    const int N = buffer.getNumSamples();

    // The glides head for the settings; the first block after prepare or reset takes them at once.
    auto& gl = glides;
    const float lowXTarget = floatParam (Param::lowx), highXTarget = floatParam (Param::highx);
    const int glideSamples = std::max (1, (int) std::lround (0.03 * sampleRate));
    if (gl.snap || ! (lowXTarget == gl.lowXTarget && highXTarget == gl.highXTarget))
    {
        const float toLow = std::log (std::max (lowXTarget, 1.0f)), toHigh = std::log (std::max (highXTarget, 1.0f));
        if (gl.snap || gl.crossoverLeft == 0)
        {
            gl.lowX = std::log (std::max (gl.lowXTarget, 1.0f));
            gl.highX = std::log (std::max (gl.highXTarget, 1.0f));
        }
        gl.lowXTarget = lowXTarget;
        gl.highXTarget = highXTarget;
        gl.crossoverLeft = gl.snap ? 0 : glideSamples;
        gl.lowXStep = (toLow - gl.lowX) / (float) glideSamples;
        gl.highXStep = (toHigh - gl.highX) / (float) glideSamples;
    }
    alignas (16) float outputGainDb[4] = {};
    bool gainMoved = false;
    for (int b = 0; b < 3; ++b)
        gainMoved = gainMoved || ! (floatParam (Param::lowgain + 2 * (size_t) b) == gl.outputGainTarget[b]);
    if (gl.snap || gainMoved)
    {
        const int rampSamples = std::max (1, (int) std::lround (0.02 * sampleRate));
        for (int b = 0; b < 3; ++b)
        {
            const float target = floatParam (Param::lowgain + 2 * (size_t) b);
            if (gl.snap || gl.outputGainLeft == 0)
                gl.outputGainDb[b] = gl.outputGainTarget[b];
            gl.outputGainTarget[b] = target;
            gl.outputGainStep[b] = (target - gl.outputGainDb[b]) / (float) rampSamples;
        }
        gl.outputGainLeft = gl.snap ? 0 : rampSamples;
    }
    for (int b = 0; b < 3; ++b)
        outputGainDb[b] = gl.outputGainLeft > 0 ? gl.outputGainDb[b] : gl.outputGainTarget[b];
    gl.snap = false;

    // Cutoffs where the glide stands (the settings themselves once it has arrived).
    const auto cutoffsNow = [&]
    {
        return gl.crossoverLeft > 0 ? crossoverFrequencies (std::exp (gl.lowX), std::exp (gl.highX), sampleRate)
                                    : crossoverFrequencies (gl.lowXTarget, gl.highXTarget, sampleRate);
    };
    {
        const auto [fLow, fHigh] = cutoffsNow();
        lowMidSplit.setCutoff (fLow, sampleRate);
        midHighSplit.setCutoff (fHigh, sampleRate);
        lowBandAllpass.setCutoff (fHigh, sampleRate);
    }

    const float s = juce::jlimit (0.0f, 1.0f, floatParam (Param::speed) / 100.0f);
    const float attackMs = 30.0f * std::pow (1.0f / 30.0f, s);
    const float releaseMs = 400.0f * std::pow (0.1f, s);
    // Per band (lane 3 unused): threshold, downward slope 1 - 1/ratio, upward lift scale and
    // output gain; ratio 1 + 7 amount, the lift scaled by amount and Upward.
    const float up = floatParam (Param::upward) / 100.0f;
    BandLaws laws;
    for (int b = 0; b < 3; ++b)
    {
        laws.threshold[b] = floatParam (Param::lowthr + 2 * (size_t) b);
        laws.outputGainDb[b] = outputGainDb[b];
        const float amount = floatParam (Param::lowamount + (size_t) b) / 100.0f;
        laws.slope[b] = 1.0f - 1.0f / (1.0f + 7.0f * amount);
        laws.liftScale[b] = up > 0.0f ? amount * up * 0.5f : 0.0f;
    }
    laws.envelopeAttack = coefficientOf (attackMs / 2.0f, sampleRate);
    laws.envelopeRelease = coefficientOf (releaseMs / 2.0f, sampleRate);
    laws.gainAttack = coefficientOf (attackMs, sampleRate);
    laws.gainRelease = coefficientOf (releaseMs, sampleRate);

    BandDynamics dynamics (laws, envelope, gainDb);
    float* data[2] = { n > 0 ? buffer.getWritePointer (0) : nullptr, n > 1 ? buffer.getWritePointer (1) : nullptr };

    // While a glide runs, the crossover coefficients move every sample: g linearly between
    // designs 16 samples apart, h from g; the output gains by their ramp.
    float gLow = lowMidSplit.g, gHigh = midHighSplit.g, gLowStep = 0.0f, gHighStep = 0.0f;
    int designLeft = 0;
    const auto glideStep = [&]
    {
        if (designLeft == 0)
        {
            const int len = std::min (16, gl.crossoverLeft);
            gl.lowX += gl.lowXStep * (float) len;
            gl.highX += gl.highXStep * (float) len;
            gl.crossoverLeft -= len;
            const auto [fLow, fHigh] = cutoffsNow();
            LinkwitzRiley next;
            next.setCutoff (fLow, sampleRate);
            gLowStep = (next.g - gLow) / (float) len;
            next.setCutoff (fHigh, sampleRate);
            gHighStep = (next.g - gHigh) / (float) len;
            designLeft = len;
        }
        gLow += gLowStep;
        gHigh += gHighStep;
        if (--designLeft == 0)
        {
            // Each design lands exactly, so the glide ends on the settings' coefficients.
            const auto [fLow, fHigh] = cutoffsNow();
            LinkwitzRiley next;
            next.setCutoff (fLow, sampleRate);
            gLow = next.g;
            next.setCutoff (fHigh, sampleRate);
            gHigh = next.g;
        }
        for (auto* f : { &lowMidSplit, &midHighSplit, &lowBandAllpass })
        {
            f->g = f == &lowMidSplit ? gLow : gHigh;
            f->h = (float) (1.0 / (1.0 + f->r2 * f->g + f->g * f->g));
        }
    };
    const auto gainStep = [&] (auto& dyn)
    {
        if (gl.outputGainLeft == 0)
            return;
        if (--gl.outputGainLeft == 0)
            for (int b = 0; b < 3; ++b)
                gl.outputGainDb[b] = gl.outputGainTarget[b];
        else
            for (int b = 0; b < 3; ++b)
                gl.outputGainDb[b] += gl.outputGainStep[b];
        for (int b = 0; b < 3; ++b)
            outputGainDb[b] = gl.outputGainDb[b];
        dyn.setOutputGainDb (outputGainDb);
    };

    // Both channels side by side: lane 0 channel 0, lane 1 channel 1.
    CrossoverLanes split (lowMidSplit), upperSplit (midHighSplit), lowAllpass (lowBandAllpass);
    for (int i = 0; i < N; ++i)
    {
        if (gl.crossoverLeft > 0 || designLeft > 0)
        {
            split.store (lowMidSplit);
            upperSplit.store (midHighSplit);
            lowAllpass.store (lowBandAllpass);
            glideStep();
            split = CrossoverLanes (lowMidSplit);
            upperSplit = CrossoverLanes (midHighSplit);
            lowAllpass = CrossoverLanes (lowBandAllpass);
        }
        gainStep (dynamics);
        const F x = simd::makePair<A> (n > 0 ? cleanSample (data[0][i]) : 0.0f, n > 1 ? cleanSample (data[1][i]) : 0.0f);
        F lowRaw, upper, mid, high;
        split.split (x, lowRaw, upper);
        upperSplit.split (upper, mid, high);
        const F low = lowAllpass.allpass (lowRaw);

        const F gain = dynamics.step (low, mid, high);
        const F out = (mid * simd::broadcastLane<1> (gain) + low * simd::broadcastLane<0> (gain)) + high * simd::broadcastLane<2> (gain);
        if (n > 0)
            data[0][i] = simd::firstLane (out);
        if (n > 1)
            data[1][i] = simd::lane<1> (out);
    }
    split.store (lowMidSplit);
    upperSplit.store (midHighSplit);
    lowAllpass.store (lowBandAllpass);

    float blockMin[4];
    dynamics.store (envelope, gainDb, blockMin);

    // Silence decays the recursive states into the subnormal range: flush them once a block.
    for (auto* f : { &lowMidSplit, &midHighSplit, &lowBandAllpass })
        for (auto* state : { f->s1, f->s2, f->s3, f->s4 })
            for (int c = 0; c < 2; ++c)
                snapToZero (state[c]);
    for (int b = 0; b < 3; ++b)
    {
        snapToZero (envelope[b]);
        snapToZero (gainDb[b]);
    }

    // Filters or levels gone non-finite (samples near the float limit) start again from silence.
    bool finite = std::isfinite (envelope[0] + envelope[1] + envelope[2] + gainDb[0] + gainDb[1] + gainDb[2]);
    for (int c = 0; c < n && N > 0 && finite; ++c)
        finite = std::isfinite (data[c][N - 1]);
    if (! finite)
    {
        reset();
        for (int c = 0; c < n; ++c)
            for (int i = 0; i < N; ++i)
                data[c][i] = cleanSample (data[c][i]);
    }

    float largest = 0.0f;
    for (int b = 0; b < 3; ++b)
    {
        // Written as +0 when the band was not reduced, so the status never shows "--0.0".
        const float reduction = std::isfinite (blockMin[b]) && blockMin[b] < 0.0f ? -blockMin[b] : 0.0f;
        bandGainReductionDb[b].exchange (reduction);
        largest = std::max (largest, reduction);
    }
    gainReductionDb.exchange (largest);
}

double Moltibandi::getTailLengthSeconds() const
{
    // A second-order section of Q 0.7071 at fc falls by 60 dB in ln(1000) / (0.7071 * 2 pi fc):
    // two such sections in each crossover, one more in the low band's all-pass.
    const double rate = tailRate.load (std::memory_order_relaxed);
    const auto [fLow, fHigh] = crossoverFrequencies (floatParam (Param::lowx), floatParam (Param::highx), rate);
    const auto ring = [] (float fc)
    { return std::log (1000.0) / (0.70710678 * 2.0 * juce::MathConstants<double>::pi * (double) fc); };
    return 2.0 * ring (fLow) + 3.0 * ring (fHigh);
}

// Gives text such as "L -3.2  M -0.0  H -1.5 dB". The minus signs are part of the text, so the
// stored reductions have to be non-negative. The bands are read one after another and may stem
// from different blocks.
juce::String Moltibandi::getStatusText() const
{
    auto text = [this] (int b)
    {
        const float r = bandGainReductionDb[b].load();
        return juce::String (r > 0.0f ? (double) r : 0.0, 1);
    };
    return "L -" + text (0) + "  M -" + text (1) + "  H -" + text (2) + " dB";
}

} // namespace ruvo
