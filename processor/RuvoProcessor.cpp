/*
 * Runs the selected effect on the host's audio and blends the result with a copy of the input
 * delayed by the effect's latency. processBlock cuts the buffer into chunks that fit the prepared
 * scratch buffers, and processChunk takes each through cleaning, metering, the dry ring, input
 * gain, the effect, level matching and the final mix. The global settings reach this path through
 * a parameter mirror, while peaks and the match gain go out through members that other code can
 * read. A timer handles effect selection and latency reports away from the audio path, and
 * prepareToPlay must have run before any block is processed.
 */
#include "processor/RuvoProcessor.h"

#include "editor/RuvoEditor.h"
#include "effects/dsp/ChannelOps.h"
#include "effects/dsp/VectorMath.h"
#include "effects/dsp/simd/Denormals.h"
#include "processor/EffectRegistry.h"
#include "processor/Parameters.h"
#include "processor/SavedState.h"

#include <cmath>
#include <limits>

namespace ruvo
{

namespace
{
    const juce::Identifier extrasId ("EXTRAS");

    juce::String formatDecibels (float value, int) { return juce::String (value, 1) + " dB"; }
    juce::String formatPercent (float value, int) { return juce::String (juce::roundToInt (value)) + " %"; }

    juce::StringArray getEffectChoiceNames()
    {
        // Names are added in effect index order, because the choice parameter's index is used
        // directly as the effect index.
        juce::StringArray names;
        for (int i = 0; i < numEffects; ++i)
            names.add (juce::String::fromUTF8 (getEffectLabel (i).c_str()));
        return names;
    }

    bool isOn (const juce::AudioParameterBool* p) { return p->get(); }

    float decibelsToGain (float dB) { return juce::Decibels::decibelsToGain (dB); }

    template <template <class> class Kernel, class... Args> void runChannelOp (Args&&... args) noexcept
    {
        simd::Dispatch<Kernel, channelops::Targets>::run (static_cast<Args&&> (args)...);
    }

    // The peaks of the first numChannels channels of a buffer.
    void peaksOf (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float* peaks) noexcept
    {
        // A buffer flagged as cleared is known to be silent, so its peaks are zero without reading
        // a sample.
        if (buffer.hasBeenCleared())
            std::fill (peaks, peaks + numChannels, 0.0f);
        else
            runChannelOp<channelops::Peaks> (buffer.getArrayOfReadPointers(), numChannels, numSamples, peaks);
    }
} // namespace

// The effects are created before the parameter tree, because the layout is built by asking each
// effect for its parameters. The undo history, lines and preset store then take references to what
// already exists.
RuvoProcessor::RuvoProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      effectSwitcher (createAllEffects()),
      apvts (*this, nullptr, "RUVO", createParameterLayout (effectSwitcher.effects)),
      undoHistory (*this),
      lines (apvts, undoHistory),
      presetStore (apvts, undoHistory)
{
    // These ids and types must match the ones in createParameterLayout: a mismatch makes the cast
    // return null, and the pointers are dereferenced below without a check.
    effectParam = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter ("effect"));
    inGainParam = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter ("in_gain"));
    outGainParam = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter ("out_gain"));
    mixParam = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter ("mix"));
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter ("bypass"));
    deltaParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter ("delta"));
    gainMatchParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter ("gain_match"));

    for (auto& effect : effectSwitcher.effects)
        effect->bind (apvts);

    using Reading = ParameterMirror::Reading;
    // processChunk fetches these copies by position through effectGlobal, mixGlobal and the like,
    // so the order here has to agree with those constants. Switches are held as 0 or 1 and
    // compared with 0.5.
    globals.attach ({ { effectParam, Reading::plain, (float) effectParam->getIndex() },
                      { inGainParam, Reading::plain, inGainParam->get() },
                      { outGainParam, Reading::plain, outGainParam->get() },
                      { mixParam, Reading::plain, mixParam->get() },
                      { bypassParam, Reading::plain, bypassParam->get() ? 1.0f : 0.0f },
                      { deltaParam, Reading::plain, deltaParam->get() ? 1.0f : 0.0f },
                      { gainMatchParam, Reading::plain, gainMatchParam->get() ? 1.0f : 0.0f } });

    startTimer (50);
}

