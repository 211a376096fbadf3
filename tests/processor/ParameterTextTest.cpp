/*
 * Checks parameter text in both directions: a value formatted for display, and typed text read
 * back into a normalised value. The formatting rules are first tested directly through
 * formatParameterValue, then through parameters that hold a range, where the trip through 0..1 can
 * shift a value by a few float steps. Those parameters come either from a RegistrationProbe, which
 * registers a single float in a local group, or from a whole RuvoProcessor, whose parameters are
 * walked or looked up by id. The skew of a range and the table of note divisions are tested
 * alongside. Each test builds its own probe or processor, so values typed in one test do not reach
 * another.
 */
#include "processor/EffectBase.h"
#include "processor/Parameters.h"
#include "processor/RuvoProcessor.h"
#include "EffectProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using Unit = ruvo::EffectBase::Unit;

// The infinity sign in the expected texts is three UTF-8 bytes, and a juce::String built straight
// from a char pointer takes plain ASCII only, so such texts must be decoded explicitly.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Registers whatever a test asks for, as the delay effect.
struct RegistrationProbe : ruvo::test::EffectProbe
{
    RegistrationProbe() : EffectProbe (4) {}
};

// Expects a group holding exactly one ranged parameter. The reference points into the group, which
// owns the parameter, so the group must outlive it. The size check is an EXPECT because gtest's
// ASSERT macros need a function that returns void.
const juce::RangedAudioParameter& onlyParameter (const juce::AudioProcessorParameterGroup& group)
{
    const auto params = group.getParameters (false);
    EXPECT_EQ (params.size(), 1);
    return *dynamic_cast<const juce::RangedAudioParameter*> (params.getFirst());
}

struct TextCase
{
    float value;
    Unit unit;
    const char* expected; // UTF-8
};

