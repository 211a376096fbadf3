#pragma once

// The VST3 state road from the host's side: the built Ruvo.vst3 loaded through JUCE's own VST3
// hosting, and outside bytes handed to it as its component state, either through JUCE's host
// state block (a stream without a size, read in pieces of 4 kB) or through a stream of the
// host's that declares a size, not always the true one, and delivers in pieces. Shared by the fuzz harness, its seed writer and the suite's replay of the corpus.
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>

#include <cstring>
#include <memory>

namespace ruvo::fuzz
{

class Vst3StateRoad
{
public:
    // An input's first byte chooses how the host delivers the rest: even, JUCE's hosting with
    // its state block; odd, a stream whose next four bytes (little-endian) are added to the size
    // it declares and whose sixth byte, plus one, is the most it delivers at each read.
    static constexpr size_t streamHeaderSize = 6;

    explicit Vst3StateRoad (const juce::String& bundlePath)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::File (bundlePath).getFullPathName());
        if (types.size() != 1)
            return;
        juce::String error;
        instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        if (instance != nullptr)
            instance->prepareToPlay (48000.0, 512);
    }

    ~Vst3StateRoad()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    bool isLoaded() const { return instance != nullptr; }
    juce::AudioPluginInstance& plugin() { return *instance; }

    // The plug-in's own state (its component stream), as the host saves it.
    juce::MemoryBlock componentState()
    {
        juce::MemoryBlock hostState, component;
        instance->getStateInformation (hostState);
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* element = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (element->getAllSubText());
        return component;
    }

    // Hands `data` to the plug-in as its component state in JUCE's host state block.
    void setComponentState (const void* data, size_t size)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        instance->setStateInformation (block.getData(), (int) block.getSize());
    }

    void setComponentState (const juce::MemoryBlock& state) { setComponentState (state.getData(), state.getSize()); }

    // Hands `data` to the plug-in's component directly, in a host stream that declares a size
    // `sizeError` off the truth and delivers at most `maxPiece` bytes at each read.
    void setComponentStateThroughStream (const void* data, size_t size, juce::int64 sizeError, int maxPiece)
    {
        struct ComponentOf : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } found;
        instance->getExtensions (found);
        auto* component = found.component;
        if (component == nullptr)
            return;
        auto* stream = new HostStream (data, (Steinberg::int64) size, (Steinberg::int64) size + sizeError, maxPiece);
        component->setState (stream);
        stream->release();
    }

    // Delivers an input as its first byte says (see streamHeaderSize).
    void deliver (const juce::uint8* data, size_t size)
    {
        if (size == 0)
            return;
        if ((data[0] & 1) == 0 || size < streamHeaderSize)
            setComponentState (data + 1, size - 1);
        else
            setComponentStateThroughStream (data + streamHeaderSize, size - streamHeaderSize,
                                            (juce::int32) juce::ByteOrder::littleEndianInt (data + 1), (int) data[5] + 1);
    }

    // Runs two blocks of silence, which carry the host's parameter changes to the plug-in.
    void settle()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 2; ++i)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
        }
    }

    // Sets `reference`, then delivers the input: true when the plug-in kept the reference
    // exactly, or took a state that reads back the same after another save and restore.
    bool inputIsHandled (const juce::MemoryBlock& reference, const juce::uint8* data, size_t size)
    {
        setComponentState (reference);
        const auto before = componentState();
        deliver (data, size);
        const auto after = componentState();
        if (after == before)
            return true;
        setComponentState (after);
        return componentState() == after;
    }

private:
    // A host's stream that declares a size of its own choosing and delivers in pieces. (The
    // VST3 SDK's memory stream, which JUCE's hosting hands over, declares no size at all.)
    class HostStream : public Steinberg::MemoryStream, public Steinberg::ISizeableStream
    {
    public:
        HostStream (const void* data, Steinberg::int64 size, Steinberg::int64 declared, Steinberg::int32 maxPiece)
            : declaredSize (declared),
              piece (maxPiece)
        {
            setSize (size);
            if (size > 0)
                std::memcpy (getData(), data, (size_t) size);
        }

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
        {
            if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream::iid))
            {
                addRef();
                *object = static_cast<Steinberg::ISizeableStream*> (this);
                return Steinberg::kResultOk;
            }
            return MemoryStream::queryInterface (iid, object);
        }

        Steinberg::uint32 PLUGIN_API addRef() override { return MemoryStream::addRef(); }
        Steinberg::uint32 PLUGIN_API release() override { return MemoryStream::release(); }

        Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
        {
            return MemoryStream::read (buffer, juce::jmin (numBytes, piece), numBytesRead);
        }

        Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
        {
            size = declaredSize;
            return Steinberg::kResultTrue;
        }

        Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kResultFalse; }

    private:
        Steinberg::int64 declaredSize;
        Steinberg::int32 piece;
    };

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

} // namespace ruvo::fuzz