RuvoProcessor::~RuvoProcessor()
{
    // The timer callback uses the effects and the tree, so it has to stop before any member is
    // destroyed. Detaching here takes the listeners off while the parameters still exist, whatever
    // the order in which members are destroyed.
    stopTimer();
    globals.detach();
}

// Takes the effects as an argument because it runs while the processor is still being constructed.
// The global parameters form the first group, followed by one group per effect in effect order.
// Saved states and presets find parameters by these ids, so changing one cuts it off from values
// stored under the old id.
juce::AudioProcessorValueTreeState::ParameterLayout
    RuvoProcessor::createParameterLayout (const std::vector<std::unique_ptr<EffectBase>>& effects)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto global = std::make_unique<juce::AudioProcessorParameterGroup> ("global", "Global", "|");
    const auto dB = juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (formatDecibels);
    const auto percent = juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (formatPercent);
    global->addChild (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "effect", 1 }, "Effect", getEffectChoiceNames(), 0));
    global->addChild (std::make_unique<FloatParameter> (juce::ParameterID { "in_gain", 1 }, "Input Gain",
                                                        juce::NormalisableRange<float> (-24.0f, 24.0f, 0.01f), 0.0f, dB));
    global->addChild (std::make_unique<FloatParameter> (juce::ParameterID { "out_gain", 1 }, "Output Gain",
                                                        juce::NormalisableRange<float> (-24.0f, 24.0f, 0.01f), 0.0f, dB));
    global->addChild (std::make_unique<FloatParameter> (juce::ParameterID { "mix", 1 }, "Mix",
                                                        juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 100.0f, percent));
    global->addChild (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    global->addChild (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "delta", 1 }, "Delta", false));
    global->addChild (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "gain_match", 1 }, "Level Match", false));
    layout.add (std::move (global));

    for (const auto& effect : effects)
    {
        const auto& info = getEffectInfo (effect->typeId);
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> (
            juce::String (std::string (info.key)), juce::String::fromUTF8 (getEffectLabel (effect->typeId).c_str()), "|");
        effect->addParameters (*group);
        // An effect that adds no parameters gets no group, which spares the host an empty heading.
        if (! group->getParameters (false).isEmpty())
            layout.add (std::move (group));
    }

    return layout;
}

int RuvoProcessor::getSelectedEffectIndex() const
{
    // The clamp keeps the result a valid effect index even if the choice reports something outside
    // the list.
    return juce::jlimit (0, numEffects - 1, effectParam->getIndex());
}

const juce::String RuvoProcessor::getProgramName (int)
{
    // VST3 hosts refuse a program list whose only program has no name.
    return "Default";
}