TEST (ParameterText, FormatsEveryUnit)
{
    // The number of decimals depends on unit, size and sign: 5, 37.5 and 375 ms show two, one and
    // no decimals, while -20 ms keeps two. The last row casts a number that is no listed unit and
    // expects the same plain text as Unit::None.
    const TextCase cases[] = {
        // zero rule: magnitudes below 0.005 become 0 before formatting
        { 0.004f, Unit::Decibels, "0.0 dB" },
        { -0.004f, Unit::Decibels, "0.0 dB" },
        { -0.04f, Unit::Decibels, "-0.0 dB" },
        { -0.004f, Unit::None, "0.00" },
        { 0.004f, Unit::Percent, "0 %" },
        { -0.0049f, Unit::Hertz, "0.0 Hz" },

        { -3.26f, Unit::Decibels, "-3.3 dB" },
        { 12.5f, Unit::Decibels, "12.5 dB" },
        { 24.0f, Unit::Decibels, "24 dB" },
        { -9.99f, Unit::Decibels, "-10.0 dB" },
        { -12.345678f, Unit::Decibels, "-12.3457 dB" },
        { -24.0f, Unit::Decibels, "-24 dB" },

        { 85.3f, Unit::Hertz, "85.3 Hz" },
        { 440.0f, Unit::Hertz, "440 Hz" },
        { 523.251f, Unit::Hertz, "523.251 Hz" },
        { 999.9f, Unit::Hertz, "999.9 Hz" },
        { 1000.0f, Unit::Hertz, "1.00 kHz" },
        { 1500.0f, Unit::Hertz, "1.50 kHz" },
        { 12000.0f, Unit::Hertz, "12.0 kHz" },
        { 0.4f, Unit::Hertz, "0.4 Hz" },
        { -150.0f, Unit::Hertz, "-150.0 Hz" },

        { 5.0f, Unit::Milliseconds, "5.00 ms" },
        { 37.5f, Unit::Milliseconds, "37.5 ms" },
        { 375.0f, Unit::Milliseconds, "375 ms" },
        { 1500.0f, Unit::Milliseconds, "1.50 s" },
        { -20.0f, Unit::Milliseconds, "-20.00 ms" },

        { 49.6f, Unit::Percent, "50 %" },
        { 50.5f, Unit::Percent, "50 %" },
        { 51.5f, Unit::Percent, "52 %" },
        { -95.0f, Unit::Percent, "-95 %" },

        { 4.0f, Unit::Ratio, "4.0:1" },
        { 12.5f, Unit::Ratio, "12.5:1" },
        { 19.99f, Unit::Ratio, "19.99:1" },
        { 20.0f, Unit::Ratio, "\xe2\x88\x9e:1" },
        { 250.0f, Unit::Ratio, "\xe2\x88\x9e:1" },

        { 2.5f, Unit::Seconds, "2.50 s" },
        { 12.0f, Unit::Seconds, "12.0 s" },
        { -12.0f, Unit::Semitones, "-12.0 st" },
        { 8.0f, Unit::Bits, "8.0 bit" },
        { 1.5f, Unit::Multiplier, "1.50x" },
        { 0.5f, Unit::None, "0.50" },
        { 0.5f, static_cast<Unit> (42), "0.50" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ruvo::formatParameterValue (c.value, c.unit), utf8 (c.expected))
            << "value " << c.value << ", unit " << static_cast<int> (c.unit);
}

// The second argument of getText is a maximum length, and both calls pass one shorter than the
// result: "12.5:1" has six characters against a limit of 3. The label must stay empty because the
// text already carries the unit, and a host that shows both would print it twice.
TEST (ParameterText, RegisteredFloatUsesItsUnitAndIgnoresMaximumLength)
{
    RegistrationProbe probe;
    juce::AudioProcessorParameterGroup group ("probe", "Probe", "|");
    // The centre of 1.0 equals the minimum, which leaves the range linear.
    probe.addFloat (group, "ratio", "Ratio", 1.0f, 30.0f, 4.0f, Unit::Ratio, true, 1.0f);
    const auto& ratio = onlyParameter (group);

    EXPECT_EQ (ratio.getCurrentValueAsText(), "4.0:1");
    EXPECT_EQ (ratio.getText (ratio.convertTo0to1 (25.0f), 2), utf8 ("\xe2\x88\x9e:1"));
    EXPECT_EQ (ratio.getText (ratio.convertTo0to1 (12.5f), 3), "12.5:1");
    EXPECT_EQ (ratio.getLabel(), "");
}

struct GlobalTextCase
{
    const char* id;
    float value;
    const char* expected;
};

// The global gains do not share the effect floats' decibel format: 24 dB reads "24.0 dB" here but
// "24 dB" from formatParameterValue, and 12.34 is cut to one decimal. A maximum length of 1 is
// passed to show that it is ignored here too.
TEST (ParameterText, GlobalGainsAndMixFormatThroughTheirParameters)
{
    ruvo::RuvoProcessor processor;
    const GlobalTextCase cases[] = {
        { "in_gain", 0.0f, "0.0 dB" },     { "in_gain", -3.5f, "-3.5 dB" },    { "in_gain", -24.0f, "-24.0 dB" },
        { "in_gain", 24.0f, "24.0 dB" },   { "out_gain", 12.34f, "12.3 dB" },  { "out_gain", -9.96f, "-10.0 dB" },
        { "mix", 100.0f, "100 %" },        { "mix", 50.5f, "50 %" },           { "mix", 51.5f, "52 %" },
        { "mix", 0.0f, "0 %" },
    };

    for (const auto& c : cases)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (c.id));
        ASSERT_NE (param, nullptr) << c.id;
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), 1), c.expected) << c.id << " " << c.value;
    }

    // The loop above only asks for texts and sets nothing, so these two lines read the defaults: 0
    // dB of gain and a full mix.
    EXPECT_EQ (processor.apvts.getParameter ("in_gain")->getCurrentValueAsText(), "0.0 dB");
    EXPECT_EQ (processor.apvts.getParameter ("mix")->getCurrentValueAsText(), "100 %");
}

// The skew is the exponent that maps the centre to 0.5. The centre of 1000 lies at 980 / 19980 =
// 0.049 of the range, and log (0.5) / log (0.049) = 0.2299, so 0.049 raised to 0.2299 gives 0.5.
TEST (ParameterText, SkewPutsTheCentreAtTheMiddle)
{
    RegistrationProbe probe;
    juce::AudioProcessorParameterGroup group ("probe", "Probe", "|");
    probe.addFloat (group, "freq", "Freq", 20.0f, 20000.0f, 1500.0f, Unit::Hertz, true, 1000.0f);
    const auto& freq = onlyParameter (group);
    const auto& range = freq.getNormalisableRange();

    EXPECT_NEAR (range.skew, std::log (0.5) / std::log (980.0 / 19980.0), 1e-5);
    EXPECT_NEAR (range.skew, 0.2299f, 1e-4f);
    EXPECT_NEAR (freq.convertTo0to1 (1000.0f), 0.5f, 1e-5f);
    EXPECT_NEAR (freq.convertFrom0to1 (0.5f), 1000.0f, 0.05f);
    EXPECT_FLOAT_EQ (range.start, 20.0f);
    EXPECT_FLOAT_EQ (range.end, 20000.0f);
    // An interval of 0 means the range does not snap, so values between round steps can be held.
    EXPECT_EQ (range.interval, 0.0f);
    EXPECT_FALSE (range.symmetricSkew);
    EXPECT_EQ (freq.getCurrentValueAsText(), "1.50 kHz");
}

