/*
 * A mastering chain of tone shelves, compressor, parallel saturation, stereo width and gain runs
 * into a lookahead limiter, with an assistant that measures the audio and sets the controls. Each
 * block is cleaned, optionally measured, processed by either the steady or the moving path, then
 * limited and metered. Both paths share the same filters, compressor and saturators, so they must
 * keep equal constants and stage order. The assistant runs in messageThreadTick and talks to
 * process through atomics: request flags go one way, measured figures come back. Clearing the
 * meters and sums is left to process, which picks the flags up.
 */
#include "effects/Masteri.h"

#include "effects/dsp/CentredTanh.h"
#include "effects/dsp/MovingSvf.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    // Lets std::exp (dB * dbToLn) stand for 10^(dB / 20): 6 dB gives exp (0.691), about 2.0.
    constexpr float dbToLn = 0.115129255f; // ln(10) / 20

    // One decimal place, with anything that rounds to zero written as 0.0 (never -0.0).
    juce::String oneDecimal (float value)
    {
        // For -0.04 the rounding yields -0.0, which compares equal to 0.0 and so takes the literal
        // zero on the next line.
        const double rounded = std::round ((double) value * 10.0) / 10.0;
        return juce::String (rounded == 0.0 ? 0.0 : rounded, 1);
    }

    // Mean power in dB from a sum of squares and its sample count. The floor of 1e-12 makes
    // silence read -120 dB instead of minus infinity, so differences of two results stay finite.
    double powerDb (double energy, double count) { return 10.0 * std::log10 (std::max (energy / count, 1e-12)); }

    // Non-finite samples become silence and absurd ones are bounded, so that no recursive state
    // of the chain (shelves, detector, limiter) can be driven to infinity.
    inline float sanitise (float x) noexcept { return std::isfinite (x) ? juce::jlimit (-1.0e4f, 1.0e4f, x) : 0.0f; }

} // namespace

// The assistant writes "bass", "air", "glue", "width", "loudness" and "assistant" back by these
// same id strings, so an id changed here has to change in messageThreadTick and checkLoudness too.
void Masteri::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "loudness", "Loudness", 0.0f, 24.0f, 3.0f, Unit::Decibels, true, linear);
    addFloat (group, "intensity", "Intensity", 0.0f, 100.0f, 60.0f, Unit::Percent, true, linear);
    addFloat (group, "tone", "Tone", -100.0f, 100.0f, 0.0f, Unit::Percent, true, 0.0f);
    addFloat (group, "glue", "Glue", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "width", "Width", 0.0f, 200.0f, 100.0f, Unit::Percent, true, linear);
    // Choice 0 means no loudness target: the assistant corrects Loudness only for an index above
    // 0.
    addChoice (group, "target", "Target", loudnessTargetNames(), 1, true);
    addBool (group, "assistant", "Assistant", false, true);
    addFloat (group, "bass", "Bass", -6.0f, 6.0f, 0.0f, Unit::Decibels, false, 0.0f);
    addFloat (group, "air", "Air", -6.0f, 6.0f, 0.0f, Unit::Decibels, false, 0.0f);
    addFloat (group, "warmth", "Warmth", 0.0f, 100.0f, 15.0f, Unit::Percent, false, linear);
    // The bottom of the range doubles as the off position, because both processing paths skip the
    // mono bass filter at 21 Hz or less.
    addFloat (group, "monobass", "Mono Bass", 20.0f, 300.0f, 120.0f, Unit::Hertz, false, 100.0f);
    addFloat (group, "ceiling", "Ceiling", -3.0f, 0.0f, -1.0f, Unit::Decibels, false, linear);
    addFloat (group, "release", "Release", 10.0f, 500.0f, 60.0f, Unit::Milliseconds, false, 80.0f);
}

// Sets up rates and sizes, but leaves filter states and running sums to reset. The chain's
// coefficients depend on the sample rate, so steadyKnown is dropped and process works them out
// again.
void Masteri::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    steadyKnown = false;
    glueCompressor.prepare (sampleRate);
    limiter.prepare (sampleRate, 2.0f, (int) spec.numChannels);
    limiter.setLookahead (1.5f);
    // The settings are read only once paramValues holds the full set; until then the limiter gets
    // the default ceiling and release.
    if (paramValues.size() == Param::count)
        limiter.setParameters (floatParam (Param::ceiling), floatParam (Param::release), true);
    else
        limiter.setParameters (-1.0f, 60.0f, true);
    // The latency is read after setLookahead, so that the stored figure belongs to the lookahead
    // in use.
    latencySamples.store (limiter.getLatencySamples());
    // At least one sample, since process divides by this length to get each control's step.
    controlRampLength = std::max (1, (int) std::lround (controlRampMs * 0.001 * sampleRate));
    outputMeter.prepare (sampleRate);
    inputMeter.prepare (sampleRate);
}

