// Forged component states handed to the built Ruvo.vst3 through JUCE's own VST3 hosting: sizes
// declared inside the state (JUCE's private-data trailer, the plug-in block's length) that do
// not match its bytes, the trailer alone, truncations, and host streams that lie about their
// size. A refused state keeps what was set before; none may read past the bytes it was given
// (the sanitized tree catches that).
#include "fuzz/Vst3StateRoad.h"
#include "tests/host/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using ruvo::fuzz::Vst3StateRoad;

constexpr char trailerId[] = "JUCEPrivateData";
constexpr size_t trailerIdSize = sizeof (trailerId) - 1;
// A leading zero word, the private data's size, the identifier: JUCE's wrapper writes no
// private data for a plug-in with a bypass parameter of its own.
constexpr size_t trailerSize = 8 + 8 + trailerIdSize;

juce::MemoryBlock bytes (const void* data, size_t size) { return juce::MemoryBlock (data, size); }

juce::MemoryBlock word64 (juce::uint64 v)
{
    const auto little = juce::ByteOrder::swapIfBigEndian (v);
    return juce::MemoryBlock (&little, 8);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const char* id)
{
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == juce::String (ruvo::test::vst3ParamId (id)))
                return p;
    return nullptr;
}

juce::MemoryBlock operator+ (juce::MemoryBlock a, const juce::MemoryBlock& b)
{
    a.append (b.getData(), b.getSize());
    return a;
}

// `leadingWord`: the word the wrapper writes as zero and never reads.
juce::MemoryBlock trailer (juce::uint64 declaredPrivateSize, juce::uint64 leadingWord = 0)
{
    return word64 (leadingWord) + word64 (declaredPrivateSize) + bytes (trailerId, trailerIdSize);
}

// A saved component state: the plug-in's block (its binary XML: magic, length, text, zero)
// followed by JUCE's trailer.
struct SavedState
{
    juce::MemoryBlock block;

    explicit SavedState (const juce::MemoryBlock& state)
        : block (state.getData(), state.getSize() >= trailerSize ? state.getSize() - trailerSize : 0)
    {
    }

    juce::uint32 xmlLength() const { return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4); }

    // The block with its length word replaced and, if asked, its closing zero made a space, so
    // that nothing but the size it is handed stops a reader.
    juce::MemoryBlock withLength (juce::uint32 length, bool keepZero = true) const
    {
        auto b = block;
        auto* data = static_cast<char*> (b.getData());
        std::memcpy (data + 4, &length, 4);
        if (! keepZero)
            data[b.getSize() - 1] = ' ';
        return b;
    }
};

enum class Outcome
{
    kept,   // the state set before stays, exactly
    applied // the forged state's plug-in block is read in full
};

struct Forgery
{
    const char* name;
    std::function<juce::MemoryBlock (const SavedState&)> make;
    Outcome outcome;
};

class Vst3ForgedState : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (road.isLoaded());
        set ("mix", 0.37f);
        set ("effect", 5.0f / 13.0f);
        stateA = road.componentState();
        set ("mix", 0.81f);
        set ("effect", 9.0f / 13.0f);
        set ("out_gain", 0.3f);
        stateB = road.componentState();
        ASSERT_NE (stateA, stateB);
        ASSERT_GT (stateB.getSize(), trailerSize + 64);
        // What the wrapper writes: the plug-in's block, then the trailer with no private data.
        ASSERT_EQ (bytes (static_cast<const char*> (stateB.getData()) + stateB.getSize() - trailerSize, trailerSize), trailer (0));
    }

    void set (const char* id, float value)
    {
        auto* p = findParameter (road.plugin(), id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (value);
        road.settle();
    }

    float hostValue (const char* id) { return findParameter (road.plugin(), id)->getValue(); }

    // `throughHost`: the state went through JUCE's hosting, which then reads the plug-in's
    // parameters again (a stream handed to the component directly leaves the host's view as it was).
    void expect (Outcome outcome, const char* name, bool throughHost)
    {
        const auto now = road.componentState();
        if (outcome == Outcome::kept)
        {
            EXPECT_EQ (now, stateA) << name << ": the state set before changed";
        }
        else
        {
            EXPECT_EQ (now, stateB) << name << ": the plug-in block was not read as it stands";
        }
        if (throughHost)
        {
            EXPECT_NEAR (hostValue ("mix"), outcome == Outcome::kept ? 0.37f : 0.81f, 1.0e-4f) << name;
        }
    }

    Vst3StateRoad road { RUVO_VST3_PATH };
    juce::MemoryBlock stateA, stateB;
};

} // namespace

