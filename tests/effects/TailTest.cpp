// The tail each effect reports against the ring-out it renders, for strong settings of every
// effect: hosts stop processing, or cut a bounce, when the reported tail ends.
#include "TailTestSupport.h"

#include <gtest/gtest.h>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
// One row of the table. Rows are brace-initialised by position, so the order of these fields is
// part of the table's format: a reordered or inserted field changes the meaning of every row.
struct TailCase
{
    // Also used as the suffix of the GoogleTest test name, so it must be unique and hold only
    // letters, digits and underscores. It is what a test filter matches, as in
    // StrongSettings/Tails.ReportedTailCoversTheRingOut/DiileiFrozen.
    const char* name;
    // Handed to EffectHarness by measureRingOut; several rows may share a key, unlike the name.
    const char* effectKey;
    // Applied in list order before the processor is prepared. Switches and choices are written as
    // floats too, and an empty list leaves the effect as the harness creates it, apart from the
    // mix.
    std::vector<std::pair<const char*, float>> settings; // short ids of the effect, plain values
    // Seconds of silence rendered after the 50 ms burst. A sound still above -60 dB of the peak in
    // the last block counts as endless, so a finite ring-out has to fit with room to spare: at 2.0
    // s and 48 kHz the render is 2400 + 96000 = 98400 frames, and the longest ring-out that still
    // counts as finite is (97888 - 2400) / 48000, about 1.989 s.
    double renderSeconds;
    // Changes made once the burst is in, while the processor is running; the default lets a row
    // leave them out. They take effect at a block boundary: the burst ends at frame 2400, so with
    // blocks of 512 they are applied just before the block that starts at frame 2560.
    std::vector<std::pair<const char*, float>> afterBurst = {};
};

