/*
 * Turns stereo or mono input into a reverb tail plus dry signal, in place. process() converts the
 * parameters into one Block of gains, delays and taps per call, then run() walks the buffer in
 * chunks of at most 32 frames: pre-delay, early taps, allpass diffusers, feedback network, wet
 * filters, ducking and width. Chunks stay shorter than the shortest feedback delay, so a whole
 * chunk can be read before it is written. prepare() must come before process(); reset() leaves the
 * rings as they are, and the frame counter in lazy decides whether their old contents may be
 * heard.
 */
#include "effects/Riiverbi.h"

#include <cmath>
#include <limits>

namespace ruvo
{

// Parameters are read back by position through Param, so the order of these calls must match that
// enum exactly. Inserting or moving one here without the same change there makes process() read
// the wrong setting.
void Riiverbi::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addChoice (group, "mode", "Space", { "Room", "Hall", "Plate", "Chamber", "Arena" }, 1, true);
    addFloat (group, "size", "Size", 0.0f, 100.0f, 50.0f, Unit::Percent, true, linear);
    addFloat (group, "decay", "Decay", 0.2f, 20.0f, 2.2f, Unit::Seconds, true, 2.0f);
    addFloat (group, "predelay", "Pre-delay", 0.0f, 250.0f, 15.0f, Unit::Milliseconds, true, 40.0f);
    addFloat (group, "damping", "Tone", 1000.0f, 20000.0f, 7000.0f, Unit::Hertz, true, 5000.0f);
    addFloat (group, "level", "Reverb Level", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "lowcut", "Low Cut", 20.0f, 1000.0f, 100.0f, Unit::Hertz, false, 150.0f);
    addFloat (group, "highcut", "High Cut", 2000.0f, 20000.0f, 16000.0f, Unit::Hertz, false, 8000.0f);
    addFloat (group, "early", "Early/Late", 0.0f, 100.0f, 40.0f, Unit::Percent, false, linear);
    addFloat (group, "diffusion", "Diffusion", 0.0f, 100.0f, 75.0f, Unit::Percent, false, linear);
    addFloat (group, "moddepth", "Modulation", 0.0f, 100.0f, 30.0f, Unit::Percent, false, linear);
    addFloat (group, "width", "Width", 0.0f, 150.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "bassmult", "Bass Decay", 0.5f, 2.0f, 1.1f, Unit::Multiplier, false, 1.0f);
    addFloat (group, "duck", "Duck", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addBool (group, "freeze", "Freeze", false, false);
    addBool (group, "killdry", "Kill Dry", false, false);
}

void Riiverbi::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Network and diffuser lengths are written as sample counts at 48 kHz; b rescales them, for
    // example to 0.91875 of that at 44.1 kHz, so the delays keep their duration.
    sampleRate = spec.sampleRate;
    const double fs = sampleRate;
    const float b = (float) fs / 48000.0f;

    // Allocated full of zeros here, off the audio thread; reset() never clears them.
    preDelayLine.prepare ((int) (0.26 * fs) + 8, 2);
    // The latest early tap is at 80 ms and the largest size scale is 1.5 * 1.8 = 2.7, so a tap
    // reaches back at most 216 ms, inside these 250 ms.
    earlyLine.prepare ((int) (0.25 * fs), 2);
    // At 48 kHz this asks for 2240 samples. The longest diffuser delay is 379 * 2.7 * 1.07, about
    // 1095 samples.
    for (auto& d : diffusers)
        d.prepare ((int) (b * 700.0f * 3.2f), 2);
    // At 48 kHz this asks for 12864 samples, against a longest network delay of 2953 * 2.7, about
    // 7973, plus up to 12 of modulation.
    for (auto& line : fdnLines)
        line.prepare ((int) (b * 4000.0f * 3.2f) + 64, 1);

    // One counter in lazy serves all the rings, so it is given the size of the largest.
    int largest = juce::jmax (preDelayLine.getSize(), earlyLine.getSize());
    for (auto& d : diffusers)
        largest = juce::jmax (largest, d.getSize());
    for (auto& line : fdnLines)
        largest = juce::jmax (largest, line.getSize());
    lazy.prepared (largest);

