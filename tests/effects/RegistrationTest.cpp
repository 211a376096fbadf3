#include "../processor/EffectProbe.h"
#include "effects/Bittikrassari.h"
#include "effects/Chorus.h"
#include "effects/Diiassari.h"
#include "effects/Diilei.h"
#include "effects/Dissari.h"
#include "effects/Feisseri.h"
#include "effects/Flainsari.h"
#include "effects/Iikuu.h"
#include "effects/Limitteri.h"
#include "effects/Masteri.h"
#include "effects/Moltibandi.h"
#include "effects/Nakkimuki.h"
#include "effects/Presoori.h"
#include "effects/Riiverbi.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

namespace
{

using ruvo::Bittikrassari, ruvo::Chorus, ruvo::Diiassari, ruvo::Diilei, ruvo::Dissari, ruvo::Feisseri, ruvo::Flainsari,
    ruvo::Iikuu, ruvo::Limitteri, ruvo::Masteri, ruvo::Moltibandi, ruvo::Nakkimuki, ruvo::Presoori, ruvo::Riiverbi;

// Passes the length explicitly because a string_view need not be null-terminated. Text with
// non-ASCII letters has to come through here, since JUCE's plain const char* constructor expects
// ASCII.
juce::String utf8 (std::string_view text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

// Flattens a list to one string so that a whole choice list is compared in a single expectation,
// order included. The bar matches the separator used in the table of spot checks.
juce::String joined (const juce::StringArray& items) { return items.joinIntoString ("|"); }

// Normalised default; the concrete parameter classes hide it.
float defaultOf (const juce::AudioProcessorParameter& p) { return p.getDefaultValue(); }

// Tests in this suite share state through the static processor, so none of them may assume a fresh
// instance. Those that read current values rely on the others leaving the defaults in place.
class Registration : public testing::Test
{
protected:
    // Runs once before the first test of the suite, not before each test, so the processor with
    // its 219 parameters is built a single time.
    static void SetUpTestSuite() { processor = std::make_unique<ruvo::RuvoProcessor>(); }
    // Destroys the processor when the suite ends instead of leaving it to static destruction at
    // program exit.
    static void TearDownTestSuite() { processor.reset(); }

    // Returns a reference so that callers need no null check. A misspelt id ends the test with an
    // exception that names it; gtest's ASSERT macros can't be used here because they need a
    // function returning void.
    static juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = processor->apvts.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *p;
    }

    // The index is the registry index and isn't range-checked, so callers must keep it between 0
    // and numEffects - 1.
    static const ruvo::EffectBase& effect (int index) { return *processor->effectSwitcher.effects[(size_t) index]; }

    static inline std::unique_ptr<ruvo::RuvoProcessor> processor;
};

// Walks the flat host list with one running index. The seven globals take 0 to 6, the first effect
// starts at 7, and because that effect has 54 parameters the second starts at 61. Adding, removing
// or moving a parameter shifts everything after it and shows up here.
TEST_F (Registration, ProcessorHasAllParametersInLayoutOrder)
{
    const auto& params = processor->getParameters();
    ASSERT_EQ (params.size(), 219);

    const char* const globalIds[] = { "effect", "in_gain", "out_gain", "mix", "bypass", "delta", "gain_match" };
    int index = 0;
    for (const auto* id : globalIds)
    {
        // A juce::Array returns a null pointer for an index past its end, so running off the list
        // fails the next assertion instead of reading stray memory.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[index++]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), id);
    }

    // Then every effect's parameters, registry order, each effect in its registration order.
    for (int e = 0; e < ruvo::numEffects; ++e)
        for (const auto& info : effect (e).getParamInfos())
        {
            auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[index++]);
            ASSERT_NE (withId, nullptr);
            EXPECT_EQ (withId->getParameterID(), info.id);
        }
    // Shows that the two loops used up the list exactly: 7 global parameters plus 212 from the
    // effects.
    EXPECT_EQ (index, 219);

    // JUCE uses the version hint when it orders parameters for Audio Units, so a parameter with a
    // different hint could move there even though the order above is unchanged.
    for (auto* p : params)
        EXPECT_EQ (p->getVersionHint(), 1) << p->getName (100);
}