TEST_F (Vst3ForgedState, SizesInsideTheStateAreBoundedByItsBytes)
{
    // A private size that, subtracted as JUCE's unpatched wrapper did, left the plug-in a size
    // `beyond` bytes larger than the whole state.
    const auto past = [] (size_t beyond) { return (juce::uint64) 0 - (juce::uint64) (trailerSize + beyond); };
    const std::vector<Forgery> forgeries {
        { "trailer declares more private data than the state holds",
          [] (const SavedState& s) { return s.block + trailer (s.block.getSize() + 1); }, Outcome::kept },
        { "trailer declares all of the state as private data",
          [] (const SavedState& s) { return s.block + trailer (s.block.getSize()); }, Outcome::kept },
        { "trailer declares a negative size, which wrapped past the end",
          [&] (const SavedState& s) { return s.block + trailer (past (4096)); }, Outcome::kept },
        { "the same, with no zero byte in the block or the trailer: only the size stops a reader",
          [&] (const SavedState& s) { return s.withLength (0x7fffffff, false) + trailer (past (4096), 0x2020202020202020); }, Outcome::kept },
        { "trailer alone", [] (const SavedState&) { return trailer (0); }, Outcome::kept },
        { "trailer alone declaring one byte", [] (const SavedState&) { return trailer (1); }, Outcome::kept },
        { "trailer without its leading word",
          [] (const SavedState&) { return word64 (0) + bytes (trailerId, trailerIdSize); }, Outcome::kept },
        { "identifier alone", [] (const SavedState&) { return bytes (trailerId, trailerIdSize); }, Outcome::kept },
        { "state ending in the lead byte of a four-byte character",
          [] (const SavedState& s) { return s.block + juce::MemoryBlock (8, true) + word64 (0) + bytes ("JUCEPrivateDat\xf0", trailerIdSize); },
          Outcome::applied },
        { "truncated inside the XML",
          [] (const SavedState& s) { return bytes (s.block.getData(), s.block.getSize() / 2); }, Outcome::kept },
        { "truncated to the block's header", [] (const SavedState& s) { return bytes (s.block.getData(), 8); }, Outcome::kept },
        { "truncated by the trailer's last byte",
          [] (const SavedState& s) { return s.block + bytes (trailer (0).getData(), trailerSize - 1); }, Outcome::applied },
        { "empty", [] (const SavedState&) { return juce::MemoryBlock(); }, Outcome::kept },
        { "block declares more than its bytes", [] (const SavedState& s) { return s.withLength (0x7fffffff) + trailer (0); },
          Outcome::applied },
        { "block declares more than its bytes and has no end",
          [] (const SavedState& s) { return s.withLength (0x7fffffff, false) + trailer (0); }, Outcome::applied },
        { "block declares a negative length", [] (const SavedState& s) { return s.withLength (0x80000000u) + trailer (0); },
          Outcome::kept },
        { "block declares half its text", [] (const SavedState& s) { return s.withLength (s.xmlLength() / 2) + trailer (0); },
          Outcome::kept },
    };

    // Each through JUCE's hosting (a stream without a size, which the wrapper collects in a
    // growing buffer) and through a stream of the exact size read at once (which the wrapper
    // reads into a buffer of just that size, so that the sanitizer sees any read past it).
    const SavedState b (stateB);
    for (const auto& f : forgeries)
        for (bool throughHost : { true, false })
        {
            road.setComponentState (stateA);
            const auto forged = f.make (b);
            if (throughHost)
                road.setComponentState (forged.getData(), forged.getSize());
            else
                road.setComponentStateThroughStream (forged.getData(), forged.getSize(), 0, 1 << 30);
            expect (f.outcome, f.name, throughHost);
        }
}

TEST_F (Vst3ForgedState, HostStreamsThatLieAboutTheirSize)
{
    const auto n = (juce::int64) stateB.getSize();
    const struct
    {
        const char* name;
        juce::int64 sizeError;
        int piece;
        Outcome outcome;
    } streams[] {
        { "exact size, one read", 0, 1 << 30, Outcome::applied },
        { "exact size, three bytes a read", 0, 3, Outcome::applied },
        { "declares 100 kB more, 16 bytes a read", 100000, 16, Outcome::applied },
        { "declares fewer bytes than the plug-in block", -(juce::int64) trailerSize - 40, 1000, Outcome::kept },
        { "declares a few bytes fewer, cutting the trailer", -5, 1000, Outcome::applied },
        { "declares no size, one byte a read", -n, 1, Outcome::applied },
        { "declares a negative size", -n - 12345, 4096, Outcome::applied },
        { "declares more than the wrapper takes from a sized stream", 200 * 1024 * 1024, 5000, Outcome::applied },
    };
    for (const auto& s : streams)
    {
        road.setComponentState (stateA);
        road.setComponentStateThroughStream (stateB.getData(), stateB.getSize(), s.sizeError, s.piece);
        expect (s.outcome, s.name, false);
    }

    // An empty stream, whatever it declares, sets nothing.
    for (juce::int64 declared : { 0, 1, 1000, -1 })
    {
        road.setComponentState (stateA);
        road.setComponentStateThroughStream (nullptr, 0, declared, 64);
        expect (Outcome::kept, "empty stream", false);
    }
}

TEST_F (Vst3ForgedState, RegressionCorpusIsRefusedOrReadsBackTheSame)
{
    const auto files = juce::File (RUVO_SOURCE_DIR).getChildFile ("fuzz/corpus/vst3state").findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_GE (files.size(), 10);
    for (const auto& file : files)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        EXPECT_TRUE (road.inputIsHandled (stateA, static_cast<const juce::uint8*> (data.getData()), data.getSize())) << file.getFileName();
    }
}
