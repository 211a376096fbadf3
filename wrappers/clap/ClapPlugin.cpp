// JUCE declares its setter of a thread's DPI mode (Windows) only where it is asked for.
#define JUCE_GUI_BASICS_INCLUDE_SCOPED_THREAD_DPI_AWARENESS_SETTER 1
#include "wrappers/clap/ClapPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Makes a new processor that the caller owns; the ClapPlugin constructor hands it to its smart
// pointer.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

#if JUCE_LINUX || JUCE_BSD
 // JUCE's list of the file descriptors its Linux message loop waits on, and their callbacks.
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
// JUCE's Linux message loop runs only when somebody dispatches it; a plug-in has no loop of its
// own, so the host's timer (or main-thread callback) drives it through this when the host does
// not watch JUCE's file descriptors itself.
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

// Marks a scope as a host's change. The earlier value is put back, not simply false, so an inner
// scope cannot end the marking of an outer one. The flag is per thread, so an edit made on the
// message thread meanwhile is still reported.
struct ScopedHostChange
{
    ScopedHostChange() : previous (applyingHostChange) { applyingHostChange = true; }
    ~ScopedHostChange() { applyingHostChange = previous; }
    bool previous;
};

// activate refuses sample rates outside these bounds.
constexpr double lowestRate = 8000.0, highestRate = 768000.0;
// The processor is prepared for at most this many frames a block, whatever the host may send.
constexpr uint32_t largestPreparedBlock = 8192;
// The factors guiSetScale takes from the host. The lower bound also limits how large a size can
// grow when toEditorPixels divides by it.
constexpr double lowestScale = 0.25, highestScale = 8.0;
// 32768 editor pixels a side, the ceiling for sizes that come from the host.
constexpr int largestEditorSide = 1 << 15;
// loadState stops at 64 MiB, so a stream that never ends cannot fill the memory.
constexpr size_t largestState = 64u * 1024u * 1024u;

// The descriptor passes this array with no count: the closing nullptr is how the host finds its
// end.
const char* const features[] = { "audio-effect", "multi-effects", "mastering", nullptr };

