// The FL Studio deliverable: one RuvoFl per plug-in instance presents a Ruvo processor and its
// editor to FL Studio through the host's native plug-in interface.
#include "processor/RuvoProcessor.h"
#include "wrappers/fl/FlInterface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(_WIN32)
 #define RUVO_FL_EXPORT extern "C" __declspec (dllexport)
#else
 #define RUVO_FL_EXPORT extern "C" __attribute__ ((visibility ("default")))
#endif

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// JUCE defines this function in its Linux event code but does not offer it in its public headers,
// so it is declared here for RuvoFlDispatchMessages at the end of the file.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace
{
// Set while this thread applies a value or a state that came from the host, so that the
// changes it makes are not reported back.
thread_local bool applyingHostChange = false;

// The previous value is put back instead of false, so a nested scope does not end the outer one
// early. The flag is per thread: a change made on another thread at the same moment still reaches
// the host.
struct ScopedHostChange
{
    ScopedHostChange() : previous (applyingHostChange) { applyingHostChange = true; }
    ~ScopedHostChange() { applyingHostChange = previous; }
    bool previous;
};

// FL's integer for a full normalised value. The range is inclusive at both ends: 0.0 is 0, 0.25 is
// 16384 and 1.0 is 65536.
constexpr int flValueScale = 65536;
// Block lengths and rates from the host outside these limits are ignored, and the previous setting
// stays in force.
constexpr intptr_t smallestBlock = 1, largestBlock = 65536;
constexpr intptr_t lowestRate = 8000, highestRate = 768000;
// 16 MiB, the largest state accepted on load. It also keeps the length well inside the int that
// setStateInformation takes.
constexpr juce::uint32 largestState = 0x1000000;

// The FL parameter order: these ids first, in this order; anything else after them.
const char* const flParamOrder[] = {
    "effect", "in_gain", "out_gain", "mix", "bypass", "delta", "gain_match",
    "iikuu.b1on", "iikuu.b1type", "iikuu.b1freq", "iikuu.b1gain", "iikuu.b1q", "iikuu.b1slope", "iikuu.b1route", "iikuu.b1dynthr", "iikuu.b1dynrange",
    "iikuu.b2on", "iikuu.b2type", "iikuu.b2freq", "iikuu.b2gain", "iikuu.b2q", "iikuu.b2slope", "iikuu.b2route", "iikuu.b2dynthr", "iikuu.b2dynrange",
    "iikuu.b3on", "iikuu.b3type", "iikuu.b3freq", "iikuu.b3gain", "iikuu.b3q", "iikuu.b3slope", "iikuu.b3route", "iikuu.b3dynthr", "iikuu.b3dynrange",
    "iikuu.b4on", "iikuu.b4type", "iikuu.b4freq", "iikuu.b4gain", "iikuu.b4q", "iikuu.b4slope", "iikuu.b4route", "iikuu.b4dynthr", "iikuu.b4dynrange",
    "iikuu.b5on", "iikuu.b5type", "iikuu.b5freq", "iikuu.b5gain", "iikuu.b5q", "iikuu.b5slope", "iikuu.b5route", "iikuu.b5dynthr", "iikuu.b5dynrange",
    "iikuu.b6on", "iikuu.b6type", "iikuu.b6freq", "iikuu.b6gain", "iikuu.b6q", "iikuu.b6slope", "iikuu.b6route", "iikuu.b6dynthr", "iikuu.b6dynrange",
    "moltibandi.lowamount", "moltibandi.midamount", "moltibandi.highamount", "moltibandi.speed", "moltibandi.upward", "moltibandi.lowx",
    "moltibandi.highx", "moltibandi.lowthr", "moltibandi.lowgain", "moltibandi.midthr", "moltibandi.midgain", "moltibandi.highthr",
    "moltibandi.highgain",
    "masteri.loudness", "masteri.intensity", "masteri.tone", "masteri.glue", "masteri.width", "masteri.target", "masteri.assistant",
    "masteri.bass", "masteri.air", "masteri.warmth", "masteri.monobass", "masteri.ceiling", "masteri.release",
    "presoori.threshold", "presoori.ratio", "presoori.attack", "presoori.release", "presoori.makeup", "presoori.character", "presoori.knee",
    "presoori.automakeup", "presoori.autorelease", "presoori.rms", "presoori.link", "presoori.lookahead", "presoori.scsource", "presoori.schp",
    "presoori.saturation",
    "diilei.sync", "diilei.note", "diilei.feedback", "diilei.level", "diilei.tone", "diilei.duck", "diilei.mode", "diilei.time",
    "diilei.pingpong", "diilei.lowcut", "diilei.mod", "diilei.drive", "diilei.spread", "diilei.width", "diilei.freeze", "diilei.killdry",
    "riiverbi.mode", "riiverbi.size", "riiverbi.decay", "riiverbi.predelay", "riiverbi.damping", "riiverbi.level", "riiverbi.lowcut",
    "riiverbi.highcut", "riiverbi.early", "riiverbi.diffusion", "riiverbi.moddepth", "riiverbi.width", "riiverbi.bassmult", "riiverbi.duck",
    "riiverbi.freeze", "riiverbi.killdry",
    "flainsari.rate", "flainsari.depth", "flainsari.feedback", "flainsari.manual", "flainsari.style", "flainsari.sync", "flainsari.note",
    "flainsari.stereo", "flainsari.shape", "flainsari.age",
    "feisseri.rate", "feisseri.depth", "feisseri.feedback", "feisseri.stages", "feisseri.centre", "feisseri.style", "feisseri.sync",
    "feisseri.note", "feisseri.stereo",
    "dissari.drive", "dissari.character", "dissari.tone", "dissari.autogain", "dissari.bias", "dissari.dynamics", "dissari.prehp",
    "dissari.postlp", "dissari.quality",
    "bittikrassari.bits", "bittikrassari.rate", "bittikrassari.noise", "bittikrassari.wobble", "bittikrassari.wobblerate",
    "bittikrassari.quantizer", "bittikrassari.antialias", "bittikrassari.smooth", "bittikrassari.jitter",
    "nakkimuki.fat", "nakkimuki.grease", "nakkimuki.source", "nakkimuki.autogain", "nakkimuki.low", "nakkimuki.mid", "nakkimuki.high",
    "nakkimuki.sub", "nakkimuki.squash", "nakkimuki.ceiling", "nakkimuki.monobass",
    "limitteri.gain", "limitteri.ceiling", "limitteri.release", "limitteri.style", "limitteri.target", "limitteri.learn", "limitteri.lookahead",
    "limitteri.truepeak", "limitteri.dither",
    "diiassari.threshold", "diiassari.freq", "diiassari.range", "diiassari.mode", "diiassari.listen", "diiassari.tracking",
    "diiassari.detection", "diiassari.attack", "diiassari.release",
    "chorus.rate", "chorus.depth", "chorus.voices", "chorus.width", "chorus.level", "chorus.style", "chorus.delay", "chorus.feedback",
    "chorus.tone", "chorus.lowcut", "chorus.drift", "chorus.warmth", "chorus.sync", "chorus.note", "chorus.killdry",
    "dissari.cabinet", "bittikrassari.model", "bittikrassari.glitch", "nakkimuki.lard",
};

// A parameter's position in the result is its FL index, so moving or inserting an id in the table
// shifts the index of everything behind it. An id that no parameter has is skipped and leaves no
// gap. The pointers still belong to the processor.
std::vector<juce::AudioProcessorParameter*> buildFlParameterOrder (ruvo::RuvoProcessor& processor)
{
    std::vector<juce::AudioProcessorParameter*> order;
    const auto& all = processor.getParameters();
    for (const char* id : flParamOrder)
        for (auto* p : all)
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == id)
                order.push_back (p);
    // Parameters the table does not name follow in the processor's own order, so none is out of
    // the host's reach.
    for (auto* p : all)
        if (std::find (order.begin(), order.end(), p) == order.end())
            order.push_back (p);
    return order;
}

