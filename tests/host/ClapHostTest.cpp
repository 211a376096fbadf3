// Loads the built Ruvo.clap with dlopen and drives it through the CLAP ABI, as a CLAP host does.
#include "processor/RuvoProcessor.h"
#include "tests/host/ClapLibrary.h"
#include "tests/host/ClapTestHost.h"
#include "wrappers/clap/ClapPlugin.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstring>
#include <map>
#include <optional>
#include <thread>

using namespace ruvo::test;

namespace
{

const clap_plugin_entry& entry() { return clapEntry(); }

// Each test gets a fresh instance from the built library, made for `testHost`, with the extensions
// the tests share. `other` is for tests that need a second instance; it is null until one is
// created, and TearDown then cleans it up too.
class ClapHost : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW (entry());
        ASSERT_TRUE (entry().init (RUVO_CLAP_PATH));
        factory = static_cast<const clap_plugin_factory*> (entry().get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
        plugin = create (testHost);
        ASSERT_NE (plugin, nullptr);
        // Asked for once and checked together, so the tests use them without further checks. The
        // same tables are also called with `other`: the instance is an argument of each call, and
        // both come from the same library.
        params = static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state*> (plugin->get_extension (plugin, CLAP_EXT_STATE));
        latency = static_cast<const clap_plugin_latency*> (plugin->get_extension (plugin, CLAP_EXT_LATENCY));
        timer = static_cast<const clap_plugin_timer_support*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
        ASSERT_TRUE (params != nullptr && state != nullptr && latency != nullptr && timer != nullptr);
    }

    void TearDown() override
    {
        // Several tests end with the plug-in still active, and CLAP wants it deactivated before it
        // is destroyed.
        for (auto* p : { plugin, other })
            if (p != nullptr)
            {
                p->deactivate (p);
                p->destroy (p);
            }
    }

    // Null stands for both failures, a factory that makes nothing and an instance whose init
    // fails, so callers need one check. The host is a parameter so that a second instance can
    // report to a host of its own.
    const clap_plugin* create (TestHost& h)
    {
        const auto* desc = factory->get_plugin_descriptor (factory, 0);
        const auto* p = factory->create_plugin (factory, &h.host, desc->id);
        if (p != nullptr && ! p->init (p))
            return nullptr;
        return p;
    }

    // Runs the plug-in's timers for a while, as the host's main loop would.
    void pumpTimers (int milliseconds)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < until)
        {
            // Calls the first registered timer about every 5 ms, or passes id 0 when none is
            // registered. Work the plug-in leaves to the main thread gets done here, so tests
            // alternate this with run().
            timer->on_timer (plugin, testHost.registeredTimers.empty() ? 0 : testHost.registeredTimers[0]);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    juce::AudioBuffer<float> run (const clap_plugin* p, const juce::AudioBuffer<float>& input, InputEvents* events = nullptr,
                                  OutputEvents* outEvents = nullptr, const clap_event_transport* transport = nullptr)
    {
        // The status goes to `lastStatus` instead of the result, so a test that cares about it
        // must read it before the next run.
        return processOnce (p, input, lastStatus, events, outEvents, transport);
    }

    double value (const juce::String& id)
    {
        // Starts at -1 so that a failed read does not pass for a parameter resting at 0.
        double v = -1.0;
        EXPECT_TRUE (params->get_value (plugin, clapId (id), &v)) << id;
        return v;
    }

    // Changes a parameter through flush, outside any process call, and so works while the plug-in
    // is inactive. The value is in the parameter's own units, such as 37 for a mix of 37 %, not
    // from 0 to 1.
    void setValue (const clap_plugin* p, const juce::String& id, double v)
    {
        InputEvents events;
        events.paramValue (0, clapId (id), v);
        params->flush (p, &events.list, nullptr);
    }

    static juce::AudioBuffer<float> constant (int n, float v)
    {
        juce::AudioBuffer<float> b (2, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), v, n);
        return b;
    }

    // Two hosts keep the counts apart: a rescan seen by `otherHost` can only come from the
    // instance made for it.
    TestHost testHost, otherHost;
    const clap_plugin_factory* factory = nullptr;
    const clap_plugin* plugin = nullptr;
    const clap_plugin* other = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_timer_support* timer = nullptr;
    // Starts as an error, so a test that expects CLAP_PROCESS_CONTINUE cannot pass without a
    // process call.
    clap_process_status lastStatus = CLAP_PROCESS_ERROR;
};

} // namespace

TEST_F (ClapHost, EntryFactoryAndDescriptor)
{
    EXPECT_EQ (entry().clap_version.major, 1u);
    EXPECT_EQ (entry().clap_version.minor, 2u);
    EXPECT_EQ (entry().clap_version.revision, 10u);
    // An unknown factory id and a null one both have to give null rather than the plug-in factory.
    EXPECT_EQ (entry().get_factory ("clap.preset-discovery-factory/2"), nullptr);
    EXPECT_EQ (entry().get_factory (nullptr), nullptr);
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    // With one plug-in, index 1 is the first past the end.
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, &otherHost.host, "com.example.other"), nullptr);

    const auto& d = *factory->get_plugin_descriptor (factory, 0);
    EXPECT_EQ (d.clap_version.major, 1u);
    EXPECT_EQ (d.clap_version.minor, 2u);
    EXPECT_EQ (d.clap_version.revision, 10u);
    EXPECT_TRUE (juce::String (d.id).containsChar ('.')) << d.id;
    EXPECT_STREQ (d.name, "Ruvo");
    EXPECT_STREQ (d.vendor, "Ruvo Audio");
    EXPECT_STREQ (d.url, "");
    EXPECT_STREQ (d.manual_url, "");
    EXPECT_STREQ (d.support_url, "");
    EXPECT_STREQ (d.version, "0.1.0");
    EXPECT_STREQ (d.description, "Ruvo");
    std::vector<std::string> features;
    // The feature list has no count; a null pointer ends it.
    for (auto* f = d.features; *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "multi-effects", "mastering" }));

    const auto* ports = static_cast<const clap_plugin_audio_ports*> (plugin->get_extension (plugin, CLAP_EXT_AUDIO_PORTS));
    ASSERT_NE (ports, nullptr);
    // Two stereo-side inputs, the main one and the sidechain, stand against a single output, so
    // index 1 is valid for inputs and refused for outputs further down.
    ASSERT_EQ (ports->count (plugin, true), 2u);
    ASSERT_EQ (ports->count (plugin, false), 1u);
    clap_audio_port_info info {};
    ASSERT_TRUE (ports->get (plugin, 0, true, &info));
    EXPECT_EQ (info.channel_count, 2u);
    EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
    EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
    ASSERT_TRUE (ports->get (plugin, 1, true, &info));
    EXPECT_EQ (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
    EXPECT_STREQ (info.name, "Sidechain");
    EXPECT_FALSE (ports->get (plugin, 1, false, &info));
    EXPECT_EQ (plugin->get_extension (plugin, "clap.unknown"), nullptr);
}

