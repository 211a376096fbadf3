#pragma once

#include "effects/dsp/Filters.h"
#include "processor/EffectBase.h"

#include <atomic>
#include <vector>

namespace ruvo
{

// Six-band dynamic parametric equaliser: bell, shelf, cut, notch and band-pass bands on
// stereo, mid, side, left or right, with bell and shelf gains that can follow the level
// around their own frequency. Feeds a ring of its mono output to the editor's analyser.
class Iikuu : public EffectBase
{
public:
    Iikuu();

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void releaseResources() override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    bool hasResponseCurve() const override { return true; }
    // The static response at the processing rate, so that what is drawn is what is heard.
    float getMagnitudeDb (float frequencyHz) const override;
    // The ring-out of the active bands: per section, the decay of its poles to -60 dB of the
    // share of the output that its resonance carries.
    double getTailLengthSeconds() const override;

    bool hasAnalyser() const override { return true; }
    void setAnalyserActive (bool active) override;
    int readAnalyser (float* dest, int numSamples, double& rate) override;

    static constexpr int numBands = 6;
    static constexpr int analyserSize = 8192;

    // Per-band parameter indices; band b (0-based) starts at b * BandParam::count in paramValues.
    struct BandParam
    {
        enum : size_t
        {
            on, type, freq, gain, q, slope, route, dynthr, dynrange,
            count
        };
    };

    static constexpr size_t bandParamIndex (int band, size_t param) noexcept
    {
        return (size_t) band * BandParam::count + param;
    }

    // The settings a band glides: frequency and Q in the log domain, gain and dyn range in dB.
    struct Glide
    {
        enum : int
        {
            freq, gain, q, range,
            count
        };
    };

    struct Band
    {
        Svf filter;
        Svf detector;
        SvfCascade cutFilter;
        bool active = false;
        bool dynamic = false;
        bool usesCutFilter = false;
        int route = 0;
        float envelope = 0.0f;
        // The type, slope and route the band runs with; a change of one of them is a new band.
        int type = -1, slope = -1;
        // Where the glide is (log or dB domain), its step per sample, what it heads for (the
        // plain values) and how many samples it still runs.
        float glide[Glide::count] = {};
        float glideStep[Glide::count] = {};
        float glideTarget[Glide::count] = {};
        int glideLeft = 0;
        // How far the band is in (0 bypassed, 1 in), and where that fade is heading.
        float engage = 0.0f;
        float engageTarget = 0.0f;
        // The coefficients are those of the settings with no gain offset.
        bool exact = false;
        float designedOffsetDb = 0.0f;
        // What the detector was last designed for.
        float detectorFreq = -1.0f, detectorQ = -1.0f;
    };

    // Designs one band from its parameters plus a gain offset in dB; a rate of 0 or below
    // means the effect's own sample rate.
    void updateBand (Band& band, int index, float gainOffsetDb, double rate) const noexcept;

private:
    bool isBandActive (int index) const noexcept;
    // The dynamic bands' envelope coefficients at the processing rate.
    void setDetectorTimes() noexcept;
    // Designs the band's sections for a type, frequency, gain, Q and slope at a rate.
    static void designBand (Band& band, int type, float freq, float gainDb, float q, int slope, double rate) noexcept;
    // Sets up the band's glide and fade towards its settings at the start of a block.
    void prepareBand (Band& band, int index, bool snap) noexcept;
    // prepareBand for every band, and the static design of those at rest; only needed when a
    // setting changed or a band still glides or fades.
    void prepareBands() noexcept;
    void runBands (float* left, float* right, int offset, int numSamples, float attack, float release) noexcept;
    // A band whose coefficients move within the block (gliding, fading or dynamic): designs
    // every 16 samples, coefficients interpolated per sample in between.
    void runMovingBand (Band& band, int index, float* left, float* right, int offset, int numSamples, float attack,
                        float release) noexcept;

    // What a block at rest reads lies together: whether any setting changed or any band still
    // moves, and the detector times of the rate.
    // The first block after prepare or reset takes the settings as they are, without a glide.
    bool snapToSettings = true;
    // A band glided or faded in the last block: the next one prepares the bands again.
    bool bandsMoving = true;
    int numActiveBands = 0;
    // The parameter change count the bands were last prepared at.
    uint32_t seenParameterChanges = 0;
    float detectorAttack = 0.0f, detectorRelease = 0.0f;
    std::atomic<bool> analyserActive { false };
    // Ring samples and the write index are atomics so that the reader and the audio thread
    // never race; the lock only guards the ring's storage against prepare and release.
    std::vector<std::atomic<float>> analyserRing;
    std::atomic<int> analyserWritePos { 0 };
    juce::SpinLock analyserLock;
    double analyserRate = 44100.0;
    // The processing rate for the curve and the tail, read on other threads.
    std::atomic<double> designRate { 44100.0 };

    Band bands[numBands];
};

} // namespace ruvo