// Copies as much of the text as fits and always terminates it when there is room for at least one
// byte.
void copyText (const juce::String& text, char* buffer, uint32_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return;
    // Cut between characters so the host never gets half a UTF-8 sequence.
    const auto utf8 = text.toUTF8();
    size_t length = std::strlen (utf8.getAddress());
    if (length >= capacity)
    {
        // One byte is kept for the terminator. Bytes of the form 10xxxxxx continue a character, so
        // the cut moves back to the byte that starts it: "aé" is 3 bytes, and with capacity 3 the
        // cut at 2 falls inside é and moves to 1, leaving "a".
        length = capacity - 1;
        while (length > 0 && (((unsigned char) utf8.getAddress()[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy (buffer, utf8.getAddress(), length);
    buffer[length] = 0;
}

// Asks the host for an extension and casts it to Ext without a check, so id and Ext must belong
// together. Null is an ordinary answer, and callers test both the table and the function in it
// before a call.
template <typename Ext>
const Ext* hostExtension (const clap_host* host, const char* id)
{
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;
    return static_cast<const Ext*> (host->get_extension (host, id));
}
} // namespace

// The parameter's id for the host: h = 31 * h + character, wrapping at 32 bits. "mix" gives 109,
// then 109 * 31 + 105 = 3484, then 3484 * 31 + 120 = 108124. Hosts keep these numbers in projects
// and automation, so changing the formula or a parameter's string id cuts old sessions off from
// the parameter.
juce::uint32 paramIdOf (const juce::String& id) noexcept
{
    juce::uint32 h = 0;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        h = 31u * h + (juce::uint32) *p;
    return h;
}

// Filled by position, so the values follow the field order of clap_plugin_descriptor. The id is
// what a host stores to find the plug-in again and has to stay the same.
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
// Shorthand for the tables below, which get the C struct and need the object behind it.
ClapPlugin* self (const clap_plugin* p) { return ClapPlugin::from (p); }

// The tables are filled by position: the order of the lambdas must be the order of the fields in
// ClapAbi.h, since two entries with the same signature would swap without a compiler error. Null
// output pointers are refused here, so the methods can take references.
const clap_plugin_audio_ports audioPortsExtension {
    [] (const clap_plugin* p, bool isInput) { return self (p)->portCount (isInput); },
    [] (const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info)
    { return info != nullptr && self (p)->portInfo (index, isInput, *info); },
};

// The null checks for text, buffers and results sit in this table; valueToText and textToValue
// rely on them and do not test again.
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

// Streams are passed on as references once they are known not to be null; their read and write
// functions are tested in loadState and saveState.
const clap_plugin_state stateExtension {
    [] (const clap_plugin* p, const clap_ostream* stream) { return stream != nullptr && self (p)->saveState (*stream); },
    [] (const clap_plugin* p, const clap_istream* stream) { return stream != nullptr && self (p)->loadState (*stream); },
};

const clap_plugin_latency latencyExtension { [] (const clap_plugin* p) { return self (p)->latency(); } };
const clap_plugin_tail tailExtension { [] (const clap_plugin* p) { return self (p)->tail(); } };
// The timer id is ignored because the plug-in registers a single timer.
const clap_plugin_timer_support timerExtension { [] (const clap_plugin* p, clap_id) { self (p)->onTimer(); } };
const clap_plugin_posix_fd_support fdExtension { [] (const clap_plugin* p, int fd, clap_posix_fd_flags flags) { self (p)->onFd (fd, flags); } };
// The first entry answers that there is no hard realtime requirement, so the host is free to
// choose offline rendering.
const clap_plugin_render renderExtension {
    [] (const clap_plugin*) { return false; },
    [] (const clap_plugin* p, clap_plugin_render_mode mode) { return self (p)->setRenderMode (mode); },
};

// The floating-window entries, set_transient and suggest_title, do nothing, because
// guiApiSupported accepts embedded windows only.
const clap_plugin_gui guiExtension {
    [] (const clap_plugin* p, const char* api, bool isFloating) { return self (p)->guiApiSupported (api, isFloating); },
    [] (const clap_plugin*, const char** api, bool* isFloating)
    {
        // Both results are written or neither: a null pointer for one of them refuses the call.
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
    [] (const clap_plugin* p, double scale) { return self (p)->guiSetScale (scale); },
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

//------------------------------------------------------------------------------------------------
// JUCE's file descriptors, watched by the host

#if JUCE_LINUX || JUCE_BSD
// Keeps the host's watch list equal to JUCE's descriptors; JUCE says when they change (the X
// display's comes with the first window).
struct ClapPlugin::FdWatch final : private juce::LinuxEventLoopInternal::Listener
{
    // Registered for the object's whole life. The listener list holds a plain reference, so the
    // destructor has to take it out again.
    explicit FdWatch (ClapPlugin& ownerToUse) : owner (ownerToUse) { juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this); }
    ~FdWatch() override { juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this); }

    // May be called on another thread, where the host's registration functions are not to be used.
    // Then the change is only noted, and the host is asked for a main-thread callback whose
    // afterMessages does the work.
    void fdCallbacksChanged() override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            owner.syncWatchedFds();
            return;
        }
        // Set before the callback is requested, so the callback finds it.
        stale = true;
        if (owner.host != nullptr && owner.host->request_callback != nullptr)
            owner.host->request_callback (owner.host);
    }

    ClapPlugin& owner;
    // The descriptors the host accepted, kept sorted because syncWatchedFds searches it by
    // halving.
    std::vector<int> watched;
    // Stays set after one refusal: from then on the host's timer is wanted as well, since some
    // descriptor goes unwatched.
    bool refused = false;
    std::atomic<bool> stale { false };
};
#else
// Where there are no descriptors to watch, this only gives the type the members that the common
// code reads; init creates no object of it there.
struct ClapPlugin::FdWatch
{
    std::vector<int> watched;
    bool refused = false;
    std::atomic<bool> stale { false };
};
#endif

// Compares the descriptors JUCE has now with those the host watches, then unregisters what is gone
// and registers what is new. With 5 and 9 watched and 7 and 9 wanted, 5 is dropped, 9 kept and 7
// added.
void ClapPlugin::syncWatchedFds()
{
#if JUCE_LINUX || JUCE_BSD
    if (fdWatch == nullptr || hostFds == nullptr || hostFds->register_fd == nullptr || hostFds->unregister_fd == nullptr)
        return;
    // Cleared before the list is read: a change that arrives during the work sets it again and
    // leads to another pass.
    fdWatch->stale = false;
    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    // The binary searches below need sorted input.
    std::sort (wanted.begin(), wanted.end());

    std::vector<int> watched;
    for (const int fd : fdWatch->watched)
        if (std::binary_search (wanted.begin(), wanted.end(), fd))
            watched.push_back (fd);
        else
            hostFds->unregister_fd (host, fd);
    // Looks in the old list, not the one being built, so a descriptor that was kept is not
    // registered twice.
    for (const int fd : wanted)
        if (! std::binary_search (fdWatch->watched.begin(), fdWatch->watched.end(), fd))
        {
            if (hostFds->register_fd (host, fd, CLAP_POSIX_FD_READ))
                watched.push_back (fd);
            else
                fdWatch->refused = true;
        }
    // New descriptors were appended after the kept ones, as in 9, 7, so the order has to be
    // restored for the next search.
    std::sort (watched.begin(), watched.end());
    fdWatch->watched = std::move (watched);
#endif
    // Whether the timer is needed depends on what the host has just accepted or refused.
    useTimerIfNeeded();
}

// The host's timer drives JUCE's messages where the host watches none (or not all) of its
// descriptors.
void ClapPlugin::useTimerIfNeeded()
{
    // An empty list does not count as watched: before JUCE has a descriptor nothing would wake its
    // messages.
    const bool fdsWatched = fdWatch != nullptr && ! fdWatch->watched.empty() && ! fdWatch->refused;
    // The test of timerId makes repeated calls harmless: a second timer is not registered while
    // the first one lives. 16 ms is about 60 calls a second.
    if (! fdsWatched && timerId == CLAP_INVALID_ID && hostTimers != nullptr && hostTimers->register_timer != nullptr)
        if (! hostTimers->register_timer (host, 16, &timerId))
            timerId = CLAP_INVALID_ID;
    // process reads this on the audio thread to decide whether it must ask for main-thread
    // callbacks.
    hostRunsMessages = fdsWatched || timerId != CLAP_INVALID_ID;
}

//------------------------------------------------------------------------------------------------
// The host's parameter menu, as the editor's host context

struct ClapPlugin::HostMenuContext final : juce::AudioProcessorEditorHostContext
{
    // What a menu item needs to reach the host; gone with the plug-in, so a menu that outlives
    // it does nothing.
    struct HostLink
    {
        // Plain pointers, good only while the HostMenuContext holding the shared link exists.
        // Menus keep a weak pointer and must lock it before touching any of them.
        const ClapPlugin* owner;
        const clap_host* host;
        const clap_host_context_menu* menu;
    };

    // Builds a JUCE popup menu from what the host adds; each entry performs its action there.
    struct Builder
    {
        // One menu under construction. Its label and enabled state wait here until the submenu is
        // closed and can be added to its parent.
        struct Level
        {
            juce::PopupMenu menu;
            juce::String label;
            bool enabled = true;
        };

        Builder (std::weak_ptr<const HostLink> linkToUse, clap_context_menu_target targetToUse)
            : link (std::move (linkToUse)), target (targetToUse)
        {
        }

        // The C entry the host calls; ctx leads back to the Builder that the table belongs to.
        static bool add (const clap_context_menu_builder* b, clap_context_menu_item_kind kind, const void* data)
        {
            return b != nullptr && static_cast<Builder*> (b->ctx)->addItem (kind, data);
        }

        static bool supports (const clap_context_menu_builder*, clap_context_menu_item_kind kind)
        {
            // The kinds run from 0 (entry) to 5 (title) and the type is unsigned, so one
            // comparison covers them all.
            return kind <= CLAP_CONTEXT_MENU_ITEM_TITLE;
        }

        // A null label becomes an empty string.
        static juce::String text (const char* label) { return label != nullptr ? juce::String::fromUTF8 (label) : juce::String(); }

        // Adds one item to the innermost open level. False tells the host that the item was not
        // taken: its data was null, the nesting was wrong or too deep, or the kind is unknown.
        bool addItem (clap_context_menu_item_kind kind, const void* data)
        {
            // levels is never empty: it starts with the root, and a level is closed only while at
            // least two are open.
            auto& menu = levels.back().menu;
            switch (kind)
            {
                case CLAP_CONTEXT_MENU_ITEM_ENTRY:
                {
                    const auto* entry = static_cast<const clap_context_menu_entry*> (data);
                    if (entry == nullptr)
                        return false;
                    menu.addItem (action (text (entry->label), entry->is_enabled, false, entry->action_id));
                    return true;
                }
                case CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY:
                {
                    const auto* entry = static_cast<const clap_context_menu_check_entry*> (data);
                    if (entry == nullptr)
                        return false;
                    menu.addItem (action (text (entry->label), entry->is_enabled, entry->is_checked, entry->action_id));
                    return true;
                }
                case CLAP_CONTEXT_MENU_ITEM_SEPARATOR:
                    menu.addSeparator();
                    return true;
                case CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU:
                {
                    const auto* submenu = static_cast<const clap_context_menu_submenu*> (data);
                    // The root counts as a level, so 15 submenus can be nested and the next one is
                    // refused.
                    if (submenu == nullptr || levels.size() >= 16)
                        return false;
                    // Growing the vector may move its elements and leave the reference menu
                    // dangling, so nothing may use it after this.
                    levels.push_back ({ {}, text (submenu->label), submenu->is_enabled });
                    return true;
                }
                case CLAP_CONTEXT_MENU_ITEM_END_SUBMENU:
                    // With only the root open there is no submenu to end.
                    if (levels.size() < 2)
                        return false;
                    closeLevel();
                    return true;
                case CLAP_CONTEXT_MENU_ITEM_TITLE:
                {
                    const auto* title = static_cast<const clap_context_menu_item_title*> (data);
                    if (title == nullptr)
                        return false;
                    menu.addSectionHeader (text (title->title));
                    return true;
                }
                default:
                    return false;
            }
        }

        juce::PopupMenu::Item action (const juce::String& label, bool enabled, bool ticked, clap_id actionId) const
        {
            juce::PopupMenu::Item item (label);
            item.setEnabled (enabled);
            item.setTicked (ticked);
            // The choice is made after this Builder is gone, so the action captures copies of the
            // link, the target and the id and no reference to the Builder.
            item.setAction ([weak = link, menuTarget = target, actionId]
            {
                // A lock that fails means the plug-in went away while the menu was open; the
                // choice then has no effect.
                if (const auto host = weak.lock(); host != nullptr && host->menu->perform != nullptr)
                    host->menu->perform (host->host, &menuTarget, actionId);
            });
            return item;
        }

        // Ends the innermost submenu and adds it to its parent. At least two levels must be open.
        void closeLevel()
        {
            // Moved out first, because pop_back destroys the element and the parent becomes back()
            // only after it.
            auto level = std::move (levels.back());
            levels.pop_back();
            levels.back().menu.addSubMenu (level.label, level.menu, level.enabled);
        }

        // A host that leaves a submenu open still gets what it added.
        juce::PopupMenu finish()
        {
            while (levels.size() > 1)
                closeLevel();
            // Takes the root menu away from the Builder, so this is the last call to it.
            return std::move (levels.back().menu);
        }

        std::weak_ptr<const HostLink> link;
        clap_context_menu_target target;
        std::vector<Level> levels = std::vector<Level> (1);
        // Holds the address of this very object. A copied or moved Builder would still lead the
        // host to the old one, so it stays where it was made.
        clap_context_menu_builder builder { this, &Builder::add, &Builder::supports };
    };

    // The host's menu for one parameter. It can outlive the plug-in, so both methods lock the link
    // first.
    struct ParamMenu final : juce::HostProvidedContextMenu
    {
        ParamMenu (std::weak_ptr<const HostLink> linkToUse, clap_id paramId)
            : link (std::move (linkToUse)), target { CLAP_CONTEXT_MENU_TARGET_KIND_PARAM, paramId }
        {
        }

        // Lets the host fill a Builder and returns the result. A plug-in that is gone, a host
        // without populate and a populate that fails all give an empty menu.
        juce::PopupMenu getEquivalentPopupMenu() const override
        {
            const auto host = link.lock();
            if (host == nullptr || host->menu->populate == nullptr)
                return {};
            // A local is enough, since populate adds its items before it returns.
            Builder builder (link, target);
            if (! host->menu->populate (host->host, &target, &builder.builder))
                return {};
            return builder.finish();
        }

        // The host's own menu where it can show one; otherwise its entries in a JUCE menu.
        void showNativeMenu (juce::Point<int> position) const override
        {
            const auto host = link.lock();
            if (host == nullptr)
                return;
            const auto& menu = *host->menu;
            if (menu.can_popup != nullptr && menu.popup != nullptr && menu.can_popup (host->host))
            {
                // JUCE gives the position in editor units and the host wants its own pixels: (100,
                // 40) at scale 1.5 becomes (150, 60).
                const auto scale = host->owner->totalScale();
                // A host that fails to show its menu falls through to the JUCE menu below.
                if (menu.popup (host->host, &target, 0, juce::roundToInt (position.x * scale), juce::roundToInt (position.y * scale)))
                    return;
            }
            // The editor supplies the look and the deletion check; without one there is nothing to
            // show the menu on.
            if (auto* editor = host->owner->editor.get())
            {
                // In the editor's colours, like every menu of the editor.
                auto popup = getEquivalentPopupMenu();
                popup.setLookAndFeel (&editor->getLookAndFeel());
                // Shown asynchronously; the deletion check dismisses the menu when the editor
                // goes, which also ends its use of the editor's look and feel.
                popup.showMenuAsync (juce::PopupMenu::Options().withMousePosition().withDeletionCheck (*editor));
            }
        }

        std::weak_ptr<const HostLink> link;
        clap_context_menu_target target;
    };

    // Owns the one strong reference to the link. The menu table belongs to the host and is only
    // pointed to.
    HostMenuContext (const ClapPlugin& owner, const clap_host_context_menu& menu)
        : link (std::make_shared<const HostLink> (HostLink { &owner, owner.host, &menu }))
    {
    }

    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* parameter) const override
    {
        // The host knows a parameter by the hash of its string id, which is taken from
        // RangedAudioParameter; other kinds get no menu.
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            return {};
        return std::make_unique<ParamMenu> (link, paramIdOf (ranged->getParameterID()));
    }

    // Destroying the context drops this reference, and the weak pointers held by menus stop
    // locking.
    std::shared_ptr<const HostLink> link;
};

//------------------------------------------------------------------------------------------------
// The editor's frame: the component in the host's window, holding the editor at the scale

struct ClapPlugin::EditorFrame final : juce::Component
{
    // Holds references only: ClapPlugin owns both the editor and the frame and must destroy the
    // frame first.
    EditorFrame (ClapPlugin& ownerToUse, juce::AudioProcessorEditor& editorToHold) : owner (ownerToUse), editor (editorToHold)
    {
        // An opaque component has to cover its whole area, which paint does with a black fill. The
        // fill also shows wherever the editor does not reach.
        setOpaque (true);
        addAndMakeVisible (editor);
        editor.setTopLeftPosition (0, 0);
        fit();
    }

    // The editor outlives the frame, so it is taken out of the child list before the frame is
    // destroyed.
    ~EditorFrame() override { removeChildComponent (&editor); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void setEditorScale (float newScale)
    {
        // Stored before the editor is scaled, so that a childBoundsChanged coming out of that call
        // already fits to the new scale.
        scale = newScale;
        editor.setScaleFactor (newScale);
        if (fit())
            owner.editorSizeChanged();
    }

    // The frame is the editor's size at the scale; true when that changed.
    bool fit()
    {
        // The editor's own size does not include its transform, so the scale is applied here: an
        // 800 x 500 editor at 1.25 needs a 1000 x 625 frame.
        const auto width = juce::roundToInt ((float) editor.getWidth() * scale), height = juce::roundToInt ((float) editor.getHeight() * scale);
        if (width == getWidth() && height == getHeight())
            return false;
        setSize (width, height);
        return true;
    }

    // Catches sizes the editor gives itself. When the frame already fits, nothing is passed on, so
    // one change leads to one request.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child == &editor && fit())
            owner.editorSizeChanged();
    }

    ClapPlugin& owner;
    juce::AudioProcessorEditor& editor;
    float scale = 1.0f;
};

//------------------------------------------------------------------------------------------------

ClapPlugin* ClapPlugin::from (const clap_plugin* p) noexcept { return static_cast<ClapPlugin*> (p->plugin_data); }

// Fills the C table and creates the processor. The host is stored but not called yet; its
// extensions are fetched in init.
ClapPlugin::ClapPlugin (const clap_host* hostToUse) : host (hostToUse)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin* p) { return self (p)->init(); };
    // Frees the whole object, the clap_plugin struct inside it included, so the pointer is dead
    // after this call.
    plugin.destroy = [] (const clap_plugin* p) { delete self (p); };
    plugin.activate = [] (const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFramesCount)
    { return self (p)->activate (rate, minFrames, maxFramesCount); };
    plugin.deactivate = [] (const clap_plugin* p) { self (p)->deactivate(); };
    // Starting and stopping need no work: activate and deactivate do the preparing and releasing.
    plugin.start_processing = [] (const clap_plugin*) { return true; };
    plugin.stop_processing = [] (const clap_plugin*) {};
    plugin.reset = [] (const clap_plugin* p) { self (p)->reset(); };
    plugin.process = [] (const clap_plugin* p, const clap_process* process)
    { return process != nullptr ? self (p)->process (*process) : CLAP_PROCESS_ERROR; };
    plugin.get_extension = [] (const clap_plugin* p, const char* id) { return self (p)->getExtension (id); };
    plugin.on_main_thread = [] (const clap_plugin* p) { self (p)->onMainThread(); };

    // A null processor is accepted here and makes init return false.
    processor.reset (createPluginFilter());
}

