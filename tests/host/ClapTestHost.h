#pragma once

// What the CLAP test hosts (the Linux one over dlopen, the Windows one under Wine) share: the
// parameter id rule, event lists, a host object that records what the plug-in asks of it (with
// a parameter menu of its own and a watch list of file descriptors where a test wants them), and
// state streams that deliver in short pieces.
#include "wrappers/clap/ClapAbi.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace ruvo::test
{

// A parameter's CLAP id: h = 31 h + c over its id's code points, not masked.
inline juce::uint32 clapId (const juce::String& id)
{
    // Unsigned arithmetic wraps modulo 2^32, so a long id is well defined. For "ab" the steps are
    // 97, then 31 * 97 + 98 = 3105.
    juce::uint32 h = 0;
    // The character pointer steps by code point, not by UTF-8 byte, so "ä" adds 228 once instead
    // of adding its two bytes separately.
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        h = 31u * h + (juce::uint32) *p;
    return h;
}

// Events handed to the plug-in: kept sorted by time, as a host must.
struct InputEvents
{
    // One byte vector per event, because event structs differ in size. When the outer vector
    // grows, the inner buffers are moved rather than reallocated, so pointers already handed out
    // stay valid.
    std::vector<std::vector<char>> events;
    // The context is this object's own address. A copied InputEvents would still answer from the
    // original, so pass it by reference or pointer. The index is not range checked.
    clap_input_events list { this, [] (const clap_input_events* l) { return (uint32_t) static_cast<InputEvents*> (l->ctx)->events.size(); },
                             [] (const clap_input_events* l, uint32_t i)
                             { return reinterpret_cast<const clap_event_header*> (static_cast<InputEvents*> (l->ctx)->events[i].data()); } };

    void paramValue (uint32_t time, clap_id id, double value)
    {
        clap_event_param_value e {};
        e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        e.param_id = id;
        // -1 is CLAP's wildcard, so the value addresses the parameter as a whole and not one note,
        // port, channel or key.
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = value;
        add (&e, sizeof (e));
    }

    // Copies `size` bytes, so the caller's event can be a local variable. Events are appended in
    // call order with no sorting here: the caller must add them with non-decreasing times.
    void add (const void* e, size_t size)
    {
        const auto* bytes = static_cast<const char*> (e);
        events.emplace_back (bytes, bytes + size);
    }
};

struct OutputEvents
{
    std::vector<std::vector<char>> events;
    clap_output_events list { this, [] (const clap_output_events* l, const clap_event_header* e)
                              {
                                  // The event belongs to the plug-in and may vanish after this
                                  // call, so it is copied by its own header size, which includes
                                  // the payload behind the header. Pointers inside an event are
                                  // copied as pointers only.
                                  const auto* bytes = reinterpret_cast<const char*> (e);
                                  static_cast<OutputEvents*> (l->ctx)->events.emplace_back (bytes, bytes + e->size);
                                  return true;
                              } };

    // Casts the stored bytes back to a header; check its type before casting on to a full event.
    // The reference lasts until that event's bytes are removed, and `i` must be below
    // events.size().
    const clap_event_header& at (size_t i) const { return *reinterpret_cast<const clap_event_header*> (events[i].data()); }
};

// A host of our own: records what the plug-in asks of it and registers the timers it wants.
// What it offers is chosen before the plug-in is created: the timer always unless switched
// off, the descriptor watch and the parameter menu only when switched on.
class TestHost
{
public:
    TestHost()
    {
        host.clap_version = { 1, 2, 10 };
        // The callbacks find their TestHost through this pointer, so the object must not be moved
        // or copied once a plug-in holds `host`.
        host.host_data = this;
        host.name = "Ruvo test host";
        host.vendor = host.url = host.version = "";
        host.get_extension = [] (const clap_host* h, const char* id) -> const void* { return of (h)->extension (id); };
        // Requests are counted and not carried out. A test that wants the restart or the
        // main-thread callback to happen has to call the plug-in itself.
        host.request_restart = [] (const clap_host* h) { ++of (h)->restarts; };
        host.request_process = [] (const clap_host*) {};
        host.request_callback = [] (const clap_host* h) { ++of (h)->callbacks; };
    }

    static TestHost* of (const clap_host* h) { return static_cast<TestHost*> (h->host_data); }

    const void* extension (const char* id) const
    {
        const std::string name (id);
        if (name == CLAP_EXT_PARAMS)
            return &params;
        if (name == CLAP_EXT_LATENCY)
            return &latency;
        if (name == CLAP_EXT_STATE)
            return &state;
        if (name == CLAP_EXT_TAIL)
            return &tail;
        if (name == CLAP_EXT_GUI)
            return &gui;
        if (name == CLAP_EXT_TIMER_SUPPORT)
            return offerTimers ? &timers : nullptr;
        if (name == CLAP_EXT_POSIX_FD_SUPPORT)
            return offerFds ? &fdSupport : nullptr;
        if (name == CLAP_EXT_CONTEXT_MENU)
            return offerMenu ? &menu : nullptr;
        return nullptr;
    }

    clap_host host {};
    bool offerTimers = true, offerFds = false, offerMenu = false;
    int restarts = 0, callbacks = 0, latencyChanges = 0, flushRequests = 0, rescans = 0, dirty = 0;
    std::vector<clap_id> registeredTimers;

    // tail.changed, with the thread each call came from.
    std::vector<std::thread::id> tailChanges;
    // The sizes the plug-in asked the host's window to take.
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    // The descriptors the plug-in asked to be watched, and the flags it gave each.
    std::map<int, clap_posix_fd_flags> watchedFds;

    // The parameter menu: `fillMenu` adds the host's entries for a target; what the plug-in
    // asks of the menu is recorded.
    struct Popup
    {
        clap_context_menu_target target;
        int32_t x, y;
    };
    std::function<void (const clap_context_menu_builder&)> fillMenu;
    bool canPopup = false;
    std::vector<clap_context_menu_target> populated;
    std::vector<std::pair<clap_context_menu_target, clap_id>> performed;
    std::vector<Popup> popups;

    clap_host_params params { [] (const clap_host* h, clap_param_rescan_flags) { ++of (h)->rescans; },
                              [] (const clap_host*, clap_id, clap_param_clear_flags) {},
                              [] (const clap_host* h) { ++of (h)->flushRequests; } };
    clap_host_latency latency { [] (const clap_host* h) { ++of (h)->latencyChanges; } };
    clap_host_state state { [] (const clap_host* h) { ++of (h)->dirty; } };
    clap_host_tail tail { [] (const clap_host* h) { of (h)->tailChanges.push_back (std::this_thread::get_id()); } };
    clap_host_gui gui { [] (const clap_host*) {},
                        [] (const clap_host* h, uint32_t width, uint32_t height)
                        {
                            of (h)->resizeRequests.emplace_back (width, height);
                            return true;
                        },
                        [] (const clap_host*) { return false; },
                        [] (const clap_host*) { return false; },
                        [] (const clap_host*, bool) {} };
    clap_host_timer_support timers { [] (const clap_host* h, uint32_t, clap_id* id)
                                     {
                                         *id = (clap_id) of (h)->registeredTimers.size() + 7;
                                         of (h)->registeredTimers.push_back (*id);
                                         return true;
                                     },
                                     [] (const clap_host*, clap_id) { return true; } };
    clap_host_posix_fd_support fdSupport { [] (const clap_host* h, int fd, clap_posix_fd_flags flags)
                                           { return of (h)->watchedFds.emplace (fd, flags).second; },
                                           [] (const clap_host* h, int fd, clap_posix_fd_flags flags)
                                           {
                                               const auto found = of (h)->watchedFds.find (fd);
                                               if (found == of (h)->watchedFds.end())
                                                   return false;
                                               found->second = flags;
                                               return true;
                                           },
                                           [] (const clap_host* h, int fd) { return of (h)->watchedFds.erase (fd) == 1; } };
    clap_host_context_menu menu { [] (const clap_host* h, const clap_context_menu_target* target, const clap_context_menu_builder* builder)
                                  {
                                      of (h)->populated.push_back (*target);
                                      if (of (h)->fillMenu)
                                          of (h)->fillMenu (*builder);
                                      return true;
                                  },
                                  [] (const clap_host* h, const clap_context_menu_target* target, clap_id action)
                                  {
                                      of (h)->performed.emplace_back (*target, action);
                                      return true;
                                  },
                                  [] (const clap_host* h) { return of (h)->canPopup; },
                                  [] (const clap_host* h, const clap_context_menu_target* target, int32_t, int32_t x, int32_t y)
                                  {
                                      of (h)->popups.push_back ({ *target, x, y });
                                      return true;
                                  } };
};

// Menu entries a host adds through the plug-in's builder.
inline void addMenuEntry (const clap_context_menu_builder& b, const char* label, clap_id action, bool enabled = true)
{
    const clap_context_menu_entry entry { label, enabled, action };
    b.add_item (&b, CLAP_CONTEXT_MENU_ITEM_ENTRY, &entry);
}

inline std::vector<char> saveState (const clap_plugin* p, const clap_plugin_state& state)
{
    std::vector<char> bytes;
    // A stream that takes at most 100 bytes a call: the plug-in must keep writing.
    clap_ostream stream { &bytes, [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t
                          {
                              // Reports the bytes really taken: 250 bytes offered in a loop go
                              // through as 100, 100 and 50.
                              const auto n = std::min<uint64_t> (size, 100);
                              auto& v = *static_cast<std::vector<char>*> (s->ctx);
                              v.insert (v.end(), static_cast<const char*> (data), static_cast<const char*> (data) + n);
                              return (int64_t) n;
                          } };
    // A failed save marks the test as failed but does not stop it; whatever was written so far is
    // still returned.
    EXPECT_TRUE (state.save (p, &stream));
    return bytes;
}

// Holds a reference to the bytes and its own address in the stream, so the bytes must outlive it
// and it must not be copied.
struct ReadStream
{
    const std::vector<char>& bytes;
    size_t position = 0;
    clap_istream stream { this, [] (const clap_istream* s, void* data, uint64_t size) -> int64_t
                          {
                              auto& self = *static_cast<ReadStream*> (s->ctx);
                              // At most 333 bytes a call, and 0 at the end, which tells the reader
                              // to stop. 1000 bytes arrive as 333, 333, 333, 1 and then 0.
                              const auto n = std::min<uint64_t> ({ size, 333, self.bytes.size() - self.position });
                              // An empty vector may have a null data pointer, which memcpy must
                              // not be given even for zero bytes.
                              if (n > 0)
                                  std::memcpy (data, self.bytes.data() + self.position, n);
                              self.position += n;
                              return (int64_t) n;
                          } };
};

// Returns the plug-in's own verdict without an expectation, so a test can also check that bad data
// is refused.
inline bool loadState (const clap_plugin* p, const clap_plugin_state& state, const std::vector<char>& bytes)
{
    ReadStream reader { bytes };
    return state.load (p, &reader.stream);
}

// One process call of `p` on separate input and output buffers, with a silent stereo
// side-chain; the status goes to `status`.
inline juce::AudioBuffer<float> processOnce (const clap_plugin* p, const juce::AudioBuffer<float>& input, clap_process_status& status,
                                             InputEvents* events = nullptr, OutputEvents* outEvents = nullptr,
                                             const clap_event_transport* transport = nullptr)
{
    // The input is copied so that a plug-in writing to its input cannot alter the caller's buffer.
    // It needs two channels, since the buffer below announces two.
    juce::AudioBuffer<float> in (input), out (2, input.getNumSamples()), side (2, input.getNumSamples());
    out.clear();
    side.clear();
    clap_audio_buffer buffers[3] {};
    // The null is the 64-bit sample pointer, so only floats are offered. The last 0 is the
    // constant mask: no channel is declared constant, not even the silent side-chain.
    buffers[0] = { const_cast<float**> (in.getArrayOfWritePointers()), nullptr, 2, 0, 0 };
    buffers[1] = { const_cast<float**> (side.getArrayOfWritePointers()), nullptr, 2, 0, 0 };
    buffers[2] = { const_cast<float**> (out.getArrayOfWritePointers()), nullptr, 2, 0, 0 };
    InputEvents none;
    OutputEvents ignored;
    clap_process process {};
    process.frames_count = (uint32_t) input.getNumSamples();
    process.transport = transport;
    process.audio_inputs = buffers;
    process.audio_inputs_count = 2;
    process.audio_outputs = buffers + 2;
    process.audio_outputs_count = 1;
    // Without lists from the caller, empty local ones stand in, so the plug-in gets valid pointers
    // either way.
    process.in_events = &(events != nullptr ? *events : none).list;
    process.out_events = &(outEvents != nullptr ? *outEvents : ignored).list;
    status = p->process (p, &process);
    return out;
}

} // namespace ruvo::test
