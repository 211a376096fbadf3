/*
 * Adds a reverberant tail and early reflections to a mono or stereo buffer. The input goes through
 * a pre-delay that feeds eighteen reflection taps and, in parallel, four allpass diffusers per
 * side, whose output enters a network of eight delay lines with feedback. prepare() lays out the
 * delay memory, process() turns the parameters into read positions and ramp targets once per
 * block, and run() does the audio in chunks of at most 32 frames. Chunks are kept shorter than the
 * delays inside feedback loops, so a chunk can be read whole before it is written. After reset()
 * the old memory stays in place and the Lazy variant of run() treats slots not yet rewritten as
 * silence.
 */
#include "effects/Riiverbi.h"

#include "effects/dsp/simd/Lanes.h"

#include <cmath>
#include <limits>

// Paths that still settings never take (glides, ramps, crossfades, freeze): kept out of the
// straight run of the per-chunk code.
#if defined(__GNUC__)
    #define RUVO_RARELY(condition) __builtin_expect (! ! (condition), 0)
#else
    #define RUVO_RARELY(condition) (condition)
#endif

namespace ruvo
{

namespace
{
    // Gains reach a new setting over 20 ms; a change of space, size or pre-delay crossfades
    // the reads over 50 ms.
    constexpr double gainRampMs = 20.0;
    constexpr double geometryFadeMs = 50.0;
} // namespace

void Riiverbi::addParameters (juce::AudioProcessorParameterGroup& group)
{
    // The index selects a row of roomTable in process() and in getTailLengthSeconds(), so the
    // names must stay in the table's order.
    addChoice (group, "mode", "Space", { "Room", "Hall", "Plate", "Chamber", "Arena" }, 1, true);
    addFloat (group, "size", "Size", 0.0f, 100.0f, 50.0f, Unit::Percent, true, linear);
    addFloat (group, "decay", "Decay", 0.2f, 20.0f, 2.2f, Unit::Seconds, true, 2.0f);
    // The 250 ms maximum has to fit the pre-delay ring, which prepare() sizes at 260 ms.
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

// Sizes the rings, takes one block of memory for all of them, hands out the parts, then sets what
// follows from the rate. It must finish before process() does anything: until the lines are
// prepared, process() returns with the audio unchanged.
void Riiverbi::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const double fs = sampleRate;
    const float b = (float) fs / 48000.0f;

    // Allocated full of zeros here, off the audio thread; reset() never clears them. Each ring
    // as long as the largest space and size read it, with room beyond (the network's also for
    // the deepest modulation), so that no read is ever held at the ring's end.
    const float largestSize = 1.5f * roomTable[4].sizeFactor;
    // The two arrays run in parallel: pre-delay, early line, four diffusers, eight network lines.
    // The order matters, because the loop below makes the first six stereo and the rest mono.
    std::array<Ring*, 14> rings;
    std::array<int, 14> longest;
    rings[0] = &preDelayLine;
    longest[0] = (int) (0.26 * fs) + 8;
    rings[1] = &earlyLine;
    longest[1] = (int) (0.25 * fs);
    for (size_t d = 0; d < 4; ++d)
    {
        rings[2 + d] = &diffusers[d];
        // The four diffusers share one length, taken from the third base delay plus the 7 % by
        // which the right side's tap is longer.
        longest[2 + d] = (int) (b * diffuserBaseDelays[2] * 1.07f * largestSize) + 8;
    }
    for (size_t j = 0; j < 8; ++j)
    {
        rings[6 + j] = &fdnLines[j];
        // The 16 frames at 48 kHz leave room for the modulation, which process() limits to 12
        // frames at that rate.
        longest[6 + j] = (int) (b * (fdnBaseLengths[7] * largestSize + 16.0f)) + 48;
    }
    size_t total = 0;
    for (size_t r = 0; r < rings.size(); ++r)
    {
        int32_t size = 1;
        // A power of two lets positions wrap with a bitwise AND. At 48 kHz the pre-delay asks for
        // 12488 frames, which gives a ring of 16384 and a mask of 16383.
        while (size < longest[r] + 4)
            size *= 2;
        rings[r]->mask = size - 1;
        rings[r]->writePos = 0;
        rings[r]->channels = r < 6 ? 2 : 1;
        total += (size_t) rings[r]->channels * rings[r]->stride();
    }
    // The rings do not own their memory; each points into this one block, one channel after the
    // other at stride() distance. The sum above and the steps below must therefore use the same
    // sizes.
    float* next = lineMemory.allocate (total);
    for (auto* ring : rings)
    {
        ring->data = next;
        next += (size_t) ring->channels * ring->stride();
    }

    int largest = juce::jmax (preDelayLine.getSize(), earlyLine.getSize());
    for (auto& d : diffusers)
        largest = juce::jmax (largest, d.getSize());
    for (auto& line : fdnLines)
        largest = juce::jmax (largest, line.getSize());
    lazy.prepared (largest);

    // What depends on the rate alone.
    const float fsf = (float) fs;
    // The crossover at 250 Hz divides each line's signal into the band that Bass Decay stretches
    // and the band above it.
    for (auto& f : crossoverFilters)
        onePoleCoefficient (&f.coef, fs, 250.0f);
    gainRampLength = rampLength (fs, gainRampMs);
    // The freeze amount closes this share of the remaining distance in each frame, a time constant
    // of 20 ms: about 0.00104 at 48 kHz.
    freezeStep = 1.0f - std::exp (-1.0f / (0.02f * fsf));
    fadeStep = 1.0f / (float) rampLength (fs, geometryFadeMs);
    modDepthGlide.setTime (fs, 6.0);
    for (auto* g : { &lowCutGlide, &highCutGlide })
        g->setTime (fs, 8.0);
    duckTimes.set (fs, 10.0f, 300.0f);
    // Gains and corners worked out for an earlier rate no longer fit, so the remembered settings
    // go back to their defaults.
    lineSetting = {};
    lowCutSetting = {};
    highCutSetting = {};

    // Tap i at a random point of the i-th of 18 equal slots between 4 and 80 ms, magnitudes
    // falling linearly from 0.35, random signs; the same pattern every time.
    uint32_t state = randomSeed;
    for (int i = 0; i < numTaps; ++i)
    {
        state = xorshift32 (state);
        const float r1 = randomValue (state);
        // In seconds at a size factor of 1; process() scales it by the size. The middle of slot 9
        // is 9.5 * 0.076 / 18 + 0.004, about 44 ms.
        tapTime[i] = ((r1 + 1.0f) * 0.5f + (float) i) * 0.076f / 18.0f + 0.004f;
        state = xorshift32 (state);
        const float r2 = randomValue (state);
        // The magnitude goes from 0.35 at the first tap to about 0.119 at the last; tap 9 gets
        // 0.65 * 0.35, about 0.228.
        tapGain[i] = (1.0f - (float) i * 0.7f / 18.0f) * (r2 > 0.0f ? 1.0f : -1.0f) * 0.35f;
    }
}

void Riiverbi::Ring::clear() noexcept
{
    if (data != nullptr)
        for (int c = 0; c < channels; ++c)
            std::fill (data + (size_t) c * stride(), data + (size_t) c * stride() + getSize(), 0.0f);
}

// A view holds only the channel's pointer and the mask. The write position is not part of it, so
// run() keeps its own copies and stores them back at the end. A view is valid only as long as
// lineMemory keeps its block.
RingView Riiverbi::Ring::view (int channel) const noexcept
{
    RingView v;
    v.ring = data + (size_t) channel * stride();
    v.mask = mask;
    return v;
}

// The rings let go of their pointers before the memory is released, so none is left pointing into
// it. process() then passes audio through until prepare() has run again.
void Riiverbi::releaseResources()
{
    for (auto* ring : { &preDelayLine, &earlyLine })
        *ring = {};
    for (auto& d : diffusers)
        d = {};
    for (auto& line : fdnLines)
        line = {};
    lineMemory.release();
    lazy = {};
}

// Zeroes the filter and envelope states and marks everything that glides to start at its target.
// The delay rings are not cleared here: lazy starts its count again, and reads skip what was
// written earlier.
void Riiverbi::reset()
{
    lazy.reset();
    for (int j = 0; j < 8; ++j)
    {
        dampingFilters[j].state = 0.0f;
        crossoverFilters[j].state = 0.0f;
        // The eight modulation phases start an eighth of a cycle apart, so the lines do not
        // lengthen and shorten together.
        modLfos[j].phase = (float) j / 8.0f;
        modSines[j] = {};
    }
    lowCutFilter.reset();
    highCutFilter.reset();
    duckEnvelope = 0.0f;
    freezeAmount = 0.0f;
    // A negative mode means that no geometry is in use yet: the next block takes its own one
    // directly, without a crossfade from the old sound.
    geometry.mode = -1;
    geometryFade = 1.0f;
    for (auto* r : { &earlyRamp, &lateRamp, &levelRamp, &widthRamp, &duckRamp, &diffusionRamp })
        r->snapNext();
    for (auto* g : { &modDepthGlide, &lowCutGlide, &highCutGlide })
        g->snapNext();
    // Makes the next setLineTargets() put the gains and damping on their targets at once instead
    // of ramping.
    linesFresh = true;
    lineRemaining = 0;
}

// The constants of one block, handed from process() to run(). Both pointers refer to members that
// stay unchanged while run() works; only the fade position between them moves.
struct Riiverbi::Block
{
    const Geometry* now;
    const Geometry* old; // while a crossfade from it runs, else null
    int maxChunk;
    float dry, freezeStep, fadeStep;
    bool frozen;
};

// Works out what the block needs and leaves the sample work to run(). The geometry comes first,
// because the line gains depend on its lengths and the chunk limit on its delays.
void Riiverbi::process (const ProcessContext& ctx) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    auto& buffer = *ctx.buffer;
    const int n = buffer.getNumSamples();
    const int c = juce::jmin (buffer.getNumChannels(), 2);
    if (c == 0 || n == 0 || ! fdnLines[0].isPrepared())
        return;