// FL's texts are plain 8-bit: the Finnish letters lose their dots, the infinity sign becomes
// "inf", and anything else outside ASCII is dropped.
juce::String toHostAscii (const juce::String& text)
{
    juce::String out;
    // Walks code points, not bytes, so a letter stored as several UTF-8 bytes is matched once. For
    // example, an infinity sign followed by " dB" becomes "inf dB".
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c >= 0x01 && c <= 0x7F)
            out += juce::String::charToString (c);
        else if (c == 0xC4 || c == 0xC5)
            out += "A";
        else if (c == 0xD6)
            out += "O";
        else if (c == 0xE4 || c == 0xE5)
            out += "a";
        else if (c == 0xF6)
            out += "o";
        else if (c == 0x221E)
            out += "inf";
    }
    return out;
}

// Rounds to the nearest step: 0.5 gives 32768. accessParameter divides by the same scale on the
// way back.
int toHostValue (const juce::AudioProcessorParameter& parameter) { return juce::roundToInt (parameter.getValue() * (float) flValueScale); }

juce::String valueTextFor (const juce::AudioProcessorParameter& parameter, float value)
{
    // The value may come straight from the host, so it is clamped before the parameter formats it.
    // The 64 is the longest text asked for.
    return parameter.getText (juce::jlimit (0.0f, 1.0f, value), 64);
}