// The skew formula has no usable result for these centres: at the minimum it takes the log of 0,
// at the maximum it divides by log (1) = 0, and beyond the ends the log is undefined or the skew
// negative. The range must then keep a skew of 1, which puts 10010, halfway between 20 and 20000,
// at 0.5.
TEST (ParameterText, CentreAtOrOutsideAnEndLeavesTheRangeLinear)
{
    for (const float centre : { 20.0f, 0.0f, 20000.0f, 30000.0f, std::numeric_limits<float>::lowest() })
    {
        RegistrationProbe probe;
        juce::AudioProcessorParameterGroup group ("probe", "Probe", "|");
        probe.addFloat (group, "freq", "Freq", 20.0f, 20000.0f, 1000.0f, Unit::Hertz, true, centre);
        const auto& freq = onlyParameter (group);

        EXPECT_EQ (freq.getNormalisableRange().skew, 1.0f) << "centre " << centre;
        EXPECT_NEAR (freq.convertTo0to1 (10010.0f), 0.5f, 1e-6f) << "centre " << centre;
    }
}

// Lengths are in quarter-note beats; T is two thirds of the plain note and D one and a half times
// it, so 1/8 = 0.5 gives 1/8T = 0.333 and 1/8D = 0.75. The table is ordered by note name, not by
// length: 1/16D (0.375) comes before 1/8T (0.333). The index is what the callers pass, so moving
// an entry changes what an index means.
TEST (ParameterText, NoteDivisionNamesAndLengths)
{
    struct Division
    {
        const char* name;
        double beats;
    };
    const Division divisions[] = {
        { "1/64", 0.0625 }, { "1/32", 0.125 }, { "1/16T", 1.0 / 6.0 }, { "1/16", 0.25 },    { "1/16D", 0.375 },
        { "1/8T", 1.0 / 3.0 }, { "1/8", 0.5 }, { "1/8D", 0.75 },       { "1/4T", 2.0 / 3.0 }, { "1/4", 1.0 },
        { "1/4D", 1.5 },    { "1/2T", 4.0 / 3.0 }, { "1/2", 2.0 },     { "1/2D", 3.0 },      { "1/1", 4.0 },
        { "2/1", 8.0 },     { "4/1", 16.0 },
    };

    const auto& names = ruvo::getNoteDivisionNames();
    // These two stop the test on a mismatch, since the loop below indexes both tables up to 16.
    ASSERT_EQ (names.size(), 17);
    ASSERT_EQ (ruvo::numNoteDivisions, 17);
    // Compares addresses, not contents: both calls must return the same list object.
    EXPECT_EQ (&names, &ruvo::getNoteDivisionNames()) << "built once";

    for (int i = 0; i < 17; ++i)
    {
        EXPECT_EQ (names[i], divisions[i].name) << "index " << i;
        EXPECT_DOUBLE_EQ (ruvo::noteDivisionBeats[i], divisions[i].beats) << "index " << i;
    }
}