// Clears audio state and the listening sums, but not the published atomics or the assistant's
// progress, which belong to the message thread's side.
void Masteri::reset()
{
    steadyKnown = false;
    shelves.reset();
    for (auto& w : warmthSaturator)
        w.reset();
    monoBassFilter.reset();
    glueCompressor.reset();
    limiter.reset();
    outputMeter.reset();
    inputMeter.reset();
    lowSplit.reset();
    highSplit.reset();
    lowEnergy = midEnergy = highEnergy = centreEnergy = sideEnergy = 0.0;
    peak = 0.0;
    measuredSamples = 0;
    // After a reset the controls apply at once.
    snapControls();
}

// Adds one block of unprocessed input to the running sums and publishes figures for everything
// heard since the last clearing. The bands are taken from the mid signal alone; the side signal
// counts only towards width and crest.
void Masteri::listen (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const float lowG = onePoleCoefficient (&lowSplit.coefficient, sampleRate, 200.0f);
    const float highG = onePoleCoefficient (&highSplit.coefficient, sampleRate, 5000.0f);
    const float* left = buffer.getReadPointer (0);
    // For mono this is the left channel again, so the pointer is valid, but the mono branch below
    // does not read it.
    const float* right = buffer.getReadPointer (numChannels - 1);

    double low2 = 0.0, mid2 = 0.0, high2 = 0.0, centre2 = 0.0, side2 = 0.0;
    float blockPeak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float m, s, p;
        if (numChannels == 2)
        {
            m = (left[i] + right[i]) * 0.5f;
            s = (left[i] - right[i]) * 0.5f;
            p = std::max (std::abs (left[i]), std::abs (right[i]));
        }
        else
        {
            m = left[i];
            s = 0.0f;
            p = std::abs (m);
        }
        const float low = OnePole::lowPass (m, lowSplit.state[0], lowG);
        const float high = m - OnePole::lowPass (m, highSplit.state[0], highG);
        // The middle band is what the two filters leave over, so the three bands add up to m at
        // each sample. With m = 0.5, low = 0.2 and high = 0.1, it gets 0.2.
        const float midBand = m - low - high;
        low2 += (double) low * low;
        mid2 += (double) midBand * midBand;
        high2 += (double) high * high;
        centre2 += (double) m * m;
        side2 += (double) s * s;
        blockPeak = std::max (blockPeak, p);
    }
    lowEnergy += low2;
    midEnergy += mid2;
    highEnergy += high2;
    centreEnergy += centre2;
    sideEnergy += side2;
    peak = std::max (peak, (double) blockPeak);
    measuredSamples += numSamples;

    inputMeter.process (buffer, numSamples);

    // A new listening asked for during this block must not see this one's figures.
    if (resetRequested.load())
        return;

    // An empty first block leaves the count at 0; dividing by 1 then avoids 0 / 0.
    const double d = measuredSamples >= 2 ? (double) measuredSamples : 1.0;
    inputLufs.store (inputMeter.integratedLufs);
    lowDb.store ((float) powerDb (lowEnergy, d));
    midDb.store ((float) powerDb (midEnergy, d));
    highDb.store ((float) powerDb (highEnergy, d));
    // Both powers share the same count, so this is the side to mid energy ratio in dB. Silent
    // sides sit on the -120 dB floor: with a mid at -20 dB the result is -100.
    sideToMidDb.store ((float) (powerDb (sideEnergy, d) - powerDb (centreEnergy, d)));
    // Mid plus side energy equals (L² + R²) / 2, the average power of the two channels. A
    // full-scale sine in both has a peak of 0 dB and a power of -3 dB, so its crest is 3 dB.
    // Silence gives -120 - (-120) = 0.
    crestDb.store ((float) (20.0 * std::log10 (std::max (peak, 1e-6)) - powerDb (centreEnergy + sideEnergy, d)));
    listenedSeconds.store ((float) (measuredSamples / sampleRate));
}

