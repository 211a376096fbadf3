/*
 * Sweeps a short delay with one LFO per channel, passes it through a low-pass and a saturated
 * feedback path, and mixes it with the dry signal. process turns the parameters into per-sample
 * quantities and sets the ramp targets, then hands the block to runMoving while a ramp still
 * moves, or else to an instance of runBlock. Both loops carry on the same lines, write positions,
 * LFOs, tone, feedback and noise states, so a change to the arithmetic of one belongs in the other
 * too. The dry line is kept filled outside Through-Zero as well, which lets that style start at
 * any block.
 */
#include "effects/Flainsari.h"
#include "effects/dsp/ModulationMath.h"

#include "effects/dsp/Filters.h"
#include "effects/dsp/simd/Lanes.h"

#include <cmath>
#include <type_traits>

namespace ruvo
{

// Param's values index paramValues in the order of registration, so a parameter added here needs
// the same place there. The choice lists are tied in the same way: the styles follow the Style
// enum, and the shapes follow the numbers 0, 1 and 2 that runBlock and runMoving test.
void Flainsari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "rate", "Rate", 0.02f, 10.0f, 0.25f, Unit::Hertz, true, 0.5f);
    addFloat (group, "depth", "Depth", 0.0f, 100.0f, 70.0f, Unit::Percent, true, 0.0f);
    addFloat (group, "feedback", "Feedback", -95.0f, 95.0f, 50.0f, Unit::Percent, true, 0.0f);
    addFloat (group, "manual", "Manual", 0.2f, 10.0f, 2.5f, Unit::Milliseconds, true, 2.0f);
    addChoice (group, "style", "Style", { "Jet", "Tape", "Studio 70s", "Through-Zero" }, 0, true);
    addBool (group, "sync", "Sync", false, false);
    addChoice (group, "note", "Note", getNoteDivisionNames(), 14, false);
    addFloat (group, "stereo", "Stereo Phase", 0.0f, 180.0f, 90.0f, Unit::None, false, 0.0f);
    addChoice (group, "shape", "LFO Shape", { "Sine", "Triangle", "Random" }, 1, false);
    addFloat (group, "age", "Age", 0.0f, 100.0f, 20.0f, Unit::Percent, false, 0.0f);
}

void Flainsari::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // The sizes cover the longest delays the parameters allow. The wet delay peaks in Through-Zero
    // at twice the largest manual time, 20 ms of these 25, and the dry reference at 10 ms of its
    // 12. At 48 kHz that is 960 of 1200 samples and 480 of 576.
    delayLine.prepare ((int) std::ceil (0.025 * sampleRate), 2);
    dryDelay.prepare ((int) std::ceil (0.012 * sampleRate), 2);
    dryHistory = dryDelay.mask + 1;
    rampSamples = rampLength (sampleRate, 20.0);
    depthRamp.setTime (sampleRate, 6.0);
    manualRamp.setTime (sampleRate, 6.0);
    // No real cutoff is negative, so the next process call works out the tone coefficient again.
    // Without this a change of sample rate alone would keep the old rate's coefficient, as process
    // compares only the cutoff.
    toneCutoffHz = -1.0f;
    // Known from the settings before the first block, so a host reading it at activation
    // compensates what the first block will do.
    latencySamples.exchange (choiceParam (Param::style) == throughZero
                                 ? juce::roundToInt ((float) sampleRate * floatParam (Param::manual) * 0.001f)
                                 : 0);
}

void Flainsari::releaseResources()
{
    delayLine.release();
    dryDelay.release();
}

void Flainsari::reset()
{
    delayLine.clear();
    dryDelay.clear();
    dryHistory = dryDelay.mask + 1;
    for (int c = 0; c < 2; ++c)
    {
        toneState[c] = 0.0f;
        feedbackState[c] = 0.0f;
        // The random draws and the noise restart too, so that a render after reset repeats.
        lfos[c] = RandomLfo {};
    }
    noiseState = randomSeed;
    depthRamp.snapNext();
    manualRamp.snapNext();
    feedbackRamp.snapNext();
    wetSignRamp.snapNext();
}