    const double fs = sampleRate;
    const float fsf = (float) fs;
    const float b = fsf / 48000.0f;
    const int modeIndex = juce::jlimit (0, 4, choiceParam (Param::mode));
    const auto& room = roomTable[modeIndex];
    const float sizeParam = floatParam (Param::size);
    const float predelayParam = floatParam (Param::predelay);
    // The size runs from half to one and a half times the room's factor; 50 % gives exactly the
    // factor.
    const float sz = (sizeParam / 100.0f + 0.5f) * room.sizeFactor;
    const bool frozen = boolParam (Param::freeze);
    const float T = frozen ? 1.0e9f : floatParam (Param::decay);
    const float decay = floatParam (Param::decay);
    const float bassMult = floatParam (Param::bassmult);

    // The reads of this space, size and pre-delay; a change crossfades from the last ones.
    if (geometry.mode < 0
        || (geometryFade >= 1.0f && (modeIndex != geometry.mode || sizeParam != geometry.size || predelayParam != geometry.predelay)))
    {
        // While a crossfade runs, new settings wait. The comparison is repeated in each block, so
        // the values current when the fade ends are the ones picked up.
        Geometry g;
        g.mode = modeIndex;
        g.size = sizeParam;
        g.predelay = predelayParam;
        // The cubic read also uses the slot one frame newer than the delay. With at least one
        // frame of delay that is the frame just written, not one that is still to come.
        g.preTap = CubicTap::of (juce::jmax (fsf * predelayParam * 0.001f, 1.0f), preDelayLine.mask);
        for (int i = 0; i < numTaps; ++i)
            g.earlyTaps[i] = CubicTap::of (sz * tapTime[i] * fsf, earlyLine.mask);
        // The diffusers stop shrinking at a size of 0.3, which also keeps the chunk limit below
        // from becoming very small.
        const float m = juce::jmax (sz, 0.3f);
        // 32 is the length of run()'s chunk arrays, so the delays may only lower this value.
        g.maxChunk = 32;
        for (int d = 0; d < 4; ++d)
        {
            const float delay = diffuserBaseDelays[d] * b * m;
            g.diffuserTaps[d][0] = CubicTap::of (delay, diffusers[(size_t) d].mask);
            g.diffuserTaps[d][1] = CubicTap::of (delay * 1.07f, diffusers[(size_t) d].mask);
            // The newest slot a read uses lies one frame after the delay. For the last frame of a
            // chunk to stay clear of the chunk's own writes, the chunk can be at most the whole
            // delay minus 1. The left tap decides, since the right one is 7 % longer.
            g.maxChunk = juce::jmin (g.maxChunk, g.diffuserTaps[d][0].i - 1);
        }
        for (int i = 0; i < 8; ++i)
        {
            // The cap keeps the modulated delay and the cubic's extra slots inside the ring.
            g.len[i] = juce::jmin (fdnBaseLengths[i] * b * sz, (float) (fdnLines[(size_t) i].mask - 40));
            // A frozen network reads at whole frames. There the interpolation returns the stored
            // samples, so the held sound does not grow duller on each pass.
            g.rounded[i] = std::round (g.len[i]);
        }
        if (geometry.mode < 0)
            geometry = g;
        else if (g.mode != geometry.mode || g.size != geometry.size || g.predelay != geometry.predelay)
        {
            // The old geometry has to be saved before it is overwritten, because run() reads from
            // both until the fade reaches 1.
            fadeFrom = geometry;
            geometry = g;
            geometryFade = 0.0f;
        }
    }

