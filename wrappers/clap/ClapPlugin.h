#pragma once

#include "wrappers/clap/ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ruvo::clap
{

// A parameter's CLAP id: h = 31 h + c over the code points of its string id, in 32-bit
// unsigned arithmetic (the VST3 id is the same number with the top bit cleared).
juce::uint32 paramIdOf (const juce::String& id) noexcept;

extern const clap_plugin_descriptor descriptor;

// One Ruvo processor presented to a CLAP host: lifetime, audio with sample-accurate parameter
// events, offline rendering, the parameter, state, latency, tail and audio-port extensions, the
// editor embedded into the host's window at the host's scale with the host's parameter menu,
// and JUCE's message loop run from the host's file-descriptor watch or its timer. Host-facing
// calls arrive through the function tables in ClapPlugin.cpp, which find this object through
// clap_plugin::plugin_data.
class ClapPlugin final : private juce::AudioProcessorListener,
                         private juce::AudioPlayHead
{
public:
    explicit ClapPlugin (const clap_host* host);
    ~ClapPlugin() override;

    const clap_plugin* getClapPlugin() const noexcept { return &plugin; }
    juce::AudioProcessor& getProcessor() const noexcept { return *processor; }
    // The open editor, or null: for the tests that look inside.
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }
    static ClapPlugin* from (const clap_plugin* p) noexcept;

    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    clap_process_status process (const clap_process& process) noexcept;
    void reset() noexcept;
    const void* getExtension (const char* id) const noexcept;
    void onMainThread();
    void onTimer();
    void onFd (int fd, clap_posix_fd_flags flags);
    bool setRenderMode (clap_plugin_render_mode mode) noexcept;

    // Parameters
    uint32_t paramCount() const noexcept { return (uint32_t) params.size(); }
    bool paramInfo (uint32_t index, clap_param_info& info) const;
    bool paramValue (clap_id id, double& value) const;
    bool valueToText (clap_id id, double value, char* buffer, uint32_t capacity) const;
    bool textToValue (clap_id id, const char* text, double& value) const;
    void flush (const clap_input_events* in, const clap_output_events* out) noexcept;

    // State
    bool saveState (const clap_ostream& stream);
    bool loadState (const clap_istream& stream);

    uint32_t latency() const noexcept;
    uint32_t tail() const noexcept { return reportedTail.load(); }

    // Audio ports
    uint32_t portCount (bool isInput) const noexcept { return isInput ? 2u : 1u; }
    bool portInfo (uint32_t index, bool isInput, clap_audio_port_info& info) const noexcept;

    // Editor. Sizes are the host window's pixels: the editor's own size times the scale.
    bool guiApiSupported (const char* api, bool isFloating) const noexcept;
    bool guiCreate (const char* api, bool isFloating);
    void guiDestroy();
    bool guiSetScale (double scale);
    bool guiGetSize (uint32_t& width, uint32_t& height) const;
    bool guiCanResize() const;
    bool guiResizeHints (clap_gui_resize_hints& hints) const;
    bool guiAdjustSize (uint32_t& width, uint32_t& height) const;
    bool guiSetSize (uint32_t width, uint32_t height);
    bool guiSetParent (const clap_window& window);
    bool guiShow (bool shouldShow);

private:
    struct EditorFrame;
    struct HostMenuContext;
    struct FdWatch;

    // A change made in the editor (or by the processor itself), waiting to reach the host as
    // an output event.
    struct OutgoingEvent
    {
        uint16_t type = CLAP_EVENT_PARAM_VALUE;
        int paramIndex = 0;
        double value = 0.0;
    };

    void applyInputEvent (const clap_event_header& event) noexcept;
    void pushOutgoingEvents (const clap_output_events* out) noexcept;
    void queueOutgoing (uint16_t type, int paramIndex, double value);
    void render (const clap_process& process, uint32_t offset, uint32_t length) noexcept;
    int indexOf (clap_id id) const noexcept;

    // Main-thread upkeep after JUCE's messages ran: the tail the host should know of, and
    // the file descriptors it watches.
    void afterMessages();
    void dispatchPendingMessages();
    void updateTail() noexcept;
    uint32_t tailFromProcessor() const noexcept;
    void syncWatchedFds();
    void useTimerIfNeeded();

    // Editor sizes: the host's pixels per editor pixel, and the conversions both ways.
    double systemScale() const;
    double totalScale() const;
    void applyScale();
    uint32_t toHostPixels (int editorPixels) const;
    int toEditorPixels (uint32_t hostPixels) const;
    void editorSizeChanged();

    // juce::AudioProcessorListener
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    // juce::AudioPlayHead: the tempo of the host's transport for the current block.
    juce::Optional<PositionInfo> getPosition() const override;

    clap_plugin plugin {};
    const clap_host* host = nullptr;
    const clap_host_params* hostParams = nullptr;
    const clap_host_latency* hostLatency = nullptr;
    const clap_host_tail* hostTail = nullptr;
    const clap_host_state* hostState = nullptr;
    const clap_host_gui* hostGui = nullptr;
    const clap_host_timer_support* hostTimers = nullptr;
    const clap_host_posix_fd_support* hostFds = nullptr;
    const clap_host_context_menu* hostMenu = nullptr;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::vector<juce::RangedAudioParameter*> params;
    std::vector<juce::String> paramModules;
    std::unordered_map<clap_id, int> indexById;
    int bypassIndex = -1;

    std::atomic<bool> active { false };
    double sampleRate = 44100.0;
    // The processor is prepared for blocks of at most this many frames; longer host blocks
    // are split.
    uint32_t preparedFrames = 0;
    juce::AudioBuffer<float> spareChannels, sidechainCopy;
    juce::MidiBuffer midi;
    double transportBpm = 0.0; // 0: the host gave no tempo
    bool transportPlaying = false;
    uint32_t lastReportedLatency = 0;
    int64_t framesSinceCallback = 0;

    std::atomic<uint32_t> reportedTail { 0 };
    std::atomic<bool> tailChangePending { false };

    clap_id timerId = CLAP_INVALID_ID;
    // True while the host runs JUCE's messages on its own (a timer or watched descriptors).
    std::atomic<bool> hostRunsMessages { false };
    std::atomic<bool> callbackRequested { false };
    std::unique_ptr<FdWatch> fdWatch;

    juce::AbstractFifo outgoingFifo { 4096 };
    std::vector<OutgoingEvent> outgoing = std::vector<OutgoingEvent> (4096);

    double hostScale = 0.0; // 0: the host set none, the system's applies
    int hostSizing = 0;     // inside a host call that sets the size or scale
    std::unique_ptr<HostMenuContext> menuContext;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorFrame> frame;
};

} // namespace ruvo::clap