// The main input and output must both be mono or both be stereo; mono in with stereo out is
// refused. The side-chain is judged separately, so a mono side-chain can go with a stereo main
// bus.
bool RuvoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    const auto mainIn = layouts.getMainInputChannelSet();

    if (mainOut != juce::AudioChannelSet::mono() && mainOut != juce::AudioChannelSet::stereo())
        return false;
    if (mainIn != mainOut)
        return false;

    // A layout that lists no second input bus is accepted as it stands; getChannelSet is asked
    // about bus 1 where that bus exists.
    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.getChannelSet (true, 1);
        if (! side.isDisabled() && side != juce::AudioChannelSet::mono() && side != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

// Sizes every buffer the audio path uses and puts all smoothers straight on the current settings,
// so playback starts without a ramp. The effects are prepared first because the latency and fade
// length read further down come from the switcher.
void RuvoProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int channels = getBus (false, 0) != nullptr ? getBus (false, 0)->getNumberOfChannels() : 0;
    // A host may announce a block size of 0; at least 1 keeps the chunk loop in processBlock
    // advancing.
    const int blockSize = juce::jmax (1, samplesPerBlock);

    effectSwitcher.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) channels }, getSelectedEffectIndex());

    preparedChannels = juce::jlimit (0, maxChannels, channels);
    preparedBlockSize = blockSize;
    // The dry delay reaches 50 ms and a little more: the room of the smallest power-of-two
    // ring of that length less five frames.
    int ringLength = 1;
    // At 48 kHz this needs 2400 + 64 + 4 = 2468 frames, so the ring becomes 4096 long and 4091 is
    // passed on as the reach.
    while (ringLength < (int) std::ceil (0.05 * sampleRate) + 64 + 4)
        ringLength *= 2;
    dryRing.prepare (ringLength - 5, blockSize, juce::jmax (1, channels));
    dryScratch.setSize (channels, blockSize, false, false, true);
    crossfadeBuffer.setSize (channels, blockSize, false, false, true);
    // One row for each of the five smoothers that mixRamping reads: wet, mix, delta, output gain
    // and match gain.
    rampValues.setSize (5, blockSize, false, false, true);

    // Ramps last 20 ms, which is 960 steps at 48 kHz.
    const int rampSteps = (int) std::floor (0.02 * sampleRate);
    for (auto* smoother : { &mixAmount, &wetAmount, &deltaAmount })
        smoother->reset (rampSteps);
    inputGain.reset (rampSteps);
    outputGain.reset (rampSteps);

    const bool bypassed = isOn (bypassParam);
    inputGain.setCurrentAndTargetValue (decibelsToGain (inGainParam->get()));
    outputGain.setCurrentAndTargetValue (decibelsToGain (outGainParam->get()));
    mixAmount.setCurrentAndTargetValue (mixParam->get() / 100.0f);
    wetAmount.setCurrentAndTargetValue (bypassed ? 0.0f : 1.0f);
    // Bypass overrides delta. With both wet and delta at 0 the dry share is 1 - 0 - 0 = 1, so the
    // dry signal passes; otherwise it would be cancelled.
    deltaAmount.setCurrentAndTargetValue (isOn (deltaParam) && ! bypassed ? 1.0f : 0.0f);

    // The match gain glides over 200 ms, 9600 steps at 48 kHz, ten times slower than the other
    // ramps.
    levelMatchGain.reset ((int) std::floor (0.2 * sampleRate));
    levelMatchGain.setCurrentAndTargetValue (1.0f);
    dryMeanSquare = wetMeanSquare = 0.0;
    levelMatchDb = 0.0f;
    lastLevelMatchTarget = 1.0f;
    // Each remembered dB value must be set together with its gain, because processChunk works the
    // gain out again only when the dB value differs.
    lastInGainDb = inGainParam->get();
    inGainTarget = inputGain.getTargetValue();
    lastOutGainDb = outGainParam->get();
    outGainTarget = outputGain.getTargetValue();
    // No chunk has length -1, so the first one is certain to recompute the averaging coefficient,
    // which also depends on the sample rate that may just have changed.
    levelMatchChunkLength = -1;

    // The dry path is limited to what the ring can delay. It starts aligned with the active
    // effect, so no crossfade is pending.
    dryLatency = juce::jlimit (0, dryRing.delayLimit, effectSwitcher.getActiveEffect().getLatencySamples());
    dryFading = false;
    dryFadeLength = effectSwitcher.fadeLength;
    dryFadeRemaining = 0;
    preparedSampleRate = sampleRate;

    setLatencySamples (effectSwitcher.getActiveEffect().getLatencySamples());
}

void RuvoProcessor::releaseResources() { effectSwitcher.releaseAll(); }

// Clears what has been heard but keeps the preparation: effect state and dry history are emptied,
// a running dry crossfade is dropped, and every smoother jumps to its target. The running level
// averages are left alone, so level matching continues from what it has learnt.
void RuvoProcessor::reset()
{
    if (! effectSwitcher.isPrepared())
        return;
    effectSwitcher.resetActive();
    dryRing.clearHistory();
    dryLatency = juce::jlimit (0, dryRing.delayLimit, effectSwitcher.getActiveEffect().getLatencySamples());
    dryFading = false;
    dryFadeRemaining = 0;
    for (auto* smoother : { &mixAmount, &wetAmount, &deltaAmount })
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    inputGain.setCurrentAndTargetValue (inputGain.getTargetValue());
    outputGain.setCurrentAndTargetValue (outputGain.getTargetValue());
    levelMatchGain.setCurrentAndTargetValue (levelMatchGain.getTargetValue());
}