TEST_F (ClapHost, ParametersCarryTheirIdsRangesDefaultsAndTexts)
{
    // A processor built into this program supplies the expected values, so the test follows its
    // names, ranges and texts. The count of 219 is fixed by hand: adding a parameter means
    // changing it here and in the loop.
    ruvo::RuvoProcessor reference;
    const auto& expected = reference.getParameters();
    ASSERT_EQ (params->count (plugin), 219u);
    ASSERT_EQ (expected.size(), 219);

    std::map<clap_id, int> seen;
    for (uint32_t i = 0; i < 219; ++i)
    {
        clap_param_info info {};
        ASSERT_TRUE (params->get_info (plugin, i, &info));
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (expected[(int) i]);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        EXPECT_EQ (info.id, clapId (id)) << id;
        // Looked up before the id is stored, so two parameters sharing an id fail at the second
        // one.
        EXPECT_EQ (seen.count (info.id), 0u) << id;
        seen[info.id] = (int) i;
        EXPECT_EQ (juce::String::fromUTF8 (info.name), ranged->getName (255)) << id;
        // CLAP carries values in the parameter's own units, so the bounds are those of the range
        // and not 0 and 1.
        EXPECT_DOUBLE_EQ (info.min_value, ranged->getNormalisableRange().start) << id;
        EXPECT_DOUBLE_EQ (info.max_value, ranged->getNormalisableRange().end) << id;
        // JUCE keeps the default as a normalised float, and converting it back loses a little. The
        // tolerance grows with the range: from 0 to 100 it is 0.01, from 0 to 1 it is 0.0001.
        EXPECT_NEAR (info.default_value, ranged->convertFrom0to1 (ranged->getDefaultValue()), 1.0e-4 * (info.max_value - info.min_value)) << id;
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, id == "bypass") << id;
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, ranged->isDiscrete() || ranged->isBoolean()) << id;
        EXPECT_NEAR (value (id), info.default_value, 1.0e-4 * (info.max_value - info.min_value)) << id;

        // Text of a value and back.
        char text[64] {};
        // A point 30 % of the way through the range, off both ends; for 0 to 100 that is 30. A
        // stepped parameter can be handed a value between two steps this way, and its text must
        // still match the reference.
        const double probe = info.min_value + 0.3 * (info.max_value - info.min_value);
        ASSERT_TRUE (params->value_to_text (plugin, info.id, probe, text, sizeof (text))) << id;
        EXPECT_EQ (juce::String::fromUTF8 (text), ranged->getText (ranged->convertTo0to1 ((float) probe), 64)) << id;
        double back = 0.0;
        ASSERT_TRUE (params->text_to_value (plugin, info.id, text, &back)) << id << " " << text;
        // The text rounds; reading it back must land on the same text.
        char again[64] {};
        // The values are not compared, since a text with few decimals stands for many of them.
        // Comparing the texts shows that rounding happens once and does not drift with each pass.
        ASSERT_TRUE (params->value_to_text (plugin, info.id, back, again, sizeof (again)));
        EXPECT_STREQ (again, text) << id;
    }
    // 219 is the first index past the end. It has to be refused before the info pointer is written
    // to, which is null in this call and valid in the next.
    EXPECT_FALSE (params->get_info (plugin, 219, nullptr));
    clap_param_info info {};
    EXPECT_FALSE (params->get_info (plugin, 219, &info));
    double v = 0.0;
    EXPECT_FALSE (params->get_value (plugin, 12345u, &v));

    // Known texts; a short buffer cuts, never overruns.
    char text[64] {};
    ASSERT_TRUE (params->value_to_text (plugin, clapId ("effect"), 5.0, text, sizeof (text)));
    EXPECT_STREQ (text, "Kaivo (Reverb)");
    char shortText[4];
    // Filling the buffer first means that the terminator must come from the call. Four bytes leave
    // room for three letters and the zero: "Kai".
    std::memset (shortText, 'x', sizeof (shortText));
    ASSERT_TRUE (params->value_to_text (plugin, clapId ("effect"), 5.0, shortText, sizeof (shortText)));
    EXPECT_STREQ (shortText, "Kai");
}