// The order matters: input is measured before anything alters it, the chain's loudness gain comes
// ahead of the limiter so that the ceiling still holds it, and the output is metered last.
void Masteri::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int N = buffer.getNumSamples();
    const int n = std::min (buffer.getNumChannels(), 2);
    if (n == 0)
        return;

    // The message thread only raises the flag. The sums are plain variables, so they are cleared
    // here, between blocks of listening, and the exchange consumes each request once.
    if (resetRequested.exchange (false))
    {
        lowEnergy = midEnergy = highEnergy = centreEnergy = sideEnergy = 0.0;
        peak = 0.0;
        measuredSamples = 0;
        inputMeter.reset();
    }

    // Done ahead of listen, because a single NaN added to the running energies would stay there
    // until the next clearing.
    for (int c = 0; c < n; ++c)
    {
        auto* x = buffer.getWritePointer (c);
        for (int i = 0; i < N; ++i)
            x[i] = sanitise (x[i]);
    }

    if (boolParam (Param::assistant))
        listen (buffer, n, N);

    // Targets of the gliding controls; a moved one starts its ramp from where it is now.
    if (! controlsKnown)
        snapControls();
    bool moving = false;
    for (size_t p = 0; p < Param::count; ++p)
    {
        // These four do not glide: two are not part of the sound chain and two go straight to the
        // limiter. Their controlNow entries keep the value of the last snap, so settingsFor must
        // not read them.
        if (p == Param::target || p == Param::assistant || p == Param::ceiling || p == Param::release)
            continue;
        const float v = floatParam (p);
        if (v != controlTarget[p])
        {
            controlTarget[p] = v;
            controlLeft[p] = controlRampLength;
            // A control moved again in mid-ramp restarts with a full ramp from its present value.
            // With a ramp of 960 samples, going from 3 to 9 dB gives a step of 0.00625 dB per
            // sample.
            controlStep[p] = (v - controlNow[p]) / (float) controlRampLength;
        }
        moving = moving || controlLeft[p] > 0;
    }

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (n - 1);
    if (moving)
    {
        // The moving path changes the coefficients of the shared filters and compressor, so the
        // steady ones must be worked out again once the ramps have ended.
        steadyKnown = false;
        processMoving (left, right, n, N);
    }
    else
    {
        // The steady chain's coefficients are worked out once after the controls come to rest.
        if (! steadyKnown)
        {
            steadySettings = settingsFor (controlNow);
            setUpSteady (steadySettings);
            steadyKnown = true;
        }
        processSteady (left, right, n, N, steadySettings);
    }

    limiter.setParameters (floatParam (Param::ceiling), floatParam (Param::release), true);
    limiter.process (buffer, N);

    // Reset comes before this block is metered, so the new measurement starts with this block.
    if (outputResetRequested.exchange (false))
        outputMeter.reset();
    outputMeter.process (buffer, N);
    outputShortTermLufs.store (outputMeter.shortTermLufs);
    // If a new measurement was requested while this block ran, its reading is held back and does
    // not replace the -70 that checkLoudness takes as not ready.
    if (! outputResetRequested.load())
        outputIntegratedLufs.store (outputMeter.integratedLufs);
    gainReductionDb.store (limiter.blockMaxGainReductionDb);
    // The maximum is cleared after it is published, so the next block reports its own reduction.
    limiter.blockMaxGainReductionDb = 0.0f;
}