// Adds the effect's latency to its tail, since the last input sample comes out that much later: a
// 2 s tail with 480 samples of latency at 48 kHz gives 2.01 s. A tail that is not a number, or
// reaches the limit, is reported as infinite.
double RuvoProcessor::getTailLengthSeconds() const
{
    constexpr double infinite = std::numeric_limits<double>::infinity();
    // Beyond this a tail in samples no longer fits the hosts' 32-bit counts at any rate.
    constexpr double longestFiniteSeconds = 10000.0;

    const auto& effect = effectSwitcher.getActiveEffect();
    const double effectTail = effect.getTailLengthSeconds();
    if (std::isnan (effectTail) || effectTail >= longestFiniteSeconds)
        return infinite;

    const double rate = preparedSampleRate.load();
    double tail = juce::jmax (0.0, effectTail);
    // Without a known sample rate, sample counts cannot be turned into seconds, and the effect's
    // own tail is used alone.
    if (rate > 0.0)
    {
        tail += juce::jmax (0, effect.getLatencySamples()) / rate;
        // The effect fading out, and the dry path's old delay, are heard until their crossfades end.
        const int fading = juce::jmax (effectSwitcher.getFadeRemaining(), dryFadeRemaining.load (std::memory_order_relaxed));
        // The fades run alongside the tail rather than after it, so the longer of the two counts
        // and they are not added.
        tail = juce::jmax (tail, fading / rate);
    }
    return tail < longestFiniteSeconds ? tail : infinite;
}

juce::AudioProcessorEditor* RuvoProcessor::createEditor() { return new RuvoEditor (*this); }

// Runs about twenty times a second on the message thread. It passes the chosen effect to the
// switcher first, then lets the active effect do its periodic work, which also yields its current
// latency.
void RuvoProcessor::timerCallback()
{
    effectSwitcher.select (getSelectedEffectIndex());

    // Outside the switcher's lock: a host may call prepareToPlay from inside this.
    const int latency = effectSwitcher.tickActive (apvts);
    // The host is told only when the figure changes, because a latency report can make it rebuild
    // its delay compensation or restart playback.
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

// Raises the meter to value unless it already stands higher. A failed exchange reloads stored, so
// the comparison is repeated against whatever another thread has just written, and a larger peak
// is not overwritten by a smaller one.
void RuvoProcessor::updatePeak (std::atomic<float>& meter, float value) noexcept
{
    auto stored = meter.load();
    while (value > stored && ! meter.compare_exchange_weak (stored, value))
    {
    }
}

// Sets found to true only when the second input bus exists, is enabled, has channels and lies
// within the buffer. The view then refers to the host's own samples without copying them.
void RuvoProcessor::setSidechainView (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& view, bool& found)
{
    found = false;
    if (getBusCount (true) >= 2)
        if (auto* bus = getBus (true, 1); bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() > 0)
        {
            // Only when the host's buffer really holds the side-chain's channels.
            const int first = getChannelIndexInProcessBlockBuffer (true, 1, 0);
            if (first + bus->getNumberOfChannels() <= buffer.getNumChannels())
            {
                view = getBusBuffer (buffer, true, 1);
                found = true;
            }
        }
}

void RuvoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Flushing very small numbers to zero lasts for the scope of this call, which keeps decaying
    // filters and feedback from slowing down on them.
    const simd::ScopedFlushDenormals noDenormals;

    // Before the first prepareToPlay, or after releaseResources, the effects hold no
    // buffers: the block passes through untouched.
    if (! effectSwitcher.isPrepared() || preparedBlockSize == 0)
        return;

    // The main bus may promise more channels than the buffer brings, so the smaller number is
    // used.
    const int mainChannels = juce::jmin (getMainBusNumInputChannels(), buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();

    bool hasSidechain = false;
    juce::AudioBuffer<float> sidechainView;
    setSidechainView (buffer, sidechainView, hasSidechain);

    // Any finite, positive tempo from the host is taken (each effect keeps its own limits); no
    // tempo at all is 120; a tempo that is no number or not above 0 keeps the one in use.
    juce::Optional<double> tempo;
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            tempo = position->getBpm();
    if (! tempo.hasValue())
        hostBpm = 120.0;
    else if (std::isfinite (*tempo) && *tempo > 0.0)
        hostBpm = *tempo;
    const double bpm = hostBpm;

    // With 512 prepared, a block of 1200 samples runs as 512, 512 and 176. The dry scratch,
    // crossfade buffer and ramp rows are all sized for one prepared block, so a longer chunk would
    // not fit them.
    const int chunkLength = preparedBlockSize;
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int length = juce::jmin (chunkLength, numSamples - start);
        // Both chunk buffers point into the host's memory, so the processing happens in place.
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), mainChannels, start, length);
        if (hasSidechain)
        {
            juce::AudioBuffer<float> sideChunk (sidechainView.getArrayOfWritePointers(), sidechainView.getNumChannels(), start, length);
            // The side-chain is cleaned here because processChunk cleans only the main channels.
            for (int c = 0; c < sideChunk.getNumChannels(); ++c)
                replaceNonFinite (sideChunk.getWritePointer (c), length);
            processChunk (chunk, &sideChunk, bpm);
        }
        else
        {
            processChunk (chunk, nullptr, bpm);
        }
    }
}

