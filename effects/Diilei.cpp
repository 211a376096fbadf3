/*
 * Echoes a mono or stereo signal through two delay rings whose output feeds back into them.
 * process turns the parameters into a Block of fixed factors once per call, then run walks the
 * buffer in chunks of up to 32 frames: glide the delays, read the rings, build and write the
 * feedback, and mix echo and dry input into the same buffer. Filters, envelope, noise and last
 * echoes live in members, move into locals for the loop and are stored again at its end. Until
 * prepare has sized the rings, process leaves its buffer unchanged.
 */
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
    // A negative delay means that none is set yet: process then takes its target at once instead
    // of gliding there from a stale value, which would bend the pitch of the first echoes.
    smoothedDelay = -1.0;
}

void Diilei::releaseResources()
{
    delayLine.release();
    lazy = {};
}

void Diilei::reset()
{
    // The rings keep their old contents. Only the count of frames written starts again, and the
    // Lazy reads in run use it to treat what lies further back as silence.
    lazy.reset();
    toneFilter.reset();
    lowCutFilter.reset();
    saturator[0].reset();
    saturator[1].reset();
    duckEnvelope = 0.0f;
    wow.phase = 0.0f;
    // Starts away from wow's phase of 0, so that the two modulations do not begin in step.
    flutter.phase = 0.3f;
    wowSineMemo = {};
    flutterSineMemo = {};
    // The noise restarts too, so that a reset effect renders the same input identically.
    noiseState = randomSeed;
    lastOut[0] = lastOut[1] = 0.0f;
    smoothedDelay = -1.0;
    freezeAmount = 0.0f;
}

// With sync on, the tempo decides, and a bpm that is NaN or infinite counts as 120; with sync off,
// bpm is ignored.
double Diilei::delayTimeMs (double bpm) const noexcept
{
    if (! boolParam (Param::sync))
        return floatParam (Param::time);
    return noteDivisionDelayMs (choiceParam (Param::note), std::isfinite (bpm) ? bpm : 120.0);
}

// Values that hold for one call of process, worked out once so that the loops in run read no
// parameters.
struct Diilei::Block
{
    double targetDelay; // samples
    double glide;       // per-sample step of the 80 ms one-pole
    float feedback, drive, dry, modulation, rightFactor, width, echo, duck, freezeStep;
    bool bbd, pingpong, frozen;
};

void Diilei::process (const ProcessContext& ctx) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    auto& buffer = *ctx.buffer;
    const int n = buffer.getNumSamples();
    const int c = juce::jmin (buffer.getNumChannels(), 2);
    const double t = delayTimeMs (ctx.bpm);
    if (c == 0 || n == 0 || ! delayLine.isPrepared())
        return;

    // 375 ms at 48 kHz gives 18000 samples. The bounds of 1 sample and 4 s apply to this target;
    // run adds the right channel's offset and the modulation afterwards.
    double D = t * 0.001 * sampleRate;
    D = D < 1.0 ? 1.0 : juce::jmin (D, 4.0 * sampleRate);
    if (smoothedDelay < 0.0)
        smoothedDelay = D;

    const int mode = juce::jlimit (0, 2, choiceParam (Param::mode));
    const float tone = floatParam (Param::tone);
    // BBD caps the tone at 4.5 kHz however high the parameter is set. The order of 2, here and for
    // the low cut, must stay: run copies and stores section 0 alone.
    toneFilter.setup (false, sampleRate, mode == Bbd ? juce::jmin (tone, 4500.0f) : tone, 2);
    lowCutFilter.setup (true, sampleRate, floatParam (Param::lowcut), 2);
    duckTimes.set (sampleRate, 5.0f, 250.0f);

    Block b;
    b.targetDelay = D;
    // At 48 kHz the step is about 0.00026, so 63 % of a change in delay is done after 3840
    // samples.
    b.glide = 1.0 - std::exp (-1.0 / (sampleRate * 0.08));
    b.feedback = floatParam (Param::feedback) / 100.0f;
    // Full saturation gives a drive of 1.9 in Digital and 4 in the other modes. It starts at 1, so
    // run can divide by it.
    b.drive = 1.0f + (mode == Digital ? 0.9f : 3.0f) * floatParam (Param::drive) / 100.0f;
    b.dry = boolParam (Param::killdry) ? 0.0f : 1.0f;
    b.modulation = floatParam (Param::mod) / 100.0f * (mode == Digital ? 0.2f : 1.0f);
    b.rightFactor = 1.0f + floatParam (Param::spread) / 100.0f;
    b.width = floatParam (Param::width) / 100.0f;
    b.echo = floatParam (Param::level) / 100.0f;
    b.duck = floatParam (Param::duck) / 100.0f;
    b.freezeStep = 1.0f - std::exp (-1.0f / (0.02f * (float) sampleRate));
    b.bbd = mode == Bbd;
    b.pingpong = boolParam (Param::pingpong);
    b.frozen = boolParam (Param::freeze);

    float* left = buffer.getWritePointer (0);
    // In mono this stays null; run then feeds the left input to both rings and writes the left
    // output only.
    float* right = c > 1 ? buffer.getWritePointer (1) : nullptr;
    // The variant is chosen for the whole block. advance has to follow run, because run takes
    // framesWritten as the number of the block's first frame.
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

    // Publishes the time as set, before the bounds on D.
    delayMsForStatus.exchange ((float) t);
}