// Turns control values into chain settings without touching any state. This lets processMoving
// call it for every part of a ramp with the values reached so far.
Masteri::ChainSettings Masteri::settingsFor (const float* v) const noexcept
{
    ChainSettings s;
    // Intensity scales tilt, glue, warmth and width together.
    const float k = v[Param::intensity] / 100.0f * 1.25f;

    // Tone tilts the shelves in opposite directions around Bass and Air. At Tone 100 and k = 0.75
    // the tilt is 2.25 dB, taken from the lows and added to the highs.
    const float tiltDb = v[Param::tone] / 100.0f * k * 3.0f;
    s.lowShelfDb = v[Param::bass] - tiltDb;
    s.highShelfDb = v[Param::air] + tiltDb;

    // The default Glue of 30 with k = 0.75 gives P = 0.225, a threshold of -12.95 dB and a ratio
    // of 1.725. At full Glue and Intensity P is 1.25: -35.5 dB and 2.75.
    const float P = v[Param::glue] / 100.0f * k;
    s.glue.thresholdDb = -8.0f - 22.0f * P;
    s.glue.ratio = 1.5f + P;
    s.glue.kneeDb = 10.0f;
    s.glue.attackMs = 15.0f;
    s.glue.releaseMs = 150.0f;
    s.glue.rmsBlend = 0.7f;
    s.glue.stereoLink = 1.0f;
    s.glue.autoRelease = true;
    s.glue.character = CompressorSettings::Clean;
    // 30 % of the static reduction at a -6 dB level, given back as make-up.
    s.glueMakeup = std::exp (-0.5f * 0.6f * softKneeGainDb (-6.0f, s.glue.thresholdDb, s.glue.ratio, 10.0f) * dbToLn);

    s.monoBassHz = v[Param::monobass];
    s.warmthAmount = v[Param::warmth] / 100.0f * k;
    s.drive = 1.0f + 2.0f * s.warmthAmount;
    // k is capped at 1 here so that the side gain cannot go negative: Width 0 with k = 1.25 would
    // give -0.25 and flip the side signal. Width 200 with k = 0.75 gives 1.75.
    s.sideGain = 1.0f + (v[Param::width] / 100.0f - 1.0f) * std::min (k, 1.0f);
    s.loudnessGain = std::exp (v[Param::loudness] * dbToLn);
    return s;
}

// Puts every control on its present setting with no ramp left. While paramValues is incomplete it
// returns with controlsKnown untouched, so process can try again at a later block.
void Masteri::snapControls() noexcept
{
    if (paramValues.size() != Param::count)
        return;
    for (size_t p = 0; p < Param::count; ++p)
    {
        controlNow[p] = controlTarget[p] = floatParam (p);
        controlLeft[p] = 0;
    }
    controlsKnown = true;
    steadyKnown = false;
}

// Shelf frequencies and Q must match those in processMoving, or the tone would jump when a ramp
// ends and this path takes over.
void Masteri::setUpSteady (const ChainSettings& st) noexcept
{
    shelves.sections[0].setup (Svf::LowShelf, sampleRate, 120.0f, 0.6f, st.lowShelfDb);
    shelves.sections[1].setup (Svf::HighShelf, sampleRate, 6000.0f, 0.6f, st.highShelfDb);
    shelves.numSections = 2;
    glueCompressor.configure (st.glue);
    steadyMonoG = onePoleCoefficient (&monoBassFilter.coefficient, sampleRate, st.monoBassHz);
}

// Processes a block with fixed settings; setUpSteady must have run for the same settings first, as
// the shelves, compressor and steadyMonoG are used as they stand. In mono, left and right point to
// the same samples, so each stage loops over n channels and the width stage is skipped.
void Masteri::processSteady (float* left, float* right, int n, int N, const ChainSettings& st) noexcept
{
    const float glueMakeup = st.glueMakeup;

    const float monoG = steadyMonoG;
    const bool monoBass = st.monoBassHz > 21.0f;

    const float amount = st.warmthAmount;
    const float drive = st.drive;
    const float invDrive = 1.0f / drive;
    const bool warmth = amount > 0.001f;
    const float sideGain = st.sideGain;

    const bool stereo = n == 2;
    float* channels[2] = { left, right };

    shelves.process (channels, n, N);

    // Chunk by chunk: the glue gains of every frame, then gain, warmth and width.
    constexpr int chunk = 64;
    alignas (16) float gainData[2][chunk];
    float* gains[2] = { gainData[0], gainData[1] };
    for (int start = 0; start < N; start += chunk)
    {
        const int len = std::min (chunk, N - start);
        float* l = left + start;
        float* r = right + start;
        const float* detector[2] = { l, r };
        // The detector reads the very samples the gains will be applied to, so all gains of the
        // chunk are computed before any sample is changed.
        glueCompressor.process (detector, gains, n, len);
        for (int c = 0; c < n; ++c)
        {
            float* x = c == 0 ? l : r;
            const float* g = gains[c];
            for (int i = 0; i < len; ++i)
                x[i] *= g[i] * glueMakeup;
        }

        // Warmth: the saturated signal blended in parallel.
        if (warmth)
            for (int c = 0; c < n; ++c)
            {
                float* x = c == 0 ? l : r;
                alignas (16) float y[chunk];
                std::copy (x, x + len, y);
                warmthSaturator[c].processBlock (y, len, drive, invDrive);
                // With an amount of 0.25 the result is three quarters dry and one quarter
                // saturated.
                for (int i = 0; i < len; ++i)
                    x[i] += (y[i] - x[i]) * amount;
            }

        if (stereo)
            for (int i = 0; i < len; ++i)
            {
                const float m = (l[i] + r[i]) * 0.5f;
                float s = (l[i] - r[i]) * 0.5f;
                if (monoBass)
                    s -= OnePole::lowPass (s, monoBassFilter.state[0], monoG);
                s *= sideGain;
                l[i] = m + s;
                r[i] = m - s;
            }
    }

    for (int c = 0; c < n; ++c)
        juce::FloatVectorOperations::multiply (channels[c], st.loudnessGain, N);
}