// The table is built at the first call and lives until the program ends, so the references the
// test takes into it stay valid. Both the number of tests and their names are read from here,
// which makes a new row a new test with no other change.
const std::vector<TailCase>& tailCases()
{
    // Whether a sound is endless is decided by its last 512 frames alone, about 10.7 ms at 48 kHz.
    // A row meant to ring for ever must therefore be sounding at that very moment; an echo spacing
    // with silent gaps could put a gap there and give a finite ring-out.
    static const std::vector<TailCase> cases = {
        { "IikuuDefaults", "iikuu", {}, 2.0 },
        { "IikuuNarrowBandPassAt40Hz", "iikuu", { { "b3type", 6.0f }, { "b3freq", 40.0f }, { "b3q", 18.0f } }, 4.0 },
        { "IikuuHighCutAt20Hz48dB", "iikuu", { { "b6freq", 20.0f }, { "b6slope", 3.0f } }, 4.0 },
        { "IikuuBellPlus24At60HzQ18", "iikuu", { { "b3freq", 60.0f }, { "b3q", 18.0f }, { "b3gain", 24.0f } }, 8.0 },
        { "IikuuLowCut48dBAt300HzAndNotch", "iikuu", { { "b1freq", 300.0f }, { "b1slope", 3.0f }, { "b4type", 5.0f }, { "b4q", 0.3f } }, 4.0 },
        { "IikuuDynamicBoostAt100HzQ10", "iikuu",
          { { "b3freq", 100.0f }, { "b3q", 10.0f }, { "b3dynrange", 24.0f }, { "b3dynthr", -60.0f } }, 8.0 },
        { "IikuuSixBandsAtRest", "iikuu",
          { { "b1freq", 40.0f }, { "b2gain", 3.0f }, { "b3gain", -4.0f }, { "b4gain", 5.0f }, { "b5gain", -3.0f }, { "b6freq", 16000.0f } }, 4.0 },
        { "MoltibandiSlowRelease", "moltibandi", { { "speed", 0.0f } }, 4.0 },
        { "MoltibandiCrossoversAt40HzAnd1kHz", "moltibandi", { { "lowx", 40.0f }, { "highx", 1000.0f }, { "upward", 100.0f } }, 4.0 },
        { "MasteriDefaults", "masteri", {}, 4.0 },
        { "PresooriSaturatedFetFastRelease", "presoori", { { "character", 2.0f }, { "saturation", 100.0f }, { "threshold", -40.0f }, { "release", 5.0f } }, 2.0 },
        { "PresooriLongRelease", "presoori", { { "release", 2000.0f }, { "threshold", -60.0f }, { "ratio", 20.0f } }, 8.0 },
        { "DiileiDefaults", "diilei", {}, 12.0 },
        { "Diilei2000msFeedback60", "diilei", { { "sync", 0.0f }, { "time", 2000.0f }, { "feedback", 60.0f } }, 40.0 },
        // A loop shorter than the burst, so that what never ends shows no gaps between echoes.
        { "DiileiFeedback110", "diilei", { { "sync", 0.0f }, { "time", 40.0f }, { "feedback", 110.0f } }, 20.0 },
        { "DiileiFeedback110DarkLoop", "diilei", { { "feedback", 110.0f }, { "tone", 600.0f }, { "lowcut", 1000.0f } }, 20.0 },
        { "DiileiFeedback100NarrowLoop", "diilei", { { "feedback", 100.0f }, { "tone", 2000.0f }, { "lowcut", 1000.0f } }, 30.0 },
        { "DiileiDigitalPingPong", "diilei", { { "mode", 0.0f }, { "pingpong", 1.0f }, { "spread", 50.0f }, { "feedback", 80.0f } }, 30.0 },
        { "DiileiFrozen", "diilei", { { "sync", 0.0f }, { "time", 40.0f } }, 20.0, { { "freeze", 1.0f } } },
        { "RiiverbiDefaults", "riiverbi", {}, 10.0 },
        { "RiiverbiLongDecay", "riiverbi", { { "decay", 20.0f }, { "size", 100.0f }, { "bassmult", 2.0f } }, 60.0 },
        { "RiiverbiFrozen", "riiverbi", {}, 20.0, { { "freeze", 1.0f } } },
        { "RiiverbiFullLevelBassDecay", "riiverbi", { { "decay", 8.0f }, { "bassmult", 2.0f }, { "lowcut", 20.0f }, { "level", 100.0f } }, 30.0 },
        { "RiiverbiShortDecayLongPreDelay", "riiverbi", { { "decay", 0.2f }, { "predelay", 250.0f }, { "mode", 4.0f }, { "size", 100.0f } }, 4.0 },
        { "RiiverbiSmallPlate", "riiverbi", { { "mode", 2.0f }, { "size", 0.0f }, { "decay", 5.0f }, { "level", 60.0f } }, 12.0 },
        { "FlainsariFeedback95Manual10ms", "flainsari", { { "feedback", 95.0f }, { "manual", 10.0f } }, 6.0 },
        { "FlainsariThroughZeroFeedbackMinus95", "flainsari", { { "style", 3.0f }, { "feedback", -95.0f }, { "manual", 10.0f } }, 6.0 },
        { "FeisseriModern24StagesFeedback95At100Hz",
          "feisseri",
          { { "style", 1.0f }, { "stages", 6.0f }, { "feedback", 95.0f }, { "centre", 100.0f } },
          20.0 },
        { "FeisseriModern12StagesFeedbackMinus95At800Hz",
          "feisseri",
          { { "style", 1.0f }, { "stages", 4.0f }, { "feedback", -95.0f }, { "centre", 800.0f }, { "depth", 0.0f } },
          10.0 },
        { "FeisseriVintage24StagesFeedback95At100HzStill",
          "feisseri",
          { { "stages", 6.0f }, { "feedback", 95.0f }, { "centre", 100.0f }, { "depth", 0.0f } },
          20.0 },
        { "FeisseriEndless24StagesFeedback95At100Hz", "feisseri", { { "style", 2.0f }, { "stages", 6.0f }, { "feedback", 95.0f }, { "centre", 100.0f } }, 20.0 },
        { "FeisseriEndless24StagesFeedback95At2kHzFullDepth",
          "feisseri",
          { { "style", 2.0f }, { "stages", 6.0f }, { "feedback", 95.0f }, { "centre", 2000.0f }, { "depth", 100.0f } },
          10.0 },
        { "FeisseriEndless8StagesFeedbackMinus95At300HzSlow",
          "feisseri",
          { { "style", 2.0f }, { "stages", 3.0f }, { "feedback", -95.0f }, { "centre", 300.0f }, { "depth", 100.0f }, { "rate", 0.02f } },
          10.0 },
        { "FeisseriModern24StagesFeedback95At5kHzSlow",
          "feisseri",
          { { "style", 1.0f }, { "stages", 6.0f }, { "feedback", 95.0f }, { "centre", 5000.0f }, { "depth", 100.0f }, { "rate", 0.02f } },
          10.0 },
        { "FeisseriVintageFeedbackMinus95At100Hz", "feisseri", { { "feedback", -95.0f }, { "centre", 100.0f }, { "stages", 4.0f } }, 20.0 },
        { "DissariCabinet", "dissari", { { "cabinet", 1.0f } }, 2.0 },
        { "DissariRectifyFullBias", "dissari", { { "character", 4.0f }, { "bias", 100.0f } }, 2.0 },
        { "DissariFoldFullBias", "dissari", { { "character", 5.0f }, { "bias", 100.0f }, { "drive", 48.0f } }, 2.0 },
        { "DissariPreHighPass21HzRectifyDrive48", "dissari", { { "prehp", 21.5f }, { "character", 4.0f }, { "drive", 48.0f } }, 2.0 },
        { "DissariStackCabinetDrive48", "dissari", { { "character", 11.0f }, { "cabinet", 3.0f }, { "drive", 48.0f }, { "quality", 1.0f } }, 2.0 },
        { "BittikrassariDefaults", "bittikrassari", {}, 2.0 },
        { "BittikrassariFilters200Hz", "bittikrassari", { { "rate", 200.0f }, { "antialias", 1.0f }, { "smooth", 1.0f } }, 2.0 },
        { "BittikrassariSampler200Hz", "bittikrassari", { { "rate", 200.0f }, { "model", 1.0f } }, 2.0 },
        { "BittikrassariBrokenGlitch100", "bittikrassari", { { "model", 3.0f }, { "glitch", 100.0f } }, 2.0 },
        { "BittikrassariNoiseHissAt8Bits", "bittikrassari", { { "noise", 100.0f } }, 4.0 },
        { "BittikrassariNoiseAt16Bits", "bittikrassari", { { "noise", 100.0f }, { "bits", 16.0f } }, 2.0 },
        { "NakkimukiDefaults", "nakkimuki", {}, 2.0 },
        { "NakkimukiKickFullSubAndLard",
          "nakkimuki",
          { { "autogain", 0.0f }, { "source", 5.0f }, { "fat", 100.0f }, { "sub", 200.0f }, { "lard", 100.0f } },
          2.0 },
        { "NakkimukiSnareFullSquash", "nakkimuki", { { "autogain", 0.0f }, { "source", 6.0f }, { "fat", 100.0f }, { "squash", 200.0f }, { "lard", 100.0f } }, 2.0 },
        { "LimitteriSlowRelease", "limitteri", { { "gain", 24.0f }, { "release", 1000.0f } }, 8.0 },
        { "DiiassariDefaults", "diiassari", {}, 2.0 },
        { "DiiassariReducingAt2kHz", "diiassari", { { "freq", 2000.0f }, { "threshold", -40.0f }, { "range", 24.0f }, { "release", 300.0f } }, 2.0 },
        { "ChorusFeedback80LongDelay", "chorus", { { "feedback", 80.0f }, { "delay", 30.0f } }, 6.0 },
        { "ChorusFeedbackMinus80", "chorus", { { "feedback", -80.0f } }, 6.0 },
        { "ChorusDefaults", "chorus", {}, 4.0 },
        { "ChorusOneVoiceFeedback80LongDelay", "chorus", { { "voices", 0.0f }, { "feedback", 80.0f }, { "delay", 30.0f } }, 6.0 },
        { "ChorusStillEightVoicesFeedback80LongDelay",
          "chorus",
          { { "voices", 7.0f }, { "feedback", 80.0f }, { "delay", 30.0f }, { "depth", 0.0f }, { "drift", 0.0f } },
          6.0 },
        { "ChorusStillOneVoiceFeedbackMinus80", "chorus", { { "voices", 0.0f }, { "feedback", -80.0f }, { "depth", 0.0f }, { "drift", 0.0f } }, 6.0 },
        { "ChorusDeepSlowFeedback80", "chorus", { { "feedback", 80.0f }, { "depth", 100.0f }, { "rate", 0.02f }, { "delay", 30.0f } }, 6.0 },
        { "ChorusTwoVoicesSlightSweepFeedback80",
          "chorus",
          { { "voices", 1.0f }, { "feedback", 80.0f }, { "delay", 30.0f }, { "depth", 3.0f }, { "drift", 0.0f } },
          6.0 },
        { "ChorusEightVoicesFeedback80LongDelay", "chorus", { { "voices", 7.0f }, { "feedback", 80.0f }, { "delay", 30.0f } }, 6.0 },
        { "ChorusDriftOnlyFeedback80", "chorus", { { "feedback", 80.0f }, { "delay", 30.0f }, { "depth", 0.0f } }, 6.0 },
        { "ChorusPoly60Feedback80", "chorus", { { "style", 4.0f }, { "feedback", 80.0f } }, 6.0 },
        { "ChorusTapeFeedback80", "chorus", { { "style", 3.0f }, { "feedback", 80.0f }, { "drift", 100.0f } }, 6.0 },
        { "ChorusLowCut20", "chorus", { { "lowcut", 20.0f } }, 4.0 },
    };
    return cases;
}

