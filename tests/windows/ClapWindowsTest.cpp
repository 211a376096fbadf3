// The Windows Ruvo.clap loaded with LoadLibrary and driven through the CLAP ABI under Wine:
// entry and descriptor, parameters, audio, state and the editor inside a host window.
#include "WindowsTestSupport.h"
#include "processor/RuvoProcessor.h"
#include "tests/host/ClapTestHost.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

using namespace ruvo::wintest;
using namespace ruvo::test;

namespace
{
const clap_plugin_entry* loadEntry()
{
    // A function-local static, so the library is loaded on the first call and its result kept for
    // the whole run. A failed load is kept too: later calls return the same null without trying
    // again.
    static const clap_plugin_entry* loaded = []() -> const clap_plugin_entry*
    {
        const auto path = deliverable ("Ruvo.clap").getFullPathName();
        auto* module = LoadLibraryW (path.toWideCharPointer());
        if (module == nullptr)
            return nullptr;
        // The exported symbol is a struct and not a function, so its address is cast straight to a
        // pointer to the entry. A missing export gives null, which SetUp catches just like a
        // failed load.
        return reinterpret_cast<const clap_plugin_entry*> (GetProcAddress (module, "clap_entry"));
    }();
    return loaded;
}

// googletest builds a new fixture for each test, so every test gets its own plugin instance and
// host, while the loaded library is shared.
class ClapWindows : public testing::Test
{
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs. The pointers therefore
    // start as null and are filled in the order in which they depend on each other.
    void SetUp() override
    {
        entry = loadEntry();
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry->init (deliverable ("Ruvo.clap").getFullPathName().toRawUTF8()));
        factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
        plugin = create();
        ASSERT_NE (plugin, nullptr);
        params = static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state*> (plugin->get_extension (plugin, CLAP_EXT_STATE));
        ASSERT_TRUE (params != nullptr && state != nullptr);
    }

    void TearDown() override
    {
        // `other` stays null unless a test creates a second instance.
        for (auto* p : { plugin, other })
            if (p != nullptr)
            {
                p->deactivate (p);
                p->destroy (p);
            }
    }

    // Null stands for both a factory that made nothing and an instance whose init refused, so
    // callers need a single check.
    const clap_plugin* create()
    {
        const auto* p = factory->create_plugin (factory, &host.host, factory->get_plugin_descriptor (factory, 0)->id);
        return p != nullptr && p->init (p) ? p : nullptr;
    }

    // Sends one parameter event through flush, so a value can be set without processing a block.
    // `v` is in the parameter's own units (6.0 for the gain, 37.0 for the mix), not 0 to 1.
    void set (const clap_plugin* p, const juce::String& id, double v)
    {
        InputEvents events;
        events.paramValue (0, hashId (id), v);
        OutputEvents none;
        params->flush (p, &events.list, &none.list);
    }

    double value (const clap_plugin* p, const juce::String& id)
    {
        double v = -1.0;
        // EXPECT and not ASSERT, because googletest's ASSERT macros only work in functions that
        // return void.
        EXPECT_TRUE (params->get_value (p, hashId (id), &v)) << id;
        return v;
    }

    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input)
    {
        // Starts as an error, so a call that never stores a status fails the check below.
        clap_process_status status = CLAP_PROCESS_ERROR;
        auto out = processOnce (plugin, input, status);
        EXPECT_NE (status, CLAP_PROCESS_ERROR);
        return out;
    }

    // Handed to each plugin by address. As a member it outlives them: TearDown destroys the
    // plugins before the fixture's members go.
    TestHost host;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
    const clap_plugin* plugin = nullptr;
    const clap_plugin* other = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
};

} // namespace

TEST_F (ClapWindows, EntryAndDescriptor)
{
    EXPECT_EQ (entry->clap_version.major, 1u);
    EXPECT_EQ (entry->clap_version.minor, 2u);
    EXPECT_EQ (entry->clap_version.revision, 10u);
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    const auto& d = *factory->get_plugin_descriptor (factory, 0);
    EXPECT_STREQ (d.name, "Ruvo");
    EXPECT_STREQ (d.vendor, "Ruvo Audio");
    EXPECT_STREQ (d.version, "0.1.0");
    EXPECT_STREQ (d.description, "Ruvo");
    // Copied into strings so that the comparison is by content and not by pointer; it also fixes
    // the order.
    std::vector<std::string> features;
    for (auto* f = d.features; *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "multi-effects", "mastering" }));
}

TEST_F (ClapWindows, ParametersCarryTheirIdsInOrder)
{
    ruvo::RuvoProcessor reference;
    const auto& expected = reference.getParameters();
    ASSERT_EQ (params->count (plugin), 219u);
    for (uint32_t i = 0; i < 219; ++i)
    {
        clap_param_info info {};
        ASSERT_TRUE (params->get_info (plugin, i, &info));
        // An index past the end of a JUCE array yields null, so a reference with fewer parameters
        // fails the next check instead of reading out of range.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (expected[(int) i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (info.id, hashId (ranged->getParameterID())) << ranged->getParameterID();
        EXPECT_EQ (juce::String::fromUTF8 (info.name), ranged->getName (255));
        // Compares both ways: the bypass parameter must carry the flag, and no other may.
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, ranged->getParameterID() == "bypass");
    }
}

