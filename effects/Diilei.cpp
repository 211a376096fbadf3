#include "effects/Diilei.h"

#include <cmath>
#include <limits>

namespace ruvo
{

// The calls must stay in the order of the Param enum, since values are looked up by those
// positions; a parameter inserted here alone would shift all that follow. Feedback reaches a
// factor of 1.1, so echoes can build up until the saturation in the loop holds them.
void Diilei::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addBool (group, "sync", "Sync", true, true);
    addChoice (group, "note", "Note", getNoteDivisionNames(), 7, true);
    addFloat (group, "feedback", "Feedback", 0.0f, 110.0f, 35.0f, Unit::Percent, true, linear);
    addFloat (group, "level", "Echo Level", 0.0f, 100.0f, 50.0f, Unit::Percent, true, linear);
    addFloat (group, "tone", "Tone", 500.0f, 20000.0f, 7000.0f, Unit::Hertz, true, 4000.0f);
    addFloat (group, "duck", "Duck", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addChoice (group, "mode", "Mode", { "Digital", "Tape", "BBD" }, 1, true);
    addFloat (group, "time", "Time", 1.0f, 2000.0f, 375.0f, Unit::Milliseconds, false, 300.0f);
    addBool (group, "pingpong", "Ping-Pong", false, false);
    addFloat (group, "lowcut", "Low Cut", 20.0f, 2000.0f, 120.0f, Unit::Hertz, false, 200.0f);
    addFloat (group, "mod", "Modulation", 0.0f, 100.0f, 15.0f, Unit::Percent, false, linear);
    addFloat (group, "drive", "Saturation", 0.0f, 100.0f, 20.0f, Unit::Percent, false, linear);
    addFloat (group, "spread", "L/R Offset", 0.0f, 50.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "width", "Width", 0.0f, 100.0f, 100.0f, Unit::Percent, false, linear);
    addBool (group, "freeze", "Freeze", false, false);
    addBool (group, "killdry", "Kill Dry", false, false);
}

void Diilei::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // Allocated full of zeros here, off the audio thread; reset() never clears them.
    delayLine.prepare ((int) std::ceil (sampleRate * 4.2), 2);
    lazy.prepared (delayLine.getSize());
    laws = {};
    smoothedDelay = smoothedRightDelay = -1.0;
    fadePosition = 1.0f;
}

void Diilei::releaseResources()
{
    delayLine.release();
    lazy = {};
}

void Diilei::reset()
{
    lazy.reset();
    toneFilter.reset();
    lowCutFilter.reset();
    saturator[0].reset();
    saturator[1].reset();
    duckEnvelope = 0.0f;
    wow.phase = 0.0f;
    flutter.phase = 0.3f;
    wowSineMemo = {};
    flutterSineMemo = {};
    // The noise restarts too, so that a reset effect renders the same input identically.
    noiseState = randomSeed;
    lastOut[0] = lastOut[1] = 0.0f;
    smoothedDelay = smoothedRightDelay = -1.0;
    fadePosition = 1.0f;
    freezeAmount = 0.0f;
    for (auto* r : { &echoRamp, &widthRamp, &duckRamp, &modulationRamp })
        r->snapNext();
}

// With sync on, the tempo decides, and a bpm that is NaN or infinite counts as 120; with sync off,
// bpm is ignored.
double Diilei::delayTimeMs (double bpm) const noexcept
{
    if (! boolParam (Param::sync))
        return floatParam (Param::time);
    return noteDivisionDelayMs (choiceParam (Param::note), std::isfinite (bpm) ? bpm : 120.0);
}

struct Diilei::Block
{
    double targetDelay, targetRight; // samples
    double glide;                    // per-sample step of the 80 ms one-pole
    double maxGlideStep;             // the fastest a glide may move a read, in samples per sample
    float feedback, drive, dry, rightFactor, freezeStep, fadeStep;
    bool bbd, pingpong, frozen;
};