// The parameter is an index into tailCases(), not the row itself, so a failure prints a plain
// number and the readable name comes from the generator at the end of the file. The fixture holds
// no state: each test gets its own harness inside measureRingOut.
class Tails : public ::testing::TestWithParam<size_t>
{
};
} // namespace

// Renders one row and compares two figures from the same run: the ring-out found in the samples
// and the tail the processor reports. The report is read after the render, so it reflects the
// afterBurst changes as well.
TEST_P (Tails, ReportedTailCoversTheRingOut)
{
    // A reference into the static table. The two lambdas below capture it by reference, which
    // holds because measureRingOut calls them before it returns.
    const auto& c = tailCases()[GetParam()];
    // Rate and block size are left at their defaults, 48 kHz and 512 frames.
    const auto r = measureRingOut (
        c.effectKey,
        [&c] (EffectHarness& h)
        {
            // The ring-out is measured against the peak of the output, so a dry burst mixed in
            // could raise that peak and make the ring look shorter than it is. A peak of 0.5 puts
            // the threshold at 0.0005.
            h.setGlobal ("mix", 100.0f);
            // Runs before prepareProcessor, so the effect is prepared with these values already
            // set.
            for (const auto& [id, value] : c.settings)
                h.set (id, value);
        },
        c.renderSeconds,
        [&c] (EffectHarness& h)
        {
            // This callback is passed for every row; with an empty list the loop does nothing and
            // the settings stay as they were for the burst.
            for (const auto& [id, value] : c.afterBurst)
                h.set (id, value);
        });
    // Fails on a tail that is too long as well as on one that is too short. For a ring-out of 1.0
    // s, reports from 0.995 s to 2.5 s pass; for an endless sound only an infinite report does.
    EXPECT_TRUE (tailCovers (r)) << c.name;
}

// The range is half-open, so the indices run from 0 to the last row. GoogleTest rejects duplicate
// or malformed names from the generator when it registers the tests.
INSTANTIATE_TEST_SUITE_P (StrongSettings, Tails, ::testing::Range ((size_t) 0, tailCases().size()),
                          [] (const ::testing::TestParamInfo<size_t>& info) { return std::string (tailCases()[info.param].name); });