namespace
{
    // A multiple of four, so that rounding a last, shorter chunk up to whole groups of four stays
    // inside the arrays: 61 samples become 64.
    constexpr int chunk = 64;

    // Four lanes: both channels of a frame in lanes 0 and 1, or four samples of one channel's sweep.
    using A = simd::Baseline;
    using F = simd::Float<A>;
    using I = simd::Int<A>;

    // DelayLine::readCubic's Catmull-Rom step for two channels in lanes 0 and 1, on taps
    // ring[base + 1], ring[base], ring[base - 1], ring[base - 2].
    RUVO_SIMD_INLINE F catmullRom (const float* ring0, const float* ring1, int32_t base0, int32_t base1, int32_t mask, F f) noexcept
    {
        // Indices grow with time, so ym1 is one frame newer than y0, while y1 and y2 are older. A
        // growing f therefore moves the result towards the longer delay: f = 0 gives y0 and f = 1
        // would give y1. Each index is masked on its own, since the four taps may straddle the
        // ring's end.
        const F ym1 = simd::loadPair<A> (ring0 + ((base0 + 1) & mask), ring1 + ((base1 + 1) & mask));
        const F y0 = simd::loadPair<A> (ring0 + (base0 & mask), ring1 + (base1 & mask));
        const F y1 = simd::loadPair<A> (ring0 + ((base0 - 1) & mask), ring1 + ((base1 - 1) & mask));
        const F y2 = simd::loadPair<A> (ring0 + ((base0 - 2) & mask), ring1 + ((base1 - 2) & mask));
        const F c1 = 0.5f * (y1 - ym1);
        const F c2 = ((ym1 - 2.5f * y0) + 2.0f * y1) - 0.5f * y2;
        const F c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    }
} // namespace