namespace
{
    // Echo level, width and duck amount reach a new setting over 20 ms; a modulation depth too.
    constexpr double gainRampMs = 20.0;
    // A jump of the delay crossfades between the old and the new reads over 30 ms.
    constexpr double delayFadeMs = 30.0;
    // In Digital, a glide whose one-pole would move a read faster than this (in samples per
    // sample: 2 % of pitch) crossfades instead; Tape and BBD glide at up to half a sample per
    // sample (pitch between 0.5 and 1.5 times), as a tape's speed would.
    constexpr double digitalGlideSpeed = 0.02;
    constexpr double tapeGlideSpeed = 0.5;

    // The peak of the loop's two Butterworth sections together, low-pass at `toneHz` and
    // high-pass at `lowCutHz` (both pre-warped as Svf::setup does): the product of the two
    // magnitudes is largest at the geometric centre of the warped corners, 1 / (1 + r^2) with
    // r the ratio of the high-pass corner to the low-pass one.
    double loopFilterPeak (double sampleRate, double toneHz, double lowCutHz) noexcept
    {
        const auto warped = [sampleRate] (double f)
        {
            f = juce::jlimit (5.0, 0.49 * sampleRate, f);
            return std::tan (f * juce::MathConstants<double>::pi / sampleRate);
        };
        const double r = warped (lowCutHz) / warped (toneHz);
        return 1.0 / (1.0 + r * r);
    }
} // namespace

void Diilei::process (const ProcessContext& ctx) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    auto& buffer = *ctx.buffer;
    const int n = buffer.getNumSamples();
    const int c = juce::jmin (buffer.getNumChannels(), 2);
    const double t = delayTimeMs (ctx.bpm);
    if (std::isfinite (ctx.bpm) && ctx.bpm > 0.0)
        lastBpm.store (ctx.bpm, std::memory_order_relaxed);
    if (c == 0 || n == 0 || ! delayLine.isPrepared())
        return;

    double D = t * 0.001 * sampleRate;
    D = D < 1.0 ? 1.0 : juce::jmin (D, 4.0 * sampleRate);
    const float rightFactor = 1.0f + floatParam (Param::spread) / 100.0f;
    const double DR = (double) rightFactor * D;
    if (smoothedDelay < 0.0)
    {
        smoothedDelay = D;
        smoothedRightDelay = DR;
        fadePosition = 1.0f;
    }

    const int mode = juce::jlimit (0, 2, choiceParam (Param::mode));
    const float toneSetting = floatParam (Param::tone);
    const float tone = mode == Bbd ? juce::jmin (toneSetting, 4500.0f) : toneSetting;
    const float lowCut = floatParam (Param::lowcut);
    if (! (sampleRate == laws.rate && tone == laws.tone && lowCut == laws.lowCut))
        updateLaws (tone, lowCut);

    Block b;
    b.glide = laws.glide;
    b.feedback = floatParam (Param::feedback) / 100.0f;
    b.drive = 1.0f + (mode == Digital ? 0.9f : 3.0f) * floatParam (Param::drive) / 100.0f;
    b.dry = boolParam (Param::killdry) ? 0.0f : 1.0f;
    b.rightFactor = rightFactor;
    b.freezeStep = laws.freezeStep;
    b.fadeStep = laws.fadeStep;
    b.bbd = mode == Bbd;
    b.pingpong = boolParam (Param::pingpong);
    b.frozen = boolParam (Param::freeze);
    b.maxGlideStep = mode == Digital ? std::numeric_limits<double>::max() : tapeGlideSpeed;

    // A jump in Digital, while nothing is frozen or fading: the reads at the old delays fade
    // out while those at the new ones fade in. While a fade runs the delays hold still.
    const bool fading = fadePosition < 1.0f;
    const double jump = juce::jmax (std::abs (D - smoothedDelay), std::abs (DR - smoothedRightDelay));
    if (! fading && mode == Digital && ! b.frozen && freezeAmount == 0.0f && jump * b.glide > digitalGlideSpeed)
    {
        fadeFromLeft = smoothedDelay;
        fadeFromRight = smoothedRightDelay;
        smoothedDelay = D;
        smoothedRightDelay = DR;
        fadePosition = 0.0f;
    }
    b.targetDelay = fadePosition < 1.0f ? smoothedDelay : D;
    b.targetRight = fadePosition < 1.0f ? smoothedRightDelay : DR;

    const int gainRamp = laws.gainRamp;
    echoRamp.setTarget (floatParam (Param::level) / 100.0f, gainRamp);
    widthRamp.setTarget (floatParam (Param::width) / 100.0f, gainRamp);
    duckRamp.setTarget (floatParam (Param::duck) / 100.0f, gainRamp);
    modulationRamp.setTarget (floatParam (Param::mod) / 100.0f * (mode == Digital ? 0.2f : 1.0f), gainRamp);

    float* left = buffer.getWritePointer (0);
    float* right = c > 1 ? buffer.getWritePointer (1) : nullptr;
    if (lazy.pending())
        run<true> (b, left, right, n);
    else
        run<false> (b, left, right, n);
    lazy.advance (n);

    // The recursive states see only bounded input; should one still turn non-finite, it
    // starts again from silence here instead of living on.
    if (! (toneFilter.isFinite() && lowCutFilter.isFinite()))
    {
        toneFilter.reset();
        lowCutFilter.reset();
    }
    for (auto& s : saturator)
        if (! (std::isfinite (s.prevInput) && std::isfinite (s.prevAntiderivative)))
            s.reset();

    delayMsForStatus.exchange ((float) t);
}