// Goes through the seven parameters that belong to no effect, by type: three floats, three
// switches and the effect selector. The casts check the concrete class as well, since a wrong type
// gives null.
TEST_F (Registration, GlobalParameters)
{
    struct Global
    {
        const char* id;
        const char* name;
        // In the parameter's own units, not normalised.
        float min, max, step, defaultValue;
        const char* label;
    };
    const Global floats[] = {
        { "in_gain", "Input Gain", -24.0f, 24.0f, 0.01f, 0.0f, "dB" },
        { "out_gain", "Output Gain", -24.0f, 24.0f, 0.01f, 0.0f, "dB" },
        { "mix", "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "%" },
    };
    for (const auto& g : floats)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (&param (g.id));
        ASSERT_NE (p, nullptr) << g.id;
        EXPECT_EQ (p->getName (100), g.name);
        EXPECT_EQ (p->range.start, g.min);
        EXPECT_EQ (p->range.end, g.max);
        EXPECT_FLOAT_EQ (p->range.interval, g.step);
        EXPECT_EQ (p->range.skew, 1.0f);
        // The stored default is normalised, so it is converted back first: for in_gain 0.5 becomes
        // -24 + 0.5 * 48 = 0 dB, and for mix 1.0 becomes 100 %.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (defaultOf (*p)), g.defaultValue);
        EXPECT_EQ (p->getLabel(), g.label);
    }

    const std::pair<const char*, const char*> bools[] = { { "bypass", "Bypass" },
                                                          { "delta", "Delta" },
                                                          { "gain_match", "Level Match" } };
    for (const auto& [id, name] : bools)
    {
        auto* p = dynamic_cast<juce::AudioParameterBool*> (&param (id));
        ASSERT_NE (p, nullptr) << id;
        EXPECT_EQ (p->getName (100), name);
        EXPECT_EQ (defaultOf (*p), 0.0f);
    }

    // The position in this list is the registry index, so the selector's labels have to follow the
    // registry order exactly.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param ("effect"));
    ASSERT_NE (choice, nullptr);
    EXPECT_EQ (choice->getName (100), "Effect");
    ASSERT_EQ (choice->choices.size(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (choice->choices[i], utf8 (ruvo::getEffectLabel (i)));
    // The loop above compares the list with the registry, so it would still pass if both changed
    // together. These literals tie indices 6 and 12 to fixed labels.
    EXPECT_EQ (choice->choices[6], utf8 ("V\xc3\xa4p\xc3\xa4tt\xc3\xa4j\xc3\xa4 (Retro Flanger)"));
    EXPECT_EQ (choice->choices[12], "Shhh! (De-Esser)");
    EXPECT_EQ (choice->getIndex(), 0);
}

// A host that shows parameters as a tree gets the global group first and then one group per
// effect, in registry order.
TEST_F (Registration, GroupsAreGlobalThenOnePerEffect)
{
    // Passing false lists direct children without descending further, so the count of 15 is one
    // global group plus 14 effects.
    const auto groups = processor->getParameterTree().getSubgroups (false);
    ASSERT_EQ (groups.size(), 15);
    EXPECT_EQ (groups[0]->getID(), "global");
    EXPECT_EQ (groups[0]->getName(), "Global");
    EXPECT_EQ (groups[0]->getParameters (false).size(), 7);

    for (int e = 0; e < ruvo::numEffects; ++e)
    {
        // Shifted by one because group 0 is the global one: effect 0 is in groups[1] and effect 13
        // in groups[14].
        const auto* group = groups[e + 1];
        const auto& info = ruvo::getEffectInfo (e);
        EXPECT_EQ (group->getID(), utf8 (info.key));
        EXPECT_EQ (group->getName(), utf8 (ruvo::getEffectLabel (e)));
        EXPECT_EQ (group->getSeparator(), "|");
        EXPECT_EQ (group->getParameters (false).size(), (int) effect (e).getParamInfos().size()) << info.key;
    }
    EXPECT_EQ (groups[1]->getName(), "Iikuu (Parametric EQ)");
}

// Per effect: how many parameters, their short ids in registration order, and those in the Simple view.
struct EffectLayout
{
    // Also the prefix of the effect's ids: key "diilei" and short id "time" make "diilei.time".
    const char* key;
    size_t count;
    // Short ids separated by single spaces, compared as one string, so a swapped pair fails just
    // as a missing id does.
    const char* order;
    // The subset of order whose infos have main set, still in registration order. That is why
    // cabinet comes last for dissari although it stands after several parameters that are left
    // out.
    const char* simple;
};

// Builds the equaliser's 54 ids from six bands of nine suffixes, running from "b1on" through
// "b1dynrange" and "b2on" to "b6dynrange". Bands are numbered from 1 in ids but from 0 in the
// index helper used further down.
juce::String iikuuOrder()
{
    juce::StringArray ids;
    for (int band = 1; band <= 6; ++band)
        for (const auto* suffix : { "on", "type", "freq", "gain", "q", "slope", "route", "dynthr", "dynrange" })
            ids.add ("b" + juce::String (band) + suffix);
    return ids.joinIntoString (" ");
}

TEST_F (Registration, EveryEffectRegistersItsParametersInOrder)
{
    const auto iikuu = iikuuOrder();
    const EffectLayout layouts[] = {
        { "iikuu", 54, iikuu.toRawUTF8(), "b1freq b2gain b3gain b4gain b5gain b6freq" },
        { "moltibandi", 13,
          "lowamount midamount highamount speed upward lowx highx lowthr lowgain midthr midgain highthr highgain",
          "lowamount midamount highamount speed upward" },
        { "masteri", 13, "loudness intensity tone glue width target assistant bass air warmth monobass ceiling release",
          "loudness intensity tone glue width target assistant" },
        { "presoori", 15,
          "threshold ratio attack release makeup character knee automakeup autorelease rms link lookahead scsource schp "
          "saturation",
          "threshold ratio attack release makeup character" },
        { "diilei", 16, "sync note feedback level tone duck mode time pingpong lowcut mod drive spread width freeze killdry",
          "sync note feedback level tone duck mode" },
        { "riiverbi", 16,
          "mode size decay predelay damping level lowcut highcut early diffusion moddepth width bassmult duck freeze killdry",
          "mode size decay predelay damping level" },
        { "flainsari", 10, "rate depth feedback manual style sync note stereo shape age", "rate depth feedback manual style" },
        { "feisseri", 9, "rate depth feedback stages centre style sync note stereo", "rate depth feedback stages centre style" },
        { "dissari", 10, "drive character tone autogain bias dynamics prehp postlp quality cabinet",
          "drive character tone autogain cabinet" },
        { "bittikrassari", 11, "bits rate noise wobble wobblerate quantizer antialias smooth jitter model glitch",
          "bits rate noise wobble model" },
        { "nakkimuki", 12, "fat grease lard source autogain low mid high sub squash ceiling monobass",
          "fat grease lard source autogain" },
        { "limitteri", 9, "gain ceiling release style target learn lookahead truepeak dither",
          "gain ceiling release style target learn" },
        { "diiassari", 9, "threshold freq range mode listen tracking detection attack release",
          "threshold freq range mode listen" },
        { "chorus", 15, "rate depth voices width level style delay feedback tone lowcut drift warmth sync note killdry",
          "rate depth voices width level style" },
    };

    size_t total = 0;
    for (int e = 0; e < ruvo::numEffects; ++e)
    {
        const auto& layout = layouts[e];
        const auto& fx = effect (e);
        const auto& info = ruvo::getEffectInfo (e);
        ASSERT_EQ (utf8 (info.key), layout.key);
        EXPECT_EQ (fx.typeId, e);

        const auto& infos = fx.getParamInfos();
        EXPECT_EQ (infos.size(), layout.count) << layout.key;
        EXPECT_EQ (fx.paramIds.size(), infos.size()) << layout.key;
        EXPECT_EQ (fx.paramValues.size(), infos.size()) << layout.key;
        total += infos.size();

        juce::StringArray order, simple;
        for (size_t i = 0; i < infos.size(); ++i)
        {
            const auto& p = infos[i];
            const auto prefix = juce::String (layout.key) + ".";
            ASSERT_TRUE (p.id.startsWith (prefix)) << p.id;
            const auto shortId = p.id.fromFirstOccurrenceOf (prefix, false, false);
            order.add (shortId);
            if (p.main)
                simple.add (shortId);

            EXPECT_EQ (fx.paramIds[i], p.id);
            auto& hostParam = param (p.id);
            EXPECT_EQ (hostParam.getName (1000), utf8 (info.displayName) + " " + p.name) << p.id;
            EXPECT_EQ (fx.paramValues[i]->load(), processor->apvts.getRawParameterValue (p.id)->load()) << p.id;
        }
        EXPECT_EQ (order.joinIntoString (" "), layout.order);
        EXPECT_EQ (simple.joinIntoString (" "), layout.simple);
    }
    EXPECT_EQ (total, 212u);
}

// Sections apply to the first two effects; for the others the section has to be empty.
TEST_F (Registration, SectionsGroupTheEqualiserBandsAndTheMultibandControls)
{
    const auto& iikuu = effect (0).getParamInfos();
    // Integer division by the nine parameters per band gives the number: index 8 is still "Band
    // 1", index 9 starts "Band 2" and index 53 is in "Band 6".
    for (size_t i = 0; i < iikuu.size(); ++i)
        EXPECT_EQ (iikuu[i].section, "Band " + juce::String ((int) i / 9 + 1)) << iikuu[i].id;

    // One entry per parameter, parallel to the registration order: five main controls, two
    // crossovers, then threshold and gain for each of three bands.
    const char* const multiband[] = { "Main", "Main", "Main", "Main", "Main", "Crossovers", "Crossovers",
                                      "Low band", "Low band", "Mid band", "Mid band", "High band", "High band" };
    const auto& molti = effect (1).getParamInfos();
    // Has to be an assertion, because the loop below indexes the literal array with the effect's
    // parameter count.
    ASSERT_EQ (molti.size(), std::size (multiband));
    for (size_t i = 0; i < molti.size(); ++i)
        EXPECT_EQ (molti[i].section, multiband[i]) << molti[i].id;

    for (int e = 2; e < ruvo::numEffects; ++e)
        for (const auto& p : effect (e).getParamInfos())
            EXPECT_TRUE (p.section.isEmpty()) << p.id;
}

// Uses fixed strings where the layout test recomputes the name from the registry, so a changed
// display name is noticed here.
TEST_F (Registration, HostNamesUseTheDisplayName)
{
    const std::pair<const char*, const char*> names[] = {
        { "diilei.time", "Kaikuu Time" },
        { "bittikrassari.bits", "Murskaaja Bits" },
        { "dissari.drive", "R\xc3\xa4yh\xc3\xa4\xc3\xa4j\xc3\xa4 Drive" },
        { "flainsari.age", "V\xc3\xa4p\xc3\xa4tt\xc3\xa4j\xc3\xa4 Age" },
        { "moltibandi.lowx", "MultiKompro Low/Mid" },
        { "limitteri.learn", "Kuri-Kalle Learn Gain" },
        { "diiassari.range", "Shhh! Max Reduction" },
        { "iikuu.b1freq", "Iikuu Low Cut" },
        { "iikuu.b3route", "Iikuu B3 Stereo" },
    };
    for (const auto& [id, name] : names)
        EXPECT_EQ (param (id).getName (1000), utf8 (name)) << id;

    // The info keeps the bare name; the display name is added just for the host parameter.
    const auto& time = effect (4).getParamInfos()[Diilei::Param::time];
    EXPECT_EQ (time.id, "diilei.time");
    EXPECT_EQ (time.name, "Time");
}

// Selects which parameter class a row is cast to and which of its fields are compared.
enum class Kind
{
    Float,
    Choice,
    Bool
};

// Marks a range without skew. No ordinary number could serve, because 0 is a real centre for
// presoori.makeup. NaN never equals itself, so it has to be tested with std::isnan.
constexpr float linear = std::numeric_limits<float>::quiet_NaN();

// A handful of rows per effect: index from the effect's own constants, then what the host sees.
struct Spot
{
    // The part before the dot is looked up in the registry to find the effect.
    const char* id;
    // Position within the effect's own parameters, not in the host's flat list.
    size_t index;
    const char* name;
    Kind kind;
    // For a choice the default is the index, for a bool it is 0 or 1. The centre is the value that
    // sits at half of the control's travel.
    float min, max, defaultValue, centre; // floats; choices and bools use defaultValue only
    // Null skips the text comparison, as in the flainsari.rate row.
    const char* defaultText;              // UTF-8
    const char* choices;                  // choices only, "|"-separated; null for the note divisions
};

// Turns a zero-based band and a field into a parameter index. With nine fields per band and q
// fifth among them, band (3, B::q) has to be 3 * 9 + 4 = 31, which is "iikuu.b4q".
constexpr auto band = Iikuu::bandParamIndex;
using B = Iikuu::BandParam;

// Placeholders fill the fields a kind doesn't use: min and max are read for floats alone, and the
// choice text for choices alone. Several default texts also pin the number formatting, for example
// 20.0 Hz, 100 Hz, 2.50 kHz and 22.0 kHz.
const Spot spots[] = {
    { "iikuu.b1on", band (0, B::on), "B1 On", Kind::Bool, 0, 1, 1, linear, "On", "" },
    { "iikuu.b1type", band (0, B::type), "B1 Type", Kind::Choice, 0, 0, 3, linear, "Low Cut",
      "Bell|Low Shelf|High Shelf|Low Cut|High Cut|Notch|Band Pass" },
    { "iikuu.b1freq", band (0, B::freq), "Low Cut", Kind::Float, 20, 22000, 20, 1000, "20.0 Hz", "" },
    { "iikuu.b2freq", band (1, B::freq), "B2 Freq", Kind::Float, 20, 22000, 100, 1000, "100 Hz", "" },
    { "iikuu.b2gain", band (1, B::gain), "Low", Kind::Float, -24, 24, 0, linear, "0.0 dB", "" },
    { "iikuu.b2type", band (1, B::type), "B2 Type", Kind::Choice, 0, 0, 1, linear, "Low Shelf",
      "Bell|Low Shelf|High Shelf|Low Cut|High Cut|Notch|Band Pass" },
    { "iikuu.b4q", band (3, B::q), "B4 Q", Kind::Float, 0.1f, 18, 0.71f, 1, "0.71", "" },
    { "iikuu.b4freq", band (3, B::freq), "B4 Freq", Kind::Float, 20, 22000, 2500, 1000, "2.50 kHz", "" },
    { "iikuu.b5slope", band (4, B::slope), "B5 Slope", Kind::Choice, 0, 0, 1, linear, "24 dB", "12 dB|24 dB|36 dB|48 dB" },
    { "iikuu.b6type", band (5, B::type), "B6 Type", Kind::Choice, 0, 0, 4, linear, "High Cut",
      "Bell|Low Shelf|High Shelf|Low Cut|High Cut|Notch|Band Pass" },
    { "iikuu.b6freq", band (5, B::freq), "High Cut", Kind::Float, 20, 22000, 22000, 1000, "22.0 kHz", "" },
    { "iikuu.b6route", band (5, B::route), "B6 Stereo", Kind::Choice, 0, 0, 0, linear, "Stereo", "Stereo|Mid|Side|Left|Right" },
    { "iikuu.b6dynthr", band (5, B::dynthr), "B6 Dyn Thresh", Kind::Float, -60, 0, -24, linear, "-24 dB", "" },
    { "iikuu.b6dynrange", band (5, B::dynrange), "B6 Dyn Range", Kind::Float, -24, 24, 0, linear, "0.0 dB", "" },

    { "moltibandi.speed", Moltibandi::Param::speed, "Speed", Kind::Float, 0, 100, 50, linear, "50 %", "" },
    { "moltibandi.lowx", Moltibandi::Param::lowx, "Low/Mid", Kind::Float, 40, 1000, 200, 200, "200 Hz", "" },
    { "moltibandi.highx", Moltibandi::Param::highx, "Mid/High", Kind::Float, 1000, 12000, 3000, 3000, "3.00 kHz", "" },
    { "moltibandi.midthr", Moltibandi::Param::midthr, "Mid Threshold", Kind::Float, -60, 0, -24, linear, "-24 dB", "" },
    { "moltibandi.highgain", Moltibandi::Param::highgain, "High Gain", Kind::Float, -12, 12, 0, linear, "0.0 dB", "" },

    { "masteri.loudness", Masteri::Param::loudness, "Loudness", Kind::Float, 0, 24, 3, linear, "3.0 dB", "" },
    { "masteri.tone", Masteri::Param::tone, "Tone", Kind::Float, -100, 100, 0, linear, "0 %", "" },
    { "masteri.target", Masteri::Param::target, "Target", Kind::Choice, 0, 0, 1, linear, "Streaming -14",
      "Off|Streaming -14|Apple Music -16|Podcast -16|CD -9|Club -8" },
    { "masteri.assistant", Masteri::Param::assistant, "Assistant", Kind::Bool, 0, 1, 0, linear, "Off", "" },
    { "masteri.monobass", Masteri::Param::monobass, "Mono Bass", Kind::Float, 20, 300, 120, 100, "120 Hz", "" },
    { "masteri.release", Masteri::Param::release, "Release", Kind::Float, 10, 500, 60, 80, "60.0 ms", "" },

    { "presoori.ratio", Presoori::Param::ratio, "Ratio", Kind::Float, 1, 20, 4, 4, "4.0:1", "" },
    { "presoori.attack", Presoori::Param::attack, "Attack", Kind::Float, 0.05f, 200, 10, 10, "10.0 ms", "" },
    { "presoori.makeup", Presoori::Param::makeup, "Gain", Kind::Float, -12, 24, 0, 0, "0.0 dB", "" },
    { "presoori.character", Presoori::Param::character, "Character", Kind::Choice, 0, 0, 0, linear, "Clean",
      "Clean|Opto|FET|VCA|Vari-Mu" },
    { "presoori.automakeup", Presoori::Param::automakeup, "Auto Gain", Kind::Bool, 0, 1, 1, linear, "On", "" },
    { "presoori.scsource", Presoori::Param::scsource, "Sidechain", Kind::Choice, 0, 0, 0, linear, "Internal",
      "Internal|External" },
    { "presoori.schp", Presoori::Param::schp, "SC High-Pass", Kind::Float, 20, 1000, 20, 120, "20.0 Hz", "" },

    { "diilei.sync", Diilei::Param::sync, "Sync", Kind::Bool, 0, 1, 1, linear, "On", "" },
    { "diilei.note", Diilei::Param::note, "Note", Kind::Choice, 0, 0, 7, linear, "1/8D", nullptr },
    { "diilei.feedback", Diilei::Param::feedback, "Feedback", Kind::Float, 0, 110, 35, linear, "35 %", "" },
    { "diilei.tone", Diilei::Param::tone, "Tone", Kind::Float, 500, 20000, 7000, 4000, "7.00 kHz", "" },
    { "diilei.mode", Diilei::Param::mode, "Mode", Kind::Choice, 0, 0, 1, linear, "Tape", "Digital|Tape|BBD" },
    { "diilei.time", Diilei::Param::time, "Time", Kind::Float, 1, 2000, 375, 300, "375 ms", "" },
    { "diilei.spread", Diilei::Param::spread, "L/R Offset", Kind::Float, 0, 50, 0, linear, "0 %", "" },

    { "riiverbi.mode", Riiverbi::Param::mode, "Space", Kind::Choice, 0, 0, 1, linear, "Hall", "Room|Hall|Plate|Chamber|Arena" },
    { "riiverbi.decay", Riiverbi::Param::decay, "Decay", Kind::Float, 0.2f, 20, 2.2f, 2, "2.20 s", "" },
    { "riiverbi.predelay", Riiverbi::Param::predelay, "Pre-delay", Kind::Float, 0, 250, 15, 40, "15.0 ms", "" },
    { "riiverbi.damping", Riiverbi::Param::damping, "Tone", Kind::Float, 1000, 20000, 7000, 5000, "7.00 kHz", "" },
    { "riiverbi.bassmult", Riiverbi::Param::bassmult, "Bass Decay", Kind::Float, 0.5f, 2, 1.1f, 1, "1.10x", "" },
    { "riiverbi.killdry", Riiverbi::Param::killdry, "Kill Dry", Kind::Bool, 0, 1, 0, linear, "Off", "" },

    { "flainsari.rate", Flainsari::Param::rate, "Rate", Kind::Float, 0.02f, 10, 0.25f, 0.5f, nullptr, "" },
    { "flainsari.feedback", Flainsari::Param::feedback, "Feedback", Kind::Float, -95, 95, 50, linear, "50 %", "" },
    { "flainsari.manual", Flainsari::Param::manual, "Manual", Kind::Float, 0.2f, 10, 2.5f, 2, "2.50 ms", "" },
    { "flainsari.style", Flainsari::Param::style, "Style", Kind::Choice, 0, 0, 0, linear, "Jet",
      "Jet|Tape|Studio 70s|Through-Zero" },
    { "flainsari.note", Flainsari::Param::note, "Note", Kind::Choice, 0, 0, 14, linear, "1/1", nullptr },
    { "flainsari.stereo", Flainsari::Param::stereo, "Stereo Phase", Kind::Float, 0, 180, 90, linear, "90.00", "" },
    { "flainsari.shape", Flainsari::Param::shape, "LFO Shape", Kind::Choice, 0, 0, 1, linear, "Triangle",
      "Sine|Triangle|Random" },

    { "feisseri.rate", Feisseri::Param::rate, "Rate", Kind::Float, 0.02f, 10, 0.4f, 0.5f, "0.4 Hz", "" },
    { "feisseri.stages", Feisseri::Param::stages, "Stages", Kind::Choice, 0, 0, 1, linear, "4", "2|4|6|8|12|16|24" },
    { "feisseri.centre", Feisseri::Param::centre, "Centre", Kind::Float, 100, 5000, 800, 800, "800 Hz", "" },
    { "feisseri.style", Feisseri::Param::style, "Style", Kind::Choice, 0, 0, 0, linear, "Vintage", "Vintage|Modern|Endless" },
    { "feisseri.note", Feisseri::Param::note, "Note", Kind::Choice, 0, 0, 14, linear, "1/1", nullptr },

    { "dissari.drive", Dissari::Param::drive, "Drive", Kind::Float, 0, 48, 12, linear, "12 dB", "" },
    { "dissari.character", Dissari::Param::character, "Character", Kind::Choice, 0, 0, 0, linear, "Warm Tube",
      "Warm Tube|Tape|Crunch|Fuzz|Rectify|Fold|Green Overdrive|Rodent Distortion|Germanium Fuzz|Triangle Fuzz|"
      "Plexi Crunch|British Stack|US Clean Amp" },
    { "dissari.postlp", Dissari::Param::postlp, "Post Low-Pass", Kind::Float, 1000, 20000, 20000, 6000, "20.0 kHz", "" },
    { "dissari.quality", Dissari::Param::quality, "Quality", Kind::Choice, 0, 0, 0, linear, "Good (2x)", "Good (2x)|Best (4x)" },
    { "dissari.cabinet", Dissari::Param::cabinet, "Cabinet", Kind::Choice, 0, 0, 0, linear, "Off",
      "Off|1x12 Open Back|2x12 Vintage|4x12 British|4x10 Bass|Radio Speaker" },

    { "bittikrassari.bits", Bittikrassari::Param::bits, "Bits", Kind::Float, 1, 16, 8, 6, "8.0 bit", "" },
    { "bittikrassari.rate", Bittikrassari::Param::rate, "Rate", Kind::Float, 200, 48000, 11025, 6000, "11.0 kHz", "" },
    { "bittikrassari.wobblerate", Bittikrassari::Param::wobblerate, "Wobble Rate", Kind::Float, 0.05f, 20, 2, 1, "2.0 Hz", "" },
    { "bittikrassari.quantizer", Bittikrassari::Param::quantizer, "Quantizer", Kind::Choice, 0, 0, 0, linear, "Linear",
      "Linear|Mu-law|Soft Input" },
    { "bittikrassari.model", Bittikrassari::Param::model, "Model", Kind::Choice, 0, 0, 0, linear, "Free",
      "Free|Sampler|Console|Broken Digital" },
    { "bittikrassari.glitch", Bittikrassari::Param::glitch, "Glitch", Kind::Float, 0, 100, 30, linear, "30 %", "" },

    { "nakkimuki.fat", Nakkimuki::Param::fat, "Fat", Kind::Float, 0, 100, 35, linear, "35 %", "" },
    { "nakkimuki.source", Nakkimuki::Param::source, "Source", Kind::Choice, 0, 0, 0, linear, "Drums",
      "Drums|Bass|Vocal|Synth|Mix Bus|Kick|Snare|Hat|Cymbals" },
    { "nakkimuki.high", Nakkimuki::Param::high, "Exciter", Kind::Float, 0, 200, 100, linear, "100 %", "" },
    { "nakkimuki.monobass", Nakkimuki::Param::monobass, "Mono Bass", Kind::Bool, 0, 1, 1, linear, "On", "" },

    { "limitteri.ceiling", Limitteri::Param::ceiling, "Ceiling", Kind::Float, -12, 0, -1, linear, "-1.0 dB", "" },
    { "limitteri.release", Limitteri::Param::release, "Release", Kind::Float, 1, 1000, 80, 80, "80.0 ms", "" },
    { "limitteri.style", Limitteri::Param::style, "Style", Kind::Choice, 0, 0, 0, linear, "Transparent",
      "Transparent|Punchy|Loud|Safe" },
    { "limitteri.target", Limitteri::Param::target, "Target", Kind::Choice, 0, 0, 1, linear, "Streaming -14",
      "Off|Streaming -14|Apple Music -16|Podcast -16|CD -9|Club -8" },
    { "limitteri.lookahead", Limitteri::Param::lookahead, "Lookahead", Kind::Float, 0.5f, 10, 2, linear, "2.00 ms", "" },
    { "limitteri.truepeak", Limitteri::Param::truepeak, "True Peak", Kind::Bool, 0, 1, 1, linear, "On", "" },
    { "limitteri.dither", Limitteri::Param::dither, "Dither", Kind::Choice, 0, 0, 0, linear, "Off", "Off|16-bit|24-bit" },

    { "diiassari.threshold", Diiassari::Param::threshold, "Threshold", Kind::Float, -40, 0, -14, linear, "-14 dB", "" },
    { "diiassari.freq", Diiassari::Param::freq, "Frequency", Kind::Float, 2000, 16000, 6500, 6000, "6.50 kHz", "" },
    { "diiassari.mode", Diiassari::Param::mode, "Mode", Kind::Choice, 0, 0, 0, linear, "Split-band", "Split-band|Wideband" },
    { "diiassari.tracking", Diiassari::Param::tracking, "Auto-Track", Kind::Bool, 0, 1, 1, linear, "On", "" },
    { "diiassari.attack", Diiassari::Param::attack, "Attack", Kind::Float, 0.1f, 10, 0.5f, linear, "0.50 ms", "" },
    { "diiassari.release", Diiassari::Param::release, "Release", Kind::Float, 5, 300, 50, 50, "50.0 ms", "" },

    { "chorus.rate", Chorus::Param::rate, "Rate", Kind::Float, 0.02f, 10, 0.6f, 0.8f, "0.6 Hz", "" },
    { "chorus.voices", Chorus::Param::voices, "Voices", Kind::Choice, 0, 0, 3, linear, "4", "1|2|3|4|5|6|7|8" },
    { "chorus.style", Chorus::Param::style, "Style", Kind::Choice, 0, 0, 0, linear, "Modern",
      "Modern|Ensemble|Dimension|Tape|Poly 60 I|Poly 60 II|Poly 60 I+II|Poly 8|Blue Pedal" },
    { "chorus.delay", Chorus::Param::delay, "Delay", Kind::Float, 2, 30, 10, 10, "10.0 ms", "" },
    { "chorus.feedback", Chorus::Param::feedback, "Feedback", Kind::Float, -80, 80, 0, linear, "0 %", "" },
    { "chorus.tone", Chorus::Param::tone, "Tone", Kind::Float, 1000, 20000, 12000, 5000, "12.0 kHz", "" },
    { "chorus.note", Chorus::Param::note, "Note", Kind::Choice, 0, 0, 14, linear, "1/1", nullptr },
    { "chorus.killdry", Chorus::Param::killdry, "Kill Dry", Kind::Bool, 0, 1, 0, linear, "Off", "" },
};

// Takes each row from id to effect, from index to info and from id to host parameter, so an index
// constant, a registration and a host range that disagree are caught together.
TEST_F (Registration, SpotChecksOfRangesDefaultsAndChoices)
{
    for (const auto& s : spots)
    {
        // Adds the id to every failure message in this pass, since the expectations below don't
        // print it themselves.
        SCOPED_TRACE (s.id);
        const juce::String id (s.id);
        const auto key = id.upToFirstOccurrenceOf (".", false, false);

        // Stays -1 if no registry key matches, which the assertion after the loop turns into a
        // failure before the value is used as an index.
        int effectIndex = -1;
        for (int e = 0; e < ruvo::numEffects; ++e)
            if (utf8 (ruvo::getEffectInfo (e).key) == key)
                effectIndex = e;
        ASSERT_GE (effectIndex, 0);

        const auto& infos = effect (effectIndex).getParamInfos();
        // Protects the two lookups below. As an assertion it leaves the whole test, so rows after
        // a bad one aren't examined.
        ASSERT_LT (s.index, infos.size());
        EXPECT_EQ (infos[s.index].id, id) << "index constant out of step with registration";
        EXPECT_EQ (infos[s.index].name, utf8 (s.name));

        auto& p = param (id);
        if (s.defaultText != nullptr)
        {
            // Formats the current value rather than the default, so it depends on no earlier test
            // having left this parameter changed.
            EXPECT_EQ (p.getCurrentValueAsText(), utf8 (s.defaultText));
        }

        switch (s.kind)
        {
            case Kind::Float:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (&p);
                ASSERT_NE (f, nullptr);
                EXPECT_FLOAT_EQ (f->range.start, s.min);
                EXPECT_FLOAT_EQ (f->range.end, s.max);
                // An interval of 0 means the range is continuous and doesn't snap, unlike the
                // global gains and mix, which have steps.
                EXPECT_EQ (f->range.interval, 0.0f);
                // The tolerance grows with the default but never drops below 1e-4: a default of
                // 22000 may be off by 2.2, while one of 0 still has some room. The skewed
                // conversion to 0..1 and back loses a little precision.
                EXPECT_NEAR (f->get(), s.defaultValue, 1e-4f * std::max (1.0f, std::abs (s.defaultValue)));
                EXPECT_NEAR (f->convertFrom0to1 (defaultOf (*f)), s.defaultValue,
                             1e-4f * std::max (1.0f, std::abs (s.defaultValue)));
                if (std::isnan (s.centre))
                    EXPECT_FLOAT_EQ (f->range.skew, 1.0f);
                else
                {
                    // Checked separately because a centre halfway between the limits would satisfy
                    // the next line with a linear range too.
                    EXPECT_NE (f->range.skew, 1.0f);
                    // JUCE raises the linear proportion to the power of the skew. For
                    // presoori.makeup, 0 dB in -12..24 lies at 12 / 36 = 0.333, and a skew of
                    // about 0.631 lifts that to 0.5.
                    EXPECT_NEAR (f->convertTo0to1 (s.centre), 0.5f, 1e-5f);
                }
                break;
            }
            case Kind::Choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (&p);
                ASSERT_NE (c, nullptr);
                EXPECT_EQ (c->getIndex(), (int) s.defaultValue);
                // A null list stands for the shared note divisions, which are fetched from the
                // function that supplies them instead of being repeated in each note row.
                const auto expected = s.choices != nullptr ? juce::String (s.choices)
                                                           : joined (ruvo::getNoteDivisionNames());
                EXPECT_EQ (joined (c->choices), expected);
                break;
            }
            case Kind::Bool:
            {
                auto* b = dynamic_cast<juce::AudioParameterBool*> (&p);
                ASSERT_NE (b, nullptr);
                EXPECT_EQ (b->get(), s.defaultValue > 0.5f);
                break;
            }
        }
    }
}