TEST_F (ClapHost, ParameterEventsLandOnTheirSamples)
{
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));
    const auto input = constant (512, 0.5f);
    // Four blocks pass first so that the output is steady when the change comes, and the exact
    // comparison below sees the event alone.
    for (int i = 0; i < 4; ++i)
        run (plugin, input);

    // Output gain to -12 dB at sample 100: until then the output is the input exactly, and
    // from that sample on it ramps down.
    InputEvents events;
    // The time is an offset in samples from the start of this block. Applied at the block's start
    // instead, the change would already break the equality at sample 0.
    events.paramValue (100, clapId ("out_gain"), -12.0);
    auto out = run (plugin, input, &events);
    EXPECT_EQ (lastStatus, CLAP_PROCESS_CONTINUE);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.5f) << i;
    EXPECT_LT (out.getSample (0, 100), 0.5f);
    // Sample 511 lies below sample 100, so the gain is still on its way down and did not jump in
    // one step.
    EXPECT_LT (out.getSample (1, 511), out.getSample (1, 100));
    EXPECT_NEAR (value ("out_gain"), -12.0, 1.0e-4);

    // After the ramp, -12 dB.
    for (int i = 0; i < 4; ++i)
        out = run (plugin, input);
    // -12 dB is a factor of about 0.2512, so 0.5 settles near 0.1256.
    EXPECT_NEAR (out.getSample (0, 511), 0.5f * std::pow (10.0f, -12.0f / 20.0f), 1.0e-5f);

    // A value from the host never comes back to it as an output event.
    OutputEvents outEvents;
    // Were a host value sent back, the host could record it as an edit made in the plug-in.
    run (plugin, input, nullptr, &outEvents);
    EXPECT_TRUE (outEvents.events.empty());
}

TEST (ClapPluginInProcess, EditorChangesReachTheHostWithGestures)
{
    // The editor's road: a gesture around a change on the main thread, through the wrapper
    // built into this test program, so the processor's parameter can be reached.
    TestHost testHost;
    auto* wrapper = new ruvo::clap::ClapPlugin (&testHost.host);
    const auto* p = wrapper->getClapPlugin();
    ASSERT_TRUE (p->init (p));
    // Taken by its index, which the next line ties to the id: a parameter inserted ahead of it
    // fails there and not in the value checks.
    auto* mix = wrapper->getProcessor().getParameters()[3];
    ASSERT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (mix)->paramID, "mix");

    mix->beginChangeGesture();
    mix->setValueNotifyingHost (0.4f);
    mix->endChangeGesture();
    // The plug-in is not active here, so no process call would carry the change out. It has to ask
    // the host for a flush, and mark its state as dirty so that the host knows to save.
    EXPECT_GE (testHost.flushRequests, 1);
    EXPECT_GE (testHost.dirty, 1);

    OutputEvents out;
    const auto* params = static_cast<const clap_plugin_params*> (p->get_extension (p, CLAP_EXT_PARAMS));
    params->flush (p, nullptr, &out.list);
    // The host needs the value between the two gesture events to record it as one edit, so both
    // the count and the order matter.
    ASSERT_EQ (out.events.size(), 3u);
    EXPECT_EQ (out.at (0).type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (out.at (1).type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ (out.at (2).type, CLAP_EVENT_PARAM_GESTURE_END);
    // The casts are valid because each CLAP event begins with its header, and the types were
    // checked just above. The normalised 0.4 arrives as 40, in the units of the parameter.
    const auto& change = reinterpret_cast<const clap_event_param_value&> (out.at (1));
    EXPECT_EQ (change.param_id, clapId ("mix"));
    EXPECT_NEAR (change.value, 40.0, 1.0e-4);
    EXPECT_EQ (reinterpret_cast<const clap_event_param_gesture&> (out.at (2)).param_id, clapId ("mix"));

    // Sent once only.
    OutputEvents again;
    params->flush (p, nullptr, &again.list);
    EXPECT_TRUE (again.events.empty());
    p->destroy (p);
}

TEST_F (ClapHost, LatencyFollowsAnEffectChange)
{
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));
    const auto initial = latency->get (plugin);

    // Expected: what a processor of our own reports for the limiter at this rate.
    ruvo::RuvoProcessor reference;
    auto* effect = reference.apvts.getParameter ("effect");
    // The effect is chosen before prepareToPlay, so the reference is prepared with the limiter in
    // place and reports its latency without going through a switch.
    effect->setValueNotifyingHost (effect->convertTo0to1 (11.0f));
    reference.setRateAndBufferSizeDetails (48000.0, 512);
    reference.prepareToPlay (48000.0, 512);
    const auto expected = (uint32_t) reference.getLatencySamples();

    InputEvents events;
    events.paramValue (0, clapId ("effect"), 11.0);
    run (plugin, constant (512, 0.0f), &events);
    // 30 blocks of 512 are 320 ms of audio at 48 kHz, well beyond a crossfade of 30 ms. The timers
    // run in between because the host hears of latency on the main thread.
    for (int i = 0; i < 30; ++i)
    {
        pumpTimers (10);
        run (plugin, constant (512, 0.0f));
    }

    // CLAP lets latency change only across an activation, so an active plug-in has to ask for a
    // restart. If both effects had the same latency there would be nothing to ask for, and only
    // the final comparison would count.
    if (expected != initial)
    {
        // Active: the plug-in asks for a restart, and after it reports the new latency.
        EXPECT_GE (testHost.restarts, 1);
        plugin->deactivate (plugin);
        ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));
    }
    EXPECT_EQ (latency->get (plugin), expected);
}