void Diilei::updateLaws (float tone, float lowCut) noexcept
{
    if (sampleRate != laws.rate)
    {
        duckTimes.set (sampleRate, 5.0f, 250.0f);
        laws.glide = 1.0 - std::exp (-1.0 / (sampleRate * 0.08));
        laws.freezeStep = 1.0f - std::exp (-1.0f / (0.02f * (float) sampleRate));
        laws.fadeStep = 1.0f / (float) rampLength (sampleRate, delayFadeMs);
        laws.gainRamp = rampLength (sampleRate, gainRampMs);
    }
    toneFilter.setup (false, sampleRate, tone, 2);
    lowCutFilter.setup (true, sampleRate, lowCut, 2);
    laws.rate = sampleRate;
    laws.tone = tone;
    laws.lowCut = lowCut;
}

template <bool Lazy>
void Diilei::run (const Block& block, float* left, float* right, int n) noexcept
{
    constexpr int chunk = 32;
    // The loop's working copies, so that it keeps its state in registers (both filters are of
    // order 2, a single section each), and per frame of a chunk: inputs and the two read delays
    // (and, while a fade runs, the two read delays it fades from, and its position), the freeze
    // amount, the duck envelope, the reads and the written values. The paths off the settled one
    // are out of line and reach all of it through one pointer.
    struct Loop
    {
        Diilei* d;
        Block b;
        float* left;
        float* right;
        int n;
        RingView lineL, lineR;
        int32_t mask, pos;
        int64_t k;
        float fs, freezeTarget, invDrive;
        double S, SR;
        float env, fz, fade, fadeLeft, fadeRight, pL, pR;
        Svf tone, lowCut;
        StereoTanhAdaa sat;
        uint32_t noise;
        EnvelopeTimes duckCoefficients;
        SineRamp flutterSine, wowSine;
        int start = 0, m = 0;
        float shortest = 0.0f;
        bool fadingChunk = false, frozenChunk = false, freeChunk = true;
        float inL[chunk], inR[chunk], delayL[chunk], delayR[chunk], fromL[chunk], fromR[chunk], fades[chunk], fzs[chunk];
        float envelope[chunk], yL[chunk], yR[chunk], wL[chunk], wR[chunk];
        // The wet signal goes straight to the output (whose inputs have been read by then); that
        // of a right channel the buffer does not have, to wR (its writes are done by then).
        float* wetL = nullptr;
        float* wetR = nullptr;

        // The BBD's hiss, left then right, after the saturation.
        void hiss (float& wl, float& wr) noexcept
        {
            noise = xorshift32 (noise);
            wl += randomValue (noise) * 0.0004f;
            noise = xorshift32 (noise);
            wr += randomValue (noise) * 0.0004f;
        }
        // Saturation of both channels' filtered feedback, and the hiss.
        void saturate (float& wl, float& wr) noexcept
        {
            float a = b.drive * wl, c = b.drive * wr;
            sat.process (a, c);
            wl = a * invDrive;
            wr = c * invDrive;
            if (b.bbd)
                hiss (wl, wr);
        }
        // The fed values of a frame from the last outputs and the inputs, before the filters.
        void feed (float prevL, float prevR, float inL, float inR, float& wl, float& wr) const noexcept
        {
            if (b.pingpong)
            {
                wl = b.feedback * prevR + (inL + inR) * 0.5f;
                wr = b.feedback * prevL;
            }
            else
            {
                wl = b.feedback * prevL + inL;
                wr = b.feedback * prevR + inR;
            }
        }
        // One step of a glide towards `target`, no faster than the mode allows.
        void glideStep (double& value, double target) const noexcept
        {
            if (value == target)
                return;
            const double step = juce::jlimit (-b.maxGlideStep, b.maxGlideStep, (target - value) * b.glide);
            value += step;
            if (std::abs (target - value) < 1.0e-6)
                value = target;
        }
        // The duck envelope of the dry input, frame by frame.
        void follow() noexcept
        {
            for (int i = 0; i < m; ++i)
                envelope[i] = duckCoefficients.follow (env, juce::jmax (std::abs (inL[i]), std::abs (inR[i])));
        }
        // While a delay glides, a fade runs, the freeze moves or the modulation depth does: the
        // glides, inputs and read delays frame by frame.
        __attribute__ ((noinline, cold)) void movingDelays() noexcept
        {
            shortest = std::numeric_limits<float>::max();
            for (int i = 0; i < m; ++i)
            {
                glideStep (S, b.targetDelay);
                glideStep (SR, b.targetRight);

                const float L = saneInput (left[start + i]);
                const float R = right != nullptr ? saneInput (right[start + i]) : L;
                inL[i] = L;
                inR[i] = R;

                const float modulation = d->modulationRamp.next();
                const float mo = modulation * fs * 0.003f * wowSine.next() + modulation * fs * 0.0003f * flutterSine.next();
                const float Sf = (float) S;
                // At rest the right delay is the offset times the left one, as in the settled path.
                const float Srf = (S == b.targetDelay && SR == b.targetRight) ? b.rightFactor * Sf : (float) SR;
                float dL = Sf + mo;
                float dR = Srf - mo;
                if (fz != freezeTarget)
                {
                    fz += (freezeTarget - fz) * b.freezeStep;
                    if (std::abs (freezeTarget - fz) < 1.0e-4f)
                        fz = freezeTarget;
                }
                if (fz > 0.0f)
                {
                    dL = (1.0f - fz) * dL + fz * std::round (Sf);
                    dR = (1.0f - fz) * dR + fz * std::round (Srf);
                }
                fzs[i] = fz;
                delayL[i] = dL;
                delayR[i] = dR;
                shortest = juce::jmin (shortest, dL, dR);
                if (fadingChunk)
                {
                    fade = juce::jmin (1.0f, fade + b.fadeStep);
                    fades[i] = fade;
                    fromL[i] = fadeLeft + mo;
                    fromR[i] = fadeRight - mo;
                    shortest = juce::jmin (shortest, fromL[i], fromR[i]);
                }
            }
            // Frozen throughout the chunk, free throughout, or on the way between: then the
            // written value crossfades from the fed one to the recirculated one (or back).
            frozenChunk = fzs[0] == 1.0f && fzs[m - 1] == 1.0f;
            freeChunk = ! b.frozen && fzs[0] == 0.0f && fzs[m - 1] == 0.0f;
        }
        // The reads at the delays a fade leaves, faded out against those at the new ones.
        __attribute__ ((noinline, cold)) void fadeSpanReads() noexcept
        {
            float oL[chunk], oR[chunk];
            readCubicSpan<Lazy> (lineL, pos, fromL, oL, m, k);
            readCubicSpan<Lazy> (lineR, pos, fromR, oR, m, k);
            for (int i = 0; i < m; ++i)
            {
                yL[i] = oL[i] + fades[i] * (yL[i] - oL[i]);
                yR[i] = oR[i] + fades[i] * (yR[i] - oR[i]);
            }
        }
        __attribute__ ((noinline)) void hissRun() noexcept
        {
            for (int i = 0; i < m; ++i)
                hiss (wL[i], wR[i]);
        }
        // The written values of a chunk read before it, while frozen or on the way: the
        // recirculated values, or the fed ones crossfaded towards them.
        __attribute__ ((noinline, cold)) void frozenSpanWrites() noexcept
        {
            float frozenL[chunk], frozenR[chunk];
            for (int i = 0; i < m; ++i)
            {
                const float prevL = i == 0 ? pL : yL[i - 1];
                const float prevR = i == 0 ? pR : yR[i - 1];
                frozenL[i] = b.pingpong ? prevR : prevL;
                frozenR[i] = b.pingpong ? prevL : prevR;
                feed (prevL, prevR, inL[i], inR[i], wL[i], wR[i]);
            }
            if (frozenChunk)
            {
                copyRun (wL, frozenL, m);
                copyRun (wR, frozenR, m);
                follow();
                return;
            }
            processFilteredSaturationStereo (tone, lowCut, sat, wL, wR, m, b.drive, invDrive, duckCoefficients, env, inL, inR, envelope);
            if (b.bbd)
                hissRun();
            for (int i = 0; i < m; ++i)
            {
                wL[i] += fzs[i] * (frozenL[i] - wL[i]);
                wR[i] += fzs[i] * (frozenR[i] - wR[i]);
            }
        }
        // Reads within the chunk (delays shorter than a chunk): each frame reads and writes in turn.
        __attribute__ ((noinline)) void framewise() noexcept
        {
            follow();
            for (int i = 0; i < m; ++i)
            {
                const int32_t p = (pos + i) & mask;
                yL[i] = RingRead<Lazy>::cubic (lineL, p, delayL[i], k + i, false);
                yR[i] = RingRead<Lazy>::cubic (lineR, p, delayR[i], k + i, false);
                if (fadingChunk)
                {
                    const float oL = RingRead<Lazy>::cubic (lineL, p, fromL[i], k + i, false);
                    const float oR = RingRead<Lazy>::cubic (lineR, p, fromR[i], k + i, false);
                    yL[i] = oL + fades[i] * (yL[i] - oL);
                    yR[i] = oR + fades[i] * (yR[i] - oR);
                }
                const float frozenL = b.pingpong ? pR : pL;
                const float frozenR = b.pingpong ? pL : pR;
                if (frozenChunk)
                {
                    wL[i] = frozenL;
                    wR[i] = frozenR;
                }
                else
                {
                    feed (pL, pR, inL[i], inR[i], wL[i], wR[i]);
                    wL[i] = lowCut.processSample (tone.processSample (wL[i], 0), 0);
                    wR[i] = lowCut.processSample (tone.processSample (wR[i], 1), 1);
                    saturate (wL[i], wR[i]);
                    if (! freeChunk)
                    {
                        wL[i] += fzs[i] * (frozenL - wL[i]);
                        wR[i] += fzs[i] * (frozenR - wR[i]);
                    }
                }
                lineL.ring[p] = wL[i];
                lineR.ring[p] = wR[i];
                pL = yL[i];
                pR = yR[i];
            }
        }
        // Echo width and level while one of them moves.
        __attribute__ ((noinline, cold)) void movingWet() noexcept
        {
            for (int i = 0; i < m; ++i)
            {
                const float mid = (yL[i] + yR[i]) * 0.5f;
                const float side = (yL[i] - yR[i]) * 0.5f * d->widthRamp.next();
                const float echo = d->echoRamp.next();
                wetL[i] = (mid + side) * echo;
                wetR[i] = (mid - side) * echo;
            }
        }
        // The ducking of the wet signal by the dry input's envelope.
        __attribute__ ((noinline)) void duckWet (bool gainsMoving) noexcept
        {
            float share[chunk], duck[chunk];
            duckShares (envelope, share, m);
            if (gainsMoving)
                d->duckRamp.fill (duck, m);
            else
                std::fill (duck, duck + m, d->duckRamp.value());
            for (int i = 0; i < m; ++i)
            {
                const float duckGain = 1.0f - duck[i] * share[i];
                wetL[i] *= duckGain;
                wetR[i] *= duckGain;
            }
        }

        void chunks() noexcept
        {
            // Whole chunks with their length known here, so that their loops run without remainders.
            for (start = 0; start < n; start += chunk)
            {
                if (n - start >= chunk)
                    oneChunk (chunk);
                else
                    oneChunk (n - start);
            }
        }

        __attribute__ ((always_inline)) void oneChunk (const int frames) noexcept
        {
            m = frames;
            // (The loops below take the length from the argument, a constant for whole chunks.)
            const int m = frames;
            d->flutterSineMemo.start (flutterSine, d->flutter, 6.5f / fs, m);
            d->wowSineMemo.start (wowSine, d->wow, 0.6f / fs, m);

            fadingChunk = fade < 1.0f;
            if (S == b.targetDelay && SR == b.targetRight && fz == freezeTarget && fz == 0.0f && ! fadingChunk
                && ! d->modulationRamp.moving())
            {
                // Settled, as almost always: the same arithmetic in vectorisable loops, free of the freeze.
                const float modulation = d->modulationRamp.value();
                const float wowDepth = modulation * fs * 0.003f;
                const float flutterDepth = modulation * fs * 0.0003f;
                saneInputs (left + start, inL, m);
                if (right != nullptr)
                    saneInputs (right + start, inR, m);
                else
                    copySamples (inR, inL, m);
                // (No fade runs here: its delays' room holds the two sines.)
                float* const wowValues = fromL;
                float* const flutterValues = fromR;
                // The ramps in locals, which the stores beside them cannot touch.
                SineRamp wowRamp = wowSine, flutterRamp = flutterSine;
                for (int i = 0; i < m; ++i)
                {
                    wowValues[i] = wowRamp.next();
                    flutterValues[i] = flutterRamp.next();
                }
                wowSine = wowRamp;
                flutterSine = flutterRamp;
                const float Sf = (float) S, Sr = b.rightFactor * Sf;
                for (int i = 0; i < m; ++i)
                {
                    const float mo = wowDepth * wowValues[i] + flutterDepth * flutterValues[i];
                    delayL[i] = Sf + mo;
                    delayR[i] = Sr - mo;
                }
                shortest = std::min (smallestOf (delayL, m), smallestOf (delayR, m));
                frozenChunk = false;
                freeChunk = true;
            }
            else
                movingDelays();

            if (shortest >= (float) (m + 2))
            {
                // Every read of the chunk lies before the chunk: all reads first, then the feedback
                // path over the chunk as blocks, then all writes. The arithmetic is the per-frame one.
                readCubicSpan<Lazy> (lineL, pos, delayL, yL, m, k);
                readCubicSpan<Lazy> (lineR, pos, delayR, yR, m, k);
                if (fadingChunk)
                    fadeSpanReads();
                if (freeChunk)
                {
                    for (int i = 0; i < m; ++i)
                    {
                        const float prevL = i == 0 ? pL : yL[i - 1];
                        const float prevR = i == 0 ? pR : yR[i - 1];
                        feed (prevL, prevR, inL[i], inR[i], wL[i], wR[i]);
                    }
                    processFilteredSaturationStereo (tone, lowCut, sat, wL, wR, m, b.drive, invDrive, duckCoefficients, env, inL, inR,
                                                     envelope);
                    if (b.bbd)
                        hissRun();
                }
                else
                    frozenSpanWrites();
                writeRunInline (lineL, pos, wL, m);
                writeRunInline (lineR, pos, wR, m);
                pL = yL[m - 1];
                pR = yR[m - 1];
            }
            else
                framewise();
            pos = (pos + m) & mask;
            k += m;

            // Echo width, level and ducking, and the dry signal (a duck gain of 1 leaves out its product).
            wetL = left + start;
            wetR = right != nullptr ? right + start : wR;
            const bool gainsMoving = d->echoRamp.moving() || d->widthRamp.moving() || d->duckRamp.moving();
            if (! gainsMoving)
            {
                const float width = d->widthRamp.value(), echo = d->echoRamp.value();
                for (int i = 0; i < m; ++i)
                {
                    const float mid = (yL[i] + yR[i]) * 0.5f;
                    const float side = (yL[i] - yR[i]) * 0.5f * width;
                    wetL[i] = (mid + side) * echo;
                    wetR[i] = (mid - side) * echo;
                }
            }
            else
                movingWet();
            if (d->duckRamp.value() > 0.0f || d->duckRamp.moving())
                duckWet (gainsMoving);
            else if (gainsMoving)
                d->duckRamp.advance (m);
            const float dry = b.dry;
            for (int i = 0; i < m; ++i)
                wetL[i] = wetL[i] + inL[i] * dry;
            if (right != nullptr)
                for (int i = 0; i < m; ++i)
                    wetR[i] = wetR[i] + inR[i] * dry;
        }
    };

    Loop loop;
    loop.d = this;
    loop.b = block;
    loop.left = left;
    loop.right = right;
    loop.n = n;
    loop.lineL = RingView (delayLine, 0);
    loop.lineR = RingView (delayLine, 1);
    loop.mask = delayLine.mask;
    loop.pos = delayLine.writePos;
    loop.k = lazy.framesWritten;
    loop.fs = (float) sampleRate;
    loop.freezeTarget = block.frozen ? 1.0f : 0.0f;
    loop.invDrive = 1.0f / block.drive;
    loop.S = smoothedDelay;
    loop.SR = smoothedRightDelay;
    loop.env = duckEnvelope;
    loop.fz = freezeAmount;
    loop.fade = fadePosition;
    loop.fadeLeft = (float) fadeFromLeft;
    loop.fadeRight = (float) fadeFromRight;
    loop.pL = lastOut[0];
    loop.pR = lastOut[1];
    loop.tone = toneFilter.sections[0];
    loop.lowCut = lowCutFilter.sections[0];
    loop.sat.load (saturator[0], saturator[1]);
    loop.noise = noiseState;
    loop.duckCoefficients = duckTimes;

    loop.chunks();

    delayLine.writePos = loop.pos;
    toneFilter.sections[0].state[0] = loop.tone.state[0];
    toneFilter.sections[0].state[1] = loop.tone.state[1];
    lowCutFilter.sections[0].state[0] = loop.lowCut.state[0];
    lowCutFilter.sections[0].state[1] = loop.lowCut.state[1];
    loop.sat.store (saturator[0], saturator[1]);
    noiseState = loop.noise;
    smoothedDelay = loop.S;
    smoothedRightDelay = loop.SR;
    fadePosition = loop.fade;
    duckEnvelope = loop.env;
    freezeAmount = loop.fz;
    lastOut[0] = loop.pL;
    lastOut[1] = loop.pR;
}

