// Loads the built Ruvo_x64 with dlopen and drives it as FL Studio does: CreatePlugInstance with a
// recording host object, then the plug-in's slots.
#include "processor/RuvoProcessor.h"
#include "wrappers/fl/FlInterface.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>
#include <thread>

namespace
{
using CreateFn = TFruityPlug* (*) (FlHost*, intptr_t);
using DispatchFn = int (*) (int);

// The two entry points the tests call by pointer. Either stays null if the library or that symbol
// is not found, which SetUp checks before each test.
struct FlLibrary
{
    CreateFn create = nullptr;
    DispatchFn dispatch = nullptr;
};

// Loads the library on the first call and hands every later caller the same pointers. The handle
// is never closed, so they stay valid until the process ends.
const FlLibrary& library()
{
    static const FlLibrary loaded = []
    {
        FlLibrary l;
        void* handle = dlopen (RUVO_FL_PATH, RTLD_NOW | RTLD_LOCAL);
        // A failed load is recorded here without stopping; the null pointers then make SetUp fail,
        // rather than a call through them.
        EXPECT_NE (handle, nullptr) << dlerror();
        if (handle != nullptr)
        {
            l.create = reinterpret_cast<CreateFn> (dlsym (handle, "CreatePlugInstance"));
            l.dispatch = reinterpret_cast<DispatchFn> (dlsym (handle, "RuvoFlDispatchMessages"));
        }
        return l;
    }();
    return loaded;
}

// A host that records what the plug-in tells it and answers its questions.
class RecordingHost final : public FlHost
{
public:
    struct Message
    {
        intptr_t id, index, value;
    };

    // Logs every message before answering, so tests can check both order and count. Id 18 is
    // answered with a pointer into `menu`, picked by `value` and not by `index`; past the end, and
    // for any other id, the answer is 0. The pointer holds only while `menu` is not resized.
    intptr_t sendMessage (intptr_t handle, intptr_t id, intptr_t index, intptr_t value) override
    {
        EXPECT_EQ (handle, expectedHandle);
        messages.push_back ({ id, index, value });
        if (id == 18 && value >= 0 && value < (intptr_t) menu.size())
            return reinterpret_cast<intptr_t> (&menu[(size_t) value]);
        return 0;
    }

    void reportParameterValue (intptr_t handle, int flIndex, int value) override
    {
        EXPECT_EQ (handle, expectedHandle);
        reports.emplace_back (flIndex, value);
    }

    void setHintText (intptr_t handle, char* text) override
    {
        EXPECT_EQ (handle, expectedHandle);
        // 255 characters plus the terminator fill a 256-byte buffer.
        EXPECT_LE (std::strlen (text), 255u);
        hints.emplace_back (text);
    }

    // The plug-in has to pass in a cleared record: the host fills both fields itself and expects
    // no leftovers from an earlier call. The counter lets a test tell one fetch per render from
    // one per chunk.
    void fetchInputBuffer (intptr_t handle, int input, FlInputBuffer* buffer) override
    {
        EXPECT_EQ (handle, expectedHandle);
        EXPECT_EQ (input, 1);
        EXPECT_EQ (buffer->buffer, nullptr);
        EXPECT_EQ (buffer->flags, 0);
        ++fetches;
        buffer->buffer = secondInput;
        buffer->flags = secondInputFlags;
    }

    int count (intptr_t id) const
    {
        return (int) std::count_if (messages.begin(), messages.end(), [id] (const Message& m) { return m.id == id; });
    }

    // The handle given to the create function, which each callback compares with the one it
    // receives. A test that picks another value must set it before creating the instance, because
    // creation already sends a message.
    intptr_t expectedHandle = 0x5151;
    std::vector<Message> messages;
    std::vector<std::pair<int, int>> reports;
    std::vector<std::string> hints;
    std::vector<FlMenuEntry> menu;
    float* secondInput = nullptr;
    int secondInputFlags = 0;
    int fetches = 0;
};

// A COM-style stream over bytes in memory, delivering at most `chunk` bytes a call.
class MemoryStream final : public IStream
{
public:
    // Reads and writes do not share a cursor: Write appends at the end and leaves `position`
    // alone, so a saved stream can be read from its start.
    std::vector<char> bytes;
    size_t position = 0, chunk = 1u << 30;
    // -1 switches the failure off. Otherwise this many reads succeed and the later ones deliver
    // nothing; `reads` only counts while the failure is switched on.
    int failReadsAfter = -1, reads = 0;
    // `overclaim` is added to the reported count of a read that delivered something, while the
    // data and `position` stay truthful. `writeChunk` caps what one write accepts.
    ULONG overclaim = 0, writeChunk = 1u << 30;
    // Takes every byte and says so only by its result, leaving the written count alone.
    bool leavesWrittenCountAlone = false;
    // Works like the read limit, and the refused calls are counted too: with a limit of 3, one
    // refused write leaves `writes` at 4.
    int failWritesAfter = -1, writes = 0;