// The order of steps matters: the dry copy is taken after cleaning but before the input gain, the
// effect's latency is read after the effect has run, and the levels are compared before the mix
// overwrites the wet signal.
void RuvoProcessor::processChunk (juce::AudioBuffer<float>& chunk, juce::AudioBuffer<float>* sidechainChunk, double bpm)
{
    const int n = chunk.getNumSamples();
    // Never more channels than were prepared, whatever the host hands over.
    const int C = juce::jmin (preparedChannels, chunk.getNumChannels());
    // Metering covers two channels at most: slots 0 and 1 of the meters hold the input peaks,
    // slots 2 and 3 the output peaks.
    const int M = juce::jmin (C, 2);
    if (n <= 0)
        return;
    float* const* io = chunk.getArrayOfWritePointers();

    // Non-finite samples from the host become silence before anything else sees them; the
    // same pass measures the input peaks.
    float peaks[maxChannels];
    runChannelOp<channelops::CleanAndPeak> (io, C, n, peaks);
    for (int c = 0; c < M; ++c)
        updatePeak (meters[c], peaks[c]);

    // Each setting is fetched once per chunk, so a change made meanwhile takes effect from the
    // next chunk.
    const bool bypassed = globals.get (bypassGlobal) > 0.5f;
    const float inGainDb = globals.get (inGainGlobal), outGainDb = globals.get (outGainGlobal);
    // The power is only worked out again when the parameter moves.
    if (inGainDb != lastInGainDb)
    {
        lastInGainDb = inGainDb;
        inGainTarget = decibelsToGain (inGainDb);
    }
    if (outGainDb != lastOutGainDb)
    {
        lastOutGainDb = outGainDb;
        outGainTarget = decibelsToGain (outGainDb);
    }
    // Targets are passed on for every chunk; one that has not changed does not restart its ramp.
    inputGain.setTargetValue (inGainTarget);
    outputGain.setTargetValue (outGainTarget);
    mixAmount.setTargetValue (globals.get (mixGlobal) / 100.0f);
    wetAmount.setTargetValue (bypassed ? 0.0f : 1.0f);
    deltaAmount.setTargetValue (globals.get (deltaGlobal) > 0.5f && ! bypassed ? 1.0f : 0.0f);

    // The dry signal is the input before the input gain.
    dryRing.write (io, C, n);

    // During a ramp the smoother advances once per frame and all channels share that gain, which
    // keeps the stereo image steady.
    if (inputGain.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float gain = inputGain.getNextValue();
            for (int c = 0; c < C; ++c)
                io[c][i] *= gain;
        }
    }
    else if (const float gain = inputGain.getTargetValue(); gain != 1.0f)
    {
        // A settled gain is applied in one pass, and a gain of exactly 1 is skipped, leaving the
        // samples bit for bit as they were.
        for (int c = 0; c < C; ++c)
            juce::FloatVectorOperations::multiply (io[c], gain, n);
    }

    juce::AudioBuffer<float> effectView (io, C, 0, n);
    const ProcessContext ctx { &effectView, sidechainChunk, bpm };
    // The mirror holds the index as a float, which represents such small whole numbers exactly, so
    // the cast loses nothing.
    const int selected = juce::jlimit (0, numEffects - 1, (int) globals.get (effectGlobal));
    effectSwitcher.process (ctx, selected, isNonRealtime(), crossfadeBuffer);

    // Asked after process, since a switch may have made another effect active. If a fade began in
    // this chunk, the dry fade takes over its position so both run together; otherwise a latency
    // change starts its fade at position 0.
    const float* const* dry = delayedDry (C, n, juce::jlimit (0, dryRing.delayLimit, effectSwitcher.getActiveEffect().getLatencySamples()),
                                          effectSwitcher.fadeStartedInLastChunk ? effectSwitcher.firstFadePosition : 0);

    // This has to come before the mix, which writes its result over the wet samples in the same
    // buffer.
    updateLevelMatch (chunk, dry, n, C);

    const bool ramping = wetAmount.isSmoothing() || mixAmount.isSmoothing() || deltaAmount.isSmoothing()
                         || outputGain.isSmoothing() || levelMatchGain.isSmoothing();
    // One moving smoother is enough to take the per-sample route; the constant gains below hold
    // only when all five have settled.
    if (ramping)
    {
        mixRamping (chunk, dry, n, C, M);
        return;
    }

    // Steady settings: out = g (t k wet + (1 - t - d) dry) in one vector pass that also
    // measures the output peaks.
    const float t = mixAmount.getTargetValue() * wetAmount.getTargetValue();
    // With a mix of 50 % and other gains at 1, both shares are 0.5. Delta at full mix gives wet 1
    // and dry 1 - 1 - 1 = -1, the difference between effect and input. Under bypass t is 0 and
    // dryGain equals g, so the output gain still applies.
    const float g = outputGain.getTargetValue();
    const float wetGain = g * t * levelMatchGain.getTargetValue();
    const float dryGain = g * (1.0f - t - deltaAmount.getTargetValue());
    // The chunk already holds the finished output in this case, so it is only measured.
    if (wetGain == 1.0f && dryGain == 0.0f)
        peaksOf (chunk, M, n, peaks);
    else
        runChannelOp<channelops::MixAndPeak> (io, dry, C, wetGain, dryGain, n, peaks);
    for (int c = 0; c < M; ++c)
        updatePeak (meters[2 + c], peaks[c]);
}