TEST_F (ClapHost, StateRoundTripsAndRefusesCorruptBlocks)
{
    setValue (plugin, "mix", 37.0);
    setValue (plugin, "effect", 5.0);
    setValue (plugin, "riiverbi.decay", 4.5);
    const auto saved = saveState (plugin, *state);
    // The block opens with 8 bytes of header, as JUCE's copyXmlToBinary writes it: four fixed
    // bytes and the length of the text. More than 8 means that there is content after it.
    ASSERT_GT (saved.size(), 8u);
    EXPECT_EQ (std::string (saved.data(), 4), "VC2!");

    other = create (otherHost);
    ASSERT_NE (other, nullptr);
    ASSERT_TRUE (loadState (other, *state, saved));
    // The second host has to be told that values changed, or it would go on showing the old ones.
    EXPECT_GE (otherHost.rescans, 1);
    for (const char* id : { "mix", "effect", "riiverbi.decay" })
    {
        double a = 0.0, b = 0.0;
        ASSERT_TRUE (params->get_value (plugin, clapId (id), &a));
        ASSERT_TRUE (params->get_value (other, clapId (id), &b));
        EXPECT_NEAR (a, b, 1.0e-4) << id;
    }

    // Empty, truncated, corrupted: refused or ignored, nothing changes.
    setValue (other, "mix", 80.0);
    // The second instance now has a mix of 80 while the saved block holds 37, so a block that is
    // refused but partly applied would show in the value read at the end.
    const std::vector<char> empty;
    std::vector<char> truncated (saved.begin(), saved.begin() + (long) saved.size() / 2);
    std::vector<char> corrupted (saved);
    // Starts after the header, which stays valid, so the damage is met in the content: bytes 8,
    // 15, 22 and so on are changed.
    for (size_t i = 8; i < corrupted.size(); i += 7)
        corrupted[i] = (char) (corrupted[i] ^ 0x5A);
    std::vector<char> badMagic (saved);
    badMagic[0] = 'X';
    EXPECT_FALSE (loadState (other, *state, empty));
    EXPECT_FALSE (loadState (other, *state, truncated));
    EXPECT_FALSE (loadState (other, *state, badMagic));
    // The result is left open, since damaged content may be refused or ignored. The mix of 80
    // below is what counts.
    loadState (other, *state, corrupted);
    double mix = 0.0;
    ASSERT_TRUE (params->get_value (other, clapId ("mix"), &mix));
    EXPECT_NEAR (mix, 80.0, 1.0e-3);

    // A stream that fails part-way is a failure.
    clap_istream failing { nullptr, [] (const clap_istream*, void*, uint64_t) -> int64_t { return -1; } };
    // A read result of -1 is an error and must not be taken for the end of the stream, which is 0.
    EXPECT_FALSE (state->load (other, &failing));
    clap_ostream refusing { nullptr, [] (const clap_ostream*, const void*, uint64_t) -> int64_t { return 0; } };
    // A stream that accepts 0 bytes makes no progress, so save has to give up instead of trying
    // again without end.
    EXPECT_FALSE (state->save (other, &refusing));
}

TEST_F (ClapHost, StateSavedByTheVst3PluginLoads)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (RUVO_VST3_PATH).getFullPathName());
    ASSERT_EQ (types.size(), 1);
    juce::String error;
    auto vst3 = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    // The error text is shown here because a plug-in that cannot be loaded would otherwise only be
    // reported as null.
    ASSERT_NE (vst3, nullptr) << error;
    for (auto* p : vst3->getParameters())
        if (p->getName (64) == "Mix")
            p->setValueNotifyingHost (0.25f);

    juce::MemoryBlock hostState;
    vst3->getStateInformation (hostState);
    // JUCE's host side wraps the plug-in's own state in XML, behind the same 8 byte header and
    // with a zero at the end. Leaving out 8 + 1 bytes, a block of 109 bytes holds 100 bytes of
    // text.
    auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (hostState.getData()) + 8, (int) hostState.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock block;
    // The text is in the format of MemoryBlock::toBase64Encoding, which is JUCE's own and not
    // standard base64, so it must be read by the matching call.
    ASSERT_TRUE (block.fromBase64Encoding (component->getAllSubText()));

    const std::vector<char> bytes (static_cast<const char*> (block.getData()), static_cast<const char*> (block.getData()) + block.getSize());
    ASSERT_TRUE (loadState (plugin, *state, bytes));
    // The normalised 0.25 set in the VST3 plug-in is a mix of 25, which shows that both wrappers
    // share one state format.
    EXPECT_NEAR (value ("mix"), 25.0, 0.01);
}

TEST_F (ClapHost, ActivatesAtCommonRatesAndBlockSizesAndRefusesTheAbsurd)
{
    // Process before activation is an error, not a crash.
    run (plugin, constant (64, 0.25f));
    EXPECT_EQ (lastStatus, CLAP_PROCESS_ERROR);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (uint32_t blockSize : { 1u, 64u, 480u, 8192u })
        {
            ASSERT_TRUE (plugin->activate (plugin, rate, 1, blockSize)) << rate << " " << blockSize;
            // Host blocks longer than announced are split; shorter ones pass as they are.
            for (int n : { 1, (int) blockSize, (int) blockSize + 3 })
            {
                // For a block size of 480 the lengths are 1, 480 and 483. The last sample is the
                // one to check: in the longest block it lies in the part that was split off.
                const auto out = run (plugin, constant (n, 0.25f));
                EXPECT_EQ (lastStatus, CLAP_PROCESS_CONTINUE);
                EXPECT_FLOAT_EQ (out.getSample (1, n - 1), 0.25f) << rate << " " << blockSize << " " << n;
            }
            // A new rate or block size can only be given to an inactive plug-in, so each
            // combination ends by deactivating.
            plugin->deactivate (plugin);
        }

    EXPECT_TRUE (plugin->activate (plugin, 8000.0, 1, 256));
    EXPECT_EQ (run (plugin, constant (256, 0.1f)).getSample (0, 255), 0.1f);
    EXPECT_TRUE (plugin->activate (plugin, 768000.0, 1, 256));
    EXPECT_EQ (run (plugin, constant (256, 0.1f)).getSample (0, 255), 0.1f);
    plugin->deactivate (plugin);
    // Refused are a rate of zero, one that is not a number, a block size of zero and a rate of 10
    // MHz; 8 kHz and 768 kHz were accepted above.
    EXPECT_FALSE (plugin->activate (plugin, 0.0, 1, 256));
    EXPECT_FALSE (plugin->activate (plugin, std::nan (""), 1, 256));
    EXPECT_FALSE (plugin->activate (plugin, 48000.0, 1, 0));
    EXPECT_FALSE (plugin->activate (plugin, 1.0e7, 1, 256));
    // A refused activation must leave the plug-in inactive, so processing is an error again.
    run (plugin, constant (64, 0.25f));
    EXPECT_EQ (lastStatus, CLAP_PROCESS_ERROR);
}