// Picks one of two routes per chunk by its shortest read delay: block by block if no read reaches
// into the chunk, else frame by frame. Both must do the same arithmetic and advance the same
// states in the same order, or the sound would change whenever a delay crosses the border.
template <bool Lazy>
void Diilei::run (const Block& block, float* left, float* right, int n) noexcept
{
    const Block b = block;
    const RingView lineL (delayLine, 0), lineR (delayLine, 1);
    const int32_t mask = delayLine.mask;
    int32_t pos = delayLine.writePos;
    int64_t k = lazy.framesWritten;

    const float fs = (float) sampleRate;
    // For a sine of amplitude 1, full modulation moves the delay by 3 ms for wow and 0.3 ms for
    // flutter, which is 144 and 14.4 samples at 48 kHz.
    const float wowDepth = b.modulation * fs * 0.003f;
    const float flutterDepth = b.modulation * fs * 0.0003f;
    const float freezeTarget = b.frozen ? 1.0f : 0.0f;
    // Takes the drive out again after the curve: at drive 4 a quiet 0.01 enters as 0.04 and leaves
    // close to 0.01, while loud input is held near 0.25. This bound keeps feedback above 100 %
    // from growing without end.
    const float invDrive = 1.0f / b.drive;

    // Working copies, so that the loop keeps its state in registers; both filters are of order
    // 2, a single section each.
    double S = smoothedDelay;
    float env = duckEnvelope;
    float fz = freezeAmount;
    float pL = lastOut[0], pR = lastOut[1];
    Svf tone = toneFilter.sections[0], lowCut = lowCutFilter.sections[0];
    StereoTanhAdaa sat;
    sat.load (saturator[0], saturator[1]);
    uint32_t noise = noiseState;
    const EnvelopeTimes duckCoefficients = duckTimes;

    // The BBD's hiss, left then right, after the saturation.
    const auto hiss = [&noise] (float& wl, float& wr) noexcept
    {
        // Two draws per frame, left first. The block route calls this in the same frame order, so
        // both routes continue one noise sequence.
        noise = xorshift32 (noise);
        wl += randomValue (noise) * 0.0004f;
        noise = xorshift32 (noise);
        wr += randomValue (noise) * 0.0004f;
    };
    // Saturation of both channels' filtered feedback, and the hiss.
    const auto saturate = [&] (float& wl, float& wr) noexcept
    {
        float a = b.drive * wl, c = b.drive * wr;
        sat.process (a, c);
        wl = a * invDrive;
        wr = c * invDrive;
        if (b.bbd)
            hiss (wl, wr);
    };

    // Short chunks let the block route serve short delays too: a full chunk needs 34 samples,
    // about 0.7 ms at 48 kHz.
    constexpr int chunk = 32;
    for (int start = 0; start < n; start += chunk)
    {
        const int m = juce::jmin (chunk, n - start);
        SineRamp flutterSine, wowSine;
        flutterSineMemo.start (flutterSine, flutter, 6.5f / fs, m);
        wowSineMemo.start (wowSine, wow, 0.6f / fs, m);

        // Per frame: glide, inputs and the two read delays.
        float inL[chunk], inR[chunk], delayL[chunk], delayR[chunk];
        float shortest = std::numeric_limits<float>::max();
        // Exact comparison works because the glides below snap to their targets once they are
        // close. A frozen loop does not come here, as its delays still need rounding.
        if (S == b.targetDelay && fz == freezeTarget && fz == 0.0f)
        {
            // Settled, as almost always: the same arithmetic in vectorisable loops.
            saneInputs (left + start, inL, m);
            if (right != nullptr)
                saneInputs (right + start, inR, m);
            else
                copySamples (inR, inL, m);
            float wowValues[chunk], flutterValues[chunk];
            for (int i = 0; i < m; ++i)
            {
                wowValues[i] = wowSine.next();
                flutterValues[i] = flutterSine.next();
            }
            const float Sf = (float) S, Sr = b.rightFactor * Sf;
            for (int i = 0; i < m; ++i)
            {
                const float mo = wowDepth * wowValues[i] + flutterDepth * flutterValues[i];
                // The modulation is added on the left and taken off on the right, so the two
                // delays sway in opposite directions.
                delayL[i] = Sf + mo;
                delayR[i] = Sr - mo;
            }
            shortest = std::min (smallestOf (delayL, m), smallestOf (delayR, m));
        }
        else
            for (int i = 0; i < m; ++i)
            {
                if (S != b.targetDelay)
                {
                    S += (b.targetDelay - S) * b.glide;
                    // Without the snap the glide could hang just short of its target, and the
                    // chunks would not count as settled.
                    if (std::abs (b.targetDelay - S) < 1.0e-6)
                        S = b.targetDelay;
                }

                const float L = saneInput (left[start + i]);
                const float R = right != nullptr ? saneInput (right[start + i]) : L;
                inL[i] = L;
                inR[i] = R;

                const float mo = wowDepth * wowSine.next() + flutterDepth * flutterSine.next();
                const float Sf = (float) S;
                float dL = Sf + mo;
                float dR = b.rightFactor * Sf - mo;
                if (fz != freezeTarget)
                {
                    fz += (freezeTarget - fz) * b.freezeStep;
                    if (std::abs (freezeTarget - fz) < 1.0e-4f)
                        fz = freezeTarget;
                }
                if (fz > 0.0f)
                {
                    // At fz = 0.5 half of the modulation is left, and a delay of 18000.4 has moved
                    // halfway to 18000. The right channel rounds its own delay, so its offset
                    // survives the freeze.
                    dL = (1.0f - fz) * dL + fz * std::round (Sf);
                    dR = (1.0f - fz) * dR + fz * std::round (b.rightFactor * Sf);
                }
                delayL[i] = dL;
                delayR[i] = dR;
                shortest = juce::jmin (shortest, dL, dR);
            }

        // The duck envelope of the dry input, frame by frame.
        float envelope[chunk];
        // The louder channel drives one envelope, so both echoes duck alike. env moves on with
        // each frame, so a frame must be followed exactly once.
        const auto follow = [&] (int from, int to) noexcept
        {
            for (int i = from; i < to; ++i)
                envelope[i] = duckCoefficients.follow (env, juce::jmax (std::abs (inL[i]), std::abs (inR[i])));
        };

        float yL[chunk], yR[chunk], wL[chunk], wR[chunk];
        // With m = 32 and a delay of 34, the last frame (31) reads around frame -3, which leaves
        // room for the neighbours that the cubic interpolation needs.
        if (shortest >= (float) (m + 2))
        {
            // Every read of the chunk lies before the chunk: all reads first, then the feedback
            // path over the chunk as blocks, then all writes. The arithmetic is the per-frame one.
            readCubicSpan<Lazy> (lineL, pos, delayL, yL, m, k);
            readCubicSpan<Lazy> (lineR, pos, delayR, yR, m, k);
            for (int i = 0; i < m; ++i)
            {
                // Feedback at frame i is the echo read at frame i - 1, so the loop is one frame
                // longer than the read delay. Frame 0 takes the last echo of the chunk before; the
                // frame-by-frame route does the same through pL and pR.
                const float prevL = i == 0 ? pL : yL[i - 1];
                const float prevR = i == 0 ? pR : yR[i - 1];
                // While frozen, the last echoes go back without input, feedback gain, filters,
                // saturation or hiss; ping-pong still swaps the sides.
                if (b.frozen)
                {
                    wL[i] = b.pingpong ? prevR : prevL;
                    wR[i] = b.pingpong ? prevL : prevR;
                }
                else if (b.pingpong)
                {
                    // The input enters on the left only and the echoes change sides: at 50 %
                    // feedback, filters aside, a pulse of 1 on both inputs returns as 1 left, 0.5
                    // right, 0.25 left.
                    wL[i] = b.feedback * prevR + (inL[i] + inR[i]) * 0.5f;
                    wR[i] = b.feedback * prevL;
                }
                else
                {
                    wL[i] = b.feedback * prevL + inL[i];
                    wR[i] = b.feedback * prevR + inR[i];
                }
            }
            // The combined routine in the other branch also fills envelope, so the frozen case,
            // which skips it, has to follow the input itself.
            if (b.frozen)
                follow (0, m);
            else
            {
                processFilteredSaturationStereo (tone, lowCut, sat, wL, wR, m, b.drive, invDrive, duckCoefficients, env, inL, inR,
                                                 envelope);
                if (b.bbd)
                    for (int i = 0; i < m; ++i)
                        hiss (wL[i], wR[i]);
            }
            writeRunInline (lineL, pos, wL, m);
            writeRunInline (lineR, pos, wR, m);
            pL = yL[m - 1];
            pR = yR[m - 1];
        }
        else
        {
            // Reads within the chunk: each frame reads and writes in turn.
            follow (0, m);
            for (int i = 0; i < m; ++i)
            {
                const int32_t p = (pos + i) & mask;
                // Reading comes before the write at p, so that later frames of this chunk can pick
                // up what this frame stores.
                yL[i] = RingRead<Lazy>::cubic (lineL, p, delayL[i], k + i, false);
                yR[i] = RingRead<Lazy>::cubic (lineR, p, delayR[i], k + i, false);
                if (b.frozen)
                {
                    wL[i] = b.pingpong ? pR : pL;
                    wR[i] = b.pingpong ? pL : pR;
                }
                else
                {
                    if (b.pingpong)
                    {
                        wL[i] = b.feedback * pR + (inL[i] + inR[i]) * 0.5f;
                        wR[i] = b.feedback * pL;
                    }
                    else
                    {
                        wL[i] = b.feedback * pL + inL[i];
                        wR[i] = b.feedback * pR + inR[i];
                    }
                    // The filters sit inside the loop, so a repeat passes them once more on every
                    // round and loses further highs and lows.
                    wL[i] = lowCut.processSample (tone.processSample (wL[i], 0), 0);
                    wR[i] = lowCut.processSample (tone.processSample (wR[i], 1), 1);
                    saturate (wL[i], wR[i]);
                }
                lineL.ring[p] = wL[i];
                lineR.ring[p] = wR[i];
                pL = yL[i];
                pR = yR[i];
            }
        }
        pos = (pos + m) & mask;
        k += m;

        // Echo width, level and ducking, and the dry signal (a duck gain of 1 leaves out its product).
        float wetL[chunk], wetR[chunk];
        for (int i = 0; i < m; ++i)
        {
            // Width acts on the output only, not on the loop. With echoes of 1 and 0 at 50 %
            // width, mid is 0.5 and side 0.25, giving 0.75 and 0.25; at 0 % both sides get mid.
            const float mid = (yL[i] + yR[i]) * 0.5f;
            const float side = (yL[i] - yR[i]) * 0.5f * b.width;
            wetL[i] = (mid + side) * b.echo;
            wetR[i] = (mid - side) * b.echo;
        }
        if (b.duck > 0.0f)
        {
            float share[chunk];
            duckShares (envelope, share, m);
            for (int i = 0; i < m; ++i)
            {
                // At full duck a share of 1 mutes the echo and a share of 0.5 halves it; the dry
                // signal is not ducked.
                const float duckGain = 1.0f - b.duck * share[i];
                wetL[i] *= duckGain;
                wetR[i] *= duckGain;
            }
        }
        // The output overwrites the input, which is why the dry part comes from the copy in inL.
        float* outL = left + start;
        for (int i = 0; i < m; ++i)
            outL[i] = wetL[i] + inL[i] * b.dry;
        if (right != nullptr)
        {
            float* outR = right + start;
            for (int i = 0; i < m; ++i)
                outR[i] = wetR[i] + inR[i] * b.dry;
        }
    }

    // Puts the loop's locals back, or the next block would start from stale state and click. Of
    // the filters only the states return, since run leaves their coefficients as they were.
    delayLine.writePos = pos;
    toneFilter.sections[0].state[0] = tone.state[0];
    toneFilter.sections[0].state[1] = tone.state[1];
    lowCutFilter.sections[0].state[0] = lowCut.state[0];
    lowCutFilter.sections[0].state[1] = lowCut.state[1];
    sat.store (saturator[0], saturator[1]);
    noiseState = noise;
    smoothedDelay = S;
    duckEnvelope = env;
    freezeAmount = fz;
    lastOut[0] = pL;
    lastOut[1] = pR;
}

juce::String Diilei::getStatusText() const { return juce::String (delayMsForStatus.load()) + " ms"; }

} // namespace ruvo