// Mixes with gains that change from sample to sample. Both branches do the same arithmetic; the
// first needs a ramp row at least as long as the chunk, and the second works frame by frame
// without any scratch. metered must not exceed 2, the size of the local peak array.
void RuvoProcessor::mixRamping (juce::AudioBuffer<float>& chunk, const float* const* dry, int n, int C, int metered) noexcept
{
    if (rampValues.getNumSamples() >= n)
    {
        // Each smoother advances once per sample into its own row, then the mix runs as one
        // loop per channel that the compiler can vectorise (the same operations per sample).
        float* w = rampValues.getWritePointer (0);
        float* m = rampValues.getWritePointer (1);
        float* d = rampValues.getWritePointer (2);
        float* g = rampValues.getWritePointer (3);
        float* k = rampValues.getWritePointer (4);
        auto fill = [n] (auto& smoother, float* row)
        {
            // A ramp that ends partway through the row is fine, since the smoother goes on
            // returning its target. A settled one is simply written out as a constant.
            if (smoother.isSmoothing())
                for (int i = 0; i < n; ++i)
                    row[i] = smoother.getNextValue();
            else
                std::fill (row, row + n, smoother.getTargetValue());
        };
        fill (wetAmount, w);
        fill (mixAmount, m);
        fill (deltaAmount, d);
        fill (outputGain, g);
        fill (levelMatchGain, k);
        for (int c = 0; c < C; ++c)
        {
            float* out = chunk.getWritePointer (c);
            const float* y = dry[c];
            for (int i = 0; i < n; ++i)
            {
                const float t = m[i] * w[i];
                // t k wet + (1 - d - t) dry: at full mix the dry share is exactly 0, so the
                // output is the wet signal to the bit.
                out[i] = g[i] * (t * k[i] * out[i] + (1.0f - d[i] - t) * y[i]);
            }
        }
    }
    else
    {
        // The smoothers advance outside the channel loop; inside it they would run once per
        // channel, making ramps too short and the channels unequal.
        for (int i = 0; i < n; ++i)
        {
            const float w = wetAmount.getNextValue();
            const float m = mixAmount.getNextValue();
            const float d = deltaAmount.getNextValue();
            const float g = outputGain.getNextValue();
            const float k = levelMatchGain.getNextValue();
            const float t = m * w;
            for (int c = 0; c < C; ++c)
            {
                auto* out = chunk.getWritePointer (c);
                const float x = out[i];
                const float y = dry[c][i];
                out[i] = g * (t * k * x + (1.0f - d - t) * y);
            }
        }
    }

    float peaks[2];
    peaksOf (chunk, metered, n, peaks);
    for (int c = 0; c < metered; ++c)
        updatePeak (meters[2 + c], peaks[c]);
}

