#include "effects/Nakkimuki.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

const Nakkimuki::SourceModel Nakkimuki::sourceModels[numSources] = {
    { 150.0f, 2500.0f, 1.0f, 0.8f, 0.8f, 1.0f, 1.0f, 1.0f, 14.0f }, // Drums
    { 110.0f, 1500.0f, 1.2f, 0.9f, 0.4f, 1.3f, 0.6f, 0.6f, 20.0f }, // Bass
    { 220.0f, 3500.0f, 0.5f, 1.0f, 0.9f, 0.2f, 0.8f, 0.4f, 20.0f }, // Vocal
    { 160.0f, 3000.0f, 0.9f, 1.0f, 1.0f, 0.8f, 0.7f, 0.7f, 16.0f }, // Synth
    { 120.0f, 4000.0f, 0.6f, 0.5f, 0.5f, 0.6f, 0.5f, 0.5f, 25.0f }, // Mix Bus
    { 90.0f, 2200.0f, 1.4f, 0.7f, 0.6f, 1.5f, 0.9f, 1.2f, 12.0f },  // Kick
    { 180.0f, 3200.0f, 0.8f, 1.3f, 0.9f, 0.3f, 1.2f, 1.1f, 10.0f }, // Snare
    { 450.0f, 6500.0f, 0.2f, 0.6f, 1.3f, 0.0f, 0.5f, 0.9f, 4.0f },  // Hat
    { 300.0f, 5000.0f, 0.2f, 0.5f, 1.1f, 0.0f, 0.8f, 0.5f, 8.0f },  // Cymbals
};

namespace
{
    const char* const sourceStatusNames[Nakkimuki::numSources] = {
        "DRUMS", "BASS", "VOCAL", "SYNTH", "MIX BUS", "KICK", "SNARE", "HAT", "CYMBALS",
    };

    constexpr float inputLimit = 1000.0f;

    // The ceiling's cubic curve has slope 1.5 at zero; scaling its input by 1 / 1.5 makes the
    // ceiling unity gain for small signals while its output still stays within +-ceilingLevel.
    constexpr float ceilingLevel = 0.98f;
    constexpr float ceilingInputScale = 1.0f / (1.5f * ceilingLevel);

    // Whole percent, halves to the even neighbour.
    juce::String percentText (float value) { return juce::String ((int) std::nearbyint (value)); }
} // namespace

void Nakkimuki::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "fat", "Fat", 0.0f, 100.0f, 35.0f, Unit::Percent, true, linear);
    addFloat (group, "grease", "Grease", 0.0f, 100.0f, 20.0f, Unit::Percent, true, linear);
    addFloat (group, "lard", "Lard", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addChoice (group, "source", "Source",
               { "Drums", "Bass", "Vocal", "Synth", "Mix Bus", "Kick", "Snare", "Hat", "Cymbals" }, 0, true);
    addBool (group, "autogain", "Auto Gain", true, true);
    addFloat (group, "low", "Low Drive", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "mid", "Mid Drive", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "high", "Exciter", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "sub", "Sub Weight", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "squash", "Squash", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addBool (group, "ceiling", "Ceiling Clip", true, false);
    addBool (group, "monobass", "Mono Bass", true, false);
}

void Nakkimuki::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const juce::dsp::ProcessSpec twoChannels { spec.sampleRate, spec.maximumBlockSize, 2 };
    lowSplit.prepare (twoChannels);
    highSplit.prepare (twoChannels);
    lowAllpass.prepare (twoChannels);
    lowAllpass.setType (juce::dsp::LinkwitzRileyFilterType::allpass);
    squashCompressor.prepare (sampleRate);
    lardCompressor.prepare (sampleRate);
    autoGain.prepare (sampleRate, juce::jmax (1, (int) spec.maximumBlockSize));
}

void Nakkimuki::reset()
{
    lowSplit.reset();
    highSplit.reset();
    lowAllpass.reset();
    for (int c = 0; c < 2; ++c)
    {
        lowState[c].reset();
        midState[c].reset();
        highState[c].reset();
        ceilingState[c].reset();
        lardState[c].reset();
        subLowPassState[c] = subHighPassState[c] = 0.0f;
    }
    squashCompressor.reset();
    lardCompressor.reset();
    fastEnvelope = slowEnvelope = 0.0f;
    appliedGain = 1.0f;
    // A reset starts the level match afresh too, so that a run after reset repeats exactly.
    autoGain.inputEnergy = autoGain.outputEnergy = 1e-6f;
    autoGain.gain = 1.0f;
}

