/*
 * Lays out the binary contract between a host and Ruvo as plain structs, function pointers, flag
 * values and string ids, with no logic to run. A host goes from clap_plugin_entry to a
 * clap_plugin_factory, which creates a clap_plugin; the plug-in reaches back through the clap_host
 * it was created with. Either side finds the other's extensions by string id through get_extension
 * and casts the untyped pointer it gets, so an id must be paired with its own struct. Audio,
 * transport and events travel together in one clap_process per block. The static_asserts at the
 * end pin sizes and offsets for 64-bit pointers.
 */
#pragma once

// The C interface of CLAP 1.2 that Ruvo's CLAP plug-in speaks: the entry, the plug-in factory,
// the plug-in and host objects, the process call with its events, and the extensions Ruvo
// offers or asks of a host. Declared here from the published ABI: every struct's field order
// and every function pointer's position must stay exactly as a host expects them.

#include <cstddef>
#include <cstdint>

// C linkage keeps these declarations in the C form that hosts written in other languages and
// compilers use.
extern "C"
{

struct clap_version
{
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

enum : uint32_t
{
    // These two sizes are part of the layout: clap_param_info holds a name and a module inline, so
    // its min_value lands at 16 + 256 + 1024 = 1296.
    CLAP_NAME_SIZE = 256,
    CLAP_PATH_SIZE = 1024
};

using clap_id = uint32_t;
// Stands for "no id" wherever a clap_id is optional, such as a port without an in-place partner or
// a timer that is not registered.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// Declared ahead because the factory and the plug-in's function pointers name these types before
// their definitions.
struct clap_host;
struct clap_plugin;
struct clap_process;

//------------------------------------------------------------------------------------------------
// Entry and factory

struct clap_plugin_entry
{
    // init comes before get_factory is used and deinit ends the library's use; get_factory hands
    // back an untyped pointer, which the caller casts according to the id it asked for.
    clap_version clap_version;
    bool (*init) (const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory) (const char* factory_id);
};

// The host reads these strings through plain pointers, so descriptor and strings must outlive the
// plug-ins that point at them through desc.
struct clap_plugin_descriptor
{
    clap_version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features; // null-terminated
};

// The host walks indices below get_plugin_count to read descriptors, then creates by the
// descriptor's id, not by index.
struct clap_plugin_factory
{
    uint32_t (*get_plugin_count) (const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor) (const clap_plugin_factory* factory, uint32_t index);
    const clap_plugin* (*create_plugin) (const clap_plugin_factory* factory, const clap_host* host, const char* plugin_id);
};

//------------------------------------------------------------------------------------------------
// Plug-in and host

using clap_process_status = int32_t;
enum : clap_process_status
{
    // What process tells the host about its need to be called again. Ruvo answers CONTINUE for a
    // rendered block and ERROR when it is inactive or has no usable output.
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4
};

struct clap_plugin
{
    const clap_plugin_descriptor* desc;
    // The plug-in's own object behind the C struct: ClapPlugin stores its this pointer here and
    // gets it back at the start of a callback.
    void* plugin_data;
    bool (*init) (const clap_plugin* plugin);
    void (*destroy) (const clap_plugin* plugin);
    // max_frames_count bounds the blocks to come, so buffers are sized here and not in process.
    bool (*activate) (const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);
    void (*deactivate) (const clap_plugin* plugin);
    bool (*start_processing) (const clap_plugin* plugin);
    void (*stop_processing) (const clap_plugin* plugin);
    void (*reset) (const clap_plugin* plugin);
    clap_process_status (*process) (const clap_plugin* plugin, const clap_process* process);
    const void* (*get_extension) (const clap_plugin* plugin, const char* id);
    void (*on_main_thread) (const clap_plugin* plugin);
};

struct clap_host
{
    clap_version clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension) (const clap_host* host, const char* extension_id);
    // The request functions only ask: the host answers later by restarting, processing or calling
    // on_main_thread.
    void (*request_restart) (const clap_host* host);
    void (*request_process) (const clap_host* host);
    void (*request_callback) (const clap_host* host);
};

//------------------------------------------------------------------------------------------------
// Events

struct clap_event_header
{
    // Bytes of the whole event, header included. A receiver compares it with the struct it expects
    // before casting the header to that struct.
    uint32_t size;
    // Frames from the start of the block; process splits its rendering at these times.
    uint32_t time;
    // The type numbers below have their meaning only in the core space, so space_id has to be
    // checked before type.
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

enum : uint32_t
{
    CLAP_EVENT_IS_LIVE = 1u << 0,
    CLAP_EVENT_DONT_RECORD = 1u << 1
};

enum : uint16_t
{
    // Ruvo acts on PARAM_VALUE and TRANSPORT when they come in, and sends PARAM_VALUE and the two
    // gesture events out. Other types pass without effect.
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12
};

// The pointer and the double force padding: param_id at 16, cookie at 24, note_id at 32, the three
// 16-bit fields from 36, value at 48, 56 bytes in total.
struct clap_event_param_value
{
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    // Together with port_index, channel and key this narrows the change to certain notes; -1 in a
    // field means it is not narrowed, which is what Ruvo sends.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    // In the parameter's own units between min_value and max_value, not normalised to 0..1 as JUCE
    // keeps it.
    double value;
};

// A begin and an end event bracket the user's drag of a control; header.type tells which of the
// two this is.
struct clap_event_param_gesture
{
    clap_event_header header;
    clap_id param_id;
};

using clap_beattime = int64_t;
using clap_sectime = int64_t;
// Positions are fixed point with 31 fractional bits: 1.5 beats is stored as 1.5 * 2147483648 =
// 3221225472.
inline constexpr int64_t CLAP_BEATTIME_FACTOR = 1LL << 31;
inline constexpr int64_t CLAP_SECTIME_FACTOR = 1LL << 31;

enum : uint32_t
{
    // The HAS flags say which transport fields hold something. A field whose flag is clear must
    // not be read as a value, tempo included.
    CLAP_TRANSPORT_HAS_TEMPO = 1u << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1u << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1u << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1u << 7
};

// Used in two ways: clap_process points to one for the block's start, and the same struct may come
// as an input event when the transport changes inside the block.
struct clap_event_transport
{
    clap_event_header header;
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};

// A list read through calls, not an array: size gives the count and get the event at an index.
// Events differ in length, so pointer arithmetic from one to the next does not work.
struct clap_input_events
{
    void* ctx;
    uint32_t (*size) (const clap_input_events* list);
    const clap_event_header* (*get) (const clap_input_events* list, uint32_t index);
};

// The receiver may refuse an event, which try_push reports as false.
struct clap_output_events
{
    void* ctx;
    bool (*try_push) (const clap_output_events* list, const clap_event_header* event);
};

//------------------------------------------------------------------------------------------------
// Process

struct clap_audio_buffer
{
    // One pointer per channel, in either 32-bit or 64-bit samples. Ruvo's ports do not claim
    // 64-bit support, and process reads and writes data32.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // One bit per channel, set when the whole channel holds a single value for the block.
    uint64_t constant_mask;
};

// Inputs and outputs are arrays with one clap_audio_buffer per port, in port index order. The
// input array is const while the outputs are for the plug-in to fill, though an in-place pair may
// share the same sample memory.
struct clap_process
{
    int64_t steady_time;
    uint32_t frames_count;
    const clap_event_transport* transport;
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

//------------------------------------------------------------------------------------------------
// Extensions

inline constexpr const char* CLAP_PLUGIN_FACTORY_ID = "clap.plugin-factory";
// One id can name two structs: asked of the plug-in, "clap.latency" gives a clap_plugin_latency;
// asked of the host, a clap_host_latency. The ids are compared as text, so a changed character
// hides the extension.
inline constexpr const char* CLAP_EXT_AUDIO_PORTS = "clap.audio-ports";
inline constexpr const char* CLAP_EXT_PARAMS = "clap.params";
inline constexpr const char* CLAP_EXT_STATE = "clap.state";
inline constexpr const char* CLAP_EXT_LATENCY = "clap.latency";
inline constexpr const char* CLAP_EXT_TAIL = "clap.tail";
inline constexpr const char* CLAP_EXT_GUI = "clap.gui";
inline constexpr const char* CLAP_EXT_TIMER_SUPPORT = "clap.timer-support";
inline constexpr const char* CLAP_EXT_THREAD_CHECK = "clap.thread-check";
inline constexpr const char* CLAP_EXT_RENDER = "clap.render";
inline constexpr const char* CLAP_EXT_POSIX_FD_SUPPORT = "clap.posix-fd-support";
inline constexpr const char* CLAP_EXT_CONTEXT_MENU = "clap.context-menu";
// The id hosts used before the context menu became stable; the interface behind it is the same.
inline constexpr const char* CLAP_EXT_CONTEXT_MENU_COMPAT = "clap.context-menu.draft/0";

// Compared as text too; the port type has to agree with the port's channel_count, such as "stereo"
// with 2.
inline constexpr const char* CLAP_PORT_MONO = "mono";
inline constexpr const char* CLAP_PORT_STEREO = "stereo";

enum : uint32_t
{
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3
};

// The inline name of 256 bytes follows the 4-byte id, so flags sits at 260 and port_type, being a
// pointer, moves up to 272.
struct clap_audio_port_info
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // The id of the port in the other direction that may share its buffer, or CLAP_INVALID_ID for
    // none.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports
{
    uint32_t (*count) (const clap_plugin* plugin, bool is_input);
    bool (*get) (const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

using clap_param_info_flags = uint32_t;
enum : clap_param_info_flags
{
    // Bits to be combined in clap_param_info::flags. ENUM and BYPASS describe stepped parameters,
    // so Ruvo sets STEPPED along with BYPASS.
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9,
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1u << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1u << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    CLAP_PARAM_IS_ENUM = 1u << 16
};

struct clap_param_info
{
    clap_id id;
    clap_param_info_flags flags;
    // A pointer the host returns in parameter events to spare a lookup. Ruvo leaves it null and
    // looks parameters up by id.
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

// get_info goes by index, the other calls by the stable id that get_info reported.
struct clap_plugin_params
{
    uint32_t (*count) (const clap_plugin* plugin);
    bool (*get_info) (const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
    bool (*get_value) (const clap_plugin* plugin, clap_id param_id, double* out_value);
    bool (*value_to_text) (const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer, uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin* plugin, clap_id param_id, const char* param_value_text, double* out_value);
    // Carries parameter events both ways while no process call does so.
    void (*flush) (const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

using clap_param_rescan_flags = uint32_t;
enum : clap_param_rescan_flags
{
    // Tells the host how much of what it remembers about the parameters is outdated; Ruvo sends
    // VALUES and TEXT after loading a state.
    CLAP_PARAM_RESCAN_VALUES = 1u << 0,
    CLAP_PARAM_RESCAN_TEXT = 1u << 1,
    CLAP_PARAM_RESCAN_INFO = 1u << 2,
    CLAP_PARAM_RESCAN_ALL = 1u << 3
};

using clap_param_clear_flags = uint32_t;

struct clap_host_params
{
    void (*rescan) (const clap_host* host, clap_param_rescan_flags flags);
    void (*clear) (const clap_host* host, clap_id param_id, clap_param_clear_flags flags);
    void (*request_flush) (const clap_host* host);
};

// read returns the bytes it delivered, 0 at the end and a negative number on error. It may deliver
// less than was asked, so readers loop.
struct clap_istream
{
    void* ctx;
    int64_t (*read) (const clap_istream* stream, void* buffer, uint64_t size);
};

// write may take only part of the bytes; the caller goes on from the returned count.
struct clap_ostream
{
    void* ctx;
    int64_t (*write) (const clap_ostream* stream, const void* buffer, uint64_t size);
};

struct clap_plugin_state
{
    bool (*save) (const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load) (const clap_plugin* plugin, const clap_istream* stream);
};

struct clap_host_state
{
    void (*mark_dirty) (const clap_host* host);
};

struct clap_plugin_latency
{
    uint32_t (*get) (const clap_plugin* plugin);
};

// The host takes a new latency during activation or while the plug-in is inactive; an active
// plug-in asks for a restart first.
struct clap_host_latency
{
    void (*changed) (const clap_host* host);
};

struct clap_plugin_tail
{
    uint32_t (*get) (const clap_plugin* plugin);
};

struct clap_host_tail
{
    void (*changed) (const clap_host* host);
};

struct clap_plugin_timer_support
{
    void (*on_timer) (const clap_plugin* plugin, clap_id timer_id);
};

// register_timer writes the new id through timer_id, and that id is needed to unregister the
// timer.
struct clap_host_timer_support
{
    bool (*register_timer) (const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host* host, clap_id timer_id);
};

struct clap_host_thread_check
{
    bool (*is_main_thread) (const clap_host* host);
    bool (*is_audio_thread) (const clap_host* host);
};

inline constexpr const char* CLAP_WINDOW_API_WIN32 = "win32";
inline constexpr const char* CLAP_WINDOW_API_COCOA = "cocoa";
inline constexpr const char* CLAP_WINDOW_API_X11 = "x11";
inline constexpr const char* CLAP_WINDOW_API_WAYLAND = "wayland";

using clap_hwnd = void*;
using clap_nsview = void*;
using clap_xwnd = unsigned long;

// api says which member of the union is filled, so it must be checked before a handle is read.
struct clap_window
{
    const char* api;
    union
    {
        clap_nsview cocoa;
        clap_xwnd x11;
        clap_hwnd win32;
        void* ptr;
    };
};

// The ratio fields count only when preserve_aspect_ratio is set.
struct clap_gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

// create comes first and set_parent follows for an embedded editor. Sizes here are in the host's
// pixels, with set_scale giving the host's factor.
struct clap_plugin_gui
{
    bool (*is_api_supported) (const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api) (const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create) (const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin* plugin);
    bool (*set_scale) (const clap_plugin* plugin, double scale);
    bool (*get_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin* plugin);
    bool (*get_resize_hints) (const clap_plugin* plugin, clap_gui_resize_hints* hints);
    bool (*adjust_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent) (const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient) (const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title) (const clap_plugin* plugin, const char* title);
    bool (*show) (const clap_plugin* plugin);
    bool (*hide) (const clap_plugin* plugin);
};

// The plug-in's side of resizing: request_resize asks for a window size that the host may refuse.
struct clap_host_gui
{
    void (*resize_hints_changed) (const clap_host* host);
    bool (*request_resize) (const clap_host* host, uint32_t width, uint32_t height);
    bool (*request_show) (const clap_host* host);
    bool (*request_hide) (const clap_host* host);
    void (*closed) (const clap_host* host, bool was_destroyed);
};

// Offline rendering: the host says whether the plug-in runs against the clock or as fast as it can.
using clap_plugin_render_mode = int32_t;
enum : clap_plugin_render_mode
{
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1
};

struct clap_plugin_render
{
    bool (*has_hard_realtime_requirement) (const clap_plugin* plugin);
    bool (*set) (const clap_plugin* plugin, clap_plugin_render_mode mode);
};

// File descriptors the host watches in its own main loop for the plug-in.
using clap_posix_fd_flags = uint32_t;
enum : clap_posix_fd_flags
{
    CLAP_POSIX_FD_READ = 1u << 0,
    CLAP_POSIX_FD_WRITE = 1u << 1,
    CLAP_POSIX_FD_ERROR = 1u << 2
};

struct clap_plugin_posix_fd_support
{
    void (*on_fd) (const clap_plugin* plugin, int fd, clap_posix_fd_flags flags);
};

// The host calls on_fd on the plug-in when a registered descriptor has one of the events in flags.
struct clap_host_posix_fd_support
{
    bool (*register_fd) (const clap_host* host, int fd, clap_posix_fd_flags flags);
    bool (*modify_fd) (const clap_host* host, int fd, clap_posix_fd_flags flags);
    bool (*unregister_fd) (const clap_host* host, int fd);
};

// Context menus: the host fills a menu the plug-in shows, and performs the entries chosen.
enum : uint32_t
{
    CLAP_CONTEXT_MENU_TARGET_KIND_GLOBAL = 0,
    CLAP_CONTEXT_MENU_TARGET_KIND_PARAM = 1
};

// id means a parameter id when kind is PARAM.
struct clap_context_menu_target
{
    uint32_t kind;
    clap_id id;
};

using clap_context_menu_item_kind = uint32_t;
enum : clap_context_menu_item_kind
{
    // The kind decides how the untyped item_data is cast, as noted beside each value. Items come
    // in one flat sequence, with BEGIN and END marking the nesting.
    CLAP_CONTEXT_MENU_ITEM_ENTRY = 0,         // data: clap_context_menu_entry
    CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY = 1,   // data: clap_context_menu_check_entry
    CLAP_CONTEXT_MENU_ITEM_SEPARATOR = 2,     // no data
    CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU = 3, // data: clap_context_menu_submenu
    CLAP_CONTEXT_MENU_ITEM_END_SUBMENU = 4,   // no data
    CLAP_CONTEXT_MENU_ITEM_TITLE = 5          // data: clap_context_menu_item_title
};

struct clap_context_menu_entry
{
    const char* label;
    bool is_enabled;
    clap_id action_id;
};

struct clap_context_menu_check_entry
{
    const char* label;
    bool is_enabled;
    bool is_checked;
    clap_id action_id;
};

struct clap_context_menu_item_title
{
    const char* title;
    bool is_enabled;
};

struct clap_context_menu_submenu
{
    const char* label;
    bool is_enabled;
};

// The plug-in supplies this table and the host calls add_item on it during populate; ctx leads
// back to the plug-in's own builder.
struct clap_context_menu_builder
{
    void* ctx;
    bool (*add_item) (const clap_context_menu_builder* builder, clap_context_menu_item_kind item_kind, const void* item_data);
    bool (*supports) (const clap_context_menu_builder* builder, clap_context_menu_item_kind item_kind);
};

struct clap_host_context_menu
{
    bool (*populate) (const clap_host* host, const clap_context_menu_target* target, const clap_context_menu_builder* builder);
    bool (*perform) (const clap_host* host, const clap_context_menu_target* target, clap_id action_id);
    bool (*can_popup) (const clap_host* host);
    // The coordinates are in pixels of the host's scale; false means no menu was shown.
    bool (*popup) (const clap_host* host, const clap_context_menu_target* target, int32_t screen_index, int32_t x, int32_t y);
};

} // extern "C"

// The layout a host relies on, checked where the compiler can.
static_assert (sizeof (clap_version) == 12);
// These numbers assume 8-byte pointers, so a 32-bit build stops here instead of running with a
// different layout.
static_assert (sizeof (clap_event_header) == 16);
static_assert (offsetof (clap_event_param_value, value) == 48 && sizeof (clap_event_param_value) == 56);
static_assert (sizeof (clap_event_param_gesture) == 20);
static_assert (offsetof (clap_event_transport, tempo) == 40 && sizeof (clap_event_transport) == 104);
static_assert (sizeof (clap_audio_buffer) == 32);
// 8 for steady_time, 4 + 4 padding for frames_count, then three pointers, two counts and two
// pointers: 16 + 24 + 8 + 16 = 64.
static_assert (sizeof (clap_process) == 64);
static_assert (offsetof (clap_param_info, name) == 16 && offsetof (clap_param_info, min_value) == 1296);
static_assert (offsetof (clap_audio_port_info, port_type) == 272 && sizeof (clap_audio_port_info) == 288);
static_assert (sizeof (clap_context_menu_target) == 8);
static_assert (offsetof (clap_context_menu_entry, action_id) == 12 && sizeof (clap_context_menu_entry) == 16);
static_assert (offsetof (clap_context_menu_check_entry, action_id) == 12 && sizeof (clap_context_menu_check_entry) == 16);
static_assert (sizeof (clap_context_menu_item_title) == 16 && sizeof (clap_context_menu_submenu) == 16);