    HRESULT QueryInterface (const void*, void**) override { return E_NOTIMPL; }
    // The reference count is a constant, since the tests own their streams as local objects and
    // Release must not delete them.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT Read (void* pv, ULONG cb, ULONG* pcbRead) override
    {
        // The refused read leaves the caller's count untouched, so the plug-in has to start it at
        // a known value itself.
        if (failReadsAfter >= 0 && reads++ >= failReadsAfter)
            return S_FALSE;
        // `position` advances by no more than what is left, so the unsigned subtraction cannot
        // wrap as long as tests only rewind it.
        const auto n = (ULONG) std::min<size_t> ({ (size_t) cb, chunk, bytes.size() - position });
        if (n > 0)
            std::memcpy (pv, bytes.data() + position, n);
        position += n;
        *pcbRead = n + (n > 0 ? overclaim : 0);
        // S_FALSE marks any short delivery, not just the end: with a chunk of 7, a request for 20
        // bytes gets 7 and S_FALSE although more follow.
        return n < cb ? S_FALSE : S_OK;
    }

    HRESULT Write (const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (failWritesAfter >= 0 && writes++ >= failWritesAfter)
            return E_FAIL;
        // Success with the count unwritten: the caller sees only S_OK and whatever its variable
        // held before.
        if (leavesWrittenCountAlone)
        {
            bytes.insert (bytes.end(), static_cast<const char*> (pv), static_cast<const char*> (pv) + cb);
            return S_OK;
        }
        // A short write still returns S_OK, so the caller must go by the count and offer the rest
        // again.
        const auto n = std::min (cb, writeChunk);
        bytes.insert (bytes.end(), static_cast<const char*> (pv), static_cast<const char*> (pv) + n);
        *pcbWritten = n;
        return S_OK;
    }