// Takes things down against their order of use: editor, menu link, watched descriptors, timer,
// then the processor they all lean on.
ClapPlugin::~ClapPlugin()
{
    // The editor refers to the processor, so it must go first.
    guiDestroy();
    // Menus still open lose their way to the host here, before anything they would reach is gone.
    menuContext.reset();
    if (fdWatch != nullptr && hostFds != nullptr && hostFds->unregister_fd != nullptr)
        for (const int fd : fdWatch->watched)
            hostFds->unregister_fd (host, fd);
    // Before the JUCE initialiser goes: the last instance shuts JUCE's message loop down.
    fdWatch.reset();
    // The timer's callback would land in a destroyed object if the host kept calling it.
    if (hostTimers != nullptr && hostTimers->unregister_timer != nullptr && timerId != CLAP_INVALID_ID)
        hostTimers->unregister_timer (host, timerId);
    if (processor != nullptr)
    {
        // Removed before the resources are released, so that changes made by the teardown are not
        // queued for the host.
        processor->removeListener (this);
        // Covers a host that destroys the plug-in without deactivating it.
        if (active.exchange (false))
            processor->releaseResources();
        // The play head is this object, which the processor must not keep a pointer to.
        processor->setPlayHead (nullptr);
    }
    processor.reset();
}