// Every buffer passed here must hold 256 bytes, terminator included; longer text is cut. Callers
// pass text through toHostAscii first, so one character is one byte.
void copyToHostBuffer (const juce::String& text, char* out) { text.copyToUTF8 (out, 256); }

// Two tables tie the sides together: flParams goes from FL index to parameter, flIndexOfParam from
// the processor's index back to FL's. Host calls come in through the TFruityPlug slots; changes
// made by the editor or processor go out through the listener callbacks, directly on the message
// thread and through the async updater from any other thread.
class RuvoFl final : public TFruityPlug,
                     private juce::AudioProcessorListener,
                     private juce::AudioPlayHead,
                     private juce::AsyncUpdater,
                     private juce::ComponentListener,
                     private juce::AudioProcessorEditorHostContext
{
public:
    RuvoFl (FlHost* hostToUse, intptr_t handle) : host (hostToUse)
    {
        flParams = buildFlParameterOrder (processor);
        // -1 marks a processor parameter without an FL index; the listener and the context menu
        // check for it.
        flIndexOfParam.assign ((size_t) processor.getParameters().size(), -1);
        for (size_t i = 0; i < flParams.size(); ++i)
        {
            const int index = flParams[i]->getParameterIndex();
            if (index >= 0 && index < (int) flIndexOfParam.size())
                flIndexOfParam[(size_t) index] = (int) i;
        }
        // Atomics cannot be moved, so this is a fixed array instead of a vector. Its length must
        // match flParams, which does not change after construction.
        pendingHostUpdate = std::make_unique<std::atomic<bool>[]> (flParams.size());
        for (size_t i = 0; i < flParams.size(); ++i)
            pendingHostUpdate[i] = false;

        info.version = 1;
        info.fullName = const_cast<char*> ("Ruvo");
        info.shortName = const_cast<char*> ("Ruvo");
        info.flags = 0xA00000;
        info.parameterCount = (int) flParams.size();
        hostHandle = handle;
        pluginInfo = &info;

        // renderAudio hands the processor four channels, the main pair and the side-chain pair, so
        // the buses are enabled before the first prepare.
        processor.enableAllBuses();
        processor.setPlayHead (this);
        // Listening starts before prepare, so a latency change announced while preparing is heard
        // and passed on to the host.
        processor.addListener (this);
        prepare();
        sendHostMessage (33, 0, 1);
    }

    ~RuvoFl() override
    {
        // The editor goes while the processor it belongs to is still whole.
        closeEditor();
        // Stop hearing of changes first, so nothing can trigger an update once it is cancelled.
        processor.removeListener (this);
        cancelPendingUpdate();
        processor.setPlayHead (nullptr);
    }

    //==============================================================================
    // Host messages

    intptr_t handleHostMessage (intptr_t id, intptr_t index, intptr_t value) override
    {
        // As an unsigned number a negative id matches no case and falls through to the default.
        switch ((uintptr_t) id)
        {
            case 0:
                // The value is the parent window's handle. Zero just closes the editor; any other
                // value closes an open one and builds a new one in that window.
                closeEditor();
                if (value != 0)
                    openEditor (reinterpret_cast<void*> (value));
                return 0;
            case 1:
                // Bit 4 of the value selects offline rendering: 16 turns it on, 0 turns it off.
                processor.setNonRealtime ((value & 16) != 0);
                return 0;
            case 2:
            {
                // renderAudio holds the same lock for its whole call, so the active effect is not
                // cleared in the middle of a block.
                const juce::ScopedLock sl (processor.getCallbackLock());
                processor.effectSwitcher.effects[(size_t) processor.effectSwitcher.active.load()]->reset();
                return 0;
            }
            case 3:
                // A repeat of the current length is dropped too, which spares the processor a
                // needless prepare.
                if (value >= smallestBlock && value <= largestBlock && value != blockSize)
                    requestPrepare (sampleRate, (int) value);
                return 0;
            case 4:
                if (value >= lowestRate && value <= highestRate && (double) value != sampleRate)
                    requestPrepare ((double) value, blockSize);
                return 0;
            case 12:
                playing = value != 0;
                return 0;
            case 26:
            {
                auto* parameter = getFlParameter (index);
                if (parameter == nullptr)
                    return 0;
                // Bit 0 marks a stepped parameter and bit 2 one whose default sits in the middle.
                // A continuous parameter with default 0.5 gives 4, a stepped one with the same
                // default gives 5.
                intptr_t flags = parameter->isDiscrete() ? 1 : 0;
                if (std::abs (parameter->getDefaultValue() - 0.5f) < 0.0001f)
                    flags |= 4;
                return flags;
            }
            default:
                return 0;
        }
    }

    //==============================================================================
    // Parameters

    int accessParameter (int flIndex, int value, int flags) override
    {
        auto* parameter = getFlParameter (flIndex);
        if (parameter == nullptr)
            return 0;

        // A call that does not read gets its own value back as the result.
        int result = value;
        if ((flags & 1) != 0)
        {
            // setValueNotifyingHost calls this object's own listener before it returns. Without
            // the guard the host's change would be reported straight back to the host.
            const ScopedHostChange hostChange;
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, (float) value / (float) flValueScale));
        }
        else if ((flags & 2) != 0)
        {
            // Reached when the set bit is clear: with both bits given, setting wins and the
            // incoming value is returned unchanged.
            result = toHostValue (*parameter);
        }
        // Comes after the set, so the hint shows the new value.
        if ((flags & 4) != 0)
            showParameterHint (*parameter);
        return result;
    }

    void describeParameter (int section, int flIndex, int value, char* out) override
    {
        if (out == nullptr)
            return;
        // An unknown parameter or section leaves the host with an empty string instead of whatever
        // the buffer held.
        out[0] = 0;
        auto* parameter = getFlParameter (flIndex);
        if (parameter == nullptr)
            return;
        juce::String text;
        // Section 0 asks for the name, section 1 for the text of the value passed in, which need
        // not be the parameter's current one.
        if (section == 0)
            text = parameter->getName (100);
        else if (section == 1)
            text = valueTextFor (*parameter, (float) value / (float) flValueScale);
        else
            return;
        copyToHostBuffer (toHostAscii (text), out);
    }

    //==============================================================================
    // Audio

    int handleHostEvent (int id, int value, int) override
    {
        if (id == 0)
        {
            float tempo = 0.0f;
            // The int carries the bits of a float, so they are copied, not converted: 0x42F00000
            // is 120.0. A tempo that is zero, negative or not a number leaves the last one
            // standing.
            std::memcpy (&tempo, &value, sizeof (tempo));
            if (tempo > 0.0f)
                bpm = tempo;
        }
        return 0;
    }

    // Source and dest hold interleaved stereo frames, while the processor wants separate channels.
    // Each pass splits a stretch into the work buffer, processes it there and weaves the first two
    // channels back together.
    void renderAudio (float* source, float* dest, int length) override
    {
        if (source == nullptr || dest == nullptr || length <= 0)
            return;

        // Starts out empty, so a host that fills in nothing counts as having no side-chain.
        FlInputBuffer second { nullptr, 0 };
        host->fetchInputBuffer (hostHandle, 1, &second);
        // A side-chain only when the host says it holds audio and also hands a buffer.
        const auto* sidechain = (second.flags & 1) != 0 ? static_cast<const float*> (second.buffer) : nullptr;

        // prepare takes this lock as well, so the work buffer cannot be resized while its pointers
        // are in use below.
        const juce::ScopedLock sl (processor.getCallbackLock());
        const int step = workBuffer.getNumSamples();
        if (step < 1 || workBuffer.getNumChannels() < 4)
            return;

        // The host may ask for more frames than were prepared. With a step of 1024 and a length of
        // 2500 the passes take 1024, 1024 and 452 frames.
        for (int position = 0; position < length; position += step)
        {
            const int n = std::min (length - position, step);
            // The view borrows the work buffer's memory under a shorter length, so nothing is
            // copied and the processor sees exactly n samples.
            juce::AudioBuffer<float> view (workBuffer.getArrayOfWritePointers(), 4, n);
            float* channels[4] { view.getWritePointer (0), view.getWritePointer (1), view.getWritePointer (2), view.getWritePointer (3) };
            // Two floats make a frame, so position 1024 starts at float 2048.
            const float* frames = source + 2 * (size_t) position;
            for (int i = 0; i < n; ++i)
            {
                channels[0][i] = frames[2 * i];
                channels[1][i] = frames[2 * i + 1];
            }
            if (sidechain != nullptr)
            {
                const float* side = sidechain + 2 * (size_t) position;
                for (int i = 0; i < n; ++i)
                {
                    channels[2][i] = side[2 * i];
                    channels[3][i] = side[2 * i + 1];
                }
            }
            else
            {
                // The work buffer still holds the previous pass, which would otherwise be heard by
                // the processor as a side-chain.
                juce::FloatVectorOperations::clear (channels[2], n);
                juce::FloatVectorOperations::clear (channels[3], n);
            }

            processor.processBlock (view, midi);

            // This pass's input was read in full before the first write, so the host may hand over
            // the same buffer as source and dest.
            float* out = dest + 2 * (size_t) position;
            for (int i = 0; i < n; ++i)
            {
                out[2 * i] = channels[0][i];
                out[2 * i + 1] = channels[1][i];
            }
        }
    }

    //==============================================================================
    // State: a 32-bit length, then the processor's block

    void streamState (IStream* stream, BOOL save) override
    {
        if (stream == nullptr)
            return;

        if (save != 0)
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            juce::uint32 n = (juce::uint32) block.getSize();
            // Written byte by byte, lowest first, so the layout does not depend on the machine: a
            // block of 300 bytes starts with 2C 01 00 00.
            const unsigned char length[4] { (unsigned char) (n & 0xff), (unsigned char) ((n >> 8) & 0xff), (unsigned char) ((n >> 16) & 0xff),
                                            (unsigned char) (n >> 24) };
            if (writeStreamFully (stream, length, 4))
                writeStreamFully (stream, block.getData(), n);
            return;
        }

        unsigned char length[4];
        if (! readStreamFully (stream, length, 4))
            return;
        const auto n = juce::ByteOrder::littleEndianInt (length);
        // One unsigned comparison covers both ends: a length of 0 wraps to 0xFFFFFFFF and is
        // refused along with everything above the limit, while exactly 0x1000000 passes.
        if (n - 1u > largestState - 1u)
            return;

        // The length comes from the stream, so a failed allocation gives null here instead of
        // throwing into the host. The processor is touched only after every byte has arrived.
        std::unique_ptr<char[]> data (new (std::nothrow) char[n]);
        if (data == nullptr || ! readStreamFully (stream, data.get(), n))
            return;

        const ScopedHostChange hostChange;
        processor.setStateInformation (data.get(), (int) n);
    }

    // True when `count` bytes came; a stream that claims more than it was asked for has failed.
    static bool readStreamFully (IStream* stream, void* dest, ULONG count)
    {
        auto* bytes = static_cast<char*> (dest);
        while (count > 0)
        {
            ULONG read = 0;
            const HRESULT result = stream->Read (bytes, count, &read);
            // Success codes other than S_OK pass, since the byte count decides. A read of nothing
            // would loop forever, and one larger than the request would wrap the unsigned count.
            if (result < 0 || read == 0 || read > count)
                return false;
            bytes += read;
            count -= read;
        }
        return true;
    }

    // Writes until every byte is taken or the stream fails. A host stream may succeed without
    // filling in the count: a success that reports nothing took everything.
    static bool writeStreamFully (IStream* stream, const void* source, ULONG count)
    {
        const auto* bytes = static_cast<const char*> (source);
        while (count > 0)
        {
            ULONG written = 0;
            const HRESULT result = stream->Write (bytes, count, &written);
            if (result < 0 || written > count)
                return false;
            if (written == 0)
                return true;
            bytes += written;
            count -= written;
        }
        return true;
    }

    //==============================================================================
    // Editor

    void openEditor (void* parentWindow)
    {
        closeEditor();

        // JUCE hands back an editor that is already open elsewhere; that one is not ours.
        if (processor.getActiveEditor() != nullptr)
            return;
        editor.reset (processor.createEditorIfNeeded());
        if (editor == nullptr)
            return;

        editor->setHostContext (this);
        // Both are zero until an editor has been closed once, so the first one keeps its own
        // default size.
        if (savedEditorWidth != 0 || savedEditorHeight != 0)
            editor->setSize (savedEditorWidth, savedEditorHeight);
        editor->setTopLeftPosition (0, 0);
        editor->setOpaque (true);
        // Creates the native window as a child of the host's; the window handle exists from here
        // on.
        editor->addToDesktop (0, parentWindow);
        editor->setVisible (true);
        editorWindow = editor->getWindowHandle();
        // Added last, so the sizing above does not send the host a resize message.
        editor->addComponentListener (this);
    }

    void closeEditor()
    {
        if (editor != nullptr)
        {
            // Open menus borrow the editor's look and feel, so they must go before it does.
            juce::PopupMenu::dismissAllActiveMenus();
            editor->removeComponentListener (this);
            // Kept for the next openEditor, so the user's size survives closing and reopening
            // within this instance.
            savedEditorWidth = editor->getWidth();
            savedEditorHeight = editor->getHeight();
            editor->setHostContext (nullptr);
            // Deleting the editor clears the processor's pointer to it.
            editor.reset();
        }
        editorWindow = nullptr;
    }

    // FL's own menu for one parameter, shown as a JUCE popup whose items the host answers.
    struct FlMenu final : public juce::HostProvidedContextMenu
    {
        FlMenu (RuvoFl& ownerToUse, int index) : owner (&ownerToUse), flIndex (index) {}

        juce::PopupMenu getEquivalentPopupMenu() const override
        {
            juce::PopupMenu menu;
            if (owner == nullptr)
                return menu;
            // The host is asked for one entry at a time until it has no more; 100 bounds the loop.
            for (int i = 0; i < 100; ++i)
            {
                const auto* entry = reinterpret_cast<const FlMenuEntry*> (owner->sendHostMessage (18, flIndex, i));
                if (entry == nullptr || entry->name == nullptr)
                    break;
                juce::String name;
                // Each byte becomes the code point of the same number, so 0xE4 is a dotted a.
                // Reading through unsigned char keeps bytes above 0x7F from turning negative.
                for (const auto* c = reinterpret_cast<const unsigned char*> (entry->name); *c != 0; ++c)
                    name += juce::String::charToString ((juce::juce_wchar) *c);
                if (name == "-")
                {
                    // A separator still uses up its number. In a menu of "A", "-", "B" the last
                    // item answers as 2, as the host counts it.
                    menu.addSeparator();
                    continue;
                }
                juce::PopupMenu::Item item (name);
                item.setEnabled ((entry->flags & 1) == 0);
                item.setTicked ((entry->flags & 2) != 0);
                // The action checks that its instance still lives: a menu can outlast it.
                item.setAction ([weak = juce::WeakReference<RuvoFl> (owner.get()), index = flIndex, i]
                {
                    if (auto* instance = weak.get())
                        instance->sendHostMessage (0, index, i);
                });
                menu.addItem (std::move (item));
            }
            return menu;
        }

        void showNativeMenu (juce::Point<int>) const override
        {
            if (owner == nullptr || owner->editor == nullptr)
                return;
            // In the editor's colours, like every menu of the editor.
            auto menu = getEquivalentPopupMenu();
            menu.setLookAndFeel (&owner->editor->getLookAndFeel());
            // The deletion check dismisses the menu if the editor goes first, because the menu
            // draws with the editor's look and feel.
            menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition().withDeletionCheck (*owner->editor));
        }

        juce::WeakReference<RuvoFl> owner;
        int flIndex;
    };

    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* parameter) const override
    {
        if (parameter == nullptr)
            return {};
        const int index = parameter->getParameterIndex();
        if (index < 0 || index >= (int) flIndexOfParam.size() || flIndexOfParam[(size_t) index] < 0)
            return {};
        // The method is const but choosing an item sends the host a message, hence the const_cast.
        return std::make_unique<FlMenu> (const_cast<RuvoFl&> (*this), flIndexOfParam[(size_t) index]);
    }

    intptr_t sendHostMessage (intptr_t id, intptr_t index, intptr_t value) { return host->sendMessage (hostHandle, id, index, value); }