    // The lines' decay gains and damping for the new lengths, on a ramp when they change. The
    // held sound of a freeze comes from the crossfade in the loop, not from these.
    const float dampingHz = juce::jmin (floatParam (Param::damping) * room.dampingFactor, 20000.0f);
    if (linesFresh || ! sameLineSetting (decay, bassMult, dampingHz))
        setLineTargets (decay, bassMult, dampingHz);

    const int ramp = gainRampLength;
    const float early = floatParam (Param::early) / 100.0f;
    // Early/Late trades one part against the other, but the late part does not vanish: at 0 % the
    // factors are 1.2 early (times the room's) and 0.5 late, at 100 % they are 0 and 1.5, and at
    // 40 % they are 0.72 and 0.9.
    earlyRamp.setTarget ((1.0f - early) * room.earlyFactor * 1.2f, ramp);
    lateRamp.setTarget (early + 0.5f, ramp);
    levelRamp.setTarget (floatParam (Param::level) / 100.0f, ramp);
    widthRamp.setTarget (floatParam (Param::width) / 100.0f, ramp);
    duckRamp.setTarget (floatParam (Param::duck) / 100.0f, ramp);
    diffusionRamp.setTarget (room.diffusionFactor * 0.75f * floatParam (Param::diffusion) / 100.0f, ramp);
    // The depth is in frames and scales with the rate: 30 % gives 3.6 frames at 48 kHz and 7.2 at
    // 96 kHz.
    modDepthGlide.setTarget (floatParam (Param::moddepth) / 100.0f * 12.0f * b);
    setCorner (lowCutGlide, lowCutFilter, lowCutSetting, true, floatParam (Param::lowcut));
    setCorner (highCutGlide, highCutFilter, highCutSetting, false, floatParam (Param::highcut));

    Block setup;
    setup.now = &geometry;
    setup.old = geometryFade < 1.0f ? &fadeFrom : nullptr;
    setup.dry = boolParam (Param::killdry) ? 0.0f : 1.0f;
    setup.freezeStep = freezeStep;
    setup.fadeStep = fadeStep;
    setup.frozen = frozen;
    // Every read of a chunk lies before its writes, for both geometries of a crossfade and the
    // deepest modulation on the way.
    const float modReach = juce::jmax (modDepthGlide.value(), modDepthGlide.target);
    setup.maxChunk = geometry.maxChunk;
    for (const Geometry* g : { setup.now, setup.old })
        if (g != nullptr)
        {
            setup.maxChunk = juce::jmin (setup.maxChunk, g->maxChunk);
            // A line of 30 frames modulated by up to 12 allows 30 - 12 - 2 = 16 frames per chunk.
            // Longer lines leave the limit where the diffusers or the arrays put it.
            for (int i = 0; i < 8; ++i)
                setup.maxChunk = juce::jmin (setup.maxChunk, (int) (g->len[i] - modReach) - 2);
        }
    // With a chunk of zero frames the loop in run() would not move on.
    setup.maxChunk = juce::jmax (1, setup.maxChunk);

    float* left = buffer.getWritePointer (0);
    float* right = c > 1 ? buffer.getWritePointer (1) : nullptr;
    // Chosen once per block: the checked reads are only needed while slots from before the last
    // reset can still be reached.
    if (lazy.pending())
        run<true> (setup, left, right, n);
    else
        run<false> (setup, left, right, n);
    // Has to follow run(), which takes the count of frames written so far as its starting point.
    lazy.advance (n);

    // A recursive filter cannot recover from a NaN or infinity in its state, so both start again
    // from zero for the next block.
    if (! (lowCutFilter.isFinite() && highCutFilter.isFinite()))
    {
        lowCutFilter.reset();
        highCutFilter.reset();
    }

    // While frozen, T is 1e9, which getStatusText() recognises as frozen; otherwise it is the
    // decay in seconds.
    decayForStatus.exchange (T);
}

// The glide toward a wet filter's corner (in octaves), and the cascade's design at the corner
// itself while no glide moves it.
void Riiverbi::setCorner (SmoothGlide& glide, SvfCascade& cascade, CornerSetting& corner, bool highPass, float hz) noexcept
{
    // The logarithm is taken only when the setting changes. Gliding in octaves makes 100 to 200 Hz
    // take the same path as 1000 to 2000 Hz.
    if (hz != corner.hz)
    {
        corner.hz = hz;
        corner.octave = std::log2 (hz);
    }
    glide.setTarget (corner.octave);
    // The final design uses the setting itself, not a value brought back from octaves. While a
    // glide moves, run() designs the cascade and sets designedHz to -1, so this branch runs once
    // the glide is over.
    if (! glide.moving() && corner.designedHz != hz)
    {
        cascade.setup (highPass, sampleRate, hz, 2);
        corner.designedHz = hz;
    }
}

// The lengths belong to the comparison because each line's gain depends on how long the line is: a
// change of size needs new gains even if no decay or damping control moved.
bool Riiverbi::sameLineSetting (float decay, float bassMult, float dampingHz) const noexcept
{
    if (! lineSetting.valid || decay != lineSetting.decay || bassMult != lineSetting.bassMult || dampingHz != lineSetting.dampingHz)
        return false;
    for (int i = 0; i < 8; ++i)
        if (geometry.len[i] != lineSetting.len[i])
            return false;
    return true;
}