// Fetches the host's extensions, enables the side-chain, builds the parameter tables, and only
// then attaches the listener and starts the message pumping that rely on them.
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
    hostMenu = hostExtension<clap_host_context_menu> (host, CLAP_EXT_CONTEXT_MENU);
    // Older hosts know the menu only under its draft id.
    if (hostMenu == nullptr)
        hostMenu = hostExtension<clap_host_context_menu> (host, CLAP_EXT_CONTEXT_MENU_COMPAT);
#if JUCE_LINUX || JUCE_BSD
    hostFds = hostExtension<clap_host_posix_fd_support> (host, CLAP_EXT_POSIX_FD_SUPPORT);
#endif

    // Main stereo in and out, and the stereo side-chain input enabled.
    auto layout = processor->getBusesLayout();
    // The second input bus is the side-chain; a processor without one keeps its layout.
    if (layout.inputBuses.size() > 1)
    {
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        processor->setBusesLayout (layout);
    }

    // Parameters in the processor's order, with the name of the group each belongs to.
    std::function<void (const juce::AudioProcessorParameterGroup&)> collect = [&] (const juce::AudioProcessorParameterGroup& group)
    {
        // Walks the group tree depth first. Each parameter is filed under its direct parent group,
        // whose name becomes the module the host shows.
        for (auto* node : group)
        {
            if (auto* sub = node->getGroup())
                collect (*sub);
            else if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (node->getParameter()))
            {
                // The size before the push is the index the parameter is about to get. The
                // listener callbacks use JUCE's own parameter index on the same vector, so the two
                // orders have to agree: a parameter left out here would shift those after it.
                indexById[paramIdOf (ranged->getParameterID())] = (int) params.size();
                if (ranged == processor->getBypassParameter())
                    bypassIndex = (int) params.size();
                // params and paramModules grow together; paramInfo reads both with one index.
                params.push_back (ranged);
                paramModules.push_back (group.getName());
            }
        }
    };
    collect (processor->getParameterTree());

    processor->setPlayHead (this);
    // Attached once params is complete, as the callbacks check their index against its size.
    processor->addListener (this);
    if (hostMenu != nullptr)
        menuContext = std::make_unique<HostMenuContext> (*this, *hostMenu);

    if (hostFds != nullptr)
    {
#if JUCE_LINUX || JUCE_BSD
        fdWatch = std::make_unique<FdWatch> (*this);
#endif
        // Finds the descriptors that exist already; the listener reports only later changes.
        syncWatchedFds();
    }
    // Needed for a host that watches no descriptors, where syncWatchedFds was not called. After
    // it, this repeats the check without registering a second timer.
    useTimerIfNeeded();
    // The starting value for updateTail, so that only a difference from it is announced.
    reportedTail = tailFromProcessor();
    return true;
}

// Sizes the buffers and prepares the processor, then reports latency and tail. False leaves the
// state as it was.
bool ClapPlugin::activate (double rate, uint32_t, uint32_t maxFramesCount)
{
    // NaN and infinity fail the first test. The frame count must fit an int, as JUCE takes it.
    if (! std::isfinite (rate) || rate < lowestRate || rate > highestRate || maxFramesCount < 1 || maxFramesCount > (uint32_t) INT32_MAX)
        return false;
    // A second activation without a deactivation first releases the old resources.
    if (active.load())
        deactivate();

    sampleRate = rate;
    // A host that announces 20000 frames gets a processor prepared for 8192; process cuts larger
    // blocks into pieces of this size.
    preparedFrames = std::min (maxFramesCount, largestPreparedBlock);
    // Allocated here because render, on the audio thread, must not allocate. Both buffers hold one
    // prepared piece, the longest length render is given.
    spareChannels.setSize (2, (int) preparedFrames, false, true, false);
    sidechainCopy.setSize (2, (int) preparedFrames, false, true, false);
    sidechainCopy.clear();
    midi.ensureSize (16);

    processor->setRateAndBufferSizeDetails (rate, (int) preparedFrames);
    processor->prepareToPlay (rate, (int) preparedFrames);
    // Set last: process refuses to run until the processor is prepared.
    active = true;

    // Activation is the one moment the host accepts a new latency without a restart.
    const auto newLatency = latency();
    // Also settles a change for which audioProcessorChanged asked a restart, since it left
    // lastReportedLatency as it was.
    if (newLatency != lastReportedLatency)
    {
        lastReportedLatency = newLatency;
        if (hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed (host);
    }
    // The tail is counted in samples, so a new sample rate alone can change it.
    updateTail();
    return true;
}

void ClapPlugin::deactivate()
{
    // The exchange lets one caller see true, so the resources are released once however often this
    // is called.
    if (active.exchange (false))
        processor->releaseResources();
}

void ClapPlugin::reset() noexcept
{
    // An inactive processor has nothing prepared to reset.
    if (active.load())
        processor->reset();
}

bool ClapPlugin::setRenderMode (clap_plugin_render_mode mode) noexcept
{
    // A mode this code does not know is refused and changes nothing.
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE)
        return false;
    // Offline, the audio thread switches effects itself instead of waiting for the message thread.
    processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
    return true;
}

// Maps an extension's id to its static table, which stays valid as long as the library is loaded.
// Null tells the host that the extension is not offered, as with the thread check, which is only
// the host's to offer.
const void* ClapPlugin::getExtension (const char* id) const noexcept
{
    // Hosts may ask from the audio thread: plain comparisons, nothing built.
    if (id == nullptr)
        return nullptr;
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };
    if (is (CLAP_EXT_AUDIO_PORTS))
        return &audioPortsExtension;
    if (is (CLAP_EXT_PARAMS))
        return &paramsExtension;
    if (is (CLAP_EXT_STATE))
        return &stateExtension;
    if (is (CLAP_EXT_LATENCY))
        return &latencyExtension;
    if (is (CLAP_EXT_TAIL))
        return &tailExtension;
    if (is (CLAP_EXT_RENDER))
        return &renderExtension;
    if (is (CLAP_EXT_TIMER_SUPPORT))
        return &timerExtension;