    // Tap i at a random point of the i-th of 18 equal slots between 4 and 80 ms, magnitudes
    // falling linearly from 0.35, random signs; the same pattern every time.
    uint32_t state = randomSeed;
    for (int i = 0; i < numTaps; ++i)
    {
        state = xorshift32 (state);
        const float r1 = randomValue (state);
        // With the random value at -1, slot 0 starts at 4 ms; with it at +1, slot 17 ends at 18 *
        // 76 / 18 + 4 = 80 ms. process() multiplies these times by the room size.
        tapTime[i] = ((r1 + 1.0f) * 0.5f + (float) i) * 0.076f / 18.0f + 0.004f;
        state = xorshift32 (state);
        const float r2 = randomValue (state);
        // The last tap, i = 17, has magnitude (1 - 17 * 0.7 / 18) * 0.35, about 0.119.
        tapGain[i] = (1.0f - (float) i * 0.7f / 18.0f) * (r2 > 0.0f ? 1.0f : -1.0f) * 0.35f;
    }
}

void Riiverbi::releaseResources()
{
    preDelayLine.release();
    earlyLine.release();
    for (auto& d : diffusers)
        d.release();
    for (auto& line : fdnLines)
        line.release();
    lazy = {};
}

// Only the small states are set back here; the write positions stay where they are. Restarting
// lazy is what makes the old ring contents read as silence, so it must not be dropped unless the
// rings are cleared instead.
void Riiverbi::reset()
{
    lazy.reset();
    for (int j = 0; j < 8; ++j)
    {
        dampingFilters[j].state = 0.0f;
        crossoverFilters[j].state = 0.0f;
        // The eight modulators start an eighth of a cycle apart, so the line delays do not swing
        // together. The sine memos are cleared with them because they were built from the old
        // phases.
        modLfos[j].phase = (float) j / 8.0f;
        modSines[j] = {};
    }
    lowCutFilter.reset();
    highCutFilter.reset();
    duckEnvelope = 0.0f;
    // If Freeze is still on after a reset, the glide to whole-sample delays starts again from
    // zero.
    freezeAmount = 0.0f;
}

// Everything run() needs that stays constant for one call. process() fills it in full; run()
// changes none of it. The second index of diffuserTaps is the side.
struct Riiverbi::Block
{
    float len[8];
    float modDepth;
    CubicTap preTap;
    CubicTap earlyTaps[numTaps];
    CubicTap diffuserTaps[4][2];
    int maxChunk;
    float diffuserGain, earlyGain, lateGain, dry, duck, level, width, freezeStep;
    bool frozen;
};

