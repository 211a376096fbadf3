/*
 * Compresses up to two channels in place, 64 frames at a time. When the parameter change count has
 * moved, deriveSettings() turns the parameters into compressor settings, key filter coefficients
 * and a set of targets, and process() glides the audible values in motion towards those targets.
 * Each chunk copies its key signal into a detector buffer, works out a gain for every frame and
 * applies it to the delayed audio, followed by saturation and make-up. prepare() has to run first,
 * because the delay limit and the ramp lengths come from the sample rate. Latency and gain
 * reduction are held in atomics that the getters read.
 */
#include "effects/Presoori.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    // Largest detector magnitude: its square stays finite in single precision.
    constexpr float detectorLimit = 1.0e15f;

    // Non-finite samples are taken as silence; finite ones are kept within the detector limit.
    inline float cleanSample (float x) noexcept
    {
        // The finite test has to come first: std::clamp would hand a NaN straight back, and would
        // turn an infinity into a full 1e15 instead of silence.
        return std::isfinite (x) ? std::clamp (x, -detectorLimit, detectorLimit) : 0.0f;
    }

    inline void snapToZero (float& v) noexcept
    {
        // The threshold lies far above the smallest normal float (about 1.2e-38), so a decaying
        // state becomes zero well before it turns subnormal. A NaN fails the comparison and stays,
        // which leaves it for the finite check at the end of process().
        if (std::abs (v) < 1.0e-20f)
            v = 0.0f;
    }
} // namespace

Presoori::Presoori() : EffectBase (3)
{
    // These values match the defaults registered in addParameters(), with percentages as
    // fractions. The first process() after prepare() replaces them through deriveSettings().
    auto& s = compressor.settings;
    s.thresholdDb = -18.0f;
    s.ratio = 4.0f;
    s.kneeDb = 6.0f;
    s.attackMs = 10.0f;
    s.releaseMs = 120.0f;
    s.rmsBlend = 0.0f;
    s.stereoLink = 1.0f;
    s.autoRelease = false;
    s.character = CompressorSettings::Clean;
}

// The calls must keep the order of the Param enum, because values are read back by position. A new
// parameter needs its enum entry at the same place, and prepare() compares the number of values
// with Param::count.
void Presoori::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "threshold", "Threshold", -60.0f, 0.0f, -18.0f, Unit::Decibels, true, linear);
    addFloat (group, "ratio", "Ratio", 1.0f, 20.0f, 4.0f, Unit::Ratio, true, 4.0f);
    addFloat (group, "attack", "Attack", 0.05f, 200.0f, 10.0f, Unit::Milliseconds, true, 10.0f);
    addFloat (group, "release", "Release", 5.0f, 2000.0f, 120.0f, Unit::Milliseconds, true, 150.0f);
    addFloat (group, "makeup", "Gain", -12.0f, 24.0f, 0.0f, Unit::Decibels, true, 0.0f);
    // The chosen index goes unchanged into settings.character, so the names must stay in the order
    // of the CompressorSettings characters.
    addChoice (group, "character", "Character", { "Clean", "Opto", "FET", "VCA", "Vari-Mu" }, 0, true);
    addFloat (group, "knee", "Knee", 0.0f, 24.0f, 6.0f, Unit::Decibels, false, linear);
    addBool (group, "automakeup", "Auto Gain", true, false);
    addBool (group, "autorelease", "Auto Release", false, false);
    addFloat (group, "rms", "Peak/RMS", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "link", "Stereo Link", 0.0f, 100.0f, 100.0f, Unit::Percent, false, linear);
    // The 10 ms maximum is repeated in lookaheadSamplesFor() and in prepare(), where the line is
    // sized at 11 ms; a longer range has to change all of them.
    addFloat (group, "lookahead", "Lookahead", 0.0f, 10.0f, 0.0f, Unit::Milliseconds, false, linear);
    addChoice (group, "scsource", "Sidechain", { "Internal", "External" }, 0, false);
    // The lowest setting doubles as off: deriveSettings() engages the filter only above 21 Hz.
    addFloat (group, "schp", "SC High-Pass", 20.0f, 1000.0f, 20.0f, Unit::Hertz, false, 120.0f);
    addFloat (group, "saturation", "Saturation", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
}