TEST_F (ClapHost, TransportTempoSetsASyncedDelay)
{
    // The delay synced to a quarter note, dry killed, one echo: 60 / tempo seconds after the
    // impulse, from the transport in the process call.
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));
    // The effect comes last, so the delay already has its settings when it is switched in. Without
    // feedback and dry signal the impulse returns as one echo, whose peak cannot be mistaken for
    // another.
    for (const auto& [id, v] : std::vector<std::pair<const char*, double>> {
             { "diilei.note", 9.0 }, { "diilei.mode", 0.0 }, { "diilei.feedback", 0.0 }, { "diilei.mod", 0.0 },
             { "diilei.killdry", 1.0 }, { "effect", 4.0 } })
        setValue (plugin, id, v);
    // 20 blocks of 512 are about 213 ms, enough for the change of effect to be over before timing
    // begins.
    for (int i = 0; i < 20; ++i)
    {
        pumpTimers (10);
        run (plugin, constant (512, 0.0f));
    }

    clap_event_transport transport {};
    // The header states the size of the whole event, an offset of 0, the core event space, the
    // type and no flags.
    transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
    for (double tempo : { 90.0, 150.0 })
    {
        transport.tempo = tempo;
        // About 2.1 seconds at the new tempo before measuring, so that the delay time has settled
        // and the echo of the previous tempo has passed.
        for (int i = 0; i < 200; ++i)
            run (plugin, constant (512, 0.0f), nullptr, nullptr, &transport);
        // -1 remains if the output is silent, and no expected position is near it.
        int peak = -1;
        float peakValue = 0.0f;
        // 80 blocks are 40960 samples. The later echo, at 90 beats per minute, falls at 60 / 90 *
        // 48000 = 32000 and the one at 150 at 19200, so both lie inside the window.
        for (int block = 0; block < 80; ++block)
        {
            auto input = constant (512, 0.0f);
            if (block == 0)
                input.setSample (0, 0, 1.0f), input.setSample (1, 0, 1.0f);
            const auto out = run (plugin, input, nullptr, nullptr, &transport);
            // `peak` counts from the start of block 0, where the impulse is, so it is the delay in
            // samples. The strict comparison keeps the first of equal peaks.
            for (int i = 0; i < 512; ++i)
                if (std::abs (out.getSample (0, i)) > peakValue)
                    peakValue = std::abs (out.getSample (0, i)), peak = block * 512 + i;
        }
        EXPECT_NEAR (peak, 60.0 / tempo * 48000.0, 2.0) << tempo;
    }
}

TEST_F (ClapHost, EditorEmbedsIntoTheHostsX11Window)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 800, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    const auto childCount = [&]
    {
        Window root = 0, up = 0, *children = nullptr;
        unsigned int n = 0;
        // Counts over the host's own connection, so it sees what the server has and not what the
        // plug-in believes.
        XSync (display, False);
        XQueryTree (display, parent, &root, &up, &children, &n);
        if (children != nullptr)
            XFree (children);
        return n;
    };

    const auto* gui = static_cast<const clap_plugin_gui*> (plugin->get_extension (plugin, CLAP_EXT_GUI));
    ASSERT_NE (gui, nullptr);
    EXPECT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WIN32, false));
    // Both start at the opposite of the expected answer, so a call that returns true without
    // writing them fails below.
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);
    // A refused create must leave no editor behind, because the first round below creates one
    // straight away.
    EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_WAYLAND, false));

    // Three rounds, because a host opens and closes the editor many times over the life of one
    // instance. Anything left from a round shows in the count at its end or in the next create.
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        EXPECT_GT (width, 0u);
        EXPECT_GT (height, 0u);

        clap_window window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        pumpTimers (150);
        EXPECT_GE (childCount(), 1u) << "the editor's window sits inside the host's";

        clap_gui_resize_hints hints {};
        if (gui->can_resize (plugin) && gui->get_resize_hints (plugin, &hints) && hints.preserve_aspect_ratio)
        {
            // A square of 1100 is off the editor's ratio, so adjust_size has to change at least
            // one side. The size it returns must then be accepted as it is and reported back
            // unchanged.
            uint32_t w = 1100, h = 1100;
            ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
            EXPECT_NEAR ((double) w / h, (double) hints.aspect_ratio_width / hints.aspect_ratio_height, 0.01);
            EXPECT_TRUE (gui->set_size (plugin, w, h));
            ASSERT_TRUE (gui->get_size (plugin, &width, &height));
            EXPECT_EQ (width, w);
            EXPECT_EQ (height, h);
        }

        EXPECT_TRUE (gui->hide (plugin));
        gui->destroy (plugin);
        // The window may go only when the plug-in's messages run, so the timers get 50 ms before
        // the children are counted.
        pumpTimers (50);
        EXPECT_EQ (childCount(), 0u);
    }

    // The host's window goes last: the plug-in itself lives on until TearDown, but its editor is
    // already gone.
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}