TEST_F (ClapWindows, AudioPassesAndFollowsTheInputGain)
{
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));
    ASSERT_TRUE (plugin->start_processing (plugin));
    juce::AudioBuffer<float> input (2, 512);
    // A fixed seed makes the noise repeatable. Samples stay within 0.25 of zero, so the 6 dB gain
    // below peaks near 0.5, under full scale.
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
    // Plays the same block 16 times (8192 samples, about 171 ms) and measures only the last
    // output, so a gain ramp has time to settle. Because the input repeats every 512 samples, a
    // delay of whole samples merely rotates the block and leaves its RMS unchanged.
    const auto ratio = [&]
    {
        juce::AudioBuffer<float> out;
        for (int i = 0; i < 16; ++i)
            out = run (input);
        return out.getRMSLevel (0, 0, 512) / input.getRMSLevel (0, 0, 512);
    };
    EXPECT_NEAR (ratio(), 1.0f, 1.0e-4f);
    set (plugin, "in_gain", 6.0);
    // 10^(6/20) is about 1.995.
    EXPECT_NEAR (ratio(), std::pow (10.0f, 6.0f / 20.0f), 1.0e-3f);
    plugin->stop_processing (plugin);
}

TEST_F (ClapWindows, StateRoundTrips)
{
    set (plugin, "mix", 37.0);
    set (plugin, "effect", 5.0);
    const auto saved = saveState (plugin, *state);
    // JUCE's binary XML opens with a four-character mark and a four-byte length, so anything
    // beyond 8 bytes is content.
    ASSERT_GT (saved.size(), 8u);
    EXPECT_EQ (std::string (saved.data(), 4), "VC2!");
    // Held in the fixture and not in a local, so TearDown destroys it even when a later ASSERT
    // ends the test early.
    other = create();
    ASSERT_NE (other, nullptr);
    ASSERT_TRUE (loadState (other, *state, saved));
    EXPECT_NEAR (value (other, "mix"), 37.0, 1.0e-3);
    EXPECT_NEAR (value (other, "effect"), 5.0, 1.0e-6);
}

TEST_F (ClapWindows, EditorEmbedsIntoAWin32Window)
{
    const auto* gui = static_cast<const clap_plugin_gui*> (plugin->get_extension (plugin, CLAP_EXT_GUI));
    ASSERT_NE (gui, nullptr);
    EXPECT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WIN32, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));
    // Both start at values the checks below reject, so a call that succeeds without writing them
    // is noticed.
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_WIN32);
    EXPECT_FALSE (floating);

    HostWindow parent (1200, 800);
    ASSERT_NE (parent.handle, nullptr);
    // The second round shows that the editor can be opened again after destroy, in the same parent
    // window.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_WIN32, false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        EXPECT_GT (width, 0u);
        EXPECT_GT (height, 0u);
        clap_window window {};
        window.api = CLAP_WINDOW_API_WIN32;
        window.win32 = parent.handle;
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        // The window's work goes through this thread's message queue, so messages must be pumped
        // before the children are counted, here and after destroy.
        pumpMessages (200);
        EXPECT_EQ (parent.childCount(), 1) << "the editor's window sits inside the host's";
        EXPECT_TRUE (gui->hide (plugin));
        gui->destroy (plugin);
        pumpMessages (50);
        EXPECT_EQ (parent.childCount(), 0);
    }
}

TEST_F (ClapWindows, EditorAtTwiceTheScaleHasTheHostsPixels)
{
    const auto* gui = static_cast<const clap_plugin_gui*> (plugin->get_extension (plugin, CLAP_EXT_GUI));
    ASSERT_NE (gui, nullptr);
    HostWindow parent (2000, 1400);
    ASSERT_NE (parent.handle, nullptr);
    // Gives 0 by 0 when there is no child window, which matches none of the expected sizes.
    const auto childClientSize = [&]
    {
        RECT r {};
        auto* child = GetWindow (static_cast<HWND> (parent.handle), GW_CHILD);
        if (child == nullptr || ! GetClientRect (child, &r))
            return std::make_pair (0L, 0L);
        return std::make_pair ((long) (r.right - r.left), (long) (r.bottom - r.top));
    };

    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_WIN32, false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    // Taken before set_scale, as get_size answers in scaled pixels afterwards.
    const auto logicalWidth = width, logicalHeight = height;
    ASSERT_TRUE (gui->set_scale (plugin, 2.0));
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 2 * logicalWidth);
    EXPECT_EQ (height, 2 * logicalHeight);

    clap_window window {};
    window.api = CLAP_WINDOW_API_WIN32;
    window.win32 = parent.handle;
    ASSERT_TRUE (gui->set_parent (plugin, &window));
    ASSERT_TRUE (gui->show (plugin));
    pumpMessages (300);
    EXPECT_EQ (childClientSize(), std::make_pair ((long) width, (long) height)) << "the editor's window is sized in the host's pixels";

    // A host resize in its pixels: applied, and not asked back.
    ASSERT_TRUE (gui->set_size (plugin, 2 * 1350, 2 * 900));
    pumpMessages (100);
    EXPECT_EQ (childClientSize(), std::make_pair (2700L, 1800L));
    // Covers the whole test: neither the scale change, showing the editor nor the resize may have
    // asked the host for a size.
    EXPECT_TRUE (host.resizeRequests.empty());
    // Closes the editor while its parent window still exists; `parent` is a local and goes before
    // TearDown runs.
    gui->destroy (plugin);
}