// Works out three targets per line (high gain, bass gain, damping coefficient) from the lengths in
// geometry, which must therefore be up to date. run() carries the ramp out frame by frame.
void Riiverbi::setLineTargets (float decay, float bassMult, float dampingHz) noexcept
{
    const double fs = sampleRate;
    const float fsf = (float) fs;
    for (int i = 0; i < 8; ++i)
        lineSetting.len[i] = geometry.len[i];
    lineSetting.decay = decay;
    lineSetting.bassMult = bassMult;
    lineSetting.dampingHz = dampingHz;
    lineSetting.valid = true;
    {
        float target[3][8];
        for (int i = 0; i < 8; ++i)
        {
            const float len = geometry.len[i];
            // The gain per pass that gives a fall of 60 dB over the decay time. A line of 2400
            // frames at 48 kHz with a decay of 2.2 s gets 10^-0.0682, about 0.855; it is passed 44
            // times in 2.2 s, and 44 * 0.0682 gives the exponent 3.
            target[0][i] = std::pow (10.0f, -3.0f * len / (fsf * decay));
            target[1][i] = std::pow (10.0f, -3.0f * len / (fsf * bassMult * decay));
            // Only the returned coefficient is used, so the running filters keep theirs and the
            // ramp can start from it.
            target[2][i] = onePoleCoefficient (nullptr, fs, dampingHz);
        }
        // The damping coefficients sit inside the filter objects and not in an array of their own;
        // the null entry sends the loop below to them.
        float* current[3] = { highGain, bassGain, nullptr };
        bool changed = false;
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 8; ++i)
                changed = changed || target[k][i] != lineTarget[k][i];
        if (linesFresh || changed)
        {
            const int ramp = gainRampLength;
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 8; ++i)
                {
                    float& now = current[k] != nullptr ? current[k][i] : dampingFilters[i].coef;
                    lineTarget[k][i] = target[k][i];
                    // The jump has to come before the step is worked out: the difference is then
                    // zero, and no ramp remains to be run.
                    if (linesFresh)
                        now = target[k][i];
                    lineStep[k][i] = (target[k][i] - now) / (float) ramp;
                }
            lineRemaining = linesFresh ? 0 : ramp;
            linesFresh = false;
        }
    }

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
        // The index of the oldest of the m + 3 slots, which all follow it if none of them wraps.
        // With mask 1023, position 10 and delay 100 it is 932, and 932 + 34 fits for 32 frames.
        // Position 100 with delay 110 gives 1012, which would run past the end, so those frames
        // are read one by one.
        const int32_t base = (pos - t.i - 2) & v.mask;
        if (live && base + m + 2 <= v.mask)
        {
            const float* p = v.ring + base;
            const float w0 = t.w[0], w1 = t.w[1], w2 = t.w[2], w3 = t.w[3];
            for (int i = 0; i < m; ++i)
                out[i] = w0 * p[i + 3] + w1 * p[i + 2] + w2 * p[i + 1] + w3 * p[i];
            return;
        }
        // The newest slot this chunk reads belongs to frame k + m - t.i. If that is negative,
        // everything read dates from before the reset and counts as silence.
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
    using Lanes4 = simd::Baseline;
    using Vec4 = simd::Float<Lanes4>;
    static_assert (simd::width<Lanes4> == 4);

    // Rows a, b, c, d become the columns: a0 b0 c0 d0 in a, a1 b1 c1 d1 in b, and so on.
    inline void transpose4 (Vec4& a, Vec4& b, Vec4& c, Vec4& d) noexcept
    {
        // The first interleave gives a0 c0 a1 c1 and b0 d0 b1 d1; interleaving these two gives a0
        // b0 c0 d0 and a1 b1 c1 d1.
        const auto ac = simd::interleave (a, c), bd = simd::interleave (b, d);
        const auto low = simd::interleave (ac.low, bd.low), high = simd::interleave (ac.high, bd.high);
        a = low.low;
        b = low.high;
        c = high.low;
        d = high.high;
    }

    // Ring reads are contiguous along a line, while the feedback mix needs the eight lines of one
    // frame side by side, so the layout is turned between the two steps. Input and output must not
    // overlap.
    inline void framesFromLines (const float (*lines)[32], float (*frames)[8], int m) noexcept
    {
        int i = 0;
        for (; i + 4 <= m; i += 4)
            for (int j = 0; j < 8; j += 4)
            {
                Vec4 a = simd::loadu<Lanes4> (lines[j] + i), b = simd::loadu<Lanes4> (lines[j + 1] + i);
                Vec4 c = simd::loadu<Lanes4> (lines[j + 2] + i), d = simd::loadu<Lanes4> (lines[j + 3] + i);
                transpose4 (a, b, c, d);
                simd::storeu (frames[i] + j, a);
                simd::storeu (frames[i + 1] + j, b);
                simd::storeu (frames[i + 2] + j, c);
                simd::storeu (frames[i + 3] + j, d);
            }
        // The one to three frames left after the groups of four: a chunk of 14 runs three groups
        // and then two single frames.
        for (; i < m; ++i)
            for (int j = 0; j < 8; ++j)
                frames[i][j] = lines[j][i];
    }

    // The inverse of framesFromLines(), so that the network's new samples can be written back to
    // the rings one line at a time.
    inline void linesFromFrames (const float (*frames)[8], float (*lines)[32], int m) noexcept
    {
        int i = 0;
        for (; i + 4 <= m; i += 4)
            for (int j = 0; j < 8; j += 4)
            {
                Vec4 a = simd::loadu<Lanes4> (frames[i] + j), b = simd::loadu<Lanes4> (frames[i + 1] + j);
                Vec4 c = simd::loadu<Lanes4> (frames[i + 2] + j), d = simd::loadu<Lanes4> (frames[i + 3] + j);
                transpose4 (a, b, c, d);
                simd::storeu (lines[j] + i, a);
                simd::storeu (lines[j + 1] + i, b);
                simd::storeu (lines[j + 2] + i, c);
                simd::storeu (lines[j + 3] + i, d);
            }
        for (; i < m; ++i)
            for (int j = 0; j < 8; ++j)
                lines[j][i] = frames[i][j];
    }

} // namespace

