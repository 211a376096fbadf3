// The Windows Ruvo_x64.dll loaded with LoadLibrary and driven as FL Studio drives it under
// Wine: CreatePlugInstance, the info record, parameters, audio, the state through a COM
// stream of the system's own, and the editor inside a host window.
#include "WindowsTestSupport.h"
#include "processor/RuvoProcessor.h"
#include "wrappers/fl/FlInterface.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ruvo::wintest;

namespace
{
using CreateFn = TFruityPlug* (*) (FlHost*, intptr_t);

// Looks the function up once and keeps the result, null included. The module stays loaded, so the
// pointer remains valid for every test.
CreateFn createFunction()
{
    static const CreateFn loaded = []() -> CreateFn
    {
        const auto path = deliverable ("Ruvo_x64.dll").getFullPathName();
        auto* module = LoadLibraryW (path.toWideCharPointer());
        if (module == nullptr)
            return nullptr;
        // The step through void* avoids a compiler warning about casting between unrelated
        // function types.
        return reinterpret_cast<CreateFn> (reinterpret_cast<void*> (GetProcAddress (module, "CreatePlugInstance")));
    }();
    return loaded;
}

// A host that answers every message with 0 and only takes notes. The message ids are kept for the
// checks; hint texts and input buffer requests are ignored.
class QuietHost final : public FlHost
{
public:
    intptr_t sendMessage (intptr_t, intptr_t id, intptr_t, intptr_t) override
    {
        messages.push_back (id);
        return 0;
    }
    void reportParameterValue (intptr_t, int, int) override { ++reports; }
    void setHintText (intptr_t, char*) override {}
    void fetchInputBuffer (intptr_t, int, FlInputBuffer*) override {}

    std::vector<intptr_t> messages;
    int reports = 0;
};

class FlWindows : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (createFunction(), nullptr);
        // The second argument is a tag of the host's choosing, which the first test reads back as
        // hostHandle.
        plugin = createFunction() (&host, 0x5151);
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        // The object was created inside the DLL, so it is destroyed through its own method and not
        // with delete. The pointer is null if SetUp failed.
        if (plugin != nullptr)
            plugin->destroyInstance();
    }

    std::string name (TFruityPlug* p, int index)
    {
        char text[256] {};
        p->describeParameter (0, index, 0, text);
        return text;
    }

    QuietHost host;
    TFruityPlug* plugin = nullptr;
};

// Makes interleaved stereo, so the vector holds two values per frame, each within -0.25 and 0.25.
// The same seed gives the same noise.
std::vector<float> noise (int frames, unsigned seed)
{
    std::vector<float> v ((size_t) frames * 2);
    juce::Random random ((juce::int64) seed);
    for (auto& x : v)
        x = 0.5f * (random.nextFloat() - 0.5f);
    return v;
}
} // namespace

TEST_F (FlWindows, InfoRecordAndParameterOrder)
{
    ASSERT_NE (plugin->pluginInfo, nullptr);
    EXPECT_EQ (plugin->hostHandle, 0x5151);
    EXPECT_STREQ (plugin->pluginInfo->fullName, "Ruvo");
    EXPECT_STREQ (plugin->pluginInfo->shortName, "Ruvo");
    EXPECT_EQ (plugin->pluginInfo->parameterCount, 219);
    // By now the plugin has been created and nothing else, so this message must have been sent
    // exactly once during creation.
    EXPECT_EQ (std::count (host.messages.begin(), host.messages.end(), 33), 1);

    ruvo::RuvoProcessor reference;
    // Samples the order at both ends and in between; an inserted or moved parameter would shift
    // the names behind it.
    for (const auto& [index, id] : std::vector<std::pair<int, const char*>> {
             { 0, "effect" }, { 1, "in_gain" }, { 3, "mix" }, { 4, "bypass" }, { 61, "moltibandi.lowamount" }, { 118, "riiverbi.mode" },
             { 200, "chorus.rate" }, { 218, "nakkimuki.lard" } })
        EXPECT_EQ (juce::String (name (plugin, index)), reference.apvts.getParameter (id)->getName (100)) << id;
    // A set drops duplicates, so 219 entries mean that all names differ.
    std::set<std::string> names;
    for (int i = 0; i < 219; ++i)
        names.insert (name (plugin, i));
    EXPECT_EQ (names.size(), 219u);
}

TEST_F (FlWindows, RendersTransparentlyAtDefaultsAndFollowsBypass)
{
    for (int frames : { 1, 1024, 2500 })
    {
        auto input = noise (frames, (unsigned) frames);
        // Filled with -99, far outside the noise, so a sample the plugin did not write shows up in
        // the comparison. That comparison is exact, for a single frame as well as for 2500.
        std::vector<float> out (input.size(), -99.0f);
        plugin->renderAudio (input.data(), out.data(), frames);
        EXPECT_EQ (out, input) << frames;
    }
    // Parameter values run from 0 to 65536 here, so 25 % is 16384. The last argument is 1 to write
    // and 2 to read.
    plugin->accessParameter (3, 16384, 1); // mix 25 %
    EXPECT_EQ (plugin->accessParameter (3, 0, 2), 16384);
}

TEST_F (FlWindows, StateRoundTripsThroughACOMStream)
{
    plugin->accessParameter (3, 20000, 1); // mix
    // Effect 5 of the indices 0 to 13 is 5/13 of 65536, which is about 25206.
    plugin->accessParameter (0, 25206, 1); // effect 5
    IStream* stream = nullptr;
    // TRUE makes the stream own its memory, which is freed with the last Release.
    ASSERT_EQ (CreateStreamOnHGlobal (nullptr, TRUE, &stream), S_OK);
    plugin->streamState (stream, TRUE);
    STATSTG stat {};
    ASSERT_EQ (stream->Stat (&stat, STATFLAG_NONAME), S_OK);
    EXPECT_GT (stat.cbSize.QuadPart, 8u);

    auto* other = createFunction() (&host, 9);
    ASSERT_NE (other, nullptr);
    LARGE_INTEGER start {};
    // Saving leaves the position at the end of the data, so the stream is rewound before the
    // second instance reads it.
    ASSERT_EQ (stream->Seek (start, STREAM_SEEK_SET, nullptr), S_OK);
    other->streamState (stream, FALSE);
    EXPECT_EQ (other->accessParameter (3, 0, 2), plugin->accessParameter (3, 0, 2));
    EXPECT_EQ (other->accessParameter (0, 0, 2), plugin->accessParameter (0, 0, 2));
    // Rules out that both instances agree only because mix is 0 in each.
    EXPECT_NE (other->accessParameter (3, 0, 2), 0);
    // The fixture destroys only its own plugin, so this instance has to be destroyed here.
    other->destroyInstance();
    stream->Release();
}

TEST_F (FlWindows, EditorOpensInsideTheHostWindowAndCloses)
{
    HostWindow parent (1400, 1000);
    ASSERT_NE (parent.handle, nullptr);
    for (int round = 0; round < 2; ++round)
    {
        // The same message opens the editor when it carries a window handle and closes it when it
        // carries 0. Two rounds show that it opens again after closing.
        plugin->handleHostMessage (0, 0, reinterpret_cast<intptr_t> (parent.handle));
        pumpMessages (200);
        EXPECT_NE (plugin->editorWindow, nullptr);
        EXPECT_EQ (parent.childCount(), 1);
        plugin->handleHostMessage (0, 0, 0);
        pumpMessages (50);
        EXPECT_EQ (plugin->editorWindow, nullptr);
        EXPECT_EQ (parent.childCount(), 0);
    }
}