#if JUCE_LINUX || JUCE_BSD
    if (is (CLAP_EXT_POSIX_FD_SUPPORT))
        return &fdExtension;
#endif
    if (is (CLAP_EXT_GUI))
        return &guiExtension;
    return nullptr;
}

// Runs JUCE messages on the host's main thread. On Linux and BSD the loop handles at least the
// first pending message, then looks at the clock after each; elsewhere it does nothing, as the
// system's own message loop delivers them.
void ClapPlugin::dispatchPendingMessages()
{
#if JUCE_LINUX || JUCE_BSD
    // Dispatch what is pending, a few milliseconds at most, so the host's loop stays responsive.
    const auto until = juce::Time::getMillisecondCounter() + 4;
    // The argument makes the call return at once when nothing is pending instead of waiting for a
    // message.
    while (juce::dispatchNextMessageOnSystemQueue (true))
        if (juce::Time::getMillisecondCounter() >= until)
            break;
#endif
}

// Follows each of the three main-thread entries, because messages just run may have changed JUCE's
// descriptors or the processor's tail.
void ClapPlugin::afterMessages()
{
    if (fdWatch != nullptr && fdWatch->stale.load())
        syncWatchedFds();
    updateTail();
}

void ClapPlugin::onTimer()
{
    dispatchPendingMessages();
    afterMessages();
}

// Runs JUCE's callback for this one descriptor; the flags are not needed, as descriptors are
// registered for reading only.
void ClapPlugin::onFd (int fd, clap_posix_fd_flags)
{
#if JUCE_LINUX || JUCE_BSD
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
#else
    juce::ignoreUnused (fd);
#endif
    afterMessages();
}

void ClapPlugin::onMainThread()
{
    // Cleared before the work, so a request made by the audio thread meanwhile leads to a new
    // callback and is not swallowed.
    callbackRequested = false;
    // When the timer or the descriptors already drive the messages, this callback only does the
    // follow-up work.
    if (! hostRunsMessages.load())
        dispatchPendingMessages();
    afterMessages();
}

//------------------------------------------------------------------------------------------------
// Tail: polled where the processor may have changed it, told to the host from the audio thread

uint32_t ClapPlugin::tailFromProcessor() const noexcept
{
    const double seconds = processor->getTailLengthSeconds();
    // Written as a negation so that NaN counts as no tail, like zero and negative lengths.
    if (! (seconds > 0.0))
        return 0;
    // Rounded up so the end is not cut: 2.5 s at 48000 Hz gives 120000 samples. An endless tail is
    // capped at INT32_MAX, which CLAP reads as infinite.
    const double samples = std::ceil (seconds * sampleRate);
    return samples >= (double) INT32_MAX ? (uint32_t) INT32_MAX : (uint32_t) samples;
}

void ClapPlugin::updateTail() noexcept
{
    const auto samples = tailFromProcessor();
    // The exchange stores and compares in one step, so concurrent callers do not both announce one
    // change. The flag waits for process, which tells the host.
    if (reportedTail.exchange (samples) != samples)
        tailChangePending = true;
}

//------------------------------------------------------------------------------------------------
// Audio