namespace
{
// nextFloat lies from 0 up to but not including 1, which this maps to -level up to level. `random`
// is taken by reference and moves on, so successive blocks differ while the same seed gives the
// same sequence again.
juce::AudioBuffer<float> noiseBlock (juce::Random& random, int n, float level)
{
    juce::AudioBuffer<float> b (2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

float peakOf (const std::vector<float>& v)
{
    float peak = 0.0f;
    for (float x : v)
        peak = std::max (peak, std::abs (x));
    return peak;
}
} // namespace

TEST_F (ClapHost, OfflineBounceHearsAnEffectChangeFromItsFirstSampleAtAnySpeed)
{
    const auto* rendering = static_cast<const clap_plugin_render*> (plugin->get_extension (plugin, CLAP_EXT_RENDER));
    ASSERT_NE (rendering, nullptr);
    EXPECT_FALSE (rendering->has_hard_realtime_requirement (plugin));
    // A mode that is neither realtime nor offline has to be refused.
    EXPECT_FALSE (rendering->set (plugin, 7));

    // The limiter with its gain at the top: a switch to it is plain to hear on noise. No
    // main-thread call reaches the plug-in during a bounce.
    setValue (plugin, "limitteri.gain", 24.0);
    constexpr int blocks = 48, blockSize = 512, fade = 1440; // the 30 ms crossfade at 48 kHz
    // One bounce from a clean start, giving the left channel of input and output. It captures the
    // fixture and leaves the plug-in active, so the next bounce deactivates first.
    const auto bounce = [&] (double effectAtStart, int microsecondsBetweenBlocks)
    {
        // Deactivating and activating again resets the processing, so nothing from the previous
        // bounce sounds in this one. Effect and render mode are set in between, while no audio
        // runs.
        plugin->deactivate (plugin);
        setValue (plugin, "effect", effectAtStart);
        EXPECT_TRUE (rendering->set (plugin, CLAP_RENDER_OFFLINE));
        EXPECT_TRUE (plugin->activate (plugin, 48000.0, 1, blockSize));
        // The fixed seed gives each bounce the same noise, without which the outputs could not be
        // compared sample by sample.
        juce::Random random (11);
        std::vector<float> in, out;
        for (int b = 0; b < blocks; ++b)
        {
            const auto block = noiseBlock (random, blockSize, 0.2f);
            InputEvents events;
            // A bounce that does not start on the limiter switches to it at sample 0 of its first
            // block. One that does gets an empty event list and serves as the reference.
            if (b == 0 && effectAtStart != 11.0)
                events.paramValue (0, clapId ("effect"), 11.0);
            const auto result = run (plugin, block, &events);
            for (int i = 0; i < blockSize; ++i)
                in.push_back (block.getSample (0, i)), out.push_back (result.getSample (0, i));
            // A block of 512 lasts about 10.7 ms at 48 kHz, so a pause of 2000 microseconds runs
            // at roughly five times real time. Work handed to another thread would then finish at
            // a different block than in the fastest bounce.
            if (microsecondsBetweenBlocks > 0)
                std::this_thread::sleep_for (std::chrono::microseconds (microsecondsBetweenBlocks));
        }
        return std::make_pair (in, out);
    };

    // The limiter chosen before the bounce: what the switched bounce must sound like once the
    // crossfade from the untouched input is over.
    const auto [input, limited] = bounce (11.0, 0);
    // The comparison below would prove little if the limiter sounded like the input, so the two
    // must first be clearly apart.
    ASSERT_GT (peakOf (limited), 2.0f * peakOf (input)) << "the limiter's gain is heard";

    const auto [sameInput, fast] = bounce (0.0, 0);
    ASSERT_EQ (sameInput, input);
    // The crossfade waits out the limiter's latency, for which the freshly reset limiter is silent.
    ruvo::RuvoProcessor limiter;
    // The latency is read from the effect itself in a processor prepared at the same rate and
    // block size, so the expected start of the fade follows the limiter.
    limiter.apvts.getParameter ("effect")->setValueNotifyingHost (limiter.apvts.getParameter ("effect")->convertTo0to1 (11.0f));
    limiter.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    limiter.prepareToPlay (48000.0, blockSize);
    const int latency = limiter.effectSwitcher.getActiveEffect().getLatencySamples();
    ASSERT_GT (latency, 0);
    int wrong = 0, firstWrong = -1;
    for (size_t k = 0; k < fast.size(); ++k)
    {
        // g is 0 up to sample `latency`, 0.5 at latency + 720 and 1 from latency + 1440 on. The
        // expected output is the input plus that share of its distance to the limited signal.
        const float g = juce::jlimit (0.0f, 1.0f, (float) ((int) k - latency) / (float) fade);
        const float expected = input[k] + g * (limited[k] - input[k]);
        // Deviations are counted and the first one remembered, so a fade that is off gives one
        // message with its position instead of thousands.
        if (std::abs (fast[k] - expected) > 1.0e-5f)
            firstWrong = firstWrong < 0 ? (int) k : firstWrong, ++wrong;
    }
    EXPECT_EQ (wrong, 0) << "first at sample " << firstWrong;

    // About 5 times real time instead of as fast as it goes, and once more: the same bounce.
    EXPECT_EQ (bounce (0.0, 2000).second, fast);
    EXPECT_EQ (bounce (0.0, 0).second, fast);
    // Puts the mode back to realtime, as a host does after a bounce.
    EXPECT_TRUE (rendering->set (plugin, CLAP_RENDER_REALTIME));
}

TEST_F (ClapHost, TailChangesReachTheHostFromTheAudioThread)
{
    const auto* tail = static_cast<const clap_plugin_tail*> (plugin->get_extension (plugin, CLAP_EXT_TAIL));
    ASSERT_NE (tail, nullptr);
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));