void Riiverbi::process (const ProcessContext& ctx) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    auto& buffer = *ctx.buffer;
    const int n = buffer.getNumSamples();
    const int c = juce::jmin (buffer.getNumChannels(), 2);
    // Buffers without channels or frames, and calls before the lines are allocated, leave the
    // audio untouched. Channels beyond the second are never written.
    if (c == 0 || n == 0 || ! fdnLines[0].isPrepared())
        return;

    const double fs = sampleRate;
    const float fsf = (float) fs;
    const float b = fsf / 48000.0f;
    const auto& room = roomTable[juce::jlimit (0, 4, choiceParam (Param::mode))];
    // Size 0 to 100 % maps to 0.5 to 1.5 times the room's own factor: Hall at 50 % gives 1.0,
    // Arena at 100 % gives 2.7.
    const float sz = (floatParam (Param::size) / 100.0f + 0.5f) * room.sizeFactor;
    const bool frozen = boolParam (Param::freeze);
    // The huge decay time brings the loop gains to practically 1, and getStatusText() also
    // recognises the frozen state by it.
    const float T = frozen ? 1.0e9f : floatParam (Param::decay);
    const float bassMult = floatParam (Param::bassmult);

    Block setup;
    const float dampingHz = juce::jmin (floatParam (Param::damping) * room.dampingFactor, 20000.0f);
    for (int i = 0; i < 8; ++i)
    {
        const float len = juce::jmin (fdnBaseLengths[i] * b * sz, (float) (fdnLines[(size_t) i].mask - 40));
        setup.len[i] = len;
        // Sound passes the line fs * T / len times in T seconds, and each pass costs 60 dB * len /
        // (fs * T), so every line decays by 60 dB in the same time whatever its length. At 48 kHz
        // with T = 2.2 s, a 1031-sample line gets about 0.935 and a 2953-sample line about 0.824.
        highGain[i] = std::pow (10.0f, -3.0f * len / (fsf * T));
        bassGain[i] = std::pow (10.0f, -3.0f * len / (fsf * bassMult * T));
        onePoleCoefficient (&dampingFilters[i].coef, fs, frozen ? 20000.0f : dampingHz);
        // Splits each line at 250 Hz: run() applies bassGain to the part below and highGain to the
        // part above.
        onePoleCoefficient (&crossoverFilters[i].coef, fs, 250.0f);
    }
    lowCutFilter.setup (true, fs, floatParam (Param::lowcut), 2);
    highCutFilter.setup (false, fs, floatParam (Param::highcut), 2);
    duckTimes.set (fs, 10.0f, 300.0f);

    const float early = floatParam (Param::early) / 100.0f;
    setup.dry = boolParam (Param::killdry) ? 0.0f : 1.0f;
    setup.diffuserGain = room.diffusionFactor * 0.75f * floatParam (Param::diffusion) / 100.0f;
    setup.modDepth = floatParam (Param::moddepth) / 100.0f * 12.0f * b;
    // Raising Early/Late fades the early taps out and the late tail up, but the tail never
    // vanishes: its factor runs from 0.5 to 1.5. In the Plate room earlyFactor is 0, so the early
    // taps add nothing.
    setup.earlyGain = (1.0f - early) * room.earlyFactor * 1.2f;
    setup.lateGain = early + 0.5f;
    setup.duck = floatParam (Param::duck) / 100.0f;
    setup.level = floatParam (Param::level) / 100.0f;
    setup.width = floatParam (Param::width) / 100.0f;
    // Share of the remaining distance covered per sample, for a 20 ms time constant. From 0 to 1,
    // the glide comes within the 0.0001 snap distance in run() after about 184 ms.
    setup.freezeStep = 1.0f - std::exp (-1.0f / (0.02f * fsf));
    setup.frozen = frozen;

    // Cubic interpolation also needs the sample one step newer than the delay, so at least one
    // sample of delay keeps that read on a slot already written.
    setup.preTap = CubicTap::of (juce::jmax (fsf * floatParam (Param::predelay) * 0.001f, 1.0f), preDelayLine.mask);
    for (int i = 0; i < numTaps; ++i)
        setup.earlyTaps[i] = CubicTap::of (sz * tapTime[i] * fsf, earlyLine.mask);
    // The diffusers stop shrinking at scale 0.3, which keeps the chunk usable: the shortest delay
    // is then 107 * 0.3 = 32.1 samples at 48 kHz. Small Room sizes reach this floor, since their
    // scale goes down to 0.225.
    const float m = juce::jmax (sz, 0.3f);
    setup.maxChunk = 32;
    for (int d = 0; d < 4; ++d)
    {
        const float delay = diffuserBaseDelays[d] * b * m;
        setup.diffuserTaps[d][0] = CubicTap::of (delay, diffusers[(size_t) d].mask);
        setup.diffuserTaps[d][1] = CubicTap::of (delay * 1.07f, diffusers[(size_t) d].mask);
        // The newest slot read for frame f of a chunk is i - 1 - f behind the chunk's first write,
        // so the chunk must be at most i - 1 frames long to stay clear of its own writes. The
        // other side's delay is 7 % longer and needs no test.
        setup.maxChunk = juce::jmin (setup.maxChunk, setup.diffuserTaps[d][0].i - 1);
    }
    // The same limit for the network, taken at the shortest delay the modulation can reach. A
    // longer chunk would read slots not yet written by this pass.
    for (int i = 0; i < 8; ++i)
        setup.maxChunk = juce::jmin (setup.maxChunk, (int) (setup.len[i] - setup.modDepth) - 2);
    // At least one frame, or the loop in run() would not move forward.
    setup.maxChunk = juce::jmax (1, setup.maxChunk);

    float* left = buffer.getWritePointer (0);
    float* right = c > 1 ? buffer.getWritePointer (1) : nullptr;
    if (lazy.pending())
        run<true> (setup, left, right, n);
    else
        run<false> (setup, left, right, n);
    // run() counts frames from lazy.framesWritten in a local, so the shared count may move on only
    // after it has returned.
    lazy.advance (n);

    // A recursive filter that has taken in a NaN or infinity keeps it in its state for good. Both
    // are cleared so that later blocks can recover.
    if (! (lowCutFilter.isFinite() && highCutFilter.isFinite()))
    {
        lowCutFilter.reset();
        highCutFilter.reset();
    }

    // Published through an atomic for getStatusText() and getTailLengthSeconds(), which read it
    // without touching the parameters.
    decayForStatus.exchange (T);
}