// Runs a block whose depth, manual time, feedback and wet polarity stand still, which process
// makes sure of, so b holds for all its samples. The sweep needs nothing but the LFO and can be
// worked out ahead. The feedback cannot: what enters the line needs the wet of the frame before,
// so that part goes frame by frame.
template <int shape, bool throughZeroStyle, bool noise>
void Flainsari::runBlock (float* const* data, int channels, int numSamples, const BlockSettings& b) noexcept
{
    // The LFO, the delay and its split into whole and fractional samples for a stretch of
    // samples first, four at a time; then the lines, both channels in two lanes.
    alignas (16) float U[chunk], held[chunk], current[chunk];
    alignas (16) float frac[2][chunk];
    alignas (16) int32_t whole[2][chunk];

    float* const left = data[0];
    float* const right = channels > 1 ? data[1] : nullptr;
    // The lines are prepared for two channels whatever the buffer has, so the second ring can be
    // read for a one-channel buffer too.
    float* const ring[2] = { delayLine.buffers[0].data(), delayLine.buffers[1].data() };
    float* const dryRing[2] = { dryDelay.buffers[0].data(), dryDelay.buffers[1].data() };
    const int32_t mask = delayLine.mask, dryMask = dryDelay.mask;
    int32_t writePos = delayLine.writePos, dryWritePos = dryDelay.writePos;

    // The Through-Zero dry reference sits at a constant delay: one split for the block.
    const float dryDelaySamples = b.manual < 1.0f ? 1.0f : std::min (b.manual, (float) (dryMask - 3));
    // A manual time of 3.3 ms at 48 kHz is 158.4 samples: 158 whole and a fraction of 0.4.
    const auto dryWhole = (int32_t) dryDelaySamples;
    const F dryFrac (dryDelaySamples - (float) dryWhole);
    if constexpr (throughZeroStyle)
        jassert (dryHistory >= dryWhole + 2);
    else
        keepDryReference (data, channels, numSamples);

    F tone = simd::makePair<A> (toneState[0], toneState[1]);
    F fbState = simd::makePair<A> (feedbackState[0], feedbackState[1]);
    uint32_t noiseValue = noiseState;
    const F G (b.toneCoefficient), fb (b.feedback), zero (0.0f);
    const F half (0.5f), wetSign (b.wetSign), noiseGain (b.noiseGain);
    // At a whole delay of mask - 3 the oldest tap lies mask - 1 frames back, still within the
    // ring's mask + 1 frames. A longer delay would soon wrap round onto the newest ones.
    const F lowest (1.0f), highest ((float) (mask - 3));

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        const int padded = (n + 3) & ~3;
        for (int c = 0; c < 2; ++c)
        {
            if (c >= channels)
            {
                // A missing right channel still fills its lane. One whole sample and no fraction
                // keep its taps valid, and nothing of that lane is written out or stored back.
                std::fill (frac[c], frac[c] + padded, 0.0f);
                std::fill (whole[c], whole[c] + padded, 1);
                continue;
            }
            // On a local, which the stores to U cannot alias.
            RandomLfo lfo = lfos[c];
            // The offset is a fraction of a cycle: a stereo phase of 90 degrees puts the right
            // channel 0.25 ahead.
            const float o = c == 1 ? b.offset : 0.0f;
            for (int j = 0; j < n; ++j)
            {
                U[j] = lfo.phase + o;
                if constexpr (shape == 2)
                {
                    held[j] = lfo.held;
                    current[j] = lfo.current;
                }
                lfo.advance (b.increment);
            }
            lfos[c] = lfo;
            // The last group of four may reach past n. Its extra phases are set to zero, and the
            // frame loop below stops at n, so their delays are not used.
            std::fill (U + n, U + padded, 0.0f);
            for (int j = 0; j < padded; j += 4)
            {
                F u = simd::load<A> (U + j);
                // Folds phase plus offset back into one cycle: 0.9 + 0.25 becomes 0.15.
                u = u - modmath::floorFast (u);
                // Sine and Triangle swing between -1 and 1. The triangle starts its cycle at -1,
                // crosses 0 at u = 0.25 and peaks at u = 0.5.
                F wave;
                if constexpr (shape == 0)
                    wave = modmath::sinTwoPi (u);
                else if constexpr (shape == 1)
                    wave = 1.0f - 4.0f * simd::abs (u - half);
                else // cos(pi u) = sin(2 pi (1/4 - u/2))
                {
                    const F h = simd::load<A> (held + j);
                    // A raised cosine: 0 at the start of the cycle, 0.5 in the middle and 1 at the
                    // end, so the wave leaves held and arrives at current with no slope at either
                    // end.
                    const F glide = half - half * modmath::sinTwoPi (0.25f - half * u);
                    wave = h + (simd::load<A> (current + j) - h) * glide;
                }
                // With a manual time of 120 samples and a depth of 0.7, Through-Zero sweeps from
                // 36 to 204 samples and so crosses the dry reference at 120. The other styles
                // sweep upwards from half the manual time, here from 60.2 to 100.1 samples.
                F delay;
                if constexpr (throughZeroStyle)
                    delay = (wave * b.depth + 1.0f) * b.manual;
                else
                {
                    delay = (wave * half + half) * 0.95f;
                    delay = delay * b.depth + 1.0f;
                    delay = (delay * b.manual) * half + 0.2f;
                }
                // readCubic's clamp to 1 .. mask - 3 samples.
                const F d = simd::min (simd::max (delay, lowest), highest);
                // d is at least 1, so truncating rounds down and the fraction is never negative.
                const I i = simd::truncateToInt (d);
                i.store_aligned (whole[c] + j);
                simd::store (frac[c] + j, d - simd::toFloat (i));
            }
        }

        float* const l = left + start;
        float* const r = right != nullptr ? right + start : nullptr;
        for (int j = 0; j < n; ++j)
        {
            const F f = simd::loadPair<A> (frac[0] + j, frac[1] + j);
            const F read = catmullRom (ring[0], ring[1], writePos - whole[0][j], writePos - whole[1][j], mask, f);
            // A one-pole low-pass in trapezoidal form: the output is the state plus v, and the
            // state moves by twice v. With G = 0.5, a state of 0 and a read of 1 give a wet of 0.5
            // and a new state of 1.
            const F v = (read - tone) * G;
            F wet = tone + v;
            tone = wet + v;
            // A tone state that turns non-finite starts again from silence.
            tone = simd::keepWhere (tone * zero == zero, tone);
            if constexpr (noise)
            {
                // One draw per channel and frame, left before right, as in runMoving, so the
                // sequence carries on when the block changes loops. The cast to a signed integer
                // centres the noise on zero. It is added after the tone, and enters the feedback
                // with the wet.
                const uint32_t n0 = xorshift32 (noiseValue);
                noiseValue = r != nullptr ? xorshift32 (n0) : n0;
                wet = wet + simd::makePair<A> ((float) (int32_t) n0, (float) (int32_t) noiseValue) * noiseGain;
            }

            const F input = r != nullptr ? simd::loadPair<A> (l + j, r + j) : simd::makePair<A> (l[j], 0.0f);
            // Non-finite input is kept out of the lines, so it cannot outlive its own block.
            const F x = simd::keepWhere (input - input == zero, input);
            F dry = input;
            if constexpr (throughZeroStyle)
            {
                // Written before the read: at a delay of one sample the newest tap is this very
                // frame.
                dryRing[0][dryWritePos] = simd::firstLane (x);
                if (r != nullptr)
                    dryRing[1][dryWritePos] = simd::lane<1> (x);
                dry = catmullRom (dryRing[0], dryRing[1], dryWritePos - dryWhole, dryWritePos - dryWhole, dryMask, dryFrac);
                dryWritePos = (dryWritePos + 1) & dryMask;
            }

            // Only the feedback is saturated; the input is added as it is. fbState still holds the
            // previous frame's wet, so a pass round the loop takes one sample more than the delay.
            const F line = modmath::tanhApprox (fb * fbState) + x;
            ring[0][writePos] = simd::firstLane (line);
            if (r != nullptr)
                ring[1][writePos] = simd::lane<1> (line);
            fbState = wet;

            // The polarity turns over only in the mix. fbState keeps the wet unturned, so the
            // loop's own sign does not change with it.
            const F y = (wetSign * wet + dry) * half;
            l[j] = simd::firstLane (y);
            if (r != nullptr)
                r[j] = simd::lane<1> (y);
            writePos = (writePos + 1) & mask;
        }
    }

    delayLine.writePos = writePos;
    if constexpr (throughZeroStyle)
    {
        dryDelay.writePos = dryWritePos;
        // Each frame went into the dry ring, so the history grows by the block until it fills the
        // ring. In the other styles keepDryReference has already moved the position and the count.
        dryHistory = std::min (dryHistory + numSamples, dryMask + 1);
    }
    toneState[0] = simd::firstLane (tone);
    feedbackState[0] = simd::firstLane (fbState);
    if (channels > 1)
    {
        toneState[1] = simd::lane<1> (tone);
        feedbackState[1] = simd::lane<1> (fbState);
    }
    noiseState = noiseValue;
}