// Returns the input as it was latency samples ago, for the chunk just written to the ring. The
// usual case hands out pointers straight into the ring without copying; a chunk that wraps round
// the end, or a change of latency, goes through the scratch buffer instead. The pointers hold good
// until the ring or scratch is next written.
const float* const* RuvoProcessor::delayedDry (int numChannels, int numSamples, int latency, int fadeStart) noexcept
{
    if (dryFading || latency != dryLatency)
        return crossfadeDry (numChannels, numSamples, latency, fadeStart);

    const int start = dryRing.readStart (dryLatency);
    // With a ring of 4096, a start of 4000 and 512 samples, the read would end at 4512, so
    // gatherDry has to join 96 samples from the end with 416 from the beginning.
    if (start + numSamples > dryRing.size)
        return gatherDry (numChannels, numSamples, start);
    for (int c = 0; c < numChannels; ++c)
        dryChannels[c] = dryRing.channel (c) + start;
    return dryChannels;
}

// Expects a range that does cross the ring's end, as delayedDry checks; otherwise the length of
// the second copy would be negative.
const float* const* RuvoProcessor::gatherDry (int numChannels, int numSamples, int start) noexcept
{
    // The delayed chunk runs past the ring's end: its two parts side by side in the scratch.
    const int first = dryRing.size - start;
    for (int c = 0; c < numChannels; ++c)
    {
        float* out = dryScratch.getWritePointer (c);
        const float* ring = dryRing.channel (c);
        std::copy (ring + start, ring + dryRing.size, out);
        std::copy (ring, ring + numSamples - first, out + first);
        dryChannels[c] = out;
    }
    return dryChannels;
}

// Blends from the old delay to the new one, and starts the blend itself when the latency differs
// and none is running. A further change met during a fade leaves dryLatency as it is, so the
// difference is still there once the fade ends and the next call starts another.
const float* const* RuvoProcessor::crossfadeDry (int numChannels, int numSamples, int latency, int fadeStart) noexcept
{
    // A new latency during a crossfade waits for it to end.
    if (! dryFading && latency != dryLatency)
    {
        dryFadeFrom = dryLatency;
        dryLatency = latency;
        dryFadePosition = fadeStart;
        dryFading = true;
    }

    // The same gain as the effects' crossfade, so that at a switch the dry path moves from the
    // old effect's alignment to the new one's together with the wet path.
    const float length = (float) dryFadeLength;
    for (int c = 0; c < numChannels; ++c)
    {
        float* out = dryScratch.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            // The limit keeps the gain at 0 before the fade's start and at 1 past its end, so a
            // fade can begin or finish in the middle of a chunk.
            const float g = juce::jlimit (0.0f, 1.0f, (float) (dryFadePosition + i) / length);
            const float from = dryRing.at (c, i, dryFadeFrom);
            const float to = dryRing.at (c, i, dryLatency);
            out[i] = (to - from) * g + from;
        }
        dryChannels[c] = out;
    }

    // With a fade of 960 samples, a first chunk of 512 leaves 448; the second brings the position
    // to 1024 and ends it. The remainder is atomic because getTailLengthSeconds reads it, possibly
    // from another thread.
    dryFadePosition += numSamples;
    dryFading = dryFadePosition < dryFadeLength;
    dryFadeRemaining.store (dryFading ? dryFadeLength - dryFadePosition : 0, std::memory_order_relaxed);
    return dryChannels;
}

// Keeps a running mean square of the dry and wet signals. Each chunk's energy is divided by its
// number of samples over all channels, then moves the average part of the way towards it.
void RuvoProcessor::averageLevels (const juce::AudioBuffer<float>& wet, const float* const* dry, int numSamples,
                                   int numChannels) noexcept
{
    double dryEnergy = 0.0, wetEnergy = 0.0;
    runChannelOp<channelops::Energies> (dry, wet.getArrayOfReadPointers(), numChannels, numSamples, &dryEnergy, &wetEnergy);

    // The coefficient is kept until the chunk length changes, which saves an exponential per
    // chunk. For 512 samples at 48 kHz it is exp(-512 / 72000), about 0.993, so each chunk moves
    // the average by 0.7 %. Tying it to the length makes the averaging speed independent of the
    // block size.
    if (numSamples != levelMatchChunkLength)
    {
        // A time constant of 1.5 s applied per chunk.
        levelMatchChunkLength = numSamples;
        levelMatchCoefficient = std::exp (-(double) numSamples / (1.5 * effectSwitcher.spec.sampleRate));
    }
    // At least 1, so that a chunk without channels does not divide by zero.
    const double b = juce::jmax (1.0, (double) numSamples * numChannels);
    // Squares of floats summed in double cannot overflow; only a non-finite sample from the
    // effect makes a sum non-finite, and such a chunk leaves its average untouched.
    if (std::isfinite (dryEnergy))
        dryMeanSquare += (dryEnergy / b - dryMeanSquare) * (1.0 - levelMatchCoefficient);
    if (std::isfinite (wetEnergy))
        wetMeanSquare += (wetEnergy / b - wetMeanSquare) * (1.0 - levelMatchCoefficient);
}