// Copies states, positions and coefficients into locals, processes the block in chunks and stores
// everything back at the end. Within a chunk the order is input, pre-delay, early taps, diffusers,
// network reads, feedback mix, network writes, wet filters, then ducking, width and output.
template <bool Lazy>
void Riiverbi::run (const Block& block, float* left, float* right, int n) noexcept
{
    const Block b = block;
    const Geometry& now = *b.now;
    const RingView pre[2] = { preDelayLine.view (0), preDelayLine.view (1) };
    const RingView er[2] = { earlyLine.view (0), earlyLine.view (1) };
    RingView diff[4][2];
    int32_t diffPos[4];
    for (int d = 0; d < 4; ++d)
    {
        diff[d][0] = diffusers[(size_t) d].view (0);
        diff[d][1] = diffusers[(size_t) d].view (1);
        diffPos[d] = diffusers[(size_t) d].writePos;
    }
    RingView net[8];
    int32_t netPos[8];
    alignas (32) float hg[8], bg[8], dampCoef[8], crossCoef[8], dampState[8], crossState[8];
    alignas (32) float hgStep[8], bgStep[8], dampStep[8], hgTarget[8], bgTarget[8], dampTarget[8];
    float gains[numTaps];
    for (int j = 0; j < 8; ++j)
    {
        net[j] = fdnLines[(size_t) j].view (0);
        netPos[j] = fdnLines[(size_t) j].writePos;
        hg[j] = highGain[j];
        bg[j] = bassGain[j];
        dampCoef[j] = dampingFilters[j].coef;
        crossCoef[j] = crossoverFilters[j].coef;
        dampState[j] = dampingFilters[j].state;
        crossState[j] = crossoverFilters[j].state;
        hgStep[j] = lineStep[0][j];
        bgStep[j] = lineStep[1][j];
        dampStep[j] = lineStep[2][j];
        hgTarget[j] = lineTarget[0][j];
        bgTarget[j] = lineTarget[1][j];
        dampTarget[j] = lineTarget[2][j];
    }
    for (int t = 0; t < numTaps; ++t)
        gains[t] = tapGain[t];
    // Working copies of the one section per cascade that runs here; their states go back into the
    // cascades at the end.
    Svf lowCut = lowCutFilter.sections[0], highCut = highCutFilter.sections[0];
    const EnvelopeTimes duckCoefficients = duckTimes;
    int32_t prePos = preDelayLine.writePos;
    int32_t earlyPos = earlyLine.writePos;
    // The frames written since the last reset, which tells the Lazy reads whether a slot is still
    // stale.
    int64_t k = lazy.framesWritten;

    const float fs = (float) sampleRate;
    const float freezeTarget = b.frozen ? 1.0f : 0.0f;
    float fz = freezeAmount;
    float env = duckEnvelope;
    float fade = geometryFade;
    int linesLeft = lineRemaining;

    using Vec = Vec4;
    constexpr int width = simd::width<Lanes4>;
    constexpr int lanes = 8 / width;
    static_assert (lanes * width == 8);
    Vec crossS[lanes], crossG[lanes], dampS[lanes], dampG[lanes], high[lanes], bass[lanes];
    Vec highD[lanes], bassD[lanes], dampD[lanes];
    for (int r = 0; r < lanes; ++r)
    {
        crossS[r] = simd::load<Lanes4> (crossState + r * width);
        crossG[r] = simd::load<Lanes4> (crossCoef + r * width);
        dampS[r] = simd::load<Lanes4> (dampState + r * width);
        dampG[r] = simd::load<Lanes4> (dampCoef + r * width);
        high[r] = simd::load<Lanes4> (hg + r * width);
        bass[r] = simd::load<Lanes4> (bg + r * width);
        highD[r] = simd::load<Lanes4> (hgStep + r * width);
        bassD[r] = simd::load<Lanes4> (bgStep + r * width);
        dampD[r] = simd::load<Lanes4> (dampStep + r * width);
    }
    // The last step of the lines' ramp lands on the targets themselves.
    const auto landLines = [&]
    {
        for (int r = 0; r < lanes; ++r)
        {
            high[r] = simd::load<Lanes4> (hgTarget + r * width);
            bass[r] = simd::load<Lanes4> (bgTarget + r * width);
            dampG[r] = simd::load<Lanes4> (dampTarget + r * width);
        }
    };

    // The early reflections of one geometry's taps, added into eL and eR.
    const auto earlyTaps = [&] (const Geometry& g, float* eL, float* eR, float* tap, int m)
    {
        for (int t = 0; t < numTaps; ++t)
        {
            // Even taps read the left ring and add to the left side, odd taps do the same on the
            // right, nine each.
            const RingView& line = er[t & 1];
            const CubicTap& c = g.earlyTaps[t];
            float* e = (t & 1) == 0 ? eL : eR;
            const float gain = gains[t];
            // Straight from the ring where the tap's slots are live and in one stretch.
            const int32_t base = (earlyPos - c.i - 2) & line.mask;
            if ((! Lazy || k >= (int64_t) c.i + 2) && base + m + 2 <= line.mask)
            {
                const float* p = line.ring + base;
                const float w0 = c.w[0], w1 = c.w[1], w2 = c.w[2], w3 = c.w[3];
                for (int i = 0; i < m; ++i)
                    e[i] += gain * (w0 * p[i + 3] + w1 * p[i + 2] + w2 * p[i + 1] + w3 * p[i]);
                continue;
            }
            // The last argument is true because the chunk's pre-delayed input is already in the
            // early line when the taps are read.
            readTaps<Lazy> (line, earlyPos, c, tap, m, k, true);
            for (int i = 0; i < m; ++i)
                e[i] += gain * tap[i];
        }
    };

    // Must not be smaller than the largest maxChunk a geometry can have, which is also 32.
    constexpr int chunk = 32;
    for (int start = 0; start < n;)
    {
        const int m = juce::jmin (b.maxChunk, n - start);
        SineRamp sines[8];
        // Line j is modulated at 0.3 + 0.07 j Hz, from 0.30 to 0.79 Hz, so the lines drift against
        // each other.
        for (int j = 0; j < 8; ++j)
            modSines[j].start (sines[j], modLfos[j], (0.3f + 0.07f * (float) j) / fs, m);

        // The crossfade between geometries and the freeze, frame by frame.
        const bool fading = b.old != nullptr && fade < 1.0f;
        float fades[chunk], fzs[chunk];
        for (int i = 0; i < m; ++i)
        {
            if (RUVO_RARELY (fading))
            {
                fade = juce::jmin (1.0f, fade + b.fadeStep);
                fades[i] = fade;
            }
            if (RUVO_RARELY (fz != freezeTarget))
            {
                // The approach would only creep towards its target, so it lands on it once it is
                // within 0.0001. The tests for exactly 0 and exactly 1 rely on this.
                fz += (freezeTarget - fz) * b.freezeStep;
                if (std::abs (freezeTarget - fz) < 1.0e-4f)
                    fz = freezeTarget;
            }
            fzs[i] = fz;
        }
        // Free, held, or on the way between.
        const bool freezing = fzs[0] > 0.0f || fzs[m - 1] > 0.0f;
        // The freeze amount moves in one direction within a block, so the first and last frames
        // speak for the whole chunk.
        const bool held = fzs[0] == 1.0f && fzs[m - 1] == 1.0f;
        const auto blendFade = [&] (float* into, const float* from) noexcept
        {
            // The new geometry's read is blended in place: at a fade of 0.25 the result is a
            // quarter new and three quarters old.
            for (int i = 0; i < m; ++i)
                into[i] = from[i] + fades[i] * (into[i] - from[i]);
        };

        // Pre-delay and early reflections run a chunk at a time: they have no feedback, so the
        // chunk's input is written first and read back after, as frame by frame.
        float inL[chunk], inR[chunk], pdL[chunk], pdR[chunk], eL[chunk], eR[chunk], tap[chunk];
        float xs[2][chunk];
        for (int i = 0; i < m; ++i)
        {
            inL[i] = saneInput (left[start + i]);
            // For mono the left input feeds both sides, so the stereo paths below need no special
            // case.
            inR[i] = right != nullptr ? saneInput (right[start + i]) : inL[i];
        }
        if (RUVO_RARELY (held))
        {
            // While held, silence goes into the pre-delay and its position still moves, so input
            // that arrived during the freeze does not come out after it.
            zeroSamples (tap, m);
            writeRunInline (pre[0], prePos, tap, m);
            writeRunInline (pre[1], prePos, tap, m);
        }
        else if (RUVO_RARELY (freezing))
        {
            // The fade to silence goes into separate arrays, because inL and inR are still needed
            // for the dry signal and the duck envelope.
            float scaled[2][chunk];
            for (int i = 0; i < m; ++i)
            {
                scaled[0][i] = inL[i] * (1.0f - fzs[i]);
                scaled[1][i] = inR[i] * (1.0f - fzs[i]);
            }
            writeRunInline (pre[0], prePos, scaled[0], m);
            writeRunInline (pre[1], prePos, scaled[1], m);
        }
        else
        {
            writeRunInline (pre[0], prePos, inL, m);
            writeRunInline (pre[1], prePos, inR, m);
        }
        readTaps<Lazy> (pre[0], prePos, now.preTap, pdL, m, k, true);
        readTaps<Lazy> (pre[1], prePos, now.preTap, pdR, m, k, true);
        if (RUVO_RARELY (fading))
        {
            float oL[chunk], oR[chunk];
            readTaps<Lazy> (pre[0], prePos, b.old->preTap, oL, m, k, true);
            readTaps<Lazy> (pre[1], prePos, b.old->preTap, oR, m, k, true);
            blendFade (pdL, oL);
            blendFade (pdR, oR);
        }
        writeRunInline (er[0], earlyPos, pdL, m);
        writeRunInline (er[1], earlyPos, pdR, m);
        zeroSamples (eL, m);
        zeroSamples (eR, m);
        earlyTaps (now, eL, eR, tap, m);
        if (RUVO_RARELY (fading))
        {
            float oL[chunk], oR[chunk];
            zeroSamples (oL, m);
            zeroSamples (oR, m);
            earlyTaps (*b.old, oL, oR, tap, m);
            blendFade (eL, oL);
            blendFade (eR, oR);
        }
        prePos = (prePos + m) & preDelayLine.mask;
        earlyPos = (earlyPos + m) & earlyLine.mask;

        // Four Schroeder allpasses per side, a chunk at a time: the chunk is shorter than the
        // shortest diffuser delay, so its reads all lie before its writes.
        const bool diffusionMoving = diffusionRamp.moving();
        float gd[chunk];
        if (RUVO_RARELY (diffusionMoving))
            diffusionRamp.fill (gd, m);
        // Read after the fill, so it is the value at the chunk's end; it is used only if no ramp
        // ran.
        const float diffuserGain = diffusionRamp.value();
        copyRun (xs[0], pdL, m);
        copyRun (xs[1], pdR, m);
        for (int d = 0; d < 4; ++d)
        {
            for (int side = 0; side < 2; ++side)
            {
                // The last argument is false: the chunk's own samples are written only after this
                // read.
                readTaps<Lazy> (diff[d][side], diffPos[d], now.diffuserTaps[d][side], tap, m, k, false);
                if (RUVO_RARELY (fading))
                {
                    float old[chunk];
                    readTaps<Lazy> (diff[d][side], diffPos[d], b.old->diffuserTaps[d][side], old, m, k, false);
                    blendFade (tap, old);
                }
                float v[chunk];
                float* x = xs[side];
                if (RUVO_RARELY (diffusionMoving))
                    for (int i = 0; i < m; ++i)
                    {
                        // With a gain of 0.5 and an empty line, an impulse of 1 stores v = 1 and
                        // leaves as -0.5. When it returns from the line, v = 0.5 is stored and 1 -
                        // 0.25 = 0.75 leaves. The magnitudes spread out in time while the spectrum
                        // stays flat.
                        v[i] = x[i] + gd[i] * tap[i];
                        x[i] = tap[i] - gd[i] * v[i];
                    }
                else
                    for (int i = 0; i < m; ++i)
                    {
                        v[i] = x[i] + diffuserGain * tap[i];
                        x[i] = tap[i] - diffuserGain * v[i];
                    }
                writeRunInline (diff[d][side], diffPos[d], v, m);
            }
            diffPos[d] = (diffPos[d] + m) & diff[d][0].mask;
        }

        // Network reads, a line at a time: every read of the chunk lies before its writes.
        const bool modMoving = modDepthGlide.moving();
        float md[chunk];
        if (RUVO_RARELY (modMoving))
            for (int i = 0; i < m; ++i)
                md[i] = modDepthGlide.next();
        const float modDepth = modDepthGlide.value();
        alignas (32) float u[chunk][8];
        alignas (16) float reads[8][chunk];
        const auto networkDelays = [&] (const Geometry& g, int j, float* delays)
        {
            // The modulation sine runs as a straight line over the chunk.
            const float s0 = sines[j].value, step = sines[j].step, len = g.len[j];
            if (RUVO_RARELY (modMoving))
                for (int i = 0; i < m; ++i)
                    delays[i] = len + (s0 + step * (float) i) * md[i];
            else
                for (int i = 0; i < m; ++i)
                    delays[i] = len + (s0 + step * (float) i) * modDepth;
            // Moves each delay from its modulated length to the rounded one as the freeze sets in;
            // at 1 the modulation has no effect any more.
            if (RUVO_RARELY (freezing))
                for (int i = 0; i < m; ++i)
                    delays[i] = (1.0f - fzs[i]) * delays[i] + fzs[i] * g.rounded[j];
        };
        for (int j = 0; j < 8; ++j)
        {
            float delays[chunk];
            networkDelays (now, j, delays);
            readCubicSpan<Lazy> (net[j], netPos[j], delays, reads[j], m, k);
            if (RUVO_RARELY (fading))
            {
                float old[chunk];
                networkDelays (*b.old, j, delays);
                readCubicSpan<Lazy> (net[j], netPos[j], delays, old, m, k);
                blendFade (reads[j], old);
            }
        }
        framesFromLines (reads, u, m);

        // Per-frame gains of the wet paths while they move.
        const bool gainsMoving = earlyRamp.moving() || lateRamp.moving();
        float earlyGains[chunk], lateGains[chunk];
        if (RUVO_RARELY (gainsMoving))
        {
            earlyRamp.fill (earlyGains, m);
            lateRamp.fill (lateGains, m);
        }
        const float earlyGain = earlyRamp.value(), lateGain = lateRamp.value();

        alignas (32) float writes[chunk][8];
        float wet[2][chunk];
        // k moves on here, after all reads of the chunk have used its value at the chunk's start.
        for (int i = 0; i < m; ++i, ++k)
        {
            const float xL = xs[0][i], xR = xs[1][i];
            if (RUVO_RARELY (linesLeft > 0))
            {
                for (int r = 0; r < lanes; ++r)
                {
                    high[r] = high[r] + highD[r];
                    bass[r] = bass[r] + bassD[r];
                    dampG[r] = dampG[r] + dampD[r];
                }
                if (--linesLeft == 0)
                    landLines();
            }

            // The per-line filters and gains, lines side by side in SIMD lanes (the OnePole step).
            alignas (32) float y[8];
            Vec out[lanes];
            const Vec hold = Vec (fzs[i]);
            for (int r = 0; r < lanes; ++r)
            {
                const Vec x = simd::load<Lanes4> (&u[i][r * width]);
                // The crossover's low-pass, lo, gives the bass band, and x - lo is the remainder.
                // Each is scaled by its own decay gain and their sum goes through the damping
                // low-pass. With equal gains the split would cancel out.
                const Vec v = (x - crossS[r]) * crossG[r];
                const Vec lo = crossS[r] + v;
                crossS[r] = lo + v;
                const Vec split = (x - lo) * high[r] + lo * bass[r];
                const Vec v2 = (split - dampS[r]) * dampG[r];
                const Vec damped = dampS[r] + v2;
                dampS[r] = damped + v2;
                // While held, the line's sample goes round with neither loss nor damping. The
                // filter states are still updated, so leaving the freeze does not meet stale ones.
                out[r] = held ? x : (freezing ? damped + (x - damped) * hold : damped);
                simd::store (&y[r * width], out[r]);
            }
            float total = 0.0f;
            for (int j = 0; j < 8; ++j)
                total += y[j];
            // A quarter of the sum is taken from each line, a Householder reflection that keeps
            // the energy. A single line at 1 becomes 0.75 there and -0.25 in the seven others,
            // whose squares add up to 1. The decay therefore comes from the line gains alone.
            const float reflection = total * 0.25f;
            const float inputShare = held ? 0.0f : (freezing ? 1.0f - fzs[i] : 1.0f);
            const float toEven = held ? 0.0f : (freezing ? 0.5f * xL * inputShare : 0.5f * xL);
            const float toOdd = held ? 0.0f : (freezing ? 0.5f * xR * inputShare : 0.5f * xR);
            // The left side feeds the even lines and the right side the odd ones; the same four
            // values fit both groups of lanes.
            alignas (32) const float feed[4] = { toEven, toOdd, toEven, toOdd };
            const Vec r0 = Vec (reflection), f0 = simd::load<Lanes4> (feed);
            for (int r = 0; r < lanes; ++r)
                simd::store (&writes[i][r * width], (out[r] - r0) + f0);

            // The two sign patterns are orthogonal, so the late sound differs between left and
            // right.
            const float lateL = y[0] + y[1] - y[2] - y[3] + y[4] + y[5] - y[6] - y[7];
            const float lateR = y[0] - y[1] - y[2] + y[3] + y[4] - y[5] - y[6] + y[7];
            const float late = gainsMoving ? lateGains[i] : lateGain;
            const float earlyG = gainsMoving ? earlyGains[i] : earlyGain;
            wet[0][i] = 0.35f * late * lateL + earlyG * eL[i];
            wet[1][i] = 0.35f * late * lateR + earlyG * eR[i];
        }
        // The reads are used up by now, so their array takes the samples that go back into the
        // lines.
        linesFromFrames (writes, reads, m);
        for (int j = 0; j < 8; ++j)
        {
            writeRunInline (net[j], netPos[j], reads[j], m);
            netPos[j] = (netPos[j] + m) & net[j].mask;
        }

        // The wet signal's low and high cut, with the duck envelope of the dry input alongside;
        // a gliding corner is set anew for each chunk.
        if (RUVO_RARELY (lowCutGlide.moving() || highCutGlide.moving()))
        {
            // The cascade is redesigned; the loop's copy keeps its own states.
            const auto glideCorner = [this, m] (SmoothGlide& g, SvfCascade& cascade, CornerSetting& corner, Svf& section, bool highPass,
                                                float setting)
            {
                if (! g.moving())
                    return;
                for (int i = 0; i < m; ++i)
                    g.next();
                // A finished glide is designed from the setting itself, which avoids the rounding
                // of going through octaves.
                cascade.setup (highPass, sampleRate, g.moving() ? std::exp2 (g.value()) : setting, 2);
                corner.designedHz = -1.0f;
                // Only the coefficients are taken over. Copying the whole section would replace
                // the running states with the cascade's older ones.
                section.takeCoefficientsOf (cascade.sections[0]);
            };
            glideCorner (lowCutGlide, lowCutFilter, lowCutSetting, lowCut, true, floatParam (Param::lowcut));
            glideCorner (highCutGlide, highCutFilter, highCutSetting, highCut, false, floatParam (Param::highcut));
        }
        float envelope[chunk];
        processSvfSeriesStereo (lowCut, highCut, wet[0], wet[1], m,
                                [&] (int i, float l, float r) noexcept
                                {
                                    wet[0][i] = l;
                                    wet[1][i] = r;
                                    // The envelope follows the louder channel of the dry input, so
                                    // the reverb does not duck itself.
                                    envelope[i] = duckCoefficients.follow (env, juce::jmax (std::abs (inL[i]), std::abs (inR[i])));
                                });
        float wetGain[chunk];
        const bool outMoving = levelRamp.moving() || duckRamp.moving() || widthRamp.moving();
        float duck[chunk], widths[chunk];
        if (RUVO_RARELY (outMoving))
        {
            levelRamp.fill (wetGain, m);
            duckRamp.fill (duck, m);
            widthRamp.fill (widths, m);
        }
        else
            for (int i = 0; i < m; ++i)
            {
                wetGain[i] = levelRamp.value();
                duck[i] = duckRamp.value();
                widths[i] = widthRamp.value();
            }
        // outMoving was read before the fills: a duck that reaches zero within this chunk still
        // applies to the frames before it.
        if (RUVO_RARELY (duckRamp.value() > 0.0f || outMoving))
        {
            float share[chunk];
            duckShares (envelope, share, m);
            for (int i = 0; i < m; ++i)
                wetGain[i] = (1.0f - duck[i] * share[i]) * wetGain[i];
        }
        for (int i = 0; i < m; ++i)
        {
            const float wL = wet[0][i], wR = wet[1][i];
            const float wg = wetGain[i];
            const float mid = (wL + wR) * 0.5f;
            // A width of 1 gives back the two channels, and 0 leaves only their mean. With left 1
            // and right 0, a width of 1.5 gives 1.25 and -0.25.
            const float side = (wL - wR) * 0.5f * widths[i];
            // The dry signal comes from the copy taken at the start of the chunk, since this write
            // replaces the input.
            left[start + i] = (mid + side) * wg + inL[i] * b.dry;
            if (right != nullptr)
                right[start + i] = (mid - side) * wg + inR[i] * b.dry;
        }
        start += m;
    }

    preDelayLine.writePos = prePos;
    earlyLine.writePos = earlyPos;
    for (int d = 0; d < 4; ++d)
        diffusers[(size_t) d].writePos = diffPos[d];
    for (int r = 0; r < lanes; ++r)
    {
        simd::store (crossState + r * width, crossS[r]);
        simd::store (dampState + r * width, dampS[r]);
        simd::store (hg + r * width, high[r]);
        simd::store (bg + r * width, bass[r]);
        simd::store (dampCoef + r * width, dampG[r]);
    }
    for (int j = 0; j < 8; ++j)
    {
        fdnLines[(size_t) j].writePos = netPos[j];
        dampingFilters[j].state = dampState[j];
        crossoverFilters[j].state = crossState[j];
        highGain[j] = hg[j];
        bassGain[j] = bg[j];
        dampingFilters[j].coef = dampCoef[j];
    }
    // A ramp can be longer than a block, so its remaining frames are carried over together with
    // the gains reached so far.
    lineRemaining = linesLeft;
    for (int ch = 0; ch < 2; ++ch)
    {
        // Only the states go back: the cascades already hold the coefficients that the copies
        // used.
        lowCutFilter.sections[0].state[ch] = lowCut.state[ch];
        highCutFilter.sections[0].state[ch] = highCut.state[ch];
    }
    freezeAmount = fz;
    geometryFade = fade;
    duckEnvelope = env;
}