void Presoori::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    compressor.prepare (sampleRate);
    // About 528 frames at 48 kHz, against 480 for the longest lookahead. This must come before the
    // lookaheadSamplesFor() calls below, which clamp to the line's mask.
    lookahead.prepare ((int) std::ceil (sampleRate * 0.011), 2);
    motion.snap = true;
    // The filter coefficients and the delay depend on the rate, so they are worked out again even
    // if the parameter count has not moved.
    derivedValid = false;
    // 960 frames at 48 kHz, and 1440 for the crossfade below. The minimum of 1 keeps both usable
    // as divisors.
    rampSamples = std::max (1, (int) std::lround (0.02 * sampleRate));
    fadeSamples = std::max (1, (int) std::lround (0.03 * sampleRate));
    lookaheadLimit = lookaheadSamplesFor (10.0f);

    // The host hears the latency of the current setting before the first block.
    if (paramValues.size() == Param::count)
        latencySamples.store (lookaheadSamplesFor (floatParam (Param::lookahead)));
}

void Presoori::releaseResources() { lookahead.release(); }

// Clears the signal histories but keeps the derived settings, which are still right for the rate.
// With snap set, the next block starts at its targets instead of gliding from values that belonged
// to the old sound.
void Presoori::reset()
{
    motion.snap = true;
    compressor.reset();
    lookahead.clear();
    sidechainFilter.reset();
    for (auto& s : saturator)
        s.reset();
}

int Presoori::lookaheadSamplesFor (float lookaheadMs) const noexcept
{
    // Written as a negated comparison so that a NaN also gives no lookahead.
    if (! (lookaheadMs > 0.0f))
        return 0;
    // At 48 kHz, 5 ms gives 240 frames; anything above 10 ms counts as 10 ms. The inner maximum
    // below keeps the upper limit from going under zero when the mask is very small.
    const int d = juce::roundToInt (std::min (lookaheadMs, 10.0f) * 0.001 * sampleRate);
    return juce::jlimit (0, std::max (0, lookahead.mask - 3), d);
}

// Runs inside process(), before any audio of the block is touched. It configures the compressor
// and the key filter directly but only records targets for make-up, drive, saturation and delay,
// so those can still glide.
void Presoori::deriveSettings() noexcept
{
    const float thresholdDb = floatParam (Param::threshold);
    const float ratio = floatParam (Param::ratio);
    const float kneeDb = floatParam (Param::knee);
    const int character = juce::jlimit (0, 4, choiceParam (Param::character));

    CompressorSettings settings;
    settings.thresholdDb = thresholdDb;
    settings.ratio = ratio;
    settings.kneeDb = kneeDb;
    settings.attackMs = floatParam (Param::attack);
    settings.releaseMs = floatParam (Param::release);
    settings.rmsBlend = floatParam (Param::rms) / 100.0f;
    settings.stereoLink = floatParam (Param::link) / 100.0f;
    settings.autoRelease = boolParam (Param::autorelease);
    settings.character = character;
    compressor.configure (settings);

    // Auto gain: half the reduction a steady -6 dB level would get from the controls as set.
    const float autoGainDb = boolParam (Param::automakeup) ? -0.5f * softKneeGainDb (-6.0f, thresholdDb, ratio, kneeDb) : 0.0f;
    // The two gains add in decibels, and the factor is ln(10) / 20: a sum of 6 dB gives
    // exp(0.691), about 2.0. The result is above zero for finite settings, which the geometric
    // ramp in process() needs because it divides by the current gain.
    derived.makeupGain = std::exp ((floatParam (Param::makeup) + autoGainDb) * 0.115129255f);
    derived.externalKey = choiceParam (Param::scsource) == 1;

    const float highPassHz = floatParam (Param::schp);
    derived.highPass = highPassHz > 21.0f;
    if (derived.highPass)
        sidechainFilter.setup (true, sampleRate, highPassHz, 2);

    derived.delay = lookaheadSamplesFor (floatParam (Param::lookahead));

    const float t = floatParam (Param::saturation) / 100.0f;
    const bool fet = character == CompressorSettings::Fet;
    // The saturation amount acts through the drive: at 50 % the drive is 3.0, or 3.9 with the FET
    // character. It does not fall below 1, so process() can divide by it.
    derived.driveTarget = (fet ? 1.3f : 1.0f) * (1.0f + 4.0f * t);
    // The mix target is a switch, either 0 or 1. FET keeps the stage in even at 0 % saturation.
    derived.saturationTarget = fet || t > 0.0f ? 1.0f : 0.0f;
}