    // Process calls on an audio thread of their own, the main thread's timer in between, until
    // the host has heard of a change and the tail is `expected` (or for five seconds).
    std::vector<std::thread::id> audioThreads;
    const auto play = [&] (InputEvents* events, std::optional<uint32_t> expected)
    {
        const auto until = juce::Time::getMillisecondCounter() + 5000;
        // Without an expected tail this holds at once and `play` lasts its 20 rounds, which is how
        // the state before the change is reached.
        const auto done = [&] { return ! expected || (! testHost.tailChanges.empty() && tail->get (plugin) == *expected); };
        // At least 20 rounds, or 20480 samples (about 427 ms), run in any case; after that the
        // loop goes on until the tail is right or the deadline passes. Running out of time is not
        // reported here but by the checks after the call.
        for (int round = 0; round < 20 || (! done() && juce::Time::getMillisecondCounter() < until); ++round)
        {
            // The thread is joined before the timers run, so process and main thread calls do not
            // overlap although they come from different threads. The events go into the very first
            // block only.
            std::thread audio ([&] {
                for (int i = 0; i < 2; ++i)
                    run (plugin, constant (512, 0.0f), round == 0 && i == 0 ? events : nullptr);
            });
            // Must come before the join: a joined std::thread no longer has the id of the thread
            // it ran.
            audioThreads.push_back (audio.get_id());
            audio.join();
            pumpTimers (5);
        }
    };
    // The tail a processor of our own reports with the reverb at this decay, in samples rounded
    // up. It is worked out again for each call, so the test holds no fixed lengths.
    const auto expectedTail = [] (double decay)
    {
        ruvo::RuvoProcessor reference;
        for (const auto& [id, v] : { std::make_pair ("effect", 5.0f), std::make_pair ("riiverbi.decay", (float) decay) })
        {
            auto* p = reference.apvts.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        }
        reference.setRateAndBufferSizeDetails (48000.0, 512);
        reference.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Eight blocks are 4096 samples, longer than the crossfade of 1440, so the tail is read
        // once the reverb has taken over.
        for (int i = 0; i < 8; ++i)
        {
            buffer.clear();
            reference.processBlock (buffer, midi);
        }
        return (uint32_t) std::ceil (reference.getTailLengthSeconds() * 48000.0);
    };

    play (nullptr, {});
    const auto before = tail->get (plugin);
    // Cleared so that the changes found later were caused by the events below and not by starting
    // up.
    testHost.tailChanges.clear();

    InputEvents reverb;
    reverb.paramValue (0, clapId ("riiverbi.decay"), 4.0);
    reverb.paramValue (0, clapId ("effect"), 5.0);
    play (&reverb, expectedTail (4.0));
    ASSERT_FALSE (testHost.tailChanges.empty()) << "the reverb's tail is told";
    EXPECT_EQ (tail->get (plugin), expectedTail (4.0));
    EXPECT_NE (tail->get (plugin), before);

    // A longer decay lengthens the tail, and the host hears of it.
    testHost.tailChanges.clear();
    InputEvents longer;
    longer.paramValue (0, clapId ("riiverbi.decay"), 12.0);
    play (&longer, expectedTail (12.0));
    EXPECT_FALSE (testHost.tailChanges.empty());
    EXPECT_EQ (tail->get (plugin), expectedTail (12.0));
    EXPECT_GT (expectedTail (12.0), expectedTail (4.0));

    // tailChanges holds the id of the thread each call came from. CLAP's tail change is a call for
    // the audio thread, so one made from the timers on the main thread would fail here.
    for (const auto id : testHost.tailChanges)
        EXPECT_TRUE (std::find (audioThreads.begin(), audioThreads.end(), id) != audioThreads.end()) << "told from a process call";
}

TEST_F (ClapHost, ResetSilencesAReverbAfterABurst)
{
    setValue (plugin, "riiverbi.decay", 8.0);
    setValue (plugin, "effect", 5.0);
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));
    juce::Random random (5);
    // Ten blocks, about 107 ms of noise, fill the reverb. With a decay of 8 seconds it cannot have
    // faded by the next block.
    for (int b = 0; b < 10; ++b)
        run (plugin, noiseBlock (random, 512, 0.5f));

    // Ringing on after the burst...
    auto out = run (plugin, constant (512, 0.0f));
    // Without this the test would also pass if the reverb had never sounded.
    EXPECT_GT (out.getRMSLevel (0, 0, 512), 1.0e-3f);

    // ...and silence from the block after a reset.
    plugin->reset (plugin);
    float peak = 0.0f;
    // 20 blocks, about 213 ms, are watched on both channels, because sound left in a long delay
    // line could come out some time after the reset.
    for (int b = 0; b < 20; ++b)
    {
        out = run (plugin, constant (512, 0.0f));
        for (int c = 0; c < 2; ++c)
            peak = std::max (peak, out.getMagnitude (c, 0, 512));
    }
    // -120 dB, against more than -60 dB while it was ringing.
    EXPECT_LT (peak, 1.0e-6f);
}