    // Saving and loading have to manage with Read and Write alone; every other stream operation
    // reports that it is not implemented.
    HRESULT Seek (int64_t, DWORD, uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize (uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo (IStream*, uint64_t, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit (DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion (uint64_t, uint64_t, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion (uint64_t, uint64_t, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat (void*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone (IStream**) override { return E_NOTIMPL; }
};

// Gives each test a fresh plug-in instance attached to its own recording host. Nothing dispatches
// the plug-in's messages in the background: a test that depends on them calls `pump`, and one that
// must do without them simply does not.
class FlHostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (library().create, nullptr);
        ASSERT_NE (library().dispatch, nullptr);
        plugin = library().create (&host, host.expectedHandle);
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no instance to destroy.
        if (plugin != nullptr)
            plugin->destroyInstance();
    }

    // Alternates dispatching with short sleeps until the time is up, which gives the plug-in's
    // timers and deferred messages their chance to run on this thread.
    void pump (int milliseconds)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < until)
        {
            library().dispatch (5);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    // Compares the folded display name with section 0 of describeParameter for each index and
    // returns the first match, or -1. Every call builds a whole processor, so it is better kept
    // out of tight loops.
    int flIndexOf (const char* id)
    {
        // Names are unique: find the FL index whose name is the reference processor's.
        ruvo::RuvoProcessor reference;
        const auto name = reference.apvts.getParameter (id)->getName (100);
        for (int i = 0; i < plugin->pluginInfo->parameterCount; ++i)
        {
            char text[256];
            plugin->describeParameter (0, i, 0, text);
            if (juce::String (text) == asciiOf (name))
                return i;
        }
        return -1;
    }

    // Folds only the lower-case a and o with diaeresis; any other non-ASCII character in a name
    // would pass through and fail the comparison.
    static juce::String asciiOf (const juce::String& s)
    {
        return s.replace (juce::CharPointer_UTF8 ("\xc3\xa4"), "a").replace (juce::CharPointer_UTF8 ("\xc3\xb6"), "o");
    }

    // Takes interleaved stereo, so the frame count is half the vector's size. The argument is a
    // copy, which lets the in-place variant overwrite it while the caller keeps the original to
    // compare with.
    std::vector<float> render (std::vector<float> interleaved, bool inPlace = false)
    {
        // No test signal comes near -99, so a sample the plug-in failed to write stands out.
        std::vector<float> out (interleaved.size(), -99.0f);
        if (inPlace)
        {
            plugin->renderAudio (interleaved.data(), interleaved.data(), (int) interleaved.size() / 2);
            return interleaved;
        }
        plugin->renderAudio (interleaved.data(), out.data(), (int) interleaved.size() / 2);
        return out;
    }

    // Samples lie between -0.25 and 0.25, and the same seed gives the same signal, so a failure
    // can be repeated.
    static std::vector<float> noise (int frames, unsigned seed)
    {
        std::vector<float> v ((size_t) frames * 2);
        juce::Random random ((juce::int64) seed);
        for (auto& x : v)
            x = 0.5f * (random.nextFloat() - 0.5f);
        return v;
    }

    // Declared outside the plug-in's lifetime on purpose: TearDown destroys the instance while the
    // host object it calls back still exists.
    RecordingHost host;
    TFruityPlug* plugin = nullptr;
};

std::string text (TFruityPlug* plugin, int section, int index, int value)
{
    char out[256];
    // The buffer starts without a terminator, so an empty result proves that the plug-in wrote one
    // itself.
    std::memset (out, 'x', sizeof (out));
    plugin->describeParameter (section, index, value, out);
    return out;
}
} // namespace

TEST_F (FlHostTest, CreationFillsTheInfoRecordAndGreetsTheHostOnce)
{
    ASSERT_NE (plugin->pluginInfo, nullptr);
    EXPECT_EQ (plugin->hostHandle, host.expectedHandle);
    EXPECT_EQ (plugin->editorWindow, nullptr);
    EXPECT_EQ (plugin->pluginInfo->version, 1);
    EXPECT_STREQ (plugin->pluginInfo->fullName, "Ruvo");
    EXPECT_STREQ (plugin->pluginInfo->shortName, "Ruvo");
    EXPECT_EQ (plugin->pluginInfo->flags, 0xA00000);
    EXPECT_EQ (plugin->pluginInfo->parameterCount, 219);
    for (int r : plugin->pluginInfo->reserved)
        EXPECT_EQ (r, 0);
    // The greeting must be the only message with this id and also the very first one sent.
    ASSERT_EQ (host.count (33), 1);
    EXPECT_EQ (host.messages[0].id, 33);
    EXPECT_EQ (host.messages[0].index, 0);
    EXPECT_EQ (host.messages[0].value, 1);

    // A second instance: its own greeting, and both keep working.
    RecordingHost otherHost;
    // A handle different from the first instance's: a callback that mixed the two up would fail
    // the handle check in either host.
    otherHost.expectedHandle = 77;
    auto* other = library().create (&otherHost, 77);
    ASSERT_NE (other, nullptr);
    EXPECT_EQ (otherHost.count (33), 1);
    other->destroyInstance();
    // Asked after the other instance is gone, to show that destroying one leaves what the first
    // relies on in place.
    EXPECT_EQ (text (plugin, 0, 0, 0), "Effect");
}

TEST_F (FlHostTest, ParameterOrderNamesAndTexts)
{
    ruvo::RuvoProcessor reference;
    // Parameters are addressed by number alone, so the order is part of the interface. The last
    // four entries, 215 to 218, lie apart from the rest of their groups; sorting them in beside
    // their relatives would shift the numbers after them.
    const std::pair<int, const char*> anchors[] = {
        { 0, "effect" },        { 1, "in_gain" },          { 6, "gain_match" },     { 7, "iikuu.b1on" },         { 60, "iikuu.b6dynrange" },
        { 61, "moltibandi.lowamount" }, { 74, "masteri.loudness" }, { 87, "presoori.threshold" }, { 102, "diilei.sync" },
        { 118, "riiverbi.mode" }, { 134, "flainsari.rate" }, { 144, "feisseri.rate" }, { 153, "dissari.drive" },
        { 162, "bittikrassari.bits" }, { 171, "nakkimuki.fat" }, { 182, "limitteri.gain" }, { 191, "diiassari.threshold" },
        { 200, "chorus.rate" },  { 214, "chorus.killdry" }, { 215, "dissari.cabinet" }, { 216, "bittikrassari.model" },
        { 217, "bittikrassari.glitch" }, { 218, "nakkimuki.lard" },
    };
    for (const auto& [index, id] : anchors)
        EXPECT_EQ (juce::String (text (plugin, 0, index, 0)), asciiOf (reference.apvts.getParameter (id)->getName (100))) << id;

    // Every parameter exactly once.
    std::set<std::string> names;
    for (int i = 0; i < 219; ++i)
        names.insert (text (plugin, 0, i, 0));
    // The set drops repeats, so 219 entries mean that no two names are equal after folding.
    // flIndexOf depends on that.
    EXPECT_EQ (names.size(), 219u);

    // Folded to ASCII: "Räyhääjä" reaches the host as "Rayhaaja", the infinity sign as "inf".
    EXPECT_EQ (text (plugin, 0, 153, 0).rfind ("Rayhaaja ", 0), 0u) << text (plugin, 0, 153, 0);
    EXPECT_EQ (text (plugin, 1, 88, 65536), "inf:1");
    // Section 1 turns a host value into text: 32768 of 65536 is one half, and 99999 is limited to
    // the top of the range.
    EXPECT_EQ (text (plugin, 1, 3, 32768), "50 %");
    EXPECT_EQ (text (plugin, 1, 3, 99999), "100 %");
    EXPECT_EQ (text (plugin, 1, 0, 0), "Iikuu (Parametric EQ)") << "choice texts";

    // Out of range, another section, a null buffer: nothing.
    EXPECT_EQ (text (plugin, 0, 219, 0), "");
    EXPECT_EQ (text (plugin, 0, -1, 0), "");
    EXPECT_EQ (text (plugin, 2, 0, 0), "");
    // There is nothing to compare here; the call only has to return without writing.
    plugin->describeParameter (0, 0, 0, nullptr);
}

TEST_F (FlHostTest, GetAndSetOnTheHostScaleWithoutEcho)
{
    const int mix = 3;
    host.reports.clear();
    // Flag 1 sets and flag 2 reads. A set returns the number it was given, even outside the range,
    // while the stored value is limited: 70000 comes back as 70000, but the next read gives 65536.
    EXPECT_EQ (plugin->accessParameter (mix, 32768, 1), 32768);
    EXPECT_EQ (plugin->accessParameter (mix, 0, 2), 32768);
    EXPECT_EQ (plugin->accessParameter (mix, 70000, 1), 70000);
    EXPECT_EQ (plugin->accessParameter (mix, 0, 2), 65536);
    EXPECT_EQ (plugin->accessParameter (mix, -5, 1), -5);
    EXPECT_EQ (plugin->accessParameter (mix, 0, 2), 0);
    EXPECT_EQ (plugin->accessParameter (mix, 16384, 3), 16384) << "set wins over get";
    EXPECT_EQ (plugin->accessParameter (mix, 0, 2), 16384);
    pump (100);
    // Checked after pumping, so that a report sent later from the message thread would be caught
    // as well.
    EXPECT_TRUE (host.reports.empty()) << "the host's own changes never come back";

    // A stepped parameter rounds to its steps: "effect" has 14 choices.
    plugin->accessParameter (0, 30000, 1);
    // 14 choices make 13 steps. 30000 / 65536 x 13 is about 5.95, which rounds to step 6, and that
    // reads back as 30247.
    EXPECT_EQ (plugin->accessParameter (0, 0, 2), juce::roundToInt (6.0f / 13.0f * 65536.0f));

    // Flags 4 shows the hint and gives the value back.
    host.hints.clear();
    // The hint shows the stored value, not the argument: 16384 is 25 %, and 123 is merely handed
    // back.
    EXPECT_EQ (plugin->accessParameter (mix, 123, 4), 123);
    ASSERT_EQ (host.hints.size(), 1u);
    EXPECT_EQ (host.hints[0], "Mix: 25 %");
    EXPECT_EQ (plugin->accessParameter (mix, 7, 0), 7);

    EXPECT_EQ (plugin->accessParameter (219, 0, 2), 0);
    // An unknown index gives 0 even for a set, where a known one would return the 5.
    EXPECT_EQ (plugin->accessParameter (-1, 5, 1), 0);
    EXPECT_EQ (host.hints.size(), 1u);
}

TEST_F (FlHostTest, HostMessagesAndParameterFlags)
{
    const int bypass = 4, mix = 3, inGain = 1;
    EXPECT_EQ (plugin->handleHostMessage (26, bypass, 0), 1) << "boolean, default 0";
    EXPECT_EQ (plugin->handleHostMessage (26, inGain, 0), 4) << "continuous, default in the middle";
    EXPECT_EQ (plugin->handleHostMessage (26, mix, 0), 0);
    EXPECT_EQ (plugin->handleHostMessage (26, 219, 0), 0);
    EXPECT_EQ (plugin->handleHostMessage (26, -1, 0), 0);
    // Ids the plug-in has no answer for must yield 0 too, not an error code.
    for (intptr_t id : { 5, 13, 27, -1 })
        EXPECT_EQ (plugin->handleHostMessage (id, 1, 1), 0);
    for (intptr_t value : { 16, 17, 48, 0, 15 })
        EXPECT_EQ (plugin->handleHostMessage (1, 0, value), 0);
    EXPECT_EQ (plugin->handleHostMessage (2, 0, 0), 0);
    EXPECT_EQ (plugin->handleHostMessage (12, 0, 1), 0);

    // Rates and block sizes out of all reason are refused; sane ones re-prepare.
    for (intptr_t value : { (intptr_t) 0, (intptr_t) -1, (intptr_t) 65537, (intptr_t) 1 << 40 })
        EXPECT_EQ (plugin->handleHostMessage (3, 0, value), 0);
    for (intptr_t value : { (intptr_t) 0, (intptr_t) -48000, (intptr_t) 7999, (intptr_t) 768001, (intptr_t) 1 << 40 })
        EXPECT_EQ (plugin->handleHostMessage (4, 0, value), 0);
    const auto input = noise (3000, 1);
    // 5999 is the last sample of 3000 stereo frames, so the whole render has to have gone through.
    EXPECT_EQ (render (input)[5999], input[5999]) << "still renders after refused values";

    plugin->handleHostMessage (4, 0, 48000);
    // The announced block size is no limit on a render: with a size of 1 the same 3000 frames must
    // still come out whole.
    plugin->handleHostMessage (3, 0, 1);
    EXPECT_EQ (render (input)[5999], input[5999]);
    plugin->handleHostMessage (3, 0, 65536);
    EXPECT_EQ (render (input)[5999], input[5999]);
}

TEST_F (FlHostTest, RenderingInChunksInPlaceAndApartWithTheSideChain)
{
    // Default effect at defaults: transparent, so the output is the input, bit for bit.
    for (int frames : { 1, 1023, 1024, 1025, 2500 })
    {
        const auto input = noise (frames, (unsigned) frames);
        EXPECT_EQ (render (input), input) << frames;
        EXPECT_EQ (render (input, true), input) << frames;
    }

    // Bypass: the input, bit for bit, once its crossfade is over.
    plugin->accessParameter (4, 65536, 1);
    // These 4096 frames are thrown away: they carry the bypass crossfade, during which the output
    // need not equal the input.
    for (int i = 0; i < 4; ++i)
        render (noise (1024, 9));
    const auto input = noise (2500, 3);
    EXPECT_EQ (render (input), input);

    // 0 frames: dest untouched.
    std::vector<float> dest (8, 3.0f), source (8, 0.5f);
    plugin->renderAudio (source.data(), dest.data(), 0);
    EXPECT_EQ (dest, std::vector<float> (8, 3.0f));

    // The host's second input is fetched each call; flags without a buffer mean no side-chain.
    host.fetches = 0;
    host.secondInputFlags = 1;
    host.secondInput = nullptr;
    EXPECT_EQ (render (input), input);
    // 5000 samples are the 2500 stereo frames the render will read, so the side-chain covers the
    // whole call.
    std::vector<float> side (5000, 0.25f);
    host.secondInput = side.data();
    EXPECT_EQ (render (input), input);
    // Two renders, two fetches: the second input is asked for once per render call, even when that
    // call is 2500 frames long.
    EXPECT_EQ (host.fetches, 2);
}

TEST_F (FlHostTest, LatencyIsReportedAfterAnEffectChange)
{
    // The expected latency comes from a separate processor set to the same effect, rate and block
    // size, so the test holds no figure that would age when the effect changes.
    ruvo::RuvoProcessor reference;
    auto* effect = reference.apvts.getParameter ("effect");
    effect->setValueNotifyingHost (effect->convertTo0to1 (11.0f));
    reference.setRateAndBufferSizeDetails (44100.0, 1024);
    reference.prepareToPlay (44100.0, 1024);
    const int expected = reference.getLatencySamples();

    // Choice 11 of 14 on the host's scale: 11 / 13 x 65536 rounds to 55454.
    plugin->accessParameter (0, juce::roundToInt (11.0f / 13.0f * 65536.0f), 1);
    // Audio and messages take turns because the effect change needs both: rendering to carry the
    // switch and dispatching for the timer and the report.
    for (int i = 0; i < 20; ++i)
    {
        render (noise (1024, 2));
        pump (10);
    }
    pump (150);
    if (expected != 0)
    {
        // Twenty renders and a dozen more flushes must still add up to a single message.
        ASSERT_EQ (host.count (30), 1);
        const auto it = std::find_if (host.messages.begin(), host.messages.end(), [] (auto& m) { return m.id == 30; });
        EXPECT_EQ (it->value, expected);
    }
    else
    {
        EXPECT_EQ (host.count (30), 0);
    }
    pump (100);
    EXPECT_LE (host.count (30), 1) << "a flush without a change sends nothing";
}

TEST_F (FlHostTest, TempoEventsReturnZero)
{
    float tempo = 140.0f;
    int bits = 0;
    // The event carries the tempo as the bit pattern of a float inside an int, so it is copied
    // bytewise, not converted.
    std::memcpy (&bits, &tempo, sizeof (bits));
    EXPECT_EQ (plugin->handleHostEvent (0, bits, 0), 0);
    for (float bad : { 0.0f, -1.0f, std::nanf ("") })
    {
        std::memcpy (&bits, &bad, sizeof (bits));
        EXPECT_EQ (plugin->handleHostEvent (0, bits, 0), 0);
    }
    EXPECT_EQ (plugin->handleHostEvent (5, 1, 1), 0);
    const auto input = noise (512, 4);
    EXPECT_EQ (render (input), input);
}

TEST_F (FlHostTest, StateChunkRoundTripsAndRefusesWhatItCannotTrust)
{
    plugin->accessParameter (3, 20000, 1);  // mix
    plugin->accessParameter (0, 25206, 1);  // effect 5
    MemoryStream saved;
    // At 3 bytes a write even the four-byte length takes two calls, so the writer must continue
    // from the reported count.
    saved.writeChunk = 3; // a stream that takes a few bytes at a time
    plugin->streamState (&saved, 1);
    ASSERT_GT (saved.bytes.size(), 4u);
    // The chunk opens with a little-endian length that counts only what follows it, hence the 4
    // taken off the total.
    const auto n = juce::ByteOrder::littleEndianInt (saved.bytes.data());
    EXPECT_EQ ((size_t) n, saved.bytes.size() - 4);
    EXPECT_EQ (std::string (saved.bytes.data() + 4, 4), "VC2!");

    RecordingHost otherHost;
    otherHost.expectedHandle = 9;
    auto* other = library().create (&otherHost, 9);
    ASSERT_NE (other, nullptr);
    // Rewinds first, because an earlier restore leaves the stream wherever it stopped. The second
    // argument of streamState picks the direction: 1 saves, 0 loads.
    const auto restore = [&] (MemoryStream& s)
    {
        s.position = 0;
        other->streamState (&s, 0);
    };

    // Short reads are fine.
    saved.chunk = 7;
    otherHost.reports.clear();
    restore (saved);
    EXPECT_EQ (other->accessParameter (3, 0, 2), plugin->accessParameter (3, 0, 2));
    EXPECT_EQ (other->accessParameter (0, 0, 2), plugin->accessParameter (0, 0, 2));
    pump (100);
    EXPECT_TRUE (otherHost.reports.empty()) << "a restore is not reported back";

    // Refused: nothing changes.
    other->accessParameter (3, 50000, 1);
    const int held = other->accessParameter (3, 0, 2);
    // Puts a false length in front of the genuine payload, so that only the length can be the
    // reason for a refusal.
    const auto withLength = [&] (juce::uint32 length)
    {
        MemoryStream s;
        s.bytes.resize (4);
        s.bytes[0] = (char) (length & 0xff);
        s.bytes[1] = (char) ((length >> 8) & 0xff);
        s.bytes[2] = (char) ((length >> 16) & 0xff);
        s.bytes[3] = (char) (length >> 24);
        s.bytes.insert (s.bytes.end(), saved.bytes.begin() + 4, saved.bytes.end());
        return s;
    };
    // Zero, one past the largest accepted length of 16777216, and a value that turns negative in a
    // signed 32-bit integer and would slip under a signed upper limit.
    for (juce::uint32 length : { 0u, 16777217u, 0x80000010u })
    {
        auto s = withLength (length);
        restore (s);
        EXPECT_EQ (s.position, 4u) << "only the length was read for " << length;
        EXPECT_EQ (other->accessParameter (3, 0, 2), held);
    }
    {
        auto s = withLength (16777216u); // accepted as a length, but the stream ends early
        restore (s);
        // Going past the fourth byte shows that this length was accepted and that the missing
        // data, not the limit, caused the refusal.
        EXPECT_GT (s.position, 4u);
        EXPECT_EQ (other->accessParameter (3, 0, 2), held);
    }
    {
        MemoryStream s = saved;
        // Two reads of at most 5 bytes deliver 10 bytes or fewer, so the stream dries up early in
        // the payload.
        s.failReadsAfter = 2; // delivers nothing after two reads
        s.chunk = 5;
        restore (s);
        EXPECT_EQ (other->accessParameter (3, 0, 2), held);
    }
    {
        MemoryStream s = saved;
        // A reader that added the claimed count to its offset would run past its own buffer; the
        // claim has to be checked against the amount requested.
        s.overclaim = 1000; // claims more bytes than asked for
        restore (s);
        EXPECT_EQ (other->accessParameter (3, 0, 2), held);
    }
    {
        MemoryStream s;
        // Three bytes are not even a complete length.
        s.bytes.assign (saved.bytes.begin(), saved.bytes.begin() + 3);
        restore (s);
        EXPECT_EQ (other->accessParameter (3, 0, 2), held);
    }
    other->destroyInstance();
}

TEST_F (FlHostTest, StateSurvivesAStreamThatNeverFillsTheWrittenCount)
{
    plugin->accessParameter (3, 20000, 1);                                   // mix
    plugin->accessParameter (flIndexOf ("riiverbi.decay"), 41000, 1);
    plugin->accessParameter (0, juce::roundToInt (5.0f / 13.0f * 65536.0f), 1); // the reverb

    // Writes in short pieces that each say how much they took, and writes that say nothing:
    // both streams carry the whole chunk.
    MemoryStream honest, silent;
    honest.writeChunk = 1000;
    silent.leavesWrittenCountAlone = true;
    plugin->streamState (&honest, 1);
    plugin->streamState (&silent, 1);
    ASSERT_GT (honest.bytes.size(), 4u);
    // Equality rules out both mistakes with an unfilled count: stopping early would make the
    // silent stream shorter, and writing the same bytes again would make it longer.
    EXPECT_EQ (silent.bytes, honest.bytes);
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (silent.bytes.data()), silent.bytes.size() - 4);

    RecordingHost otherHost;
    otherHost.expectedHandle = 9;
    auto* other = library().create (&otherHost, 9);
    ASSERT_NE (other, nullptr);
    silent.position = 0;
    other->streamState (&silent, 0);
    for (int index : { 0, 3, flIndexOf ("riiverbi.decay") })
        EXPECT_EQ (other->accessParameter (index, 0, 2), plugin->accessParameter (index, 0, 2)) << index;

    // A stream that fails part-way gets no more writes.
    MemoryStream failing;
    failing.writeChunk = 100;
    failing.failWritesAfter = 3;
    plugin->streamState (&failing, 1);
    // Three writes succeed: the 4 length bytes, then two pieces of 100.
    EXPECT_EQ (failing.bytes.size(), 4u + 200u);
    // The fourth write is the refused one; a fifth would mean the plug-in kept going after the
    // error.
    EXPECT_EQ (failing.writes, 4);
    other->destroyInstance();
}

TEST_F (FlHostTest, EditorOpensInsideTheHostWindowAndCloses)
{
    Display* display = XOpenDisplay (nullptr);
    // Without a display there is no parent window to offer, so the test is skipped, not failed.
    if (display == nullptr)
        GTEST_SKIP() << "no X display";
    Window parents[2];
    for (auto& parent : parents)
    {
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1400, 1000, 0, 0, 0);
        XMapWindow (display, parent);
    }
    // The plug-in receives only a window id, so the server must have created the windows before
    // that id is passed on.
    XSync (display, False);

    plugin->handleHostMessage (0, 0, (intptr_t) parents[0]);
    pump (100);
    EXPECT_NE (plugin->editorWindow, nullptr);
    // Hands over a different parent with no close in between; the editor has to survive the move.
    plugin->handleHostMessage (0, 0, (intptr_t) parents[1]);
    pump (100);
    EXPECT_NE (plugin->editorWindow, nullptr);
    plugin->handleHostMessage (0, 0, 0);
    pump (50);
    EXPECT_EQ (plugin->editorWindow, nullptr);

    // Only after the editor has closed, since destroying an X window takes its children with it.
    for (auto parent : parents)
        XDestroyWindow (display, parent);
    XCloseDisplay (display);
}

TEST_F (FlHostTest, OfflineRenderingSwitchesEffectsWithoutTheMessageThread)
{
    // The limiter with its gain at the top: a switch to it is plain to hear on noise.
    const auto limiter = juce::roundToInt (11.0f / 13.0f * 65536.0f);
    plugin->accessParameter (flIndexOf ("limitteri.gain"), 65536, 1);
    plugin->accessParameter (0, limiter, 1);
    const auto input = noise (4096, 8);

    // Realtime, with nobody dispatching messages: the switch waits for the processor's timer.
    auto out = render (input);
    // Equal to the input because this test never pumps: the choice is stored but not yet in
    // effect.
    EXPECT_EQ (out, input);

    // Offline: the render itself prepares and switches to the chosen effect.
    plugin->handleHostMessage (1, 0, 16);
    // Several passes leave room for the switch to finish; only the last output is measured.
    for (int i = 0; i < 4; ++i)
        out = render (input);
    float peakIn = 0.0f, peakOut = 0.0f;
    for (size_t i = 0; i < input.size(); ++i)
    {
        peakIn = std::max (peakIn, std::abs (input[i]));
        peakOut = std::max (peakOut, std::abs (out[i]));
    }
    // The input peaks at 0.25 at most, so its double still fits below the ceiling of 1.0 checked
    // next.
    EXPECT_GT (peakOut, 2.0f * peakIn) << "the limiter's gain is heard";
    EXPECT_LE (peakOut, 1.0f);
}

TEST_F (FlHostTest, HostTempoSetsASyncedDelay)
{
    // The delay synced to a quarter note, dry killed, one clean echo: at 140 bpm it comes
    // 60 / 140 s after the impulse; events that are no tempo change nothing.
    const auto choice = [] (int index, int count) { return juce::roundToInt ((float) index / (float) (count - 1) * 65536.0f); };
    plugin->accessParameter (flIndexOf ("diilei.note"), choice (9, 17), 1);
    plugin->accessParameter (flIndexOf ("diilei.mode"), 0, 1);
    plugin->accessParameter (flIndexOf ("diilei.feedback"), 0, 1);
    plugin->accessParameter (flIndexOf ("diilei.mod"), 0, 1);
    plugin->accessParameter (flIndexOf ("diilei.killdry"), 65536, 1);
    plugin->accessParameter (0, choice (4, 14), 1);
    // Offline mode, so the render makes the effect switch itself and no pumping is needed.
    plugin->handleHostMessage (1, 0, 16);

    // Sends the tempo, renders one second of silence to clear earlier echoes, then renders an
    // impulse and returns the frame of the loudest left sample. One second is enough, since the
    // longest delay expected here is 0.6 s.
    const auto echoAt = [&] (float tempo)
    {
        int bits = 0;
        std::memcpy (&bits, &tempo, sizeof (bits));
        plugin->handleHostEvent (0, bits, 0);
        render (std::vector<float> (2 * 44100, 0.0f));
        std::vector<float> impulse (2 * 44100, 0.0f);
        impulse[0] = impulse[1] = 1.0f;
        const auto out = render (impulse);
        int peak = 0;
        // The search starts from frame 0 as the one to beat, so dry signal leaking through would
        // return 0 and fail the check.
        for (int i = 1; i < 44100; ++i)
            if (std::abs (out[2 * (size_t) i]) > std::abs (out[2 * (size_t) peak]))
                peak = i;
        return peak;
    };
    EXPECT_NEAR (echoAt (140.0f), 60.0 / 140.0 * 44100.0, 2.0);
    // 140 bpm puts the echo at frame 18900. The three invalid tempos must leave it there, so they
    // have to follow the 140 bpm call.
    EXPECT_NEAR (echoAt (0.0f), 60.0 / 140.0 * 44100.0, 2.0) << "0 bpm is no tempo";
    EXPECT_NEAR (echoAt (-5.0f), 60.0 / 140.0 * 44100.0, 2.0);
    EXPECT_NEAR (echoAt (std::nanf ("")), 60.0 / 140.0 * 44100.0, 2.0);
    // A valid tempo after the invalid ones still takes effect, moving the echo to frame 26460.
    EXPECT_NEAR (echoAt (100.0f), 60.0 / 100.0 * 44100.0, 2.0);
}