void RuvoProcessor::updateLevelMatch (const juce::AudioBuffer<float>& wet, const float* const* dry, int numSamples,
                                      int numChannels) noexcept
{
    // The averages run whether the match is on or off, so that switched on it starts from
    // what the effect has been doing.
    averageLevels (wet, dry, numSamples, numChannels);
    float target = levelMatchGain.getTargetValue();
    // Switched off, the target returns to 1 and the smoother glides there instead of jumping.
    if (globals.get (gainMatchGlobal) <= 0.5f)
        target = 1.0f;
    else if (dryMeanSquare > 1.0e-8 && wetMeanSquare > 1.0e-10)
        if (const double ratio = std::sqrt (dryMeanSquare / wetMeanSquare); std::isfinite (ratio))
            target = (float) juce::jlimit (0.0625, 16.0, ratio);
    // Written as a negated range test so that a target that is not a number also falls back to 1.
    if (! (target >= 0.0625f && target <= 16.0f))
        target = 1.0f;
    levelMatchGain.setTargetValue (target);

    // The logarithm is taken only when the target moves, as it does not need repeating for every
    // chunk.
    if (target != lastLevelMatchTarget)
    {
        lastLevelMatchTarget = target;
        levelMatchDb = target > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (target)) : -100.0f;
    }
}

// Writes the parameter tree together with an extra branch for the editor mode, the preset name and
// the lines. All edits are made on a copy of the state, so switching the triggers off here does
// not touch the running parameters.
void RuvoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    // Saved as off: a project reopened by any build must not start a run.
    for (auto child : state)
        if (isOneShotTrigger (child.getProperty ("id").toString()))
            child.setProperty ("value", 0.0, nullptr);
    state.setProperty ("stateVersion", 1, nullptr);
    state.setProperty ("pluginVersion", "0.1.0", nullptr);

    juce::ValueTree extras (extrasId);
    extras.setProperty ("uiAdvanced", uiAdvanced.load(), nullptr);
    extras.setProperty ("preset", presetStore.getCurrentName(), nullptr);
    extras.appendChild (lines.toValueTree(), nullptr);
    state.appendChild (extras, nullptr);

    // If no XML can be made, destData is left as it came.
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

// Restores what getStateInformation wrote. The whole block is read and accepted before anything is
// assigned, so a refused one cannot leave the settings half changed.
void RuvoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Hosts hand over bytes from session files: only what the state layout defines is
    // read, the first of each, and a refused block changes nothing.
    auto restored = readStateBlock (data, sizeInBytes, apvts.state.getType(),
                                    [this] (const juce::String& id) { return apvts.getParameter (id) != nullptr; });
    if (! restored.has_value())
        return;

    // A trigger keeps its current value whatever the block says: a restore never starts a run
    // (nor stops one under way).
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && isOneShotTrigger (ranged->paramID))
        {
            // A block may have no entry for a trigger. One is added then, so that the current
            // value is written out in either case.
            auto param = restored->parameters.getChildWithProperty ("id", ranged->paramID);
            if (! param.isValid())
            {
                param = juce::ValueTree ("PARAM");
                param.setProperty ("id", ranged->paramID, nullptr);
                restored->parameters.appendChild (param, nullptr);
            }
            // The tree stores plain values, not the 0 to 1 range that getValue returns, hence the
            // conversion.
            param.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
        }

    uiAdvanced = restored->uiAdvanced;
    presetStore.setCurrentName (restored->presetName);
    lines.restoreFromValueTree (restored->lines);
    // The trigger entries must have been rewritten by now, because replaceState moves the
    // parameters to the values the new tree holds.
    apvts.replaceState (restored->parameters);
}

} // namespace ruvo

// The entry point JUCE's plugin wrapper calls for each instance; the caller owns the returned
// processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ruvo::RuvoProcessor(); }