double Diilei::getTailLengthSeconds() const
{
    // Frozen, the loop holds for ever; otherwise each pass round the loop loses the feedback
    // times the filters' peak, and the tail lasts until the echo has fallen 60 dB below the
    // input (the first echo comes at the echo level).
    if (boolParam (Param::freeze))
        return std::numeric_limits<double>::infinity();
    const double rate = sampleRate;
    const double ms = juce::jlimit (1000.0 / rate, 4000.0, delayTimeMs (lastBpm.load (std::memory_order_relaxed)));
    const double rightFactor = 1.0 + floatParam (Param::spread) / 100.0;
    const bool bbd = choiceParam (Param::mode) == Bbd;
    const double tone = bbd ? juce::jmin (floatParam (Param::tone), 4500.0f) : floatParam (Param::tone);
    // The longest read: the right line's, plus the deepest wow and flutter.
    const double pass = ms * 0.001 * rightFactor + 0.0033 * floatParam (Param::mod) / 100.0;
    const double loopGain = floatParam (Param::feedback) / 100.0 * loopFilterPeak (rate, tone, floatParam (Param::lowcut));
    if (loopGain >= 1.0)
        return std::numeric_limits<double>::infinity();
    const double echo = floatParam (Param::level) / 100.0;
    if (echo * 1000.0 <= 1.0)
        return 0.0;
    const double passes = loopGain > 0.0 ? 1.0 + std::log (1000.0 * echo) / std::log (1.0 / loopGain) : 1.0;
    return pass * passes;
}

juce::String Diilei::getStatusText() const { return juce::String (delayMsForStatus.load()) + " ms"; }

} // namespace ruvo