private:
    juce::AudioProcessorParameter* getFlParameter (intptr_t flIndex) const
    {
        // Checked at full width before any narrowing. Callers must handle null, which is the
        // answer for every index outside the list.
        if (flIndex < 0 || flIndex >= (intptr_t) flParams.size())
            return nullptr;
        return flParams[(size_t) flIndex];
    }

    void prepare()
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        // The buffer's length is always the prepared block size, because renderAudio takes its
        // step from it and so never gives the processor more than it was prepared for.
        if (workBuffer.getNumChannels() != 4 || workBuffer.getNumSamples() != blockSize)
            workBuffer.setSize (4, blockSize, false, true, false);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // The processor's timer runs on the message thread: preparing happens there too.
    void requestPrepare (double rate, int block)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            sampleRate = rate;
            blockSize = block;
            prepare();
            return;
        }
        // Once on the message thread the call runs again and takes the branch above. The instance
        // may be gone by then, hence the weak reference. Until it runs, rendering goes on with the
        // old settings.
        juce::MessageManager::callAsync ([weak = juce::WeakReference<RuvoFl> (this), rate, block]
        {
            if (auto* self = weak.get())
                self->requestPrepare (rate, block);
        });
    }

    void showParameterHint (juce::AudioProcessorParameter& parameter)
    {
        char hint[256];
        copyToHostBuffer (toHostAscii (parameter.getName (100) + ": " + valueTextFor (parameter, parameter.getValue())), hint);
        host->setHintText (hostHandle, hint);
    }

    void sendParameterToHost (int flIndex)
    {
        host->reportParameterValue (hostHandle, flIndex, toHostValue (*flParams[(size_t) flIndex]));
        showParameterHint (*flParams[(size_t) flIndex]);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float) override
    {
        if (applyingHostChange || parameterIndex < 0 || parameterIndex >= (int) flIndexOfParam.size())
            return;
        const int flIndex = flIndexOfParam[(size_t) parameterIndex];
        if (flIndex < 0)
            return;
        // Off the message thread, only a flag is set here. Several changes to one parameter before
        // the update runs collapse into a single report of the latest value.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            sendParameterToHost (flIndex);
            return;
        }
        // The flag must be set before the update is triggered, or the update could run without
        // seeing it.
        pendingHostUpdate[(size_t) flIndex].store (true);
        triggerAsyncUpdate();
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        // Each flag is cleared before the value is read, so a change that arrives in between sets
        // it again and is reported by a further update.
        for (size_t i = 0; i < flParams.size(); ++i)
            if (pendingHostUpdate[i].exchange (false))
            {
                host->reportParameterValue (hostHandle, (int) i, toHostValue (*flParams[i]));
                showParameterHint (*flParams[i]);
            }

        const int latency = processor.getLatencySamples();
        // Starts from 0, so a processor without latency sends nothing. A change from 0 to 512 is
        // sent once, however many updates follow.
        if (latency != reportedLatency)
        {
            reportedLatency = latency;
            sendHostMessage (30, 0, latency);
        }
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        // The tempo is always given, 120 until the host sends one. Fields not set here stay empty,
        // so the processor sees no song position.
        position.setBpm ((double) bpm.load());
        if (playing.load())
            position.setIsPlaying (true);
        return position;
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            sendHostMessage (2, 0, 0);
    }

    // Declared ahead of the processor and the editor, so JUCE is up before they are built and is
    // shut down after they are destroyed.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    FlHost* host;
    ruvo::RuvoProcessor processor;
    std::vector<juce::AudioProcessorParameter*> flParams;
    std::vector<int> flIndexOfParam;
    std::unique_ptr<std::atomic<bool>[]> pendingHostUpdate;
    double sampleRate = 44100.0;
    int blockSize = 1024;
    juce::AudioBuffer<float> workBuffer;
    juce::MidiBuffer midi;
    // Written by the host's calls and read through getPosition during processing, which may be on
    // another thread.
    std::atomic<float> bpm { 120.0f };
    std::atomic<bool> playing { false };
    int reportedLatency = 0;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int savedEditorWidth = 0, savedEditorHeight = 0;

    // One record serves all instances; pluginInfo points at it, so it must outlive each of them.
    static FlPluginInfo info;

    JUCE_DECLARE_WEAK_REFERENCEABLE (RuvoFl)
};