// The shapers here run at the base rate, so they take the flat-response ADAA form: the classic
// form's two-tap average would tilt the bands against each other and break their flat sum.
void Nakkimuki::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int n = buffer.getNumSamples();
    const int ch = std::min (buffer.getNumChannels(), 2);
    if (n <= 0 || ch <= 0)
        return;

    const double fs = sampleRate;
    const auto& row = sourceModels[juce::jlimit (0, numSources - 1, choiceParam (Param::source))];
    const float F = floatParam (Param::fat) / 100.0f;
    const float G = floatParam (Param::grease) / 100.0f;
    const float L = floatParam (Param::lard) / 100.0f;
    const float lowP = floatParam (Param::low) / 100.0f;
    const float midP = floatParam (Param::mid) / 100.0f;
    const float highP = floatParam (Param::high) / 100.0f;
    const float subP = floatParam (Param::sub) / 100.0f;
    const float sqP = floatParam (Param::squash) / 100.0f;
    const bool autoGainOn = boolParam (Param::autogain);
    const bool ceilingOn = boolParam (Param::ceiling);
    const bool monoBass = boolParam (Param::monobass) && ch == 2;

    float* data[2] = { buffer.getWritePointer (0), ch > 1 ? buffer.getWritePointer (1) : buffer.getWritePointer (0) };

    // Non-finite samples become silence so that no filter or follower state is poisoned;
    // such a block is no measurement for the level match either.
    bool nonFinite = false;
    for (int c = 0; c < ch; ++c)
        for (int i = 0; i < n; ++i)
        {
            const float x = data[c][i];
            const bool finite = std::isfinite (x);
            nonFinite |= ! finite;
            data[c][i] = finite ? juce::jlimit (-inputLimit, inputLimit, x) : 0.0f;
        }

    const float rmsIn = bufferRms (buffer, n);

    lowSplit.setCutoffFrequency (row.lowCrossoverHz);
    highSplit.setCutoffFrequency (row.highCrossoverHz);
    lowAllpass.setCutoffFrequency (row.highCrossoverHz);

    subLowPassCoefficient = onePoleCoefficient (nullptr, fs, 0.8f * row.lowCrossoverHz);
    subHighPassCoefficient = onePoleCoefficient (nullptr, fs, 30.0f);

    fastEnvelopeCoefficients.set (fs, 0.3f, 90.0f);
    slowEnvelopeCoefficients.set (fs, row.slowAttackMs, 90.0f);

    CompressorSettings squash;
    squash.thresholdDb = -30.0f;
    squash.ratio = 6.0f;
    squash.kneeDb = 6.0f;
    squash.attackMs = 3.0f;
    squash.releaseMs = 80.0f;
    squash.rmsBlend = 0.0f;
    squash.stereoLink = 1.0f;
    squash.autoRelease = false;
    squash.character = CompressorSettings::Clean;
    squashCompressor.configure (squash);
    CompressorSettings lard = squash;
    lard.ratio = 10.0f;
    lard.attackMs = 6.0f;
    lard.releaseMs = 40.0f;
    lardCompressor.configure (lard);

    const float LD = 1.0f + 9.0f * row.lowWeight * F * lowP * (1.0f + 0.6f * L);
    const float MD = 1.0f + 7.0f * row.midWeight * (0.4f * F + G) * midP;
    const float EX = 0.55f * row.exciterWeight * (0.6f * F + 0.4f * G) * highP;
    const float SUB = row.subWeight * F * subP * (1.0f + 0.5f * L);
    const float SQ = row.squashWeight * F * sqP;
    const float TR = row.lardWeight * 1.6f * L;
    const float LM = 0.4f * L;
    const float MB = 0.45f * G;
    const float lowMakeUp = 1.0f / std::sqrt (LD);
    const float midMakeUp = 1.0f / std::sqrt (MD);
    const float midOffset = std::tanh (MB);

    // In pieces: the recursive parts (followers, band split, compressors, sub filters) run per
    // sample, each shaper over the whole piece.
    constexpr int pieceSize = 64;
    float transient[pieceSize];
    float lowBand[2][pieceSize], midBand[2][pieceSize], highBand[2][pieceSize], squashGain[2][pieceSize];
    float out[2][pieceSize], lardGain[2][pieceSize];
    float lowShaped[pieceSize], midShaped[pieceSize], highShaped[pieceSize];

    for (int start = 0; start < n; start += pieceSize)
    {
        const int m = std::min (pieceSize, n - start);

        for (int k = 0; k < m; ++k)
        {
            float a = 1.0f;
            if (TR > 0.0f)
            {
                float peak = std::abs (data[0][start + k]);
                if (ch > 1)
                    peak = std::max (peak, std::abs (data[1][start + k]));
                const float fast = fastEnvelopeCoefficients.follow (fastEnvelope, peak);
                const float slow = slowEnvelopeCoefficients.follow (slowEnvelope, peak);
                const float d =
                    juce::jlimit (0.0f, 12.0f, 20.0f * std::log10 (std::max (1e-9f, (fast + 1e-6f) / (slow + 1e-6f))) * TR);
                a = std::exp (d * 0.115129255f);
            }
            transient[k] = a;

            float low[2], mid[2], high[2];
            for (int c = 0; c < ch; ++c)
            {
                float lowPart, highPart;
                lowSplit.processSample (c, data[c][start + k], lowPart, highPart);
                highSplit.processSample (c, highPart, mid[c], high[c]);
                low[c] = lowAllpass.processSample (c, lowPart);
            }

            if (monoBass)
                low[0] = low[1] = 0.5f * (low[0] + low[1]);

            float gs[2] = { 1.0f, 1.0f };
            squashCompressor.processFrame (mid[0], ch > 1 ? mid[1] : mid[0], gs[0], gs[1], ch);

            for (int c = 0; c < ch; ++c)
            {
                lowBand[c][k] = low[c];
                midBand[c][k] = mid[c];
                highBand[c][k] = high[c];
                squashGain[c][k] = gs[c];
            }
        }

        for (int c = 0; c < ch; ++c)
        {
            for (int k = 0; k < m; ++k)
            {
                lowShaped[k] = LD * lowBand[c][k];
                midShaped[k] = MD * midBand[c][k] + MB;
                highShaped[k] = 4.0f * highBand[c][k];
            }
            lowState[c].processFlatBlock (lowShaped, lowShaped, m);
            midState[c].processFlatBlock (midShaped, midShaped, m);
            highState[c].processFlatBlock (highShaped, highShaped, m);

            for (int k = 0; k < m; ++k)
            {
                const float lowOut = lowShaped[k] * lowMakeUp;
                const float s = OnePole::lowPass (lowBand[c][k], subLowPassState[c], subLowPassCoefficient);
                const float r = 2.0f * std::abs (s);
                const float sub = r - OnePole::lowPass (r, subHighPassState[c], subHighPassCoefficient);
                const float midOut = (midShaped[k] - midOffset) * midMakeUp;
                const float highOut = highBand[c][k] + EX * highShaped[k];
                out[c][k] = ((2.0f * SQ * squashGain[c][k] * midBand[c][k] + midOut) + (lowOut + SUB * sub)) + highOut;
            }
        }

        if (LM > 0.0f)
        {
            for (int k = 0; k < m; ++k)
            {
                float gl[2] = { 1.0f, 1.0f };
                lardCompressor.processFrame (out[0][k], ch > 1 ? out[1][k] : out[0][k], gl[0], gl[1], ch);
                lardGain[0][k] = gl[0];
                lardGain[1][k] = gl[1];
            }
            for (int c = 0; c < ch; ++c)
            {
                for (int k = 0; k < m; ++k)
                    lowShaped[k] = out[c][k] * lardGain[c][k] * 1.9952623f;
                lardState[c].processFlatBlock (lowShaped, lowShaped, m);
                for (int k = 0; k < m; ++k)
                    out[c][k] += LM * lowShaped[k];
            }
        }

        for (int c = 0; c < ch; ++c)
            for (int k = 0; k < m; ++k)
                data[c][start + k] = transient[k] * out[c][k];
    }

    lowSplit.snapToZero();
    highSplit.snapToZero();
    lowAllpass.snapToZero();

    const float target = ! autoGainOn ? 1.0f : (nonFinite ? autoGain.gain : autoGain.update (rmsIn, bufferRms (buffer, n)));
    const float step = (target - appliedGain) / (float) n;
    for (int c = 0; c < ch; ++c)
    {
        float* d = data[c];
        if (ceilingOn)
        {
            for (int i = 0; i < n; ++i)
                d[i] = (appliedGain + (float) (i + 1) * step) * d[i] * ceilingInputScale;
            ceilingState[c].processFlatBlock (d, d, n);
            for (int i = 0; i < n; ++i)
                d[i] *= ceilingLevel;
        }
        else
        {
            for (int i = 0; i < n; ++i)
                d[i] *= appliedGain + (float) (i + 1) * step;
        }
    }
    appliedGain = target;
}

juce::String Nakkimuki::getStatusText() const
{
    juce::String text = juce::String (sourceStatusNames[juce::jlimit (0, numSources - 1, choiceParam (Param::source))])
                        + ", FAT " + percentText (floatParam (Param::fat)) + " %, GREASE "
                        + percentText (floatParam (Param::grease)) + " %";
    const float lard = floatParam (Param::lard);
    if (lard > 0.5f)
        text += ", LARD " + percentText (lard) + " %";
    return text;
}

} // namespace ruvo