juce::String Riiverbi::getStatusText() const
{
    const float decay = decayForStatus.load();
    // The decay control ends at 20 s, so a value above 1000 can only be the 1e9 that process()
    // stores for a freeze.
    if (decay > 1000.0f)
        return "FROZEN";
    return "RT60 " + juce::String (decay, 1) + " s";
}

double Riiverbi::getTailLengthSeconds() const
{
    // Frozen, the tail never ends. Otherwise the slower of the two bands falls 60 dB in its
    // decay time from where the wet starts, which lies below the input's peak by about 12 dB
    // and the reverb level more; before it come the pre-delay and the early reflections, and
    // the diffusers smear the start by a tenth of a second.
    if (boolParam (Param::freeze))
        return std::numeric_limits<double>::infinity();
    const auto& room = roomTable[juce::jlimit (0, 4, choiceParam (Param::mode))];
    const double sz = (floatParam (Param::size) / 100.0 + 0.5) * room.sizeFactor;
    const double slowest = floatParam (Param::decay) * juce::jmax (1.0, (double) floatParam (Param::bassmult));
    const double level = floatParam (Param::level) / 100.0;
    // A level of 0 takes the second branch, which avoids the logarithm of zero and leaves no decay
    // time in the sum.
    const double below = level > 0.0 ? 12.0 - 20.0 * std::log10 (level) : 60.0;
    // With a decay of 2.2 s, a bass factor of 1.1 and a level of 30 %, the start lies about 22.5
    // dB down, so 37.5 / 60 of 2.42 s remain, about 1.51 s. A pre-delay of 15 ms and sz = 1 bring
    // the total to about 1.71 s.
    return slowest * juce::jmax (0.0, 60.0 - below) / 60.0 + floatParam (Param::predelay) * 0.001 + 0.08 * sz + 0.1;
}

} // namespace ruvo