// Works in short parts while any control glides. Each part has opening settings (from) and closing
// settings (to), and the gains are interpolated between them sample by sample.
void Masteri::processMoving (float* left, float* right, int n, int N) noexcept
{
    const bool stereo = n == 2;
    ChainSettings from = settingsFor (controlNow);
    alignas (16) float gainData[2][movingPart];
    float* gains[2] = { gainData[0], gainData[1] };
    for (int start = 0; start < N; start += movingPart)
    {
        const int len = std::min (movingPart, N - start);
        for (size_t p = 0; p < Param::count; ++p)
            if (controlLeft[p] > 0)
            {
                controlLeft[p] = std::max (0, controlLeft[p] - len);
                // The last part takes the target itself, so rounding in the repeated steps cannot
                // leave the control slightly off. With 100 samples left and parts of 32, the count
                // runs 68, 36, 4, 0.
                controlNow[p] = controlLeft[p] == 0 ? controlTarget[p] : controlNow[p] + controlStep[p] * (float) len;
            }
        const ChainSettings to = settingsFor (controlNow);
        float* l = left + start;
        float* r = right + start;
        float* channels[2] = { l, r };

        // The shelves' coefficients glide sample by sample to the part's closing settings; the
        // compressor takes them at once, and the gains ramp across the part.
        Svf shelfFrom[2] = { shelves.sections[0], shelves.sections[1] };
        // The copies in shelfFrom must be taken before these calls, which overwrite the
        // coefficients the glide starts from.
        shelves.sections[0].setup (Svf::LowShelf, sampleRate, 120.0f, 0.6f, to.lowShelfDb);
        shelves.sections[1].setup (Svf::HighShelf, sampleRate, 6000.0f, 0.6f, to.highShelfDb);
        shelves.numSections = 2;
        Svf* const moving[2] = { &shelves.sections[0], &shelves.sections[1] };
        // Mono passes nullptr for the second channel, since r is then the same memory as l and
        // would be filtered twice.
        runMovingSvf (moving, shelfFrom, 2, l, n > 1 ? r : nullptr, len);
        const float inverseLength = 1.0f / (float) len;
        glueCompressor.configure (to.glue);
        const float* detector[2] = { l, r };
        glueCompressor.process (detector, gains, n, len);
        for (int c = 0; c < n; ++c)
        {
            float* x = channels[c];
            for (int i = 0; i < len; ++i)
            {
                // t runs from 1 / len up to 1: for four samples 0.25, 0.5, 0.75, 1. The last
                // sample thus meets the closing value, which opens the next part without a step.
                const float t = (float) (i + 1) * inverseLength;
                x[i] *= gains[c][i] * (from.glueMakeup + (to.glueMakeup - from.glueMakeup) * t);
            }
        }

        // Either end being audible is enough, so that warmth turned down to zero still fades out
        // across its last part. Drive takes its closing value at once; only the blend ramps.
        if (from.warmthAmount > 0.001f || to.warmthAmount > 0.001f)
        {
            const float invDrive = 1.0f / to.drive;
            for (int c = 0; c < n; ++c)
            {
                float* x = channels[c];
                alignas (16) float y[movingPart];
                std::copy (x, x + len, y);
                warmthSaturator[c].processBlock (y, len, to.drive, invDrive);
                for (int i = 0; i < len; ++i)
                {
                    const float t = (float) (i + 1) * inverseLength;
                    x[i] += (y[i] - x[i]) * (from.warmthAmount + (to.warmthAmount - from.warmthAmount) * t);
                }
            }
        }

        if (stereo)
        {
            const float monoG = onePoleCoefficient (&monoBassFilter.coefficient, sampleRate, to.monoBassHz);
            const bool monoBass = to.monoBassHz > 21.0f;
            for (int i = 0; i < len; ++i)
            {
                const float t = (float) (i + 1) * inverseLength;
                const float m = (l[i] + r[i]) * 0.5f;
                float s = (l[i] - r[i]) * 0.5f;
                if (monoBass)
                    s -= OnePole::lowPass (s, monoBassFilter.state[0], monoG);
                s *= from.sideGain + (to.sideGain - from.sideGain) * t;
                l[i] = m + s;
                r[i] = m - s;
            }
        }

        for (int c = 0; c < n; ++c)
        {
            float* x = channels[c];
            for (int i = 0; i < len; ++i)
            {
                const float t = (float) (i + 1) * inverseLength;
                x[i] *= from.loudnessGain + (to.loudnessGain - from.loudnessGain) * t;
            }
        }
        from = to;
    }
}