FlPluginInfo RuvoFl::info {};
} // namespace

RUVO_FL_EXPORT TFruityPlug* CreatePlugInstance (FlHost* host, intptr_t hostHandle)
{
    if (host == nullptr)
        return nullptr;
    // The host owns the instance and ends it through destroyInstance, which deletes it.
    return new RuvoFl (host, hostHandle);
}

// The library exports CreatePlugInstance alone where the host runs the message loop.
#if JUCE_LINUX || JUCE_BSD
// FL Studio drives JUCE's message loop itself on Windows. On Linux nothing runs JUCE's
// messages unless somebody dispatches them: a Linux host calls this from its main thread
// (the thread that created the first instance), regularly, for at most `maxMilliseconds`.
// Returns the number of messages dispatched.
RUVO_FL_EXPORT int RuvoFlDispatchMessages (int maxMilliseconds)
{
    int dispatched = 0;
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return 0;
    // The limit is clamped: 5000 becomes 1000 and a negative value becomes 0.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jlimit (0, 1000, maxMilliseconds);
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
        ++dispatched;
        // Checked after each message, so even a limit of 0 dispatches one if it is waiting, and a
        // slow message can overrun the limit.
        if (juce::Time::getMillisecondCounter() >= until)
            break;
    }
    return dispatched;
}
#endif