// The dry reference is read only in Through-Zero, which reads a block's past no further back
// than its first sample's taps: floor (manual) + 2 frames (the manual glide moves at most its
// coefficient times half its range per sample, under one sample, so a later sample's taps lie
// no further back). Outside Through-Zero only the frames of the block that a Through-Zero block
// starting next could read go into the ring, so that the style can come back at any block.
void Flainsari::keepDryReference (float* const* data, int channels, int numSamples) noexcept
{
    const int32_t dryMask = dryDelay.mask, size = dryMask + 1;
    // 10.1 ms lies just above the largest manual time the parameter allows, so the glide is judged
    // by its widest possible move, not by where it stands now.
    const float manual = manualRamp.value(), highestManual = std::max ((float) sampleRate * 0.0101f, manual);
    const bool gentleGlide = manualRamp.coefficient <= 0.5f && manualRamp.coefficient * highestManual * 0.5f < 1.0f;
    // The taps need floor (manual) + 2 frames, and one more is kept. A manual time of 120 samples
    // gives 123, so of a block of 512 only the frames from 389 on are written.
    const int reach = (! (manual >= 1.0f) ? 1 : (int) std::min (manual, (float) (dryMask - 3))) + 3;
    const int keep = gentleGlide ? std::min (numSamples, reach) : numSamples;
    const int from = numSamples - keep;
    for (int c = 0; c < channels; ++c)
    {
        float* const dryRing = dryDelay.buffers[(size_t) c].data();
        const float* const in = data[c];
        for (int i = from; i < numSamples; ++i)
        {
            const float x = in[i];
            dryRing[(dryDelay.writePos + i) & dryMask] = x - x == 0.0f ? x : 0.0f;
        }
    }
    // Moves on by the whole block even when its first frames were left out, so that distances back
    // from the write position remain true delays.
    dryDelay.writePos = (dryDelay.writePos + numSamples) & dryMask;
    // Leaving frames out breaks the run of valid ones, so the count starts again from those just
    // written. A block kept whole extends the run, which lets blocks shorter than the reach build
    // it up together.
    dryHistory = keep == numSamples ? std::min (dryHistory + numSamples, size) : keep;
}