// The delay is beats * 60000 / bpm and the rate is bpm / 60 / beats. Index 7 (1/8D, 0.75 beats) at
// 120 bpm gives 0.75 * 500 = 375 ms and 2 / 0.75 = 2.667 Hz. Index 20 is read as 16 (16 beats,
// 8000 ms) and -3 as 0 (0.0625 beats, 31.25 ms).
TEST (ParameterText, NoteDivisionDelayAndRate)
{
    struct TempoCase
    {
        int index;
        double bpm, delayMs, rateHz;
    };
    const TempoCase cases[] = {
        { 9, 120.0, 500.0, 2.0 },
        { 7, 120.0, 375.0, 8.0 / 3.0 },
        { 9, 10.0, 3000.0, 10.0 / 60.0 },   // the delay floors the tempo at 20 bpm, the rate does not
        { 9, 20.0, 3000.0, 20.0 / 60.0 },
        { 0, 240.0, 15.625, 64.0 },
        { 16, 60.0, 16000.0, 1.0 / 16.0 },
        { 20, 120.0, 8000.0, 0.125 },       // indices are clamped to the table
        { -3, 120.0, 31.25, 32.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (ruvo::noteDivisionDelayMs (c.index, c.bpm), c.delayMs, 1e-9) << c.index << " @ " << c.bpm;
        EXPECT_NEAR (ruvo::noteDivisionRateHz (c.index, c.bpm), c.rateHz, 1e-9) << c.index << " @ " << c.bpm;
    }
    EXPECT_NEAR (ruvo::noteDivisionRateHz (7, 120.0), 2.667, 1e-3);
}

TEST (ParameterText, TypedTextThatIsNotAFiniteNumberKeepsTheValue)
{
    ruvo::RuvoProcessor processor;
    // "1e999" looks like a number but overflows to infinity, so it must be refused like "inf". The
    // empty and blank texts and the bare unit hold no digits at all.
    const char* const rejected[] = { "abc", "nan", "NaN", "inf", "-inf", "", "  ", "1e999", "dB" };

    int floats = 0;
    for (auto* p : processor.getParameters())
    {
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (p);
        if (param == nullptr)
            continue;
        ++floats;
        // Move away from the default so "unchanged" cannot be confused with a reset to it.
        p->setValueNotifyingHost (0.37f);
        // Read back instead of assumed to be 0.37, because storing the value passes it through the
        // range and may move it slightly.
        const auto current = p->getValue();
        for (const auto* text : rejected)
            EXPECT_EQ (p->getValueForText (text), current) << param->getParameterID() << " \"" << text << "\"";
    }
    // Shows that the loop really met every float. The count has to be changed whenever a float
    // parameter is added or removed.
    EXPECT_EQ (floats, 3 + 139) << "three global and 139 effect floats";

    // Returns typed text as a value in the parameter's own unit: getValueForText answers in 0..1
    // and convertFrom0to1 undoes that. Nothing is stored, so the calls do not affect each other.
    const auto typed = [&] (const char* id, const char* text)
    {
        auto* param = processor.apvts.getParameter (id);
        const juce::AudioProcessorParameter& base = *param;
        return param->convertFrom0to1 (base.getValueForText (text));
    };
    EXPECT_NEAR (typed ("diilei.feedback", "3.5"), 3.5f, 1e-4f);
    EXPECT_NEAR (typed ("diilei.feedback", " 42 %"), 42.0f, 1e-4f);
    EXPECT_NEAR (typed ("in_gain", "-3.5 dB"), -3.5f, 1e-4f);
    EXPECT_NEAR (typed ("in_gain", "3.5"), 3.5f, 1e-4f);
}

// Compares texts, not values, because a text is rounded: a value of 1503 Hz shown as "1.50 kHz"
// reads back as 1500, which is a different value with the same text.
TEST (ParameterText, EveryShownTextReadsBackToItself)
{
    // What a host shows is what a user types back: "1.50 kHz", "1.20 s" on a millisecond
    // range and "\u221e:1" must land where they were read.
    ruvo::RuvoProcessor processor;
    for (auto* p : processor.getParameters())
    {
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (p);
        if (param == nullptr)
            continue;
        for (float at : { 0.0f, 0.13f, 0.5f, 0.77f, 0.96f, 1.0f })
        {
            const auto shown = p->getText (at, 64);
            const auto back = p->getText (p->getValueForText (shown), 64);
            EXPECT_EQ (back, shown) << param->getParameterID() << " at " << at;
        }
    }
}

// The unit a registered effect float shows its values in, told by its text suffix (and, for
// the two units whose suffix changes with the value, by the unit it reads typed text in).
Unit unitOf (const juce::RangedAudioParameter& parameter)
{
    // Must come before the suffix search. A millisecond parameter holding 1500 shows "1.50 s",
    // which the table below would take for Unit::Seconds, and hertz may end in "Hz" or "kHz",
    // neither of which the table lists.
    if (const auto* typed = dynamic_cast<const ruvo::FloatParameter*> (&parameter))
    {
        if (typed->textUnit == ruvo::FloatParameter::TextUnit::hertz)
            return Unit::Hertz;
        if (typed->textUnit == ruvo::FloatParameter::TextUnit::milliseconds)
            return Unit::Milliseconds;
    }
    const auto text = parameter.getCurrentValueAsText();
    // The leading blanks keep the suffixes apart: " s" matches neither "5.00 ms" nor "-12.0 st",
    // so the order of the entries does not matter.
    const std::pair<const char*, Unit> suffixes[] = { { " dB", Unit::Decibels }, { " %", Unit::Percent }, { ":1", Unit::Ratio },
                                                      { " s", Unit::Seconds },   { " st", Unit::Semitones }, { " bit", Unit::Bits },
                                                      { "x", Unit::Multiplier } };
    for (const auto& [suffix, unit] : suffixes)
        if (text.endsWith (suffix))
            return unit;
    return Unit::None;
}

// Powers of ten from 0.001 to 100000, with both signs, that lie inside the given limits. For
// 20..20000 that is 100, 1000 and 10000; zero is never among them.
std::vector<float> decadesWithin (float low, float high)
{
    std::vector<float> values;
    for (double d = 1.0e-3; d <= 1.0e5; d *= 10.0)
        for (const double v : { d, -d })
            if (v >= low && v <= high)
                values.push_back ((float) v);
    return values;
}

// The expected text is formatted from the exact decade, the actual one from what the parameter
// holds after the round trip. Without a correction, 999.99994 would stay below the switch to kHz
// and not read "1.00 kHz".
TEST (ParameterText, TypedValuesOnADecadeShowAsTyped)
{
    // Every unit on skewed and linear ranges: a typed decade lands a few float steps off
    // (999.99994 for 1000 on a skewed hertz range) and must still show as the decade.
    struct Range
    {
        Unit unit;
        float min, max, centre;
    };
    const Range ranges[] = {
        { Unit::None, 0.001f, 100.0f, 0.7f },        { Unit::None, -100.0f, 100.0f, ruvo::EffectBase::linear },
        { Unit::Decibels, -100.0f, 100.0f, -40.0f }, { Unit::Decibels, 0.01f, 100.0f, 3.0f },
        { Unit::Hertz, 20.0f, 20000.0f, 1000.0f },   { Unit::Hertz, 0.01f, 20000.0f, 3.0f },
        { Unit::Hertz, 1.0f, 100000.0f, 200.0f },    { Unit::Hertz, 20.0f, 20000.0f, ruvo::EffectBase::linear },
        { Unit::Milliseconds, 0.01f, 4000.0f, 80.0f }, { Unit::Milliseconds, 0.1f, 100000.0f, 10.0f },
        { Unit::Percent, 0.01f, 1000.0f, 5.0f },     { Unit::Ratio, 1.0f, 100.0f, 4.0f },
        { Unit::Seconds, 0.01f, 1000.0f, 2.0f },     { Unit::Semitones, -100.0f, 100.0f, -50.0f },
        { Unit::Bits, 1.0f, 100.0f, 8.0f },          { Unit::Multiplier, 0.01f, 100.0f, 1.0f },
    };
    for (const auto& r : ranges)
    {
        RegistrationProbe probe;
        juce::AudioProcessorParameterGroup group ("probe", "Probe", "|");
        probe.addFloat (group, "p", "P", r.min, r.max, r.min, r.unit, true, r.centre);
        // The parameter itself is not const, only the reference that onlyParameter returns, so
        // casting the const away to set it is allowed.
        auto& parameter = const_cast<juce::RangedAudioParameter&> (onlyParameter (group));
        for (const float v : decadesWithin (r.min, r.max))
        {
            juce::AudioProcessorParameter& base = parameter;
            base.setValue (base.getValueForText (juce::String (v)));
            EXPECT_EQ (parameter.getCurrentValueAsText(), ruvo::formatParameterValue (v, r.unit))
                << "unit " << (int) r.unit << " " << r.min << ".." << r.max << " centre " << r.centre << ": typed " << v
                << ", holds " << parameter.convertFrom0to1 (parameter.getValue());
        }
    }
}

TEST (ParameterText, EveryEffectFloatShowsTypedDecadesAndItsDefaultAsStated)
{
    ruvo::RuvoProcessor processor;
    int checked = 0;
    for (auto* p : processor.getParameters())
    {
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (p);
        // Effect parameters have ids of the form "diilei.time"; the dot leaves out the global
        // floats, whose decibel format differs from formatParameterValue.
        if (param == nullptr || ! param->paramID.contains ("."))
            continue;
        // Has to be worked out before anything is typed, since the next check needs the parameter
        // at its default.
        const auto unit = unitOf (*param);
        // A fresh parameter holds its default exactly; its text is that of the default.
        EXPECT_EQ (param->getCurrentValueAsText(), ruvo::formatParameterValue (param->get(), unit)) << param->paramID << " default";
        const auto& range = param->getNormalisableRange();
        // JUCE's AudioParameterFloat declares its getValueForText override private, so the call
        // goes through the base class.
        juce::AudioProcessorParameter& base = *param;
        for (const float v : decadesWithin (range.start, range.end))
        {
            base.setValueNotifyingHost (base.getValueForText (juce::String (v)));
            EXPECT_EQ (param->getCurrentValueAsText(), ruvo::formatParameterValue (v, unit)) << param->paramID << " typed " << v;
            ++checked;
        }
    }
    // Without a lower bound the test would also pass if the filter or the decade list let nothing
    // through.
    EXPECT_GT (checked, 300);

    // Typed in the unit shown above a decade, and the cases users met.
    struct Typed
    {
        const char* id;
        const char* text;
        const char* shows;
    };
    // Covers units in typed text: "1 s" and "1000 ms" must land on the same delay time, and a bare
    // "100" is read in the parameter's base unit, hertz.
    const Typed typed[] = {
        { "feisseri.centre", "1 kHz", "1.00 kHz" },  { "feisseri.centre", "1000 Hz", "1.00 kHz" },
        { "feisseri.centre", "100", "100 Hz" },
        { "bittikrassari.rate", "1 kHz", "1.00 kHz" }, { "bittikrassari.rate", "10 kHz", "10.0 kHz" },
        { "diilei.time", "1 s", "1.00 s" },          { "diilei.time", "1000 ms", "1.00 s" },
        { "diilei.time", "10 ms", "10.0 ms" },       { "diilei.time", "100 ms", "100 ms" },
        { "riiverbi.lowcut", "100 Hz", "100 Hz" },   { "riiverbi.lowcut", "1 kHz", "1.00 kHz" },
        { "iikuu.b1freq", "10 kHz", "10.0 kHz" },
    };
    for (const auto& t : typed)
    {
        auto* param = processor.apvts.getParameter (t.id);
        ASSERT_NE (param, nullptr) << t.id;
        juce::AudioProcessorParameter& base = *param;
        base.setValueNotifyingHost (base.getValueForText (t.text));
        EXPECT_EQ (param->getCurrentValueAsText(), t.shows) << t.id << " typed " << t.text;
    }

    // The loops above left riiverbi.lowcut at 1 kHz, so its default can only be read from a new
    // processor.
    ruvo::RuvoProcessor fresh;
    EXPECT_EQ (fresh.apvts.getParameter ("riiverbi.lowcut")->getCurrentValueAsText(), "100 Hz");
}

TEST (ParameterText, ShownValuesAreNeverStoredValuesChanged)
{
    // The text picks the shortest value the range holds alike; what is stored stays exact.
    ruvo::RuvoProcessor processor;
    auto* centre = processor.apvts.getParameter ("feisseri.centre");
    juce::AudioProcessorParameter& base = *centre;
    base.setValueNotifyingHost (base.getValueForText ("999.9"));
    EXPECT_EQ (centre->getCurrentValueAsText(), "999.9 Hz");
    base.setValueNotifyingHost (base.getValueForText ("999.99"));
    const float held = processor.apvts.getRawParameterValue ("feisseri.centre")->load();
    // The tolerance of 0.001 is a tenth of the distance from 999.99 to 1000, so a stored value
    // rounded to the decade would fail here.
    EXPECT_NEAR (held, 999.99f, 1.0e-3f);
    EXPECT_EQ (centre->getCurrentValueAsText(), ruvo::formatParameterValue (999.99f, Unit::Hertz));
    base.setValueNotifyingHost (base.getValueForText ("1 kHz"));
    const auto& range = centre->getNormalisableRange();
    // Compared exactly with 1000 after its trip through the range, not with 1000 itself: the few
    // float steps the trip may cost must stay in the stored value, while the text on the next line
    // still reads as the decade.
    EXPECT_EQ (processor.apvts.getRawParameterValue ("feisseri.centre")->load(), range.convertFrom0to1 (range.convertTo0to1 (1000.0f)));
    EXPECT_EQ (centre->getCurrentValueAsText(), "1.00 kHz");
}

} // namespace