// Only the first two channels are processed; further ones stay as they came. Settings and motion
// targets are settled once per block, the audio then runs in chunks, and the recursive states are
// tidied after the last chunk.
void Presoori::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int n = std::min (buffer.getNumChannels(), 2);
    const int N = buffer.getNumSamples();

    // Read before the values: a count that has not moved means no parameter was set since.
    const uint32_t changes = parameterChangeCount();
    if (changes != derivedAtChanges || ! derivedValid)
    {
        // The count is stored before the values are read, so a parameter set while
        // deriveSettings() runs still makes the next block derive again.
        derivedAtChanges = changes;
        derivedValid = true;
        deriveSettings();
    }

    const auto* sidechain = ctx.sidechain;
    const bool external = derived.externalKey && sidechain != nullptr && sidechain->getNumChannels() > 0
                          && sidechain->getNumSamples() >= N;
    const int sidechainChannels = external ? sidechain->getNumChannels() : 0;
    const bool highPass = derived.highPass;
    const float makeupGain = derived.makeupGain, driveTarget = derived.driveTarget, saturationTarget = derived.saturationTarget;

    const int D = derived.delay;
    if (latencySamples.load (std::memory_order_relaxed) != D)
        latencySamples.store (D);

    // Moves glide from where the sound is; the first block after prepare or reset takes the
    // settings at once.
    auto& m = motion;
    if (m.snap)
    {
        // Current values and targets become equal and the counters go to zero, so none of the
        // comparisons below starts a ramp in this block.
        m.makeupGain = m.makeupTarget = makeupGain;
        m.drive = m.driveTarget = driveTarget;
        m.saturationMix = saturationTarget;
        m.makeupLeft = m.driveLeft = m.saturationMixLeft = m.delayFadeLeft = 0;
        m.delay = m.previousDelay = D;
        m.snap = false;
    }
    if (! (makeupGain == m.makeupTarget))
    {
        if (m.makeupLeft == 0)
            m.makeupGain = m.makeupTarget;
        m.makeupTarget = makeupGain;
        // Equal ratios per frame make equal steps in decibels: from gain 1 to 2 over 960 frames
        // each frame multiplies by about 1.00072. A ramp that is interrupted goes on from the gain
        // it has reached.
        m.makeupRatio = std::pow (makeupGain / m.makeupGain, 1.0f / (float) rampSamples);
        m.makeupLeft = rampSamples;
    }
    if (! (driveTarget == m.driveTarget))
    {
        if (m.driveLeft == 0)
            m.drive = m.driveTarget;
        m.driveTarget = driveTarget;
        m.driveStep = (driveTarget - m.drive) / (float) rampSamples;
        m.driveLeft = rampSamples;
    }
    // The mix stores no target of its own, so a running ramp's direction tells where it is
    // heading. If the target flips at a mix of 0.4, the new ramp starts from 0.4.
    const float mixHeading = m.saturationMixLeft > 0 ? (m.saturationMixStep > 0.0f ? 1.0f : 0.0f) : m.saturationMix;
    if (! (saturationTarget == mixHeading))
    {
        // A stage coming in starts from a fresh memory, whatever it held when it went out.
        if (m.saturationMix == 0.0f)
            for (auto& sat : saturator)
                sat.reset();
        m.saturationMixStep = (saturationTarget - m.saturationMix) / (float) rampSamples;
        m.saturationMixLeft = rampSamples;
    }
    if (D != m.delay)
    {
        m.previousDelay = m.delay;
        m.delay = D;
        m.delayFadeLeft = fadeSamples;
    }

    float* out[2] = { n > 0 ? buffer.getWritePointer (0) : nullptr, n > 1 ? buffer.getWritePointer (1) : nullptr };
    const float* key[2] = { nullptr, nullptr };
    // A key with a single channel feeds both sides, since the index is held at the last channel it
    // has.
    for (int c = 0; c < n; ++c)
        key[c] = external ? sidechain->getReadPointer (std::min (c, sidechainChannels - 1)) : out[c];

    // Chunk by chunk: the detector (the undelayed signal or the key, read before the audio is
    // overwritten), the gains of every frame, then the lookahead line, gain, saturation and make-up.
    constexpr int chunk = 64;
    alignas (16) float detectorData[2][chunk];
    alignas (16) float gainData[2][chunk];
    float* detector[2] = { detectorData[0], detectorData[1] };
    float* gains[2] = { gainData[0], gainData[1] };
    for (int start = 0; start < N; start += chunk)
    {
        const int len = std::min (chunk, N - start);
        for (int c = 0; c < n; ++c)
            for (int i = 0; i < len; ++i)
                detector[c][i] = cleanSample (key[c][start + i]);
        if (highPass)
            sidechainFilter.process (detector, n, len);
        // The gains follow the undelayed key while the audio they multiply entered the line D
        // frames earlier, so with lookahead the reduction begins before the peak that causes it.
        compressor.process (detector, gains, n, len);

        float* chunkOut[2] = { n > 0 ? out[0] + start : nullptr, n > 1 ? out[1] + start : nullptr };
        for (int c = 0; c < n; ++c)
            for (int i = 0; i < len; ++i)
                chunkOut[c][i] = cleanSample (chunkOut[c][i]);

        // Decided per chunk: a ramp that ends inside a chunk finishes on this path, and the next
        // chunk takes the block path.
        if (m.makeupLeft > 0 || m.driveLeft > 0 || m.saturationMixLeft > 0 || m.delayFadeLeft > 0)
        {
            // Something moves: sample by sample, both delay reads while the lookahead crossfades.
            for (int i = 0; i < len; ++i)
            {
                const float fade = m.delayFadeLeft > 0 ? 1.0f - (float) m.delayFadeLeft / (float) fadeSamples : 1.0f;
                float x[2] = {};
                for (int c = 0; c < n; ++c)
                {
                    lookahead.write (c, chunkOut[c][i]);
                    const float now = lookahead.readInteger (c, m.delay);
                    x[c] = m.delayFadeLeft > 0 ? now + (1.0f - fade) * (lookahead.readInteger (c, m.previousDelay) - now) : now;
                }
                // Both channels share one write position, so it moves once per frame, after both
                // have been written and read.
                lookahead.advance();
                if (m.delayFadeLeft > 0)
                    --m.delayFadeLeft;
                // The last step assigns the target itself, so rounding from many multiplications
                // does not remain in the gain.
                if (m.makeupLeft > 0)
                    m.makeupGain = --m.makeupLeft == 0 ? m.makeupTarget : m.makeupGain * m.makeupRatio;
                if (m.driveLeft > 0)
                    m.drive = --m.driveLeft == 0 ? m.driveTarget : m.drive + m.driveStep;
                if (m.saturationMixLeft > 0)
                    m.saturationMix = --m.saturationMixLeft == 0 ? (m.saturationMixStep > 0.0f ? 1.0f : 0.0f)
                                                                 : m.saturationMix + m.saturationMixStep;
                for (int c = 0; c < n; ++c)
                {
                    float e = x[c] * gains[c][i];
                    // Dividing by the drive undoes the boost in front of the stage, so quiet
                    // signals keep their level and louder ones bend. The mix blends from the plain
                    // sample to the saturated one.
                    if (m.saturationMix > 0.0f)
                        e += m.saturationMix * (saturator[c].processFlat (m.drive * e) / m.drive - e);
                    chunkOut[c][i] = e * m.makeupGain;
                }
            }
            continue;
        }

        // The lookahead line runs at every setting, so raising the lookahead never replays old
        // audio; without lookahead nothing reads it before the block's end, from where a raised
        // lookahead reaches back at most lookaheadLimit frames: only those are written.
        if (D > 0)
            lookahead.process (chunkOut, n, len, D);
        else
            keepLookaheadHistory (chunkOut, n, N - lookaheadLimit - start, len);
        const float drive = m.drive, inverseDrive = 1.0f / drive, makeup = m.makeupGain;
        for (int c = 0; c < n; ++c)
        {
            float* e = chunkOut[c];
            const float* g = gains[c];
            // With no ramp running the mix is exactly 0 or 1, so the stage is either run in full
            // or skipped, without a blend.
            if (m.saturationMix > 0.0f)
            {
                for (int i = 0; i < len; ++i)
                    e[i] = drive * (e[i] * g[i]);
                saturator[c].processFlatBlock (e, e, len);
                for (int i = 0; i < len; ++i)
                    e[i] = (e[i] * inverseDrive) * makeup;
            }
            else
            {
                for (int i = 0; i < len; ++i)
                    e[i] = (e[i] * g[i]) * makeup;
            }
        }
    }

    // Silence decays the recursive states into the subnormal range: flush them once a block.
    for (int c = 0; c < 2; ++c)
    {
        snapToZero (compressor.meanSquare[c]);
        snapToZero (compressor.gainReductionDb[c]);
        snapToZero (compressor.slowGainReductionDb[c]);
        for (auto& section : sidechainFilter.sections)
        {
            snapToZero (section.state[c].ic1eq);
            snapToZero (section.state[c].ic2eq);
        }
    }

    // A detector state gone non-finite (extreme key levels) starts again from silence.
    if (! (std::isfinite (compressor.meanSquare[0] + compressor.meanSquare[1] + compressor.gainReductionDb[0]
                          + compressor.gainReductionDb[1] + compressor.slowGainReductionDb[0]
                          + compressor.slowGainReductionDb[1])))
        compressor.reset();

    // Reading and clearing the maximum together makes each block report its own largest reduction.
    const float reduction = compressor.blockMaxGainReductionDb;
    compressor.blockMaxGainReductionDb = 0.0f;
    gainReductionDb.store (std::isfinite (reduction) && reduction > 0.0f ? reduction : 0.0f);
}

void Presoori::keepLookaheadHistory (float* const* chunkOut, int numChannels, int firstNeeded, int numSamples) noexcept
{
    // With 512 frames and a limit of 480, the first chunk gets firstNeeded 32: it skips 32 frames
    // and stores 32. For the second it is -32, which clamps to 0, so the whole chunk is stored.
    const int skipped = juce::jlimit (0, numSamples, firstNeeded);
    // The position moves past skipped frames as well, so distances back from it still count real
    // frames.
    lookahead.writePos = (lookahead.writePos + skipped) & lookahead.mask;
    if (skipped == numSamples)
        return;
    float* rest[2] = { numChannels > 0 ? chunkOut[0] + skipped : nullptr, numChannels > 1 ? chunkOut[1] + skipped : nullptr };
    lookahead.process (rest, numChannels, numSamples - skipped, 0);
}

juce::String Presoori::getStatusText() const
{
    // A reduction of zero is +0, so the text never reads "GR --0.0 dB".
    const float reduction = gainReductionDb.load();
    // The minus sign is part of the text and the stored reduction is positive: 3.24 reads "GR -3.2
    // dB".
    return "GR -" + juce::String (reduction > 0.0f ? (double) reduction : 0.0, 1) + " dB";
}

} // namespace ruvo