clap_process_status ClapPlugin::process (const clap_process& p) noexcept
{
    // Only the main output is required; inputs may be absent and are then rendered as silence.
    if (! active.load() || p.audio_outputs == nullptr || p.audio_outputs_count < 1 || p.audio_outputs[0].data32 == nullptr
        || p.audio_outputs[0].channel_count < 1)
        return CLAP_PROCESS_ERROR;

    const juce::ScopedNoDenormals noDenormals;

    // Cleared each block, so a transport that stops giving a tempo does not leave the old one
    // behind.
    transportBpm = 0.0;
    if (p.transport != nullptr && (p.transport->flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
        transportBpm = p.transport->tempo;
    transportPlaying = p.transport != nullptr && (p.transport->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;

    // The changes made in the editor go out before the block's own events are applied.
    pushOutgoingEvents (p.out_events);

    // Split the block at each event's time, so a parameter change lands on its sample.
    const uint32_t numEvents = p.in_events != nullptr && p.in_events->size != nullptr ? p.in_events->size (p.in_events) : 0;
    uint32_t next = 0, position = 0;
    // One turn applies the events that are due and renders up to the next one. With 512 frames and
    // events at 0, 100, 100 and 300 the pieces are 0-100, 100-300 and 300-512, and both events at
    // 100 come before the second.
    while (position < p.frames_count)
    {
        while (next < numEvents)
        {
            const auto* event = p.in_events->get (p.in_events, next);
            // Only later events stop the loop. One that lies before the position, as in an
            // unsorted list, is applied now and not lost.
            if (event != nullptr && event->time > position)
                break;
            if (event != nullptr)
                applyInputEvent (*event);
            // A null event is stepped over too, or the loop would not end.
            ++next;
        }

        uint32_t end = p.frames_count;
        // The next event's time bounds this piece. position + 1 as a lower limit means that every
        // turn moves forward.
        if (next < numEvents)
            if (const auto* event = p.in_events->get (p.in_events, next); event != nullptr)
                end = std::min (end, std::max (event->time, position + 1));

        // Keeps to the prepared size: 20000 frames become 8192, 8192 and 3616.
        for (uint32_t start = position; start < end; start += preparedFrames)
            render (p, start, std::min (preparedFrames, end - start));
        position = end;
    }
    // Events at or after the block's end still take effect, for the next block. With zero frames
    // the loop above does not run and this applies them all.
    for (; next < numEvents; ++next)
        if (const auto* event = p.in_events->get (p.in_events, next))
            applyInputEvent (*event);

    // Without a host timer or watched descriptors the JUCE messages (the processor's timer
    // among them) run from the host's main-thread callback, asked for about every 20 ms of audio.
    framesSinceCallback += p.frames_count;
    // At 48000 Hz the threshold is 960 frames: blocks of 512 count 512, then 1024, so every second
    // block asks.
    if (! hostRunsMessages.load() && framesSinceCallback > (int64_t) (0.02 * sampleRate))
    {
        framesSinceCallback = 0;
        // While one request is outstanding no other is made; onMainThread clears the mark.
        if (! callbackRequested.exchange (true) && host != nullptr && host->request_callback != nullptr)
            host->request_callback (host);
    }

    // Offline, the render switches effects without the main thread: it looks at the tail too.
    if (processor->isNonRealtime())
        updateTail();
    // The main thread only sets the flag, because the host's tail callback belongs to the audio
    // thread.
    if (tailChangePending.exchange (false) && hostTail != nullptr && hostTail->changed != nullptr)
        hostTail->changed (host);
    return CLAP_PROCESS_CONTINUE;
}

// Renders one piece in place: the input is brought into the output channels first and the
// processor then works on those. length must not exceed preparedFrames, the size of the spare
// buffers.
void ClapPlugin::render (const clap_process& p, uint32_t offset, uint32_t length) noexcept
{
    const auto& out = p.audio_outputs[0];
    const clap_audio_buffer* in = p.audio_inputs_count >= 1 && p.audio_inputs != nullptr ? &p.audio_inputs[0] : nullptr;
    const clap_audio_buffer* side = p.audio_inputs_count >= 2 && p.audio_inputs != nullptr ? &p.audio_inputs[1] : nullptr;

    float* channels[4] {};
    const int outChannels = (int) std::min<uint32_t> (out.channel_count, 2);
    for (int c = 0; c < 2; ++c)
    {
        // A mono output still gets a stereo pass: the second channel is scratch.
        channels[c] = c < outChannels && out.data32[c] != nullptr ? out.data32[c] + offset : spareChannels.getWritePointer (c);
        const float* source = nullptr;
        // The channel index is held to the last one there is, so a mono input feeds both sides.
        if (in != nullptr && in->data32 != nullptr && in->channel_count > 0)
            source = in->data32[std::min<uint32_t> ((uint32_t) c, in->channel_count - 1)];
        // The offset is added only to a real pointer, which keeps null recognisable below.
        if (source != nullptr)
            source += offset;
        // A missing input channel becomes silence, since the output buffer may hold anything. A
        // host that processes in place gives the same pointer twice, and the copy is then skipped.
        if (source == nullptr)
            juce::FloatVectorOperations::clear (channels[c], (int) length);
        else if (source != channels[c])
            juce::FloatVectorOperations::copy (channels[c], source, (int) length);
    }

    int numChannels = 2;
    // The side-chain needs both a connected port and a processor layout with four inputs;
    // otherwise the processor gets two channels.
    if (side != nullptr && side->data32 != nullptr && side->channel_count > 0 && processor->getTotalNumInputChannels() >= 4)
    {
        // The host's side-chain buffers are read-only: the processor gets a copy.
        for (int c = 0; c < 2; ++c)
        {
            // A mono side-chain feeds both sides, as with the main input.
            const float* source = side->data32[std::min<uint32_t> ((uint32_t) c, side->channel_count - 1)];
            float* dest = sidechainCopy.getWritePointer (c);
            if (source != nullptr)
                juce::FloatVectorOperations::copy (dest, source + offset, (int) length);
            else
                juce::FloatVectorOperations::clear (dest, (int) length);
            // Channels 2 and 3 follow the main pair, the order of the processor's input buses.
            channels[2 + c] = dest;
        }
        numChannels = 4;
    }

    // Only refers to the channels, so processBlock writes straight into the host's output and
    // nothing is copied back.
    juce::AudioBuffer<float> view (channels, numChannels, (int) length);
    processor->processBlock (view, midi);
}

// Applies one event at once; the caller chooses the moment. Used by process between pieces and by
// flush.
void ClapPlugin::applyInputEvent (const clap_event_header& event) noexcept
{
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID)
        return;

    // The size is checked before the cast, so a shorter event is not read past its end.
    if (event.type == CLAP_EVENT_PARAM_VALUE && event.size >= sizeof (clap_event_param_value))
    {
        const auto& e = reinterpret_cast<const clap_event_param_value&> (event);
        const int index = indexOf (e.param_id);
        // An unknown id or a value that is not finite is dropped, before it can reach the
        // processor.
        if (index < 0 || ! std::isfinite (e.value))
            return;
        auto* param = params[(size_t) index];
        // CLAP sends the value in the parameter's units, JUCE wants 0..1; the conversion goes
        // through the parameter's range.
        const float normalised = param->convertTo0to1 ((float) e.value);
        // Covers both calls below: the listener runs inside them on this thread, and
        // audioProcessorParameterChanged then sends nothing back.
        const ScopedHostChange hostChange;
        param->setValue (normalised);
        // setValue tells nobody, so the listeners, the editor's controls among them, hear of the
        // change through this.
        param->sendValueChangedMessageToListeners (normalised);
    }
    else if (event.type == CLAP_EVENT_TRANSPORT && event.size >= sizeof (clap_event_transport))
    {
        const auto& e = reinterpret_cast<const clap_event_transport&> (event);
        // An event without a tempo keeps the current one; only a new block clears it.
        if ((e.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
            transportBpm = e.tempo;
        transportPlaying = (e.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlugin::getPosition() const
{
    PositionInfo info;
    // 0 stands for no tempo from the host, and the processor then finds the BPM unset instead of
    // 0.
    if (transportBpm > 0.0)
        info.setBpm (transportBpm);
    info.setIsPlaying (transportPlaying);
    return info;
}

// Exchanges parameter events without rendering. Event times have no meaning here, so events are
// applied in list order.
void ClapPlugin::flush (const clap_input_events* in, const clap_output_events* out) noexcept
{
    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const uint32_t n = in->size (in);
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
    // One slot of the ring buffer. It is in the first range or, after the wrap, in the second; a
    // full buffer gives two empty ranges and nothing is written.
    const auto scope = outgoingFifo.write (1);
    if (scope.blockSize1 > 0)
        outgoing[(size_t) scope.startIndex1] = { type, paramIndex, value };
    else if (scope.blockSize2 > 0)
        outgoing[(size_t) scope.startIndex2] = { type, paramIndex, value };

    // A host that is not processing at the moment would otherwise not collect the change.
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
}

// Empties the queue into the host's event list. Without a list the entries stay queued for the
// next call.
void ClapPlugin::pushOutgoingEvents (const clap_output_events* out) noexcept
{
    if (out == nullptr || out->try_push == nullptr)
        return;

    const int ready = outgoingFifo.getNumReady();
    // Entries that wrap round the end of the array come as two ranges, sent in this order to keep
    // a gesture's begin, values and end in sequence.
    const auto scope = outgoingFifo.read (ready);
    auto send = [&] (int start, int count)
    {
        for (int i = start; i < start + count; ++i)
        {
            const auto& e = outgoing[(size_t) i];
            const clap_id id = paramIdOf (params[(size_t) e.paramIndex]->getParameterID());
            if (e.type == CLAP_EVENT_PARAM_VALUE)
            {
                clap_event_param_value event {};
                // Time 0 puts the event at the start of the block.
                event.header = { (uint32_t) sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                event.param_id = id;
                // -1 in the four note fields makes the change count for the whole parameter, not
                // for single notes.
                event.note_id = -1;
                event.port_index = event.channel = event.key = -1;
                event.value = e.value;
                out->try_push (out, &event.header);
            }
            else
            {
                clap_event_param_gesture event {};
                // Begin and end share one struct, so the queued type goes into the header as it
                // is.
                event.header = { (uint32_t) sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, e.type, 0 };
                event.param_id = id;
                out->try_push (out, &event.header);
            }
        }
    };
    send (scope.startIndex1, scope.blockSize1);
    send (scope.startIndex2, scope.blockSize2);
}

// JUCE's report of a change, from the editor or the processor itself. Those that applyInputEvent
// or loadState cause on this thread end at the flag.
void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (applyingHostChange || index < 0 || index >= (int) params.size())
        return;
    // newValue is normalised; the host gets it in the units paramInfo announced.
    queueOutgoing (CLAP_EVENT_PARAM_VALUE, index, params[(size_t) index]->convertFrom0to1 (newValue));
    // The host takes mark_dirty on the main thread only, so changes from other threads skip it.
    if (hostState != nullptr && hostState->mark_dirty != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        hostState->mark_dirty (host);
}

// Gesture events carry no value; the 0.0 only fills the queue entry.
void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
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
    // Latency is the one processor detail passed on here.
    if (! details.latencyChanged || host == nullptr)
        return;
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    // While active, a new latency takes a restart (deactivate, activate) to reach the host.
    if (active.load())
    {
        // lastReportedLatency is not updated here: activate finds the difference after the restart
        // and reports it then.
        if (latency() != lastReportedLatency && host->request_restart != nullptr)
            host->request_restart (host);
    }
    else if (latency() != lastReportedLatency)
    {
        // Inactive, the host can be told at once.
        lastReportedLatency = latency();
        if (hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed (host);
    }
}

//------------------------------------------------------------------------------------------------
// Parameters

int ClapPlugin::indexOf (clap_id id) const noexcept
{
    // -1 is the answer for an unknown id, and callers must test it before indexing params.
    const auto found = indexById.find (id);
    return found != indexById.end() ? found->second : -1;
}

// Describes one parameter by its index in params. The id it gives is the key for the other
// parameter calls.
bool ClapPlugin::paramInfo (uint32_t index, clap_param_info& info) const
{
    if (index >= params.size())
        return false;

    const auto* param = params[index];
    // Zeroes the whole struct, so flags and text fields carry nothing over from the host's memory.
    info = {};
    info.id = paramIdOf (param->getParameterID());
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (param->isDiscrete() || param->isBoolean())
        info.flags |= CLAP_PARAM_IS_STEPPED;
    if (dynamic_cast<const juce::AudioParameterChoice*> (param) != nullptr)
        info.flags |= CLAP_PARAM_IS_ENUM;
    // STEPPED goes with BYPASS whatever kind of parameter the processor uses for it.
    if ((int) index == bypassIndex)
        info.flags |= CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED;
    info.cookie = nullptr;
    // JUCE limits the name in characters and copyText in bytes; the second limit is the one that
    // protects the buffer.
    copyText (param->getName (CLAP_NAME_SIZE - 1), info.name, CLAP_NAME_SIZE);
    copyText (paramModules[index], info.module, CLAP_PATH_SIZE);
    const auto& range = param->getNormalisableRange();
    // Bounds and default are in the parameter's own units. getDefaultValue is normalised, so it is
    // converted first.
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
    // Converted from JUCE's 0..1 to the units the host uses.
    value = params[(size_t) index]->convertFrom0to1 (params[(size_t) index]->getValue());
    return true;
}

bool ClapPlugin::valueToText (clap_id id, double value, char* buffer, uint32_t capacity) const
{
    const int index = indexOf (id);
    if (index < 0 || ! std::isfinite (value))
        return false;
    const auto* param = params[(size_t) index];
    // The value goes through 0..1 because getText expects it so. capacity counts characters there,
    // and copyText enforces it in bytes.
    copyText (param->getText (param->convertTo0to1 ((float) value), (int) capacity), buffer, capacity);
    return true;
}

bool ClapPlugin::textToValue (clap_id id, const char* text, double& value) const
{
    const int index = indexOf (id);
    if (index < 0)
        return false;
    const auto* param = params[(size_t) index];
    // getValueForText answers in 0..1, which is turned back into the host's units below.
    const float normalised = param->getValueForText (juce::String::fromUTF8 (text));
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
    // The stream may take less than offered; the loop goes on from the first byte not yet written.
    while (written < block.getSize())
    {
        const auto result = stream.write (&stream, data + written, block.getSize() - written);
        // Zero counts as failure too, otherwise a stream that takes nothing would keep the loop
        // running.
        if (result <= 0)
            return false;
        written += (size_t) result;
    }
    return true;
}

// Reads the whole stream, checks its frame, and only then touches the processor, so a stream that
// fails the checks leaves the current state alone.
bool ClapPlugin::loadState (const clap_istream& stream)
{
    if (stream.read == nullptr)
        return false;

    juce::MemoryBlock block;
    char chunk[16384];
    for (;;)
    {
        const auto result = stream.read (&stream, chunk, sizeof (chunk));
        // A count larger than the chunk cannot be right, and appending it would read past the
        // array.
        if (result < 0 || (size_t) result > sizeof (chunk))
            return false;
        if (result == 0)
            break;
        // Tested before appending, so the block does not grow beyond the limit.
        if (block.getSize() + (size_t) result > largestState)
            return false;
        block.append (chunk, (size_t) result);
    }

    // The block must at least be whole: JUCE's binary form is a magic word, a byte count
    // and that many bytes. What it holds is the processor's to judge.
    if (block.getSize() < 8)
        return false;
    // Read as little-endian by byte position, so the machine's byte order does not matter.
    const auto magic = juce::ByteOrder::littleEndianInt (block.getData());
    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    // Widened before the 8 is added, so a length near the 32-bit maximum cannot wrap to a small
    // number. Extra bytes after the block are accepted.
    if (magic != 0x21324356 || (size_t) length + 8 > block.getSize())
        return false;

    {
        // The loaded values came from the host; without this each one would be queued as an edit
        // by the user.
        const ScopedHostChange hostChange;
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }
    // With the single changes held back, the host learns of the new values here and reads them
    // again.
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
    return true;
}

// A negative latency is reported as 0, since the host's type is unsigned.
uint32_t ClapPlugin::latency() const noexcept { return (uint32_t) std::max (0, processor->getLatencySamples()); }


//------------------------------------------------------------------------------------------------
// Audio ports: main stereo in and out (in place), stereo side-chain in

bool ClapPlugin::portInfo (uint32_t index, bool isInput, clap_audio_port_info& info) const noexcept
{
    if (index >= portCount (isInput))
        return false;
    // Clears the name field too, so no old bytes follow the text.
    info = {};
    info.channel_count = 2;
    info.port_type = CLAP_PORT_STEREO;
    if (index == 0)
    {
        info.id = 0;
        info.flags = CLAP_AUDIO_PORT_IS_MAIN;
        // Points to the port with id 0 in the other direction, so the host may use one buffer for
        // main input and output. render copes with both cases.
        info.in_place_pair = 0;
        copyText (isInput ? "Input" : "Output", info.name, CLAP_NAME_SIZE);
    }
    else
    {
        info.id = 1;
        info.flags = 0;
        // The side-chain has no output to share a buffer with.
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
    // set_parent accepts the same single window type, so this answer must match guiSetParent.
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! isFloating;
#elif JUCE_WINDOWS
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_WIN32) == 0 && ! isFloating;
#else
    juce::ignoreUnused (api, isFloating);
    return false;
#endif
}

// Creates the editor and its frame, without a window until guiSetParent. A second call while the
// editor exists succeeds and changes nothing.
bool ClapPlugin::guiCreate (const char* api, bool isFloating)
{
    if (! guiApiSupported (api, isFloating))
        return false;
    if (editor == nullptr)
    {
        // An editor open elsewhere is not ours to hold.
        if (processor->getActiveEditor() != nullptr)
            return false;
        editor.reset (processor->createEditorIfNeeded());
        if (editor == nullptr)
            return false;
        if (menuContext != nullptr)
            editor->setHostContext (menuContext.get());
        // The count holds back request_resize while the first size is being settled; the host asks
        // with guiGetSize.
        const juce::ScopedValueSetter<int> sizing (hostSizing, hostSizing + 1);
        frame = std::make_unique<EditorFrame> (*this, *editor);
        // Applies a scale the host may have set before the editor existed.
        applyScale();
    }
    return true;
}

// Takes the frame off the host's window first and then deletes the editor it held. Without an
// editor it does nothing, so the destructor can call it in any case.
void ClapPlugin::guiDestroy()
{
    if (editor == nullptr)
        return;
    if (frame != nullptr)
    {
        frame->setVisible (false);
        frame->removeFromDesktop();
        frame.reset();
    }
    // The editor must not look at the context while it is being destroyed.
    editor->setHostContext (nullptr);
    // Deleting the editor dismisses its open menus and clears the processor's pointer to it.
    editor.reset();
}

// Prefers the scale of the window the frame is in; before there is a window, the primary display's
// scale is used, and 1.0 as a last resort.
double ClapPlugin::systemScale() const
{
    if (frame != nullptr)
        if (auto* peer = frame->getPeer())
            return peer->getPlatformScaleFactor();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        if (display->scale > 0.0)
            return display->scale;
    return 1.0;
}

// The host's factor wins; until guiSetScale has been called hostScale is not above 0 and the
// system's scale counts.
double ClapPlugin::totalScale() const { return hostScale > 0.0 ? hostScale : systemScale(); }

// JUCE's window already draws at the system's scale; the editor takes the rest as a transform.
void ClapPlugin::applyScale()
{
    // With a host scale of 2 on a system drawing at 1, the editor gets a factor of 2; with both at
    // 1.5 it gets 1, because JUCE's window already enlarges it.
    if (frame != nullptr)
        frame->setEditorScale ((float) (totalScale() / systemScale()));
}

uint32_t ClapPlugin::toHostPixels (int editorPixels) const
{
    // At least one pixel, as a size of 0 would be no window.
    return (uint32_t) std::max (1, juce::roundToInt ((double) editorPixels * totalScale()));
}

int ClapPlugin::toEditorPixels (uint32_t hostPixels) const
{
    // The host's number is capped at 2^20 before the division, so that even at scale 0.25 the
    // result, about 4.2 million, fits an int; then it is held to 1..32768.
    return juce::jlimit (1, largestEditorSide, juce::roundToInt ((double) std::min<uint32_t> (hostPixels, 1u << 20) / totalScale()));
}

// Keeps the factor even without an editor; guiCreate applies it later. A factor out of range
// leaves the old one in force.
bool ClapPlugin::guiSetScale (double scale)
{
    if (! std::isfinite (scale) || scale < lowestScale || scale > highestScale)
        return false;
    hostScale = scale;
    // The host asks for the new size itself.
    const juce::ScopedValueSetter<int> sizing (hostSizing, hostSizing + 1);
    applyScale();
    return true;
}

// Derived from the editor's unscaled size and not from the frame, whose units exclude the system's
// scale.
bool ClapPlugin::guiGetSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr)
        return false;
    width = toHostPixels (editor->getWidth());
    height = toHostPixels (editor->getHeight());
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
        const double ratio = constrainer->getFixedAspectRatio();
        hints.preserve_aspect_ratio = true;
        // The ratio as the smallest size in the host's pixels, where the size has the ratio
        // exactly and the scale makes it whole pixels; as that size in the editor's otherwise.
        const auto minWidth = constrainer->getMinimumWidth(), minHeight = constrainer->getMinimumHeight();
        if (minWidth > 0 && minHeight > 0 && std::abs ((double) minWidth / minHeight - ratio) < 1.0e-6)
        {
            // A minimum of 800 x 400 at 1.25 gives 1000 x 500, both whole. A minimum of 801 x 267
            // at 1.25 gives 1001.25 x 333.75, so 801 x 267 is used, which states the same ratio
            // exactly.
            const double scale = totalScale(), width = minWidth * scale, height = minHeight * scale;
            const bool whole = std::abs (width - std::round (width)) < 1.0e-6 && std::abs (height - std::round (height)) < 1.0e-6;
            hints.aspect_ratio_width = whole ? (uint32_t) std::lround (width) : (uint32_t) minWidth;
            hints.aspect_ratio_height = whole ? (uint32_t) std::lround (height) : (uint32_t) minHeight;
        }
        else
        {
            // Without a usable minimum size the ratio is given in thousandths: 1.5 becomes 1500 to
            // 1000.
            hints.aspect_ratio_width = (uint32_t) std::lround (ratio * 1000.0);
            hints.aspect_ratio_height = 1000;
        }
    }
    return true;
}

// Answers which size the editor would really take, without changing it, so the host can settle on
// one before guiSetSize.
bool ClapPlugin::guiAdjustSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr || ! editor->isResizable())
        return false;
    auto bounds = juce::Rectangle<int> (0, 0, toEditorPixels (width), toEditorPixels (height));
    if (auto* constrainer = editor->getConstrainer())
    {
        const juce::Rectangle<int> limits (0, 0, largestEditorSide, largestEditorSide);
        // The last two flags say that the bottom and right edges are being dragged, so the
        // constrainer corrects the size there and the top left corner stays put.
        constrainer->checkBounds (bounds, editor->getBounds(), limits, false, false, true, true);
    }
    width = toHostPixels (bounds.getWidth());
    height = toHostPixels (bounds.getHeight());
    return true;
}

bool ClapPlugin::guiSetSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;
    auto bounds = juce::Rectangle<int> (0, 0, toEditorPixels (width), toEditorPixels (height));
    // Uses the same constraint as guiAdjustSize, so a size that call returned is taken by the same
    // rules. An editor that is not resizable is not constrained here.
    if (auto* constrainer = editor->getConstrainer(); constrainer != nullptr && editor->isResizable())
    {
        const juce::Rectangle<int> limits (0, 0, largestEditorSide, largestEditorSide);
        constrainer->checkBounds (bounds, editor->getBounds(), limits, false, false, true, true);
    }
    {
        // The host's own size: not asked back of it.
        const juce::ScopedValueSetter<int> sizing (hostSizing, hostSizing + 1);
        editor->setSize (bounds.getWidth(), bounds.getHeight());
    }
    // True only when the host's exact size was met. At scale 2 a width of 1001 cannot be, since
    // whole editor pixels give even widths; the host can then ask for the real size.
    return toHostPixels (editor->getWidth()) == width && toHostPixels (editor->getHeight()) == height;
}

// Makes the frame a child window of the host's. guiCreate must have come first, since it builds
// the frame.
bool ClapPlugin::guiSetParent (const clap_window& window)
{
    if (editor == nullptr || frame == nullptr)
        return false;
#if JUCE_LINUX || JUCE_BSD
    // The api is checked before the union is read, because only the member it names is filled.
    if (window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0 || window.x11 == 0)
        return false;
    frame->addToDesktop (0, reinterpret_cast<void*> (window.x11));
#elif JUCE_WINDOWS
    if (window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_WIN32) != 0 || window.win32 == nullptr)
        return false;
    {
        // The window is made in the host window's DPI mode, so JUCE sees the scale it draws at.
        const juce::ScopedThreadDPIAwarenessSetter dpiAwareness { window.win32 };
        frame->addToDesktop (0, window.win32);
    }
#else
    return false;
#endif
    frame->setVisible (true);
    // Now the window's own scale is known; a size that changes with it is the plug-in's to ask for.
    applyScale();
    return true;
}

// Hides or shows the frame only; the editor and its state stay alive while hidden.
bool ClapPlugin::guiShow (bool shouldShow)
{
    if (frame == nullptr)
        return false;
    frame->setVisible (shouldShow);
    return true;
}

void ClapPlugin::editorSizeChanged()
{
    // hostSizing above 0 means that the host caused the change. Asking it for that size again
    // could start a loop of resizes.
    if (hostSizing > 0 || editor == nullptr || hostGui == nullptr || hostGui->request_resize == nullptr)
        return;
    hostGui->request_resize (host, toHostPixels (editor->getWidth()), toHostPixels (editor->getHeight()));
}

} // namespace ruvo::clap