// Runs the assistant as a sequence: switching on starts a listening, enough ticks lead to a first
// setting of the controls, and with a target set checkLoudness then takes over on the following
// ticks. Switching off at any point stops it, and the next switch-on starts from the beginning.
void Masteri::messageThreadTick (juce::AudioProcessorValueTreeState& apvts)
{
    const bool on = boolParam (Param::assistant);
    if (on && ! assistantWasOn)
    {
        // The flag goes up before the figures are cleared, so a block that checks it afterwards
        // does not publish its old sums.
        resetRequested.exchange (true);
        // Figures of an earlier listening must not count while no audio arrives.
        listenedSeconds.store (0.0f);
        inputLufs.store (-70.0f);
        assistantTicks = 0;
        assistantChecking = false;
        assistantCorrections = 0;
        assistantMessage = "LISTENING...";
    }
    assistantWasOn = on;
    if (! on)
        return;

    if (assistantChecking)
    {
        checkLoudness (apvts);
        return;
    }

    if (++assistantTicks < assistantListenTicks)
        return;

    // Ticks count time, not audio: with the transport stopped, the ticks can run out with hardly
    // anything measured.
    if (listenedSeconds.load() < 3.0f)
    {
        // The tick switches Assistant off itself: switched on again before the next tick, it starts a new listening.
        assistantWasOn = false;
        assistantMessage = "NEED MORE AUDIO";
        setParam (apvts, "assistant", 0.0f);
        return;
    }

    const float low = lowDb.load(), mid = midDb.load(), high = highDb.load();
    const float crest = crestDb.load(), sideToMid = sideToMidDb.load(), measuredLufs = inputLufs.load();

    // Aims for lows 2 dB above the mids and makes up 60 % of the difference. Lows 3 dB below the
    // mids give (2 + 3) * 0.6 = +3 dB.
    const float bass = juce::jlimit (-4.0f, 4.0f, (2.0f - (low - mid)) * 0.6f);
    // Aims for highs 9 dB below the mids and makes up half: highs at -15 dB relative to them give
    // +3 dB.
    const float air = juce::jlimit (-4.0f, 4.0f, (-9.0f - (high - mid)) * 0.5f);
    // The more the peaks stand out, the more glue. The limits are exclusive, so a crest of exactly
    // 12 dB gets 15 %.
    const float glue = crest > 16.0f ? 45.0f : (crest > 12.0f ? 30.0f : 15.0f);
    const float width = sideToMid < -20.0f ? 125.0f : (sideToMid > -8.0f ? 90.0f : 110.0f);
    const int target = choiceParam (Param::target);
    float loudness = floatParam (Param::loudness);
    // Without a target, or with input too quiet to judge, Loudness keeps its present setting and
    // no check of the output follows.
    const bool aimed = target > 0 && measuredLufs > -60.0f;
    if (aimed)
        loudness = juce::jlimit (0.0f, 18.0f, loudnessTargetLufs (target) - measuredLufs + 1.0f);

    setParam (apvts, "bass", bass);
    setParam (apvts, "air", air);
    setParam (apvts, "glue", glue);
    setParam (apvts, "width", width);
    setParam (apvts, "loudness", loudness);

    assistantMessage = "SET: BASS " + oneDecimal (bass) + " AIR " + oneDecimal (air) + " GLUE " +
                       juce::String (juce::roundToInt (glue)) + "% LOUD +" + oneDecimal (loudness);
    if (! aimed)
    {
        assistantWasOn = false;
        setParam (apvts, "assistant", 0.0f);
        return;
    }
    // Then the output is measured at the new settings and Loudness corrected from it.
    checkedFromLoudnessDb = loudness;
    // A value under -60 marks that there is no earlier output reading, so the first check assumes
    // a slope of 1.
    checkedFromLufs = -70.0f;
    assistantChecking = true;
    assistantTicks = 0;
    outputIntegratedLufs.store (-70.0f);
    outputResetRequested.exchange (true);
}