namespace
{
    // out[i] = the Catmull-Rom tap `t` of ring `v` for the frames whose write positions are
    // pos .. pos + m - 1; `written` says whether each frame's own slot was written before its
    // read. Where the m + 3 slots lie in one stretch of the ring the loop runs on plain
    // pointers, which vectorises; the arithmetic is RingRead::tap's either way.
    template <bool Lazy>
    void readTaps (const RingView& v, int32_t pos, const CubicTap& t, float* out, int m, int64_t k, bool written) noexcept
    {
        // While the lines are being rewritten after a reset, a chunk whose slots are all live
        // takes the plain path too, and one whose slots are all stale reads silence.
        const bool live = ! Lazy || (k >= (int64_t) t.i + 2 && (written || t.i >= 2));
        // The oldest of the four slots for the first frame; the frame's newest is three further
        // on. Later frames each move the group by one.
        const int32_t base = (pos - t.i - 2) & v.mask;
        if (live && base + m + 2 <= v.mask)
        {
            const float* p = v.ring + base;
            const float w0 = t.w[0], w1 = t.w[1], w2 = t.w[2], w3 = t.w[3];
            for (int i = 0; i < m; ++i)
                out[i] = w0 * p[i + 3] + w1 * p[i + 2] + w2 * p[i + 1] + w3 * p[i];
            return;
        }
        // Even the last frame's newest slot, at count k + m - t.i, falls before the first frame
        // written since the reset.
        if (Lazy && k + m < (int64_t) t.i)
        {
            std::fill (out, out + m, 0.0f);
            return;
        }
        for (int i = 0; i < m; ++i)
            out[i] = RingRead<Lazy>::tap (v, (pos + i) & v.mask, t, k + i, written);
    }

    inline void zeroSamples (float* x, int m) noexcept
    {
        for (int i = 0; i < m; ++i)
            x[i] = 0.0f;
    }

    // frames[i][j] = lines[j][i] for the eight lines and m frames of a chunk (and back below),
    // four by four through vector transposes.
    inline void framesFromLines (const float (*lines)[32], float (*frames)[8], int m) noexcept
    {
        int i = 0;
#if RUVO_SSE2
        for (; i + 4 <= m; i += 4)
            for (int j = 0; j < 8; j += 4)
            {
                __m128 a = _mm_loadu_ps (lines[j] + i), b = _mm_loadu_ps (lines[j + 1] + i);
                __m128 c = _mm_loadu_ps (lines[j + 2] + i), d = _mm_loadu_ps (lines[j + 3] + i);
                _MM_TRANSPOSE4_PS (a, b, c, d);
                _mm_storeu_ps (frames[i] + j, a);
                _mm_storeu_ps (frames[i + 1] + j, b);
                _mm_storeu_ps (frames[i + 2] + j, c);
                _mm_storeu_ps (frames[i + 3] + j, d);
            }
#endif
        // Takes the last m % 4 frames, or all of them where SSE2 is not available.
        for (; i < m; ++i)
            for (int j = 0; j < 8; ++j)
                frames[i][j] = lines[j][i];
    }