// Takes from b only the increment, the tone coefficient, the offset and the noise gain; the four
// ramped values come from the ramps themselves. The shape and the style are tested per sample
// here, and the states are updated in place.
void Flainsari::runMoving (float* const* data, int channels, int numSamples, const BlockSettings& b, int shape, bool tz) noexcept
{
    using namespace modmath;
    float* const ring[2] = { delayLine.buffers[0].data(), delayLine.buffers[1].data() };
    float* const dryRing[2] = { dryDelay.buffers[0].data(), dryDelay.buffers[1].data() };
    const int32_t mask = delayLine.mask, dryMask = dryDelay.mask;
    int32_t writePos = delayLine.writePos, dryWritePos = dryDelay.writePos;
    const float highest = (float) (mask - 3), dryHighest = (float) (dryMask - 3);

    // runBlock's Catmull-Rom read, in the same order of operations.
    const auto read = [] (const float* r, int32_t m, int32_t pos, float delay, float top) noexcept
    {
        const float d = std::min (std::max (delay, 1.0f), top);
        const auto i = (int32_t) d;
        const float f = d - (float) i;
        const int32_t base = pos - i;
        const float ym1 = r[(base + 1) & m], y0 = r[base & m], y1 = r[(base - 1) & m], y2 = r[(base - 2) & m];
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ((ym1 - 2.5f * y0) + 2.0f * y1) - 0.5f * y2;
        const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    };

    for (int j = 0; j < numSamples; ++j)
    {
        // The ramps step once per frame, outside the channel loop, so both channels get the same
        // values and the glide takes as long in mono as in stereo.
        const float depth = depthRamp.next(), manual = manualRamp.next(), fb = feedbackRamp.next(), wetSign = wetSignRamp.next();
        for (int c = 0; c < channels; ++c)
        {
            RandomLfo& lfo = lfos[c];
            float u = lfo.phase + (c == 1 ? b.offset : 0.0f);
            u = u - floorFast (u);
            float A;
            if (shape == 0)
                A = sinTwoPi (u);
            else if (shape == 1)
                A = 1.0f - 4.0f * std::abs (u - 0.5f);
            else
                A = lfo.held + (lfo.current - lfo.held) * (0.5f - 0.5f * sinTwoPi (0.25f - 0.5f * u));
            lfo.advance (b.increment);
            const float delay = tz ? (A * depth + 1.0f) * manual : ((((A * 0.5f) + 0.5f) * 0.95f) * depth + 1.0f) * manual * 0.5f + 0.2f;

            float wet = read (ring[c], mask, writePos, delay, highest);
            const float v = (wet - toneState[c]) * b.toneCoefficient;
            wet = toneState[c] + v;
            toneState[c] = wet + v;
            if (! std::isfinite (toneState[c]))
                toneState[c] = 0.0f;
            if (b.noiseGain > 0.0f && ! tz)
            {
                noiseState = xorshift32 (noiseState);
                wet += (float) (int32_t) noiseState * b.noiseGain;
            }

            const float input = data[c][j];
            const float x = std::isfinite (input) ? input : 0.0f;
            // Fed in every style here, so the history below grows by the full block without
            // keepDryReference.
            dryRing[c][dryWritePos] = x;
            const float dry = tz ? read (dryRing[c], dryMask, dryWritePos, manual, dryHighest) : input;
            ring[c][writePos] = tanhApprox (fb * feedbackState[c]) + x;
            feedbackState[c] = wet;
            data[c][j] = (wetSign * wet + dry) * 0.5f;
        }
        writePos = (writePos + 1) & mask;
        dryWritePos = (dryWritePos + 1) & dryMask;
    }
    delayLine.writePos = writePos;
    dryDelay.writePos = dryWritePos;
    dryHistory = std::min (dryHistory + numSamples, dryMask + 1);
}