// Compares the measured output with the target and either ends the assistant or moves Loudness and
// starts another measurement. Until enough ticks have passed and a reading above -60 LUFS exists
// it just waits, so a pause in the audio delays the check without failing it.
void Masteri::checkLoudness (juce::AudioProcessorValueTreeState& apvts)
{
    const float output = outputIntegratedLufs.load();
    if (++assistantTicks < assistantCheckTicks || output <= -60.0f)
        return;

    const float targetLufs = loudnessTargetLufs (choiceParam (Param::target));
    // Read from the parameter, not from the last value set, so a move made by hand during the
    // check is counted in the slope.
    const float loudness = floatParam (Param::loudness);
    const float missLu = targetLufs - output;
    auto finish = [&] (const juce::String& note)
    {
        assistantMessage = "SET: BASS " + oneDecimal (floatParam (Param::bass)) + " AIR " + oneDecimal (floatParam (Param::air)) +
                           " GLUE " + juce::String (juce::roundToInt (floatParam (Param::glue))) + "% LOUD +" + oneDecimal (loudness) + note;
        assistantChecking = false;
        assistantWasOn = false;
        setParam (apvts, "assistant", 0.0f);
    };
    if (std::abs (missLu) <= 0.2f || choiceParam (Param::target) <= 0)
    {
        finish ({});
        return;
    }
    // How the output answered the last change: under the limiter a decibel of Loudness brings less.
    const float change = loudness - checkedFromLoudnessDb;
    // Raising Loudness from 7 to 9 dB while the output goes from -15.5 to -14.5 LUFS gives a slope
    // of 0.5. Changes of 0.05 dB or less are not divided by and count as slope 1.
    const float slope = checkedFromLufs > -60.0f && std::abs (change) > 0.05f ? (output - checkedFromLufs) / change : 1.0f;
    // With 0.5 LU missing and a slope of 0.5, Loudness rises by 1 dB. Limiting the slope to 0.05
    // to 1 keeps the divisor positive and the step between 1 and 20 times the miss.
    const float next = juce::jlimit (0.0f, 24.0f, loudness + missLu / juce::jlimit (0.05f, 1.0f, slope));
    // Gives up when Loudness sits at the end of its range, when output that is too quiet hardly
    // responds any more, or when the corrections are used up.
    const bool stuck = std::abs (next - loudness) < 0.01f || (missLu > 0.0f && slope < 0.05f)
                       || assistantCorrections >= assistantMaxCorrections;
    if (stuck)
    {
        // The note appears only when the output stayed too quiet; ending above the target finishes
        // without one.
        finish (missLu > 0.0f ? " (TARGET OUT OF REACH UNDER THE CEILING: " + oneDecimal (output) + " LUFS)" : juce::String());
        return;
    }
    ++assistantCorrections;
    // Setting and reading are kept as a pair from before the change, so the next check can work
    // out the slope between the two measurements.
    checkedFromLoudnessDb = loudness;
    checkedFromLufs = output;
    setParam (apvts, "loudness", next);
    assistantTicks = 0;
    outputIntegratedLufs.store (-70.0f);
    outputResetRequested.exchange (true);
}

// assistantMessage is a plain string that messageThreadTick writes, so this has to be called on
// that same thread. A short-term reading of -69 LUFS or less is shown as "--".
juce::String Masteri::getStatusText() const
{
    const float lufs = outputShortTermLufs.load();
    const auto loudnessText = (lufs > -69.0f ? oneDecimal (lufs) : juce::String ("--")) + " LUFS";
    return assistantMessage.isEmpty() ? loudnessText : assistantMessage + "  |  " + loudnessText;
}

} // namespace ruvo