// Covers type, frequency, switch and gain for all the bands, where the spot checks take a
// selection.
TEST_F (Registration, EqualiserBandDefaultsFollowTheBandTable)
{
    // Indices into the type choices: low cut, low shelf, two bells, high shelf and high cut, from
    // the lowest band to the highest.
    const int types[] = { 3, 1, 0, 0, 2, 4 };
    // The two cut bands sit at the limits of the 20..22000 Hz range, so by default they are as far
    // out as they can go.
    const float freqs[] = { 20, 100, 400, 2500, 8000, 22000 };
    for (int b = 0; b < Iikuu::numBands; ++b)
    {
        const auto prefix = "iikuu.b" + juce::String (b + 1);
        // Casting to a reference throws std::bad_cast if the type is wrong, so these lines need no
        // null check.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param (prefix + "type")).getIndex(), types[b]) << prefix;
        EXPECT_FLOAT_EQ (dynamic_cast<juce::AudioParameterFloat&> (param (prefix + "freq")).get(), freqs[b]) << prefix;
        EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool&> (param (prefix + "on")).get()) << prefix;
        EXPECT_FLOAT_EQ (dynamic_cast<juce::AudioParameterFloat&> (param (prefix + "gain")).get(), 0.0f) << prefix;
    }
}

// The readers that process() uses, as the bit crusher.
struct ReaderProbe : ruvo::test::EffectProbe
{
    // 9 is the registry index of bittikrassari.
    ReaderProbe() : EffectProbe (9) {}
};

