/*
 * Presents a JUCE AudioProcessor to a CLAP host. C function tables pass the host's calls on to a
 * ClapPlugin, which owns the processor and its editor. init() has to come first, as it fetches the
 * host's extensions and builds the parameter list; activate() then sizes the buffers that
 * process() needs. Host events go into the processor between slices of audio, while changes made
 * in the processor or editor arrive through listener callbacks and wait in a FIFO until process()
 * or flush() sends them.
 */
#include "wrappers/clap/ClapPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The usual JUCE plug-in hook: it makes a new processor, which the ClapPlugin constructor takes
// ownership of.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// JUCE's Linux message loop runs only when somebody dispatches it; a plug-in has no loop of its
// own, so the host's timer (or main-thread callback) drives it through this.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace ruvo::clap
{

namespace
{
// Set while a change that came from the host is being applied: it must not go back to the
// host as an output event.
thread_local bool applyingHostChange = false;

// Restores the former value instead of false, so a nested scope doesn't end the outer one early.
// The flag is per thread: while the audio thread applies automation, an edit by the user on the
// message thread is still reported.
struct ScopedHostChange
{
    ScopedHostChange() : previous (applyingHostChange) { applyingHostChange = true; }
    ~ScopedHostChange() { applyingHostChange = previous; }
    bool previous;
};

// Limits that activate() and loadState() enforce. They also keep the later casts to int in range:
// at most 65536 frames and 64 MiB of state.
constexpr double lowestRate = 8000.0, highestRate = 768000.0;
constexpr uint32_t largestBlock = 1u << 16;
constexpr size_t largestState = 64u * 1024u * 1024u;

// CLAP reads this list up to the null entry, so that entry has to stay last.
const char* const features[] = { "audio-effect", "multi-effects", "mastering", nullptr };

// With room for at least one byte the result is always terminated, even when nothing fits.
void copyText (const juce::String& text, char* buffer, uint32_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return;
    // Cut between characters so the host never gets half a UTF-8 sequence.
    const auto utf8 = text.toUTF8();
    size_t length = std::strlen (utf8.getAddress());
    if (length >= capacity)
    {
        length = capacity - 1;
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a character's
        // first byte. "aé" is three bytes; with a capacity of 3 the cut starts at 2, finds a
        // continuation byte, moves to 1 and leaves "a".
        while (length > 0 && (((unsigned char) utf8.getAddress()[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy (buffer, utf8.getAddress(), length);
    buffer[length] = 0;
}

// Null is a normal answer and means that the host lacks the extension. The cast trusts that Ext is
// the type that belongs to the id, so the two have to be changed together.
template <typename Ext>
const Ext* hostExtension (const clap_host* host, const char* id)
{
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;
    return static_cast<const Ext*> (host->get_extension (host, id));
}
} // namespace

juce::uint32 paramIdOf (const juce::String& id) noexcept
{
    // The hash is the parameter's CLAP id, which hosts store with automation, so neither the
    // formula nor a parameter's id text can change without breaking saved sessions. It wraps at 32
    // bits; "ab" gives 97 * 31 + 98 = 3105. Two texts with the same hash would share one entry in
    // indexById.
    juce::uint32 h = 0;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        h = 31u * h + (juce::uint32) *p;
    return h;
}

// The fields are filled by position and have to follow the order in clap_plugin_descriptor. The id
// is what the factory compares against and what a host remembers the plug-in by.
const clap_plugin_descriptor descriptor {
    { 1, 2, 10 },
    "audio.ruvo.ruvo",
    "Ruvo",
    "Ruvo Audio",
    "",
    "",
    "",
    "0.1.0",
    "Ruvo",
    features,
};

//------------------------------------------------------------------------------------------------
// The function tables a host calls

namespace
{
// The tables below are shared by all instances, so a call finds its own object through
// plugin_data.
ClapPlugin* self (const clap_plugin* p) { return ClapPlugin::from (p); }

// The tables are filled by position, in the order of the CLAP structs. Null output pointers are
// turned away here because the methods behind take references.
const clap_plugin_audio_ports audioPortsExtension {
    [] (const clap_plugin* p, bool isInput) { return self (p)->portCount (isInput); },
    [] (const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info)
    { return info != nullptr && self (p)->portInfo (index, isInput, *info); },
};

const clap_plugin_params paramsExtension {
    [] (const clap_plugin* p) { return self (p)->paramCount(); },
    [] (const clap_plugin* p, uint32_t index, clap_param_info* info) { return info != nullptr && self (p)->paramInfo (index, *info); },
    [] (const clap_plugin* p, clap_id id, double* value) { return value != nullptr && self (p)->paramValue (id, *value); },
    [] (const clap_plugin* p, clap_id id, double value, char* buffer, uint32_t capacity)
    { return buffer != nullptr && capacity > 0 && self (p)->valueToText (id, value, buffer, capacity); },
    [] (const clap_plugin* p, clap_id id, const char* text, double* value)
    { return text != nullptr && value != nullptr && self (p)->textToValue (id, text, *value); },
    [] (const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) { self (p)->flush (in, out); },
};

// Only the stream pointer is tested here; saveState() and loadState() test the function inside it.
const clap_plugin_state stateExtension {
    [] (const clap_plugin* p, const clap_ostream* stream) { return stream != nullptr && self (p)->saveState (*stream); },
    [] (const clap_plugin* p, const clap_istream* stream) { return stream != nullptr && self (p)->loadState (*stream); },
};

const clap_plugin_latency latencyExtension { [] (const clap_plugin* p) { return self (p)->latency(); } };
const clap_plugin_tail tailExtension { [] (const clap_plugin* p) { return self (p)->tail(); } };
// The timer's id is ignored, since init() registers just one timer.
const clap_plugin_timer_support timerExtension { [] (const clap_plugin* p, clap_id) { self (p)->onTimer(); } };

// The calls that answer false or do nothing are for scaling, floating windows and window titles:
// the editor is only ever embedded in a window that the host provides.
const clap_plugin_gui guiExtension {
    [] (const clap_plugin* p, const char* api, bool isFloating) { return self (p)->guiApiSupported (api, isFloating); },
    [] (const clap_plugin*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;
#if JUCE_WINDOWS
        *api = CLAP_WINDOW_API_WIN32;
#else
        *api = CLAP_WINDOW_API_X11;
#endif
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin* p, const char* api, bool isFloating) { return self (p)->guiCreate (api, isFloating); },
    [] (const clap_plugin* p) { self (p)->guiDestroy(); },
    [] (const clap_plugin*, double) { return false; },
    [] (const clap_plugin* p, uint32_t* w, uint32_t* h) { return w != nullptr && h != nullptr && self (p)->guiGetSize (*w, *h); },
    [] (const clap_plugin* p) { return self (p)->guiCanResize(); },
    [] (const clap_plugin* p, clap_gui_resize_hints* hints) { return hints != nullptr && self (p)->guiResizeHints (*hints); },
    [] (const clap_plugin* p, uint32_t* w, uint32_t* h) { return w != nullptr && h != nullptr && self (p)->guiAdjustSize (*w, *h); },
    [] (const clap_plugin* p, uint32_t w, uint32_t h) { return self (p)->guiSetSize (w, h); },
    [] (const clap_plugin* p, const clap_window* window) { return window != nullptr && self (p)->guiSetParent (*window); },
    [] (const clap_plugin*, const clap_window*) { return false; },
    [] (const clap_plugin*, const char*) {},
    [] (const clap_plugin* p) { return self (p)->guiShow (true); },
    [] (const clap_plugin* p) { return self (p)->guiShow (false); },
};
} // namespace

// Valid only for a struct filled in by the constructor below, which stores the object's address
// there.
ClapPlugin* ClapPlugin::from (const clap_plugin* p) noexcept { return static_cast<ClapPlugin*> (p->plugin_data); }

ClapPlugin::ClapPlugin (const clap_host* hostToUse) : host (hostToUse)
{
    // CLAP forbids calls into the host while a plug-in is being created, so this only fills the
    // table and makes the processor; the host is first called in init().
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin* p) { return self (p)->init(); };
    // The struct that the host holds is a member of the object, so its pointer is dead after this
    // call.
    plugin.destroy = [] (const clap_plugin* p) { delete self (p); };
    plugin.activate = [] (const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFramesCount)
    { return self (p)->activate (rate, minFrames, maxFramesCount); };
    plugin.deactivate = [] (const clap_plugin* p) { self (p)->deactivate(); };
    // Nothing is tracked here: whether process() may run depends on active alone.
    plugin.start_processing = [] (const clap_plugin*) { return true; };
    plugin.stop_processing = [] (const clap_plugin*) {};
    plugin.reset = [] (const clap_plugin* p) { self (p)->reset(); };
    plugin.process = [] (const clap_plugin* p, const clap_process* process)
    { return process != nullptr ? self (p)->process (*process) : CLAP_PROCESS_ERROR; };
    plugin.get_extension = [] (const clap_plugin* p, const char* id) { return self (p)->getExtension (id); };
    plugin.on_main_thread = [] (const clap_plugin* p) { self (p)->onMainThread(); };

    // This can leave processor null. init() tests for that and fails, which tells the host to
    // destroy the plug-in without using it.
    processor.reset (createPluginFilter());
}

ClapPlugin::~ClapPlugin()
{
    // The order matters. The editor refers to the processor and goes first, then the host's timer
    // stops, then the listener is removed so that releasing the processor can't call back into a
    // half-destroyed object.
    guiDestroy();
    if (hostTimers != nullptr && timerId != CLAP_INVALID_ID)
        hostTimers->unregister_timer (host, timerId);
    if (processor != nullptr)
    {
        processor->removeListener (this);
        // Covers a host that destroys the plug-in without deactivating it, so that prepareToPlay()
        // still gets its matching releaseResources().
        if (active.exchange (false))
            processor->releaseResources();
        processor->setPlayHead (nullptr);
    }
    processor.reset();
}

bool ClapPlugin::init()
{
    if (processor == nullptr)
        return false;

    hostParams = hostExtension<clap_host_params> (host, CLAP_EXT_PARAMS);
    hostLatency = hostExtension<clap_host_latency> (host, CLAP_EXT_LATENCY);
    hostTail = hostExtension<clap_host_tail> (host, CLAP_EXT_TAIL);
    hostState = hostExtension<clap_host_state> (host, CLAP_EXT_STATE);
    hostGui = hostExtension<clap_host_gui> (host, CLAP_EXT_GUI);
    hostTimers = hostExtension<clap_host_timer_support> (host, CLAP_EXT_TIMER_SUPPORT);

    // Main stereo in and out, and the stereo side-chain input enabled.
    auto layout = processor->getBusesLayout();
    // Bus 1 is the side-chain. If the processor turns the layout down it keeps its old one, and
    // render() then sees fewer than four input channels and leaves the side-chain out.
    if (layout.inputBuses.size() > 1)
    {
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        processor->setBusesLayout (layout);
    }

    // Parameters in the processor's order, with the name of the group each belongs to.
    std::function<void (const juce::AudioProcessorParameterGroup&)> collect = [&] (const juce::AudioProcessorParameterGroup& group)
    {
        // The walk goes depth first, as JUCE does when it numbers parameters. The listener
        // callbacks use JUCE's index directly on params, so the two orders have to agree: a
        // parameter that isn't a RangedAudioParameter would be skipped here and shift those after
        // it.
        for (auto* node : group)
        {
            if (auto* sub = node->getGroup())
                collect (*sub);
            else if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (node->getParameter()))
            {
                // The size before push_back is the index that the new parameter is about to get;
                // paramModules grows in step with params.
                indexById[paramIdOf (ranged->getParameterID())] = (int) params.size();
                if (ranged == processor->getBypassParameter())
                    bypassIndex = (int) params.size();
                params.push_back (ranged);
                paramModules.push_back (group.getName());
            }
        }
    };
    collect (processor->getParameterTree());

    // Joined only once params is complete. A change reported earlier would find no matching index
    // and be dropped.
    processor->setPlayHead (this);
    processor->addListener (this);

    // One call every 16 ms is about 60 a second. If the host refuses, the id is set to invalid,
    // which is how process() knows that it has to ask for main-thread callbacks instead.
    if (hostTimers != nullptr && hostTimers->register_timer != nullptr)
        if (! hostTimers->register_timer (host, 16, &timerId))
            timerId = CLAP_INVALID_ID;
    return true;
}

bool ClapPlugin::activate (double rate, uint32_t, uint32_t maxFramesCount)
{
    // NaN would pass both range comparisons, as they are false for it, so isfinite() is needed
    // too. 44100 Hz with 512 frames is accepted; 70000 frames exceed the limit of 65536 and are
    // refused.
    if (! std::isfinite (rate) || rate < lowestRate || rate > highestRate || maxFramesCount < 1 || maxFramesCount > largestBlock)
        return false;
    // A second activation without a deactivation releases the first one, so that prepare and
    // release stay paired.
    if (active.load())
        deactivate();

    sampleRate = rate;
    maxFrames = maxFramesCount;
    // The scratch buffers are allocated here so that render() needn't allocate on the audio
    // thread. maxFrames is enough, because process() cuts its slices to that length.
    spareChannels.setSize (2, (int) maxFrames, false, true, false);
    sidechainCopy.setSize (2, (int) maxFrames, false, true, false);
    sidechainCopy.clear();
    midi.ensureSize (16);

    // The rate and size are stored first, so that the processor's getters already give the new
    // values inside prepareToPlay().
    processor->setRateAndBufferSizeDetails (rate, (int) maxFrames);
    processor->prepareToPlay (rate, (int) maxFrames);
    // Set after the preparation, because process() refuses to run while this is false.
    active = true;

    // Activation is the one moment the host accepts a new latency without a restart.
    const auto newLatency = latency();
    // Compared after prepareToPlay(), where a processor may set its latency. An unchanged value
    // isn't reported again.
    if (newLatency != lastReportedLatency)
    {
        lastReportedLatency = newLatency;
        if (hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed (host);
    }
    return true;
}

void ClapPlugin::deactivate()
{
    // The exchange makes a repeated call harmless: only the first one finds true and releases.
    if (active.exchange (false))
        processor->releaseResources();
}

void ClapPlugin::reset() noexcept
{
    if (active.load())
        processor->reset();
}

const void* ClapPlugin::getExtension (const char* id) const noexcept
{
    if (id == nullptr)
        return nullptr;
    // As a juce::String the id is compared by its text; comparing the pointers would fail for a
    // host with its own copy of the constant.
    const juce::String name (id);
    if (name == CLAP_EXT_AUDIO_PORTS)
        return &audioPortsExtension;
    if (name == CLAP_EXT_PARAMS)
        return &paramsExtension;
    if (name == CLAP_EXT_STATE)
        return &stateExtension;
    if (name == CLAP_EXT_LATENCY)
        return &latencyExtension;
    if (name == CLAP_EXT_TAIL)
        return &tailExtension;
    if (name == CLAP_EXT_TIMER_SUPPORT)
        return &timerExtension;
    if (name == CLAP_EXT_GUI)
        return &guiExtension;
    // Null tells the host that the extension isn't supported.
    return nullptr;
}

// Called by the host's timer and by onMainThread(). On Windows there is nothing to do, since the
// host's own message loop also delivers the messages of JUCE's windows.
void ClapPlugin::onTimer()
{
#if JUCE_LINUX || JUCE_BSD
    // Dispatch what is pending, a few milliseconds at most, so the host's loop stays responsive.
    const auto until = juce::Time::getMillisecondCounter() + 4;
    // The clock is read after a message has been handled, so at least one pending message gets
    // through per call, and a slow one can exceed the 4 ms.
    while (juce::dispatchNextMessageOnSystemQueue (true))
        if (juce::Time::getMillisecondCounter() >= until)
            break;
#endif
}

void ClapPlugin::onMainThread()
{
    // Cleared before the messages run, so that a request process() makes in the meantime leads to
    // another callback instead of being swallowed.
    callbackRequested = false;
    onTimer();
}

//------------------------------------------------------------------------------------------------
// Audio

clap_process_status ClapPlugin::process (const clap_process& p) noexcept
{
    // Only 32-bit output is handled, so a host that offers no data32 gets an error, as does one
    // that calls before activate().
    if (! active.load() || p.audio_outputs == nullptr || p.audio_outputs_count < 1 || p.audio_outputs[0].data32 == nullptr
        || p.audio_outputs[0].channel_count < 1)
        return CLAP_PROCESS_ERROR;

    const juce::ScopedNoDenormals noDenormals;

    // Zero stands for "no tempo known", and getPosition() leaves the tempo out then. Resetting it
    // keeps the previous block's tempo from living on when the host stops sending one.
    transportBpm = 0.0;
    if (p.transport != nullptr && (p.transport->flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
        transportBpm = p.transport->tempo;
    transportPlaying = p.transport != nullptr && (p.transport->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;

    // Sent before the audio is rendered because these events carry time 0 and CLAP wants output
    // events in time order. What the processor changes during this block goes out with the next
    // process() or flush().
    pushOutgoingEvents (p.out_events);

    // Split the block at each event's time, so a parameter change lands on its sample.
    const uint32_t numEvents = p.in_events != nullptr && p.in_events->size != nullptr ? p.in_events->size (p.in_events) : 0;
    uint32_t next = 0, position = 0;
    // With 512 frames and events at 0 and 100, the first pass applies the event at 0 and renders
    // frames 0 to 99; the second applies the event at 100 and renders the remaining 412.
    while (position < p.frames_count)
    {
        while (next < numEvents)
        {
            const auto* event = p.in_events->get (p.in_events, next);
            // An event that is already due, even one out of order, is applied at once instead of
            // holding up the block.
            if (event != nullptr && event->time > position)
                break;
            if (event != nullptr)
                applyInputEvent (*event);
            ++next;
        }

        uint32_t end = p.frames_count;
        // The slice ends at the next event or at the end of the block. The lower bound of position
        // + 1 makes the outer loop advance with each pass.
        if (next < numEvents)
            if (const auto* event = p.in_events->get (p.in_events, next); event != nullptr)
                end = std::min (end, std::max (event->time, position + 1));

        // A host block larger than announced is still cut to what the scratch buffers hold: with
        // maxFrames at 512, a slice of 1200 frames is rendered as 512, 512 and 176.
        for (uint32_t start = position; start < end; start += maxFrames)
            render (p, start, std::min (maxFrames, end - start));
        position = end;
    }
    // Picks up events timed at or after the end of the block, and all of them when the block has
    // no frames, so that no change is lost.
    for (; next < numEvents; ++next)
        if (const auto* event = p.in_events->get (p.in_events, next))
            applyInputEvent (*event);

    // Without a host timer the JUCE messages (the processor's timer among them) run from the
    // host's main-thread callback, asked for about every 20 ms of audio.
    framesSinceCallback += p.frames_count;
    // At 48000 Hz the limit is 960 frames, so blocks of 256 frames lead to a request on the
    // fourth, at 1024.
    if (timerId == CLAP_INVALID_ID && framesSinceCallback > (int64_t) (0.02 * sampleRate))
    {
        framesSinceCallback = 0;
        // One request is pending at a time; onMainThread() clears the flag.
        if (! callbackRequested.exchange (true) && host != nullptr && host->request_callback != nullptr)
            host->request_callback (host);
    }
    return CLAP_PROCESS_CONTINUE;
}

void ClapPlugin::render (const clap_process& p, uint32_t offset, uint32_t length) noexcept
{
    const auto& out = p.audio_outputs[0];
    const clap_audio_buffer* in = p.audio_inputs_count >= 1 && p.audio_inputs != nullptr ? &p.audio_inputs[0] : nullptr;
    const clap_audio_buffer* side = p.audio_inputs_count >= 2 && p.audio_inputs != nullptr ? &p.audio_inputs[1] : nullptr;

    // Input is copied into the output buffers first and the processor then works on those in
    // place. offset and length are in frames and at most maxFrames long.
    float* channels[4] {};
    const int outChannels = (int) std::min<uint32_t> (out.channel_count, 2);
    for (int c = 0; c < 2; ++c)
    {
        // A mono output still gets a stereo pass: the second channel is scratch.
        channels[c] = c < outChannels && out.data32[c] != nullptr ? out.data32[c] + offset : spareChannels.getWritePointer (c);
        const float* source = nullptr;
        // The index stops at the last channel, so a mono input feeds both sides.
        if (in != nullptr && in->data32 != nullptr && in->channel_count > 0)
            source = in->data32[std::min<uint32_t> ((uint32_t) c, in->channel_count - 1)];
        // The offset is added only to a real pointer; added to null it would defeat the test for
        // missing input below.
        if (source != nullptr)
            source += offset;
        // Without input the output is cleared, or the processor would treat the buffer's old
        // contents as audio. When the host uses one buffer for input and output, the copy is
        // skipped.
        if (source == nullptr)
            juce::FloatVectorOperations::clear (channels[c], (int) length);
        else if (source != channels[c])
            juce::FloatVectorOperations::copy (channels[c], source, (int) length);
    }

    int numChannels = 2;
    // JUCE lays input buses one after another, so the side-chain takes channels 2 and 3. It is
    // used only if the processor has accepted the four-channel input that init() asks for.
    if (side != nullptr && side->data32 != nullptr && side->channel_count > 0 && processor->getTotalNumInputChannels() >= 4)
    {
        // The host's side-chain buffers are read-only: the processor gets a copy.
        for (int c = 0; c < 2; ++c)
        {
            // A mono side-chain is doubled in the same way as the main input, and a missing
            // channel becomes silence.
            const float* source = side->data32[std::min<uint32_t> ((uint32_t) c, side->channel_count - 1)];
            float* dest = sidechainCopy.getWritePointer (c);
            if (source != nullptr)
                juce::FloatVectorOperations::copy (dest, source + offset, (int) length);
            else
                juce::FloatVectorOperations::clear (dest, (int) length);
            channels[2 + c] = dest;
        }
        numChannels = 4;
    }

    // The buffer only refers to the channel pointers, so the processor writes straight into the
    // host's output.
    juce::AudioBuffer<float> view (channels, numChannels, (int) length);
    processor->processBlock (view, midi);
}

void ClapPlugin::applyInputEvent (const clap_event_header& event) noexcept
{
    // Event types are numbered per space, so a type from another space could carry the same number
    // with a different layout.
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID)
        return;

    // The size is tested before the cast, so that a shorter event isn't read past its end.
    if (event.type == CLAP_EVENT_PARAM_VALUE && event.size >= sizeof (clap_event_param_value))
    {
        const auto& e = reinterpret_cast<const clap_event_param_value&> (event);
        const int index = indexOf (e.param_id);
        // Unknown ids and values that aren't finite are ignored, and the rest of the block goes
        // on.
        if (index < 0 || ! std::isfinite (e.value))
            return;
        auto* param = params[(size_t) index];
        // CLAP values are in the parameter's own units and JUCE's run from 0 to 1: in a linear
        // range of 0 to 10, a value of 5 becomes 0.5. The conversion also snaps to the range, so a
        // value outside it lands on the nearest legal one.
        const float normalised = param->convertTo0to1 ((float) e.value);
        // Has to be in place before the listeners are told, because this object is one of them and
        // would send the change back to the host.
        const ScopedHostChange hostChange;
        param->setValue (normalised);
        param->sendValueChangedMessageToListeners (normalised);
    }
    else if (event.type == CLAP_EVENT_TRANSPORT && event.size >= sizeof (clap_event_transport))
    {
        const auto& e = reinterpret_cast<const clap_event_transport&> (event);
        // An event without a tempo keeps the one already known, unlike the start of a block, which
        // resets it.
        if ((e.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
            transportBpm = e.tempo;
        transportPlaying = (e.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlugin::getPosition() const
{
    PositionInfo info;
    // The processor asks for this during processBlock(). An unknown tempo is left unset, so that
    // it can fall back on its own default instead of reading 0.
    if (transportBpm > 0.0)
        info.setBpm (transportBpm);
    info.setIsPlaying (transportPlaying);
    return info;
}

void ClapPlugin::flush (const clap_input_events* in, const clap_output_events* out) noexcept
{
    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const uint32_t n = in->size (in);
        // There is no audio to line up with, so the events' times are ignored. CLAP doesn't run
        // flush() and process() at the same time, which leaves the FIFO with one reader at a time.
        for (uint32_t i = 0; i < n; ++i)
            if (const auto* event = in->get (in, i))
                applyInputEvent (*event);
    }
    pushOutgoingEvents (out);
}

//------------------------------------------------------------------------------------------------
// Changes that go to the host

void ClapPlugin::queueOutgoing (uint16_t type, int paramIndex, double value)
{
    // A free slot comes back in one of the two blocks. When the FIFO is full both are empty, and
    // the event is dropped rather than making the caller wait.
    const auto scope = outgoingFifo.write (1);
    if (scope.blockSize1 > 0)
        outgoing[(size_t) scope.startIndex1] = { type, paramIndex, value };
    else if (scope.blockSize2 > 0)
        outgoing[(size_t) scope.startIndex2] = { type, paramIndex, value };

    // Asks the host for a flush(), so that a change also gets through while no audio is being
    // processed.
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
}

void ClapPlugin::pushOutgoingEvents (const clap_output_events* out) noexcept
{
    // Without a receiver the events stay in the FIFO for the next call.
    if (out == nullptr || out->try_push == nullptr)
        return;

    const int ready = outgoingFifo.getNumReady();
    // What is ready can wrap around the end of the array, hence two blocks: in an array of 8, four
    // events from slot 6 on come as slots 6 and 7, then 0 and 1.
    const auto scope = outgoingFifo.read (ready);
    auto send = [&] (int start, int count)
    {
        for (int i = start; i < start + count; ++i)
        {
            const auto& e = outgoing[(size_t) i];
            // Events are queued by index and translated to the CLAP id only when they are sent.
            const clap_id id = paramIdOf (params[(size_t) e.paramIndex]->getParameterID());
            if (e.type == CLAP_EVENT_PARAM_VALUE)
            {
                clap_event_param_value event {};
                // The header is filled by position: size, time, space, type, flags.
                event.header = { (uint32_t) sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                event.param_id = id;
                // In CLAP, -1 matches any note, port, channel or key, so the value applies to the
                // parameter as a whole.
                event.note_id = -1;
                event.port_index = event.channel = event.key = -1;
                event.value = e.value;
                out->try_push (out, &event.header);
            }
            else
            {
                // Gesture events carry no value, so the 0.0 queued with them goes unused.
                clap_event_param_gesture event {};
                event.header = { (uint32_t) sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, e.type, 0 };
                event.param_id = id;
                out->try_push (out, &event.header);
            }
        }
    };
    send (scope.startIndex1, scope.blockSize1);
    send (scope.startIndex2, scope.blockSize2);
}

void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (applyingHostChange || index < 0 || index >= (int) params.size())
        return;
    // JUCE reports the change from 0 to 1; the host gets it in the same units as paramInfo()
    // announces.
    queueOutgoing (CLAP_EVENT_PARAM_VALUE, index, params[(size_t) index]->convertFrom0to1 (newValue));
    // CLAP allows mark_dirty only on the main thread, so a change reported from another thread is
    // queued without it.
    if (hostState != nullptr && hostState->mark_dirty != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        hostState->mark_dirty (host);
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    // A begin and end pair tells the host that the user is holding a control, so it can record the
    // values between them as one move.
    if (! applyingHostChange && index >= 0 && index < (int) params.size())
        queueOutgoing (CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0.0);
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (! applyingHostChange && index >= 0 && index < (int) params.size())
        queueOutgoing (CLAP_EVENT_PARAM_GESTURE_END, index, 0.0);
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (! details.latencyChanged || host == nullptr)
        return;
    // The host calls below belong on the main thread. A latency change reported elsewhere isn't
    // lost: the next activate() compares the values again.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    // While active, a new latency takes a restart (deactivate, activate) to reach the host.
    if (active.load())
    {
        // lastReportedLatency is left as it is on purpose. With 0 reported and 512 now, the
        // restart brings activate() to the same comparison, and it reports 512 there.
        if (latency() != lastReportedLatency && host->request_restart != nullptr)
            host->request_restart (host);
    }
    else if (latency() != lastReportedLatency)
    {
        lastReportedLatency = latency();
        if (hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed (host);
    }
}

//------------------------------------------------------------------------------------------------
// Parameters

int ClapPlugin::indexOf (clap_id id) const noexcept
{
    // -1 means an unknown id, and the callers test for it before they index params.
    const auto found = indexById.find (id);
    return found != indexById.end() ? found->second : -1;
}

bool ClapPlugin::paramInfo (uint32_t index, clap_param_info& info) const
{
    if (index >= params.size())
        return false;

    const auto* param = params[index];
    info = {};
    info.id = paramIdOf (param->getParameterID());
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    // JUCE's choice parameters are discrete, so they get the stepped flag here, which CLAP
    // requires along with the enum flag below.
    if (param->isDiscrete() || param->isBoolean())
        info.flags |= CLAP_PARAM_IS_STEPPED;
    if (dynamic_cast<const juce::AudioParameterChoice*> (param) != nullptr)
        info.flags |= CLAP_PARAM_IS_ENUM;
    if ((int) index == bypassIndex)
        info.flags |= CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED;
    // No cookie is needed, as events find their parameter by id.
    info.cookie = nullptr;
    // The limit given to getName() counts characters, while the field is measured in bytes, so
    // copyText() still has to cut long names with accented letters.
    copyText (param->getName (CLAP_NAME_SIZE - 1), info.name, CLAP_NAME_SIZE);
    copyText (paramModules[index], info.module, CLAP_PATH_SIZE);
    // The range is in the parameter's own units: a choice with 14 entries reports 0 to 13.
    // applyInputEvent() and paramValue() rely on the same scale.
    const auto& range = param->getNormalisableRange();
    info.min_value = range.start;
    info.max_value = range.end;
    info.default_value = param->convertFrom0to1 (param->getDefaultValue());
    return true;
}

bool ClapPlugin::paramValue (clap_id id, double& value) const
{
    const int index = indexOf (id);
    if (index < 0)
        return false;
    // getValue() runs from 0 to 1 and is converted to the announced range.
    value = params[(size_t) index]->convertFrom0to1 (params[(size_t) index]->getValue());
    return true;
}

bool ClapPlugin::valueToText (clap_id id, double value, char* buffer, uint32_t capacity) const
{
    const int index = indexOf (id);
    if (index < 0 || ! std::isfinite (value))
        return false;
    const auto* param = params[(size_t) index];
    // The capacity limits the text twice: getText() takes it as a length in characters, copyText()
    // as bytes including the terminator.
    copyText (param->getText (param->convertTo0to1 ((float) value), (int) capacity), buffer, capacity);
    return true;
}

bool ClapPlugin::textToValue (clap_id id, const char* text, double& value) const
{
    const int index = indexOf (id);
    if (index < 0)
        return false;
    const auto* param = params[(size_t) index];
    const float normalised = param->getValueForText (juce::String::fromUTF8 (text));
    // The text comes from the user, so a parser result that isn't a finite number is refused
    // before it reaches the host.
    if (! std::isfinite (normalised))
        return false;
    value = param->convertFrom0to1 (normalised);
    return true;
}

//------------------------------------------------------------------------------------------------
// State: the processor's block, unchanged

bool ClapPlugin::saveState (const clap_ostream& stream)
{
    if (stream.write == nullptr)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* data = static_cast<const char*> (block.getData());
    size_t written = 0;
    // A stream may take fewer bytes than offered, so writing goes on from where the last call
    // stopped. A result of 0 counts as failure, since the loop would otherwise not end.
    while (written < block.getSize())
    {
        const auto result = stream.write (&stream, data + written, block.getSize() - written);
        if (result <= 0)
            return false;
        written += (size_t) result;
    }
    return true;
}

bool ClapPlugin::loadState (const clap_istream& stream)
{
    if (stream.read == nullptr)
        return false;

    juce::MemoryBlock block;
    char chunk[16384];
    for (;;)
    {
        const auto result = stream.read (&stream, chunk, sizeof (chunk));
        // A count larger than the chunk can't be true, and believing it would copy memory beyond
        // the chunk.
        if (result < 0 || (size_t) result > sizeof (chunk))
            return false;
        if (result == 0)
            break;
        // Tested before appending, so the block never grows past the limit, however long the
        // stream goes on.
        if (block.getSize() + (size_t) result > largestState)
            return false;
        block.append (chunk, (size_t) result);
    }

    // The block must at least be whole: JUCE's binary form is a magic word, a byte count
    // and that many bytes. What it holds is the processor's to judge.
    if (block.getSize() < 8)
        return false;
    const auto magic = juce::ByteOrder::littleEndianInt (block.getData());
    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    // A count of 100 needs at least 108 bytes with the header; extra bytes at the end are allowed.
    // The count is widened before 8 is added, so that on a 64-bit build a huge one doesn't wrap to
    // a small number.
    if (magic != 0x21324356 || (size_t) length + 8 > block.getSize())
        return false;

    {
        // Restoring can change many parameters at once. The flag keeps the changes made on this
        // thread out of the FIFO, and the rescan below tells the host about them in one go.
        const ScopedHostChange hostChange;
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
    return true;
}

// The floor of 0 keeps a negative latency from turning into a huge unsigned number.
uint32_t ClapPlugin::latency() const noexcept { return (uint32_t) std::max (0, processor->getLatencySamples()); }

uint32_t ClapPlugin::tail() const noexcept
{
    const double seconds = processor->getTailLengthSeconds();
    // Written as a negation so that NaN gives 0 as well.
    if (! (seconds > 0.0))
        return 0;
    const double samples = std::ceil (seconds * sampleRate);
    // CLAP reads INT32_MAX as an endless tail, which is also where an infinite length ends up.
    // Half a second at 48000 Hz gives 24000.
    return samples >= (double) INT32_MAX ? (uint32_t) INT32_MAX : (uint32_t) samples;
}

//------------------------------------------------------------------------------------------------
// Audio ports: main stereo in and out (in place), stereo side-chain in

bool ClapPlugin::portInfo (uint32_t index, bool isInput, clap_audio_port_info& info) const noexcept
{
    if (index >= portCount (isInput))
        return false;
    info = {};
    info.channel_count = 2;
    info.port_type = CLAP_PORT_STEREO;
    if (index == 0)
    {
        info.id = 0;
        info.flags = CLAP_AUDIO_PORT_IS_MAIN;
        // Names port 0 on the other side as the partner, which lets the host pass one buffer for
        // both; render() allows for that.
        info.in_place_pair = 0;
        copyText (isInput ? "Input" : "Output", info.name, CLAP_NAME_SIZE);
    }
    else
    {
        info.id = 1;
        info.flags = 0;
        // The side-chain has no output that it could share a buffer with.
        info.in_place_pair = CLAP_INVALID_ID;
        copyText ("Sidechain", info.name, CLAP_NAME_SIZE);
    }
    return true;
}

//------------------------------------------------------------------------------------------------
// Editor, embedded into the host's window

bool ClapPlugin::guiApiSupported (const char* api, bool isFloating) const noexcept
{
#if JUCE_LINUX || JUCE_BSD
    // Only embedding is supported, so a floating window is refused even with the right API.
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! isFloating;
#elif JUCE_WINDOWS
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_WIN32) == 0 && ! isFloating;
#else
    juce::ignoreUnused (api, isFloating);
    return false;
#endif
}

bool ClapPlugin::guiCreate (const char* api, bool isFloating)
{
    if (! guiApiSupported (api, isFloating))
        return false;
    // A repeated call keeps the existing editor. The listener is added once the editor exists, so
    // its initial size isn't sent as a resize request; the host reads that with guiGetSize().
    if (editor == nullptr)
    {
        editor.reset (processor->createEditorIfNeeded());
        if (editor == nullptr)
            return false;
        editor->addComponentListener (this);
    }
    return true;
}

void ClapPlugin::guiDestroy()
{
    if (editor == nullptr)
        return;
    // The listener goes first, so that hiding and deleting the editor can't send resize requests
    // to the host.
    editor->removeComponentListener (this);
    editor->setVisible (false);
    editor.reset();
}

bool ClapPlugin::guiGetSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr)
        return false;
    width = (uint32_t) editor->getWidth();
    height = (uint32_t) editor->getHeight();
    return true;
}

bool ClapPlugin::guiCanResize() const { return editor != nullptr && editor->isResizable(); }

bool ClapPlugin::guiResizeHints (clap_gui_resize_hints& hints) const
{
    if (editor == nullptr)
        return false;
    hints = {};
    hints.can_resize_horizontally = hints.can_resize_vertically = editor->isResizable();
    if (auto* constrainer = editor->getConstrainer(); constrainer != nullptr && constrainer->getFixedAspectRatio() > 0.0)
    {
        hints.preserve_aspect_ratio = true;
        // CLAP wants the ratio as two whole numbers, so it is scaled by 1000: a ratio of 1.6
        // becomes 1600 to 1000.
        hints.aspect_ratio_width = (uint32_t) std::lround (constrainer->getFixedAspectRatio() * 1000.0);
        hints.aspect_ratio_height = 1000;
    }
    return true;
}

bool ClapPlugin::guiAdjustSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr || ! editor->isResizable())
        return false;
    // Capped at 32768, because a very large unsigned size would turn negative as an int.
    auto bounds = juce::Rectangle<int> (0, 0, (int) std::min<uint32_t> (width, 1u << 15), (int) std::min<uint32_t> (height, 1u << 15));
    if (auto* constrainer = editor->getConstrainer())
    {
        juce::Rectangle<int> limits (0, 0, 1 << 15, 1 << 15);
        // The last four flags say that the bottom and right edges are being dragged, so the
        // constrainer keeps the top left corner in place. It changes only bounds; the editor
        // itself is resized in guiSetSize().
        constrainer->checkBounds (bounds, editor->getBounds(), limits, false, false, true, true);
    }
    width = (uint32_t) bounds.getWidth();
    height = (uint32_t) bounds.getHeight();
    return true;
}

bool ClapPlugin::guiSetSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;
    editor->setSize ((int) std::min<uint32_t> (width, 1u << 15), (int) std::min<uint32_t> (height, 1u << 15));
    return true;
}

bool ClapPlugin::guiSetParent (const clap_window& window)
{
    if (editor == nullptr)
        return false;
#if JUCE_LINUX || JUCE_BSD
    // The handle sits in a union, so the API name has to be checked before x11 is read.
    if (window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0 || window.x11 == 0)
        return false;
    // With a native parent the editor becomes a child window inside the host's, and style 0 gives
    // it no title bar or border of its own.
    editor->addToDesktop (0, reinterpret_cast<void*> (window.x11));
#else
    if (window.api == nullptr || window.ptr == nullptr)
        return false;
    editor->addToDesktop (0, window.ptr);
#endif
    editor->setVisible (true);
    return true;
}

bool ClapPlugin::guiShow (bool shouldShow)
{
    if (editor == nullptr)
        return false;
    // Hiding keeps the editor and its state, whereas guiDestroy() deletes it.
    editor->setVisible (shouldShow);
    return true;
}

void ClapPlugin::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // A size change made by the editor itself has to be passed on, or the host's window would keep
    // its old size. Mere moves are ignored.
    if (wasResized && hostGui != nullptr && hostGui->request_resize != nullptr)
        hostGui->request_resize (host, (uint32_t) component.getWidth(), (uint32_t) component.getHeight());
}

} // namespace ruvo::clap