    inline void linesFromFrames (const float (*frames)[8], float (*lines)[32], int m) noexcept
    {
        int i = 0;
#if RUVO_SSE2
        for (; i + 4 <= m; i += 4)
            for (int j = 0; j < 8; j += 4)
            {
                __m128 a = _mm_loadu_ps (frames[i] + j), b = _mm_loadu_ps (frames[i + 1] + j);
                __m128 c = _mm_loadu_ps (frames[i + 2] + j), d = _mm_loadu_ps (frames[i + 3] + j);
                _MM_TRANSPOSE4_PS (a, b, c, d);
                _mm_storeu_ps (lines[j] + i, a);
                _mm_storeu_ps (lines[j + 1] + i, b);
                _mm_storeu_ps (lines[j + 2] + i, c);
                _mm_storeu_ps (lines[j + 3] + i, d);
            }
#endif
        for (; i < m; ++i)
            for (int j = 0; j < 8; ++j)
                lines[j][i] = frames[i][j];
    }

} // namespace

template <bool Lazy>
void Riiverbi::run (const Block& block, float* left, float* right, int n) noexcept
{
    // Settings, positions and states live in locals during the loop, and the members are out of
    // date until the write-back at the end. A new state variable needs both a load here and a
    // store there.
    const Block b = block;
    const RingView pre[2] = { { preDelayLine, 0 }, { preDelayLine, 1 } };
    const RingView er[2] = { { earlyLine, 0 }, { earlyLine, 1 } };
    RingView diff[4][2];
    int32_t diffPos[4];
    for (int d = 0; d < 4; ++d)
    {
        diff[d][0] = { diffusers[(size_t) d], 0 };
        diff[d][1] = { diffusers[(size_t) d], 1 };
        diffPos[d] = diffusers[(size_t) d].writePos;
    }
    RingView net[8];
    int32_t netPos[8];
    alignas (32) float hg[8], bg[8], dampCoef[8], crossCoef[8], dampState[8], crossState[8];
    float rounded[8], gains[numTaps];
    for (int j = 0; j < 8; ++j)
    {
        net[j] = { fdnLines[(size_t) j], 0 };
        netPos[j] = fdnLines[(size_t) j].writePos;
        hg[j] = highGain[j];
        bg[j] = bassGain[j];
        dampCoef[j] = dampingFilters[j].coef;
        crossCoef[j] = crossoverFilters[j].coef;
        dampState[j] = dampingFilters[j].state;
        crossState[j] = crossoverFilters[j].state;
        // At a whole-sample delay the cubic tap returns the stored sample unchanged, so a frozen
        // tail can circulate without interpolation loss.
        rounded[j] = std::round (b.len[j]);
    }
    for (int t = 0; t < numTaps; ++t)
        gains[t] = tapGain[t];
    // Only the first section of each cascade is run, and only its state is stored back; process()
    // sets the coefficients anew on each call.
    Svf lowCut = lowCutFilter.sections[0], highCut = highCutFilter.sections[0];
    const EnvelopeTimes duckCoefficients = duckTimes;
    int32_t prePos = preDelayLine.writePos;
    int32_t earlyPos = earlyLine.writePos;
    int64_t k = lazy.framesWritten;

    const float fs = (float) sampleRate;
    const float freezeTarget = b.frozen ? 1.0f : 0.0f;
    float fz = freezeAmount;
    float env = duckEnvelope;

    using Vec = juce::dsp::SIMDRegister<float>;
    constexpr int width = (int) Vec::SIMDNumElements;
    // The number of registers that hold the eight lines, two with four floats each. The arrays
    // loaded into them are aligned to 32 bytes because fromRawArray expects aligned memory.
    constexpr int lanes = 8 / width;
    static_assert (lanes * width == 8);
    Vec crossS[lanes], crossG[lanes], dampS[lanes], dampG[lanes], high[lanes], bass[lanes];
    for (int r = 0; r < lanes; ++r)
    {
        crossS[r] = Vec::fromRawArray (crossState + r * width);
        crossG[r] = Vec::fromRawArray (crossCoef + r * width);
        dampS[r] = Vec::fromRawArray (dampState + r * width);
        dampG[r] = Vec::fromRawArray (dampCoef + r * width);
        high[r] = Vec::fromRawArray (hg + r * width);
        bass[r] = Vec::fromRawArray (bg + r * width);
    }

    constexpr int chunk = 32;
    for (int start = 0; start < n;)
    {
        const int m = juce::jmin (b.maxChunk, n - start);
        SineRamp sines[8];
        for (int j = 0; j < 8; ++j)
            modSines[j].start (sines[j], modLfos[j], (0.3f + 0.07f * (float) j) / fs, m);

        // Pre-delay and early reflections run a chunk at a time: they have no feedback, so the
        // chunk's input is written first and read back after, as frame by frame.
        float inL[chunk], inR[chunk], pdL[chunk], pdR[chunk], eL[chunk], eR[chunk], tap[chunk];
        float xs[2][chunk];
        for (int i = 0; i < m; ++i)
        {
            // The input is copied before any output is written, since left and right are
            // overwritten in place and the dry mix and duck envelope still need it. A mono input
            // feeds both sides.
            inL[i] = saneInput (left[start + i]);
            inR[i] = right != nullptr ? saneInput (right[start + i]) : inL[i];
        }
        // Freezing writes silence, so new sound stays out while whatever is already in the
        // pre-delay still plays through the early taps.
        if (b.frozen)
        {
            zeroSamples (tap, m);
            writeRunInline (pre[0], prePos, tap, m);
            writeRunInline (pre[1], prePos, tap, m);
        }
        else
        {
            writeRunInline (pre[0], prePos, inL, m);
            writeRunInline (pre[1], prePos, inR, m);
        }
        readTaps<Lazy> (pre[0], prePos, b.preTap, pdL, m, k, true);
        readTaps<Lazy> (pre[1], prePos, b.preTap, pdR, m, k, true);
        writeRunInline (er[0], earlyPos, pdL, m);
        writeRunInline (er[1], earlyPos, pdR, m);
        zeroSamples (eL, m);
        zeroSamples (eR, m);
        for (int t = 0; t < numTaps; ++t)
        {
            // Even taps read the left ring and odd taps the right, nine each, so the two sides get
            // different reflection patterns.
            const RingView& line = er[t & 1];
            const CubicTap& c = b.earlyTaps[t];
            float* e = (t & 1) == 0 ? eL : eR;
            const float g = gains[t];
            // Straight from the ring where the tap's slots are live and in one stretch.
            const int32_t base = (earlyPos - c.i - 2) & line.mask;
            if ((! Lazy || k >= (int64_t) c.i + 2) && base + m + 2 <= line.mask)
            {
                const float* p = line.ring + base;
                const float w0 = c.w[0], w1 = c.w[1], w2 = c.w[2], w3 = c.w[3];
                for (int i = 0; i < m; ++i)
                    e[i] += g * (w0 * p[i + 3] + w1 * p[i + 2] + w2 * p[i + 1] + w3 * p[i]);
                continue;
            }
            readTaps<Lazy> (line, earlyPos, c, tap, m, k, true);
            for (int i = 0; i < m; ++i)
                e[i] += g * tap[i];
        }
        // The positions move on only after all 18 taps have been read, since each tap counts back
        // from the chunk's first frame.
        prePos = (prePos + m) & preDelayLine.mask;
        earlyPos = (earlyPos + m) & earlyLine.mask;

        // Four Schroeder allpasses per side, a chunk at a time: the chunk is shorter than the
        // shortest diffuser delay, so its reads all lie before its writes.
        copyRun (xs[0], pdL, m);
        copyRun (xs[1], pdR, m);
        for (int d = 0; d < 4; ++d)
        {
            for (int side = 0; side < 2; ++side)
            {
                readTaps<Lazy> (diff[d][side], diffPos[d], b.diffuserTaps[d][side], tap, m, k, false);
                float v[chunk];
                float* x = xs[side];
                for (int i = 0; i < m; ++i)
                {
                    // With gain g, an impulse of 1 leaves at once as -g and, one delay later, as 1
                    // - g * g: for g = 0.42 that is -0.42, then about 0.82, then ever smaller
                    // echoes. The ring must receive v, not the output, or the stage would no
                    // longer pass all frequencies equally.
                    v[i] = x[i] + b.diffuserGain * tap[i];
                    x[i] = tap[i] - b.diffuserGain * v[i];
                }
                writeRunInline (diff[d][side], diffPos[d], v, m);
            }
            // Both sides share one write position, so it moves on only after the second side is
            // done.
            diffPos[d] = (diffPos[d] + m) & diff[d][0].mask;
        }

        // Network reads, a line at a time: every read of the chunk lies before its writes.
        float fzs[chunk];
        for (int i = 0; i < m; ++i)
        {
            if (fz != freezeTarget)
            {
                fz += (freezeTarget - fz) * b.freezeStep;
                // The exponential glide would only creep towards its target; snapping ends it, so
                // the blending below is skipped again once the value is exactly 0.
                if (std::abs (freezeTarget - fz) < 1.0e-4f)
                    fz = freezeTarget;
            }
            fzs[i] = fz;
        }
        // The glide runs in one direction within a chunk, so its first and last values show
        // whether any frame is above 0. The first one matters while unfreezing, when the last may
        // already be 0.
        const bool freezing = fzs[0] > 0.0f || fzs[m - 1] > 0.0f;
        alignas (32) float u[chunk][8];
        alignas (16) float reads[8][chunk];
        for (int j = 0; j < 8; ++j)
        {
            // The modulation sine runs as a straight line over the chunk.
            float delays[chunk];
            const float s0 = sines[j].value, step = sines[j].step, len = b.len[j];
            for (int i = 0; i < m; ++i)
                delays[i] = len + (s0 + step * (float) i) * b.modDepth;
            // Blends each modulated delay towards its rounded length: at 0.5 the read lies
            // halfway, at 1 exactly on a whole sample.
            if (freezing)
                for (int i = 0; i < m; ++i)
                    delays[i] = (1.0f - fzs[i]) * delays[i] + fzs[i] * rounded[j];
            readCubicSpan<Lazy> (net[j], netPos[j], delays, reads[j], m, k);
        }
        framesFromLines (reads, u, m);

        alignas (32) float writes[chunk][8];
        float wet[2][chunk];
        for (int i = 0; i < m; ++i, ++k)
        {
            const float xL = xs[0][i], xR = xs[1][i];

            // The per-line filters and gains, lines side by side in SIMD lanes (the OnePole step).
            alignas (32) float y[8];
            Vec out[lanes];
            for (int r = 0; r < lanes; ++r)
            {
                const Vec x = Vec::fromRawArray (&u[i][r * width]);
                // Trapezoidal one-pole low-pass: lo is the output, and the state moves by twice v.
                // The crossover runs first, the two bands are scaled and summed, then the damping
                // filter smooths the sum.
                const Vec v = (x - crossS[r]) * crossG[r];
                const Vec lo = crossS[r] + v;
                crossS[r] = lo + v;
                const Vec split = (x - lo) * high[r] + lo * bass[r];
                const Vec v2 = (split - dampS[r]) * dampG[r];
                const Vec damped = dampS[r] + v2;
                dampS[r] = damped + v2;
                // A frozen line passes its raw read, without gains or damping. The filters still
                // run, so their states follow the tail for the moment Freeze is released.
                out[r] = b.frozen ? x : damped;
                out[r].copyToRawArray (&y[r * width]);
            }
            float total = 0.0f;
            for (int j = 0; j < 8; ++j)
                total += y[j];
            // Householder feedback: each line gets its own value minus a quarter of the sum of all
            // eight. A lone 1 becomes 0.75 in its own line and -0.25 in the other seven, and
            // 0.5625 + 7 * 0.0625 = 1, so the mix neither adds nor loses energy. Another factor
            // would break the decay times set by the gains.
            const float reflection = total * 0.25f;
            // Left input enters the even lines and right the odd ones. While frozen nothing
            // enters, or the held tail would build up.
            const float toEven = b.frozen ? 0.0f : 0.5f * xL;
            const float toOdd = b.frozen ? 0.0f : 0.5f * xR;
            alignas (32) const float feed[4] = { toEven, toOdd, toEven, toOdd };
            const Vec r0 = Vec::expand (reflection), f0 = Vec::fromRawArray (feed);
            for (int r = 0; r < lanes; ++r)
                ((out[r] - r0) + f0).copyToRawArray (&writes[i][r * width]);

            // The two sign patterns agree on four lines and differ on four, so the sides share no
            // common sum and the tail sounds wide even from a mono input.
            const float lateL = y[0] + y[1] - y[2] - y[3] + y[4] + y[5] - y[6] - y[7];
            const float lateR = y[0] - y[1] - y[2] + y[3] + y[4] - y[5] - y[6] + y[7];
            wet[0][i] = 0.35f * b.lateGain * lateL + b.earlyGain * eL[i];
            wet[1][i] = 0.35f * b.lateGain * lateR + b.earlyGain * eR[i];
        }
        linesFromFrames (writes, reads, m);
        // Writing comes after all reads of the chunk, at the same start positions; only then does
        // each position move on.
        for (int j = 0; j < 8; ++j)
        {
            writeRunInline (net[j], netPos[j], reads[j], m);
            netPos[j] = (netPos[j] + m) & net[j].mask;
        }

        // The wet signal's low and high cut, with the duck envelope of the dry input alongside.
        float envelope[chunk];
        processSvfSeriesStereo (lowCut, highCut, wet[0], wet[1], m,
                                [&] (int i, float l, float r) noexcept
                                {
                                    wet[0][i] = l;
                                    wet[1][i] = r;
                                    // The envelope follows the louder dry channel even when Duck
                                    // is 0, so turning Duck up later starts from a current level.
                                    envelope[i] = duckCoefficients.follow (env, juce::jmax (std::abs (inL[i]), std::abs (inR[i])));
                                });
        float wetGain[chunk];
        if (b.duck > 0.0f)
        {
            duckShares (envelope, wetGain, m);
            // With Duck at 50 %, a share of 1 halves the wet level: at Reverb Level 30 % the gain
            // is 0.15.
            for (int i = 0; i < m; ++i)
                wetGain[i] = (1.0f - b.duck * wetGain[i]) * b.level;
        }
        else
            for (int i = 0; i < m; ++i)
                wetGain[i] = b.level;
        for (int i = 0; i < m; ++i)
        {
            const float wL = wet[0][i], wR = wet[1][i];
            const float wg = wetGain[i];
            // Width scales only the difference between the wet sides: 0 gives mono, 1 leaves them
            // unchanged. At 1.5, wet values 1 and 0 become 1.25 and -0.25. The dry signal is not
            // affected, and a mono buffer receives the left result alone.
            const float mid = (wL + wR) * 0.5f;
            const float side = (wL - wR) * 0.5f * b.width;
            left[start + i] = (mid + side) * wg + inL[i] * b.dry;
            if (right != nullptr)
                right[start + i] = (mid - side) * wg + inR[i] * b.dry;
        }
        start += m;
    }

    // Stores back everything the next call continues from; missing one of these would cause a jump
    // at the block boundary.
    preDelayLine.writePos = prePos;
    earlyLine.writePos = earlyPos;
    for (int d = 0; d < 4; ++d)
        diffusers[(size_t) d].writePos = diffPos[d];
    for (int r = 0; r < lanes; ++r)
    {
        crossS[r].copyToRawArray (crossState + r * width);
        dampS[r].copyToRawArray (dampState + r * width);
    }
    for (int j = 0; j < 8; ++j)
    {
        fdnLines[(size_t) j].writePos = netPos[j];
        dampingFilters[j].state = dampState[j];
        crossoverFilters[j].state = crossState[j];
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        lowCutFilter.sections[0].state[ch] = lowCut.state[ch];
        highCutFilter.sections[0].state[ch] = highCut.state[ch];
    }
    freezeAmount = fz;
    duckEnvelope = env;
}

juce::String Riiverbi::getStatusText() const
{
    const float decay = decayForStatus.load();
    // The Decay parameter ends at 20 s, so only the 1e9 stored while frozen can exceed this.
    if (decay > 1000.0f)
        return "FROZEN";
    return "RT60 " + juce::String (decay, 1) + " s";
}

// A decay of 2.2 s reports 3.6 s. The 30 s cap is reached from 19.8 s upwards and also bounds the
// frozen case.
double Riiverbi::getTailLengthSeconds() const { return juce::jmin (1.5 * (double) decayForStatus.load() + 0.3, 30.0); }

} // namespace ruvo