void Flainsari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    // Further channels are left as they came.
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels == 0 || ! delayLine.isPrepared())
        return;

    const int style = choiceParam (Param::style);
    double rateHz = boolParam (Param::sync) ? noteDivisionRateHz (choiceParam (Param::note), ctx.bpm)
                                            : (double) floatParam (Param::rate);
    // Written as a negation so that a NaN rate also ends up at zero, where the LFO's phase
    // increment is zero.
    if (! (rateHz > 0.0))
        rateHz = 0.0;
    // Cycles per sample, at most half a cycle.
    const float increment = (float) juce::jmin (rateHz / sampleRate, 0.5);
    const int shape = choiceParam (Param::shape);

    const float age = floatParam (Param::age) / 100.0f;
    // Age darkens the wet. At 20 percent the cutoff is 7800 Hz in Studio 70s, 11000 Hz in Tape and
    // 16400 Hz in the other two.
    const float cutoffHz = style == studio70s ? 9000.0f - 6000.0f * age
                           : style == tape    ? 12000.0f - 5000.0f * age
                                              : 18000.0f - 8000.0f * age;
    if (cutoffHz != toneCutoffHz)
    {
        toneCutoffHz = cutoffHz;
        onePoleCoefficient (&toneCoefficient, sampleRate, cutoffHz);
    }
    const float G = toneCoefficient;

    const float depth = floatParam (Param::depth) / 100.0f;
    const float offset = floatParam (Param::stereo) / 360.0f;
    const float manual = (float) sampleRate * floatParam (Param::manual) * 0.001f;
    // Tape runs its loop at 0.8 of the setting, so 95 percent gives 0.76. getTailLengthSeconds
    // uses the same factor and must follow a change here.
    const float fb = floatParam (Param::feedback) / 100.0f * (style == tape ? 0.8f : 1.0f);
    const bool tz = style == throughZero;
    const bool invertWet = style == jet && fb < 0.0f;
    // The first factor brings a signed 32-bit draw to between -1 and 1, so at full age the noise
    // peaks at 0.0003. A gain of zero also selects the loops without noise.
    const float noiseGain = style == studio70s && age > 0.0f ? 4.656613e-10f * age * 0.0003f : 0.0f;

    // Feedback ramps over 20 ms, and so does the wet's polarity where Jet turns it over; the
    // depth and manual time glide, their speed never jumping.
    depthRamp.setTarget (depth);
    manualRamp.setTarget (manual);
    feedbackRamp.setTarget (fb, rampSamples);
    wetSignRamp.setTarget (invertWet ? -1.0f : 1.0f, rampSamples);

    float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
    const BlockSettings settings { increment, G, depthRamp.value(), offset, manualRamp.value(), feedbackRamp.value(), noiseGain,
                                   wetSignRamp.value() };

    if (depthRamp.moving() || manualRamp.moving() || feedbackRamp.moving() || wetSignRamp.moving())
        runMoving (data, channels, numSamples, settings, juce::jlimit (0, 2, shape), tz);
    else
    {
        // One loop per shape and style family, so that the sample loop carries no choice.
        const auto run = [&] (auto shapeTag, auto tzTag, auto noiseTag)
        { runBlock<decltype (shapeTag)::value, decltype (tzTag)::value, decltype (noiseTag)::value> (data, channels, numSamples, settings); };
        using Shape0 = std::integral_constant<int, 0>;
        using Shape1 = std::integral_constant<int, 1>;
        using Shape2 = std::integral_constant<int, 2>;
        // Shapes other than 0 and 1 run as Random, which agrees with the clamp on the way into
        // runMoving.
        const auto withShape = [&] (auto tzTag, auto noiseTag)
        {
            if (shape == 0)
                run (Shape0 {}, tzTag, noiseTag);
            else if (shape == 1)
                run (Shape1 {}, tzTag, noiseTag);
            else
                run (Shape2 {}, tzTag, noiseTag);
        };
        // Three combinations of style and noise with three shapes make nine loops. Through-Zero
        // has none with noise, as its noise gain is zero.
        if (tz)
            withShape (std::true_type {}, std::false_type {});
        else if (noiseGain > 0.0f)
            withShape (std::false_type {}, std::true_type {});
        else
            withShape (std::false_type {}, std::false_type {});
    }

    // The loops look after the tone state themselves. Here the feedback state is tested with it: a
    // non-finite value in either makes the sum non-finite, and that channel's states start the
    // next block from silence.
    for (int c = 0; c < 2; ++c)
        if (! std::isfinite (toneState[c] + feedbackState[c]))
            toneState[c] = feedbackState[c] = 0.0f;

    // Reports the manual time that is set, not where its glide stands, by the same formula as
    // prepare: 2.5 ms at 48 kHz is 120 samples.
    latencySamples.exchange (tz ? juce::roundToInt (manual) : 0);
}

double Flainsari::getTailLengthSeconds() const
{
    // The wet line at its longest delay, then one pass round the feedback loop per such delay
    // until it has fallen by 60 dB (the saturation and the tone only take more away).
    const int style = choiceParam (Param::style);
    const double depth = floatParam (Param::depth) / 100.0;
    const double manualMs = floatParam (Param::manual);
    // The peaks of the delay formulas in the two loops, in milliseconds. Their 0.2 is in samples,
    // hence the conversion by the sample rate.
    const double longestMs = style == throughZero ? (1.0 + depth) * manualMs : (1.0 + 0.95 * depth) * manualMs * 0.5 + 0.2 * 1000.0 / sampleRate;
    const double fb = std::abs (floatParam (Param::feedback) / 100.0 * (style == tape ? 0.8 : 1.0));
    // Each pass scales the level by fb, so 60 dB takes log (1000) / log (1 / fb) passes: about 10
    // at 0.5, and 11 with the first. The cap at 0.999 keeps the divisor above zero, and without
    // feedback a single pass remains.
    const double passes = fb > 0.0 ? 1.0 + std::log (1000.0) / std::log (1.0 / juce::jmin (fb, 0.999)) : 1.0;
    return longestMs * 0.001 * passes;
}

} // namespace ruvo