TEST_F (ClapHost, ActivationTakesAnyBlockSizeAndSplitsTheHostsBlocks)
{
    // The last value is the largest an int holds. Activation has to succeed there too, so the
    // plug-in cannot simply reserve buffers of the announced length.
    for (uint32_t frames : { 1u, 65537u, 1000000u, (uint32_t) INT32_MAX })
    {
        EXPECT_TRUE (plugin->activate (plugin, 48000.0, 1, frames)) << frames;
        plugin->deactivate (plugin);
    }
    // One more, 2147483648, no longer fits an int and is refused.
    EXPECT_FALSE (plugin->activate (plugin, 48000.0, 1, (uint32_t) INT32_MAX + 1u));

    // Output gain to -12 dB half way through the longest block the host announced: the change
    // lands on its sample wherever the host's block is split.
    const float lowered = 0.5f * std::pow (10.0f, -12.0f / 20.0f);
    for (uint32_t frames : { 65537u, 1000000u })
    {
        // The pass before left the gain at -12 dB, and the first half of the block must pass
        // unchanged.
        setValue (plugin, "out_gain", 0.0);
        ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, frames));
        // 65537 halves to 32768 and 1000000 to 500000, both far into the block.
        const int n = (int) frames, half = n / 2;
        InputEvents events;
        events.paramValue ((uint32_t) half, clapId ("out_gain"), -12.0);
        const auto out = run (plugin, constant (n, 0.5f), &events);
        EXPECT_EQ (lastStatus, CLAP_PROCESS_CONTINUE);
        // Counted in one go and compared once, so a wrong split gives a single message and not up
        // to 500000.
        int untouched = 0;
        for (int i = 0; i < half; ++i)
            untouched += out.getSample (0, i) == 0.5f ? 1 : 0;
        EXPECT_EQ (untouched, half) << frames;
        EXPECT_LT (out.getSample (0, half), 0.5f) << frames;
        EXPECT_NEAR (out.getSample (1, n - 1), lowered, 1.0e-5f) << frames;
        plugin->deactivate (plugin);
    }

    // One frame a block.
    setValue (plugin, "out_gain", 0.0);
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 1));
    // With one frame a block, the block's number is the sample's number. The change comes in block
    // 1000 at offset 0, and 1999 samples, about 42 ms, remain for the ramp to reach -12 dB.
    for (int i = 0; i < 3000; ++i)
    {
        InputEvents events;
        if (i == 1000)
            events.paramValue (0, clapId ("out_gain"), -12.0);
        const float sample = run (plugin, constant (1, 0.5f), &events).getSample (0, 0);
        if (i < 1000)
        {
            ASSERT_EQ (sample, 0.5f) << i;
        }
        else if (i == 1000)
        {
            EXPECT_LT (sample, 0.5f);
        }
        else if (i == 2999)
        {
            EXPECT_NEAR (sample, lowered, 1.0e-5f);
        }
    }
}

TEST_F (ClapHost, HostScaleSizesTheEditorInTheHostsPixelsAndHostResizesAreNotEchoed)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 800, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);
    const auto childSize = [&]
    {
        Window root = 0, up = 0, *children = nullptr;
        unsigned int n = 0;
        XSync (display, False);
        XQueryTree (display, parent, &root, &up, &children, &n);
        std::pair<unsigned, unsigned> size { 0, 0 };
        // The size is only read when there is exactly one child. Zero or several give 0 x 0, which
        // matches none of the expected sizes.
        if (n == 1)
        {
            int x = 0, y = 0;
            unsigned border = 0, depth = 0;
            XGetGeometry (display, children[0], &root, &x, &y, &size.first, &size.second, &border, &depth);
        }
        if (children != nullptr)
            XFree (children);
        return size;
    };

    const auto* gui = static_cast<const clap_plugin_gui*> (plugin->get_extension (plugin, CLAP_EXT_GUI));
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 900u);
    EXPECT_EQ (height, 600u);
    clap_gui_resize_hints plain {}, scaled {};
    ASSERT_TRUE (gui->get_resize_hints (plugin, &plain));
    EXPECT_TRUE (plain.preserve_aspect_ratio);
    // Written as a product to stay in whole numbers: 900 * 2 equals 600 * 3, a ratio of 3 to 2.
    EXPECT_EQ (plain.aspect_ratio_width * 2, plain.aspect_ratio_height * 3);

    // Zero, a negative scale, one that is not a number and one of 100 are refused; the size of
    // 1800 x 1200 after the valid scale of 2 shows that none of them left a trace.
    for (double bad : { 0.0, -1.0, std::nan (""), 100.0 })
        EXPECT_FALSE (gui->set_scale (plugin, bad)) << bad;
    ASSERT_TRUE (gui->set_scale (plugin, 2.0));
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 1800u);
    EXPECT_EQ (height, 1200u);
    ASSERT_TRUE (gui->get_resize_hints (plugin, &scaled));
    EXPECT_TRUE (scaled.preserve_aspect_ratio);
    // The hints are given in the host's pixels as well, so both sides double and the ratio stays.
    EXPECT_EQ (scaled.aspect_ratio_width, 2 * plain.aspect_ratio_width);
    EXPECT_EQ (scaled.aspect_ratio_height, 2 * plain.aspect_ratio_height);
    uint32_t w = 1000, h = 600;
    ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
    EXPECT_EQ (w, 1350u) << "the smallest editor, 675 x 450, at twice the size";
    EXPECT_EQ (h, 900u);
    w = 9000, h = 9000;
    ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
    // The upper limit in the host's pixels: an editor of 1800 x 1200 at twice the size.
    EXPECT_EQ (w, 3600u);
    EXPECT_EQ (h, 2400u);

    clap_window window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent;
    ASSERT_TRUE (gui->set_parent (plugin, &window));
    ASSERT_TRUE (gui->show (plugin));
    pumpTimers (200);
    EXPECT_EQ (childSize(), std::make_pair (1800u, 1200u)) << "the window has the host's pixels";

    // The host's resizes are applied and not asked back.
    ASSERT_TRUE (gui->set_size (plugin, 2700, 1800));
    // Gives the plug-in time to resize its X window, which is then read from the server. The
    // plug-in's own answer and the window's real size have to agree.
    pumpTimers (100);
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (std::make_pair (width, height), std::make_pair (2700u, 1800u));
    EXPECT_EQ (childSize(), std::make_pair (2700u, 1800u));
    EXPECT_FALSE (gui->set_size (plugin, 2000, 2000)) << "off the ratio: the editor keeps to it";
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    // After the refusal the exact size is left open; it only has to keep the ratio of 3 to 2.
    EXPECT_EQ (width * 2, height * 3);
    ASSERT_TRUE (gui->set_scale (plugin, 1.0));
    pumpTimers (100);
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    // Going back to a scale of 1 resizes the window again. What the plug-in reports and what the
    // server shows must match, whatever the size is.
    EXPECT_EQ (childSize(), std::make_pair (width, height));
    // Looked at after all the host's resizes and scale changes, so a request caused by any of them
    // is found.
    EXPECT_TRUE (testHost.resizeRequests.empty()) << testHost.resizeRequests.size() << " requests";

    gui->destroy (plugin);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