TEST (EffectReaders, BoolIsOnAboveHalfAndChoiceIsTheNearestIndex)
{
    ReaderProbe probe;
    EXPECT_EQ (probe.sampleRate, 44100.0);
    EXPECT_TRUE (probe.paramValues.empty());
    probe.bindValues ({ {} });
    ASSERT_EQ (probe.paramValues.size(), 1u);
    auto& raw = *probe.paramValues[0];

    const std::pair<float, bool> bools[] = { { 0.0f, false }, { 0.5f, false }, { 0.5001f, true }, { 1.0f, true } };
    for (const auto& [value, on] : bools)
    {
        raw = value;
        EXPECT_EQ (probe.boolParam (0), on) << value;
    }

    const std::pair<float, int> choices[] = { { 0.0f, 0 }, { 2.4f, 2 }, { 2.6f, 3 }, { 2.5f, 2 }, { 3.5f, 4 },
                                              { 6.9999f, 7 }, { -0.4f, 0 } };
    for (const auto& [value, index] : choices)
    {
        raw = value;
        EXPECT_EQ (probe.choiceParam (0), index) << value;
    }

    raw = -12.75f;
    EXPECT_EQ (probe.floatParam (0), -12.75f);
}

// Sets parameters the way a host does, with normalised values, and then reads the atomics held by
// effect 4, diilei.
TEST_F (Registration, ReadersSeeTheLiveParameterValues)
{
    // The effects read plain values: a choice index, a bool as 0/1, a float in its range's units.
    auto& fx = *processor->effectSwitcher.effects[4];
    auto& note = param ("diilei.note");
    auto& time = param ("diilei.time");
    auto& sync = param ("diilei.sync");

    // The setter takes 0..1, so the wanted index or time is converted first; passing 12 directly
    // would be outside that range.
    note.setValueNotifyingHost (note.convertTo0to1 (12.0f));
    time.setValueNotifyingHost (time.convertTo0to1 (1234.5f));
    // The default is on, so writing 0 is a real change and a stale value would be noticed.
    sync.setValueNotifyingHost (0.0f);

    EXPECT_FLOAT_EQ (fx.paramValues[Diilei::Param::note]->load(), 12.0f);
    // Needs a tolerance because the time range is skewed, and going to 0..1 and back passes
    // through powers in float precision.
    EXPECT_NEAR (fx.paramValues[Diilei::Param::time]->load(), 1234.5f, 0.01f);
    EXPECT_EQ (fx.paramValues[Diilei::Param::sync]->load(), 0.0f);

    // Puts the defaults back because the processor is shared. The spot checks read the current
    // values of these same three parameters and would fail if they ran later, for instance with
    // shuffled tests.
    for (auto* p : { &note, &time, &sync })
        p->setValueNotifyingHost (p->getDefaultValue());
}

TEST_F (Registration, ReadersHoldTheTreesRawValueAfterEveryKindOfChange)
{
    // Whatever sets a parameter, every effect's reader gives the tree's raw value afterwards:
    // host writes of any normalised value, a restored state, a return to the defaults.
    const auto expectReadersMatch = [] (const char* when)
    {
        for (int e = 0; e < ruvo::numEffects; ++e)
        {
            const auto& fx = effect (e);
            for (size_t i = 0; i < fx.paramIds.size(); ++i)
                ASSERT_EQ (fx.paramValues[i]->load(), processor->apvts.getRawParameterValue (fx.paramIds[i])->load())
                    << fx.paramIds[i] << " " << when;
        }
    };
    expectReadersMatch ("at the start");

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    std::minstd_rand rng (5);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (int round = 0; round < 3; ++round)
    {
        for (auto* p : processor->getParameters())
            p->setValueNotifyingHost (unit (rng));
        expectReadersMatch ("after host writes");
    }
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    expectReadersMatch ("after a restored state");
    for (auto* p : processor->getParameters())
        p->setValueNotifyingHost (defaultOf (*p));
    expectReadersMatch ("back at the defaults");
}

} // namespace
