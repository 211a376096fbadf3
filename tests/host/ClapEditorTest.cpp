// The CLAP editor as a host sees it: JUCE's messages run from the host's own poll loop with no
// timer, a right click asks the host's parameter menu and performs the chosen entry, and (in
// the wrapper built into this program) the menu's entries and the sizes the editor asks for.
#include "processor/RuvoProcessor.h"
#include "tests/host/ClapLibrary.h"
#include "tests/host/ClapTestHost.h"
#include "wrappers/clap/ClapPlugin.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <set>

using namespace ruvo::test;

namespace
{
// The host's window for the editor, on a connection of the host's own.
class HostWindow
{
public:
    // Without an X server XOpenDisplay gives null, and `display` and `window` keep their null
    // values; the fixtures look at `display` in SetUp and skip the test.
    HostWindow()
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 800, 0, 0, 0);
        XMapWindow (display, window);
        // The window's id is handed to the plug-in, which may talk to the server over a connection
        // of its own. The server keeps no order between connections, so the round trip here makes
        // sure the window exists before the id is used elsewhere.
        XSync (display, False);
    }

    // The fixtures destroy the plug-in in TearDown, before their members go, so an editor has left
    // this window by the time it is destroyed.
    ~HostWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    // The editor's window inside the host's, or 0.
    Window child() const
    {
        Window root = 0, up = 0, *children = nullptr, found = 0;
        unsigned int n = 0;
        XSync (display, False);
        XQueryTree (display, window, &root, &up, &children, &n);
        // XQueryTree lists children from the bottom of the stack up, so with one editor window
        // inside the first entry is that window. With none, n is 0 and the answer stays 0.
        if (n > 0)
            found = children[0];
        if (children != nullptr)
            XFree (children);
        return found;
    }

    // What a window shows, pixel by pixel.
    std::vector<unsigned long> picture (Window w) const
    {
        XWindowAttributes attributes {};
        // XGetImage on a window that is not viewable is an X error, and Xlib's default handler
        // ends the program on one. A window that is missing or not yet mapped therefore gives an
        // empty picture before the image is asked for.
        if (w == 0 || ! XGetWindowAttributes (display, w, &attributes) || attributes.map_state != IsViewable)
            return {};
        XImage* image = XGetImage (display, w, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        std::vector<unsigned long> pixels;
        pixels.reserve ((size_t) attributes.width * (size_t) attributes.height);
        // Row by row, so pixel (x, y) has index y * width + x: at a width of 900, (5, 2) is entry
        // 1805. Two pictures of the same size can be compared entry by entry.
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                pixels.push_back (XGetPixel (image, x, y));
        XDestroyImage (image);
        return pixels;
    }

    // The mapped top-level windows of the screen.
    std::set<Window> topLevels() const
    {
        Window root = 0, up = 0, *children = nullptr;
        unsigned int n = 0;
        XSync (display, False);
        XQueryTree (display, DefaultRootWindow (display), &root, &up, &children, &n);
        std::set<Window> result;
        for (unsigned i = 0; i < n; ++i)
        {
            // The root's children include windows that are not mapped; leaving them out lets a
            // menu that opens show up as a new entry between two calls.
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display, children[i], &attributes) && attributes.map_state == IsViewable)
                result.insert (children[i]);
        }
        if (children != nullptr)
            XFree (children);
        return result;
    }

    juce::Rectangle<int> screenBounds (Window w) const
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, w, &attributes);
        int x = 0, y = 0;
        Window ignored = 0;
        // The attributes give a position relative to the parent window, so the window's own corner
        // (0, 0) is translated to the root to get screen coordinates. The size needs no
        // conversion.
        XTranslateCoordinates (display, w, DefaultRootWindow (display), 0, 0, &x, &y, &ignored);
        return { x, y, attributes.width, attributes.height };
    }

    // Whether the pointer is over `w` or a window inside it.
    bool pointerIsOver (Window w) const
    {
        // Walks down from the root: XQueryPointer names the child of `current` that holds the
        // pointer, or 0 when none does. A foreign window lying over `w` leads the walk away from
        // it, so the answer is false even where the pointer is within the bounds of `w`.
        Window root = 0, child = DefaultRootWindow (display), current = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        while (child != 0)
        {
            current = child;
            if (current == w)
                return true;
            if (! XQueryPointer (display, current, &root, &child, &rootX, &rootY, &x, &y, &mask))
                return false;
        }
        return false;
    }

    // Real pointer input, as a user's hand gives it.
    void moveTo (juce::Point<int> p) const
    {
        // Screen -1 is the one the pointer is on, and the last argument is a delay in
        // milliseconds: CurrentTime is 0, so the event is sent at once. The flush is needed
        // because Xlib would otherwise keep the request in its buffer while the test waits for its
        // effect.
        XTestFakeMotionEvent (display, -1, p.x, p.y, CurrentTime);
        XFlush (display);
    }

    // Buttons have X's numbers, 1 for left and 3 for right. A click takes two calls, and callers
    // run the main loop between them so that the press is handled before the release.
    void button (unsigned int number, bool down) const
    {
        XTestFakeButtonEvent (display, number, down ? True : False, CurrentTime);
        XFlush (display);
    }

    Display* display = nullptr;
    Window window = 0;
};

// Tells a painted editor from a bare window, which has few colours; the tests take more than 20 as
// painted. An empty picture counts 0, so a window not yet viewable reads as unpainted.
size_t distinctColours (const std::vector<unsigned long>& pixels) { return std::set<unsigned long> (pixels.begin(), pixels.end()).size(); }

class ClapEditorHost : public testing::Test
{
protected:
    void SetUp() override
    {
        if (parent.display == nullptr)
            GTEST_SKIP() << "no X display";
        // Getting the entry can throw, so it is tried by itself first and a failure is reported
        // before anything is called through it. The entry's init then has to come before
        // get_factory.
        ASSERT_NO_THROW (clapEntry());
        ASSERT_TRUE (clapEntry().init (RUVO_CLAP_PATH));
        factory = static_cast<const clap_plugin_factory*> (clapEntry().get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
    }

    // Also runs after a skip in SetUp and after a test that destroyed its own plug-in; in both
    // cases `plugin` is null.
    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    // Asks for extensions only after init, as CLAP requires. If init fails `plugin` stays set, so
    // TearDown still destroys the instance. What `host` offers must be chosen before this call:
    // the poll loop test finds descriptors watched as soon as it returns.
    bool create()
    {
        plugin = factory->create_plugin (factory, &host.host, factory->get_plugin_descriptor (factory, 0)->id);
        if (plugin == nullptr || ! plugin->init (plugin))
            return false;
        gui = static_cast<const clap_plugin_gui*> (plugin->get_extension (plugin, CLAP_EXT_GUI));
        params = static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
        return gui != nullptr && params != nullptr;
    }

    bool openEditor()
    {
        clap_window window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent.window;
        // The order matters: the editor has to exist before it can be given a parent, and is shown
        // last so that it appears inside the host's window. The first step that fails ends the
        // chain.
        return gui->create (plugin, CLAP_WINDOW_API_X11, false) && gui->set_parent (plugin, &window) && gui->show (plugin);
    }

    // The host's main loop: its timer for the plug-in, or its poll over the watched
    // descriptors, until `done` holds or the time is up.
    void runMainLoop (int milliseconds, const std::function<bool()>& done = {})
    {
        const auto* timer = static_cast<const clap_plugin_timer_support*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
        const auto* fds = static_cast<const clap_plugin_posix_fd_support*> (plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT));
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        // `done` is asked before each pass, so a condition that already holds returns without
        // running the plug-in at all. Without one the loop lasts the full time, which the tests
        // use to let things settle.
        while (juce::Time::getMillisecondCounter() < until && ! (done && done()))
        {
            if (! host.watchedFds.empty())
            {
                // The list is copied for each pass because a callback into the plug-in can add or
                // drop watches in host.watchedFds, as happens when the editor's window opens. A
                // new watch is polled from the next pass on.
                std::vector<pollfd> watched;
                for (const auto& [fd, flags] : host.watchedFds)
                    watched.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0)), 0 });
                // A wait of at most 5 ms keeps the deadline and `done` checked while nothing
                // arrives. Zero (timed out) and a negative result (failed) both skip the dispatch.
                if (poll (watched.data(), (nfds_t) watched.size(), 5) > 0)
                    for (const auto& w : watched)
                        if (w.revents != 0)
                            fds->on_fd (plugin, w.fd, ((w.revents & POLLIN) != 0 ? CLAP_POSIX_FD_READ : 0u) | ((w.revents & POLLOUT) != 0 ? CLAP_POSIX_FD_WRITE : 0u)
                                                          | ((w.revents & (POLLERR | POLLHUP)) != 0 ? CLAP_POSIX_FD_ERROR : 0u));
            }
            else
            {
                // Reached only while nothing is watched: each registered timer fires once a pass,
                // about every 5 ms, whatever period it was registered with.
                for (const auto id : host.registeredTimers)
                    timer->on_timer (plugin, id);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }
    }

    HostWindow parent;
    TestHost host;
    const clap_plugin_factory* factory = nullptr;
    // Owned by the fixture from create() on. A test that destroys it must set it to null, or
    // TearDown would destroy it a second time.
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_params* params = nullptr;
};

// Where the control of a parameter sits in an editor of the default size.
juce::Point<int> centreOfControl (const juce::String& id)
{
    // Builds the same editor in this program and measures there, since the one in the loaded
    // library cannot be searched through the CLAP ABI. The result fits the plug-in's editor only
    // while that has its default size and a scale of 1.
    ruvo::RuvoProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // A std::function because the search calls itself for the children. It goes depth first and
    // takes the first component whose "paramId" property matches.
    std::function<juce::Component*(juce::Component&)> find = [&] (juce::Component& c) -> juce::Component*
    {
        if (c.getProperties()["paramId"].toString() == id)
            return &c;
        for (auto* child : c.getChildren())
            if (auto* found = find (*child))
                return found;
        return nullptr;
    };
    auto* control = find (*editor);
    EXPECT_NE (control, nullptr) << id;
    // The control's bounds are carried through all its parents into the editor's coordinates. An
    // unknown id has been reported by the line above and yields (0, 0).
    return control != nullptr ? editor->getLocalArea (control, control->getLocalBounds()).getCentre() : juce::Point<int>();
}
} // namespace

TEST_F (ClapEditorHost, ThePollLoopOfTheHostDrivesTheEditorWithoutATimer)
{
    host.offerTimers = false;
    host.offerFds = true;
    ASSERT_TRUE (create());
    EXPECT_FALSE (host.watchedFds.empty()) << "JUCE's message queue is watched from the start";

    ASSERT_TRUE (openEditor());
    const auto editorWindow = parent.child();
    ASSERT_NE (editorWindow, 0u);
    runMainLoop (5000, [&] { return distinctColours (parent.picture (editorWindow)) > 20; });
    // Painting may still be going on when the colour count passes 20. The extra time lets it
    // finish, because the picture taken below is later compared for exact equality.
    runMainLoop (300);
    EXPECT_GE (host.watchedFds.size(), 2u) << "and the X connection once there is a window";
    for (const auto& [fd, flags] : host.watchedFds)
        EXPECT_EQ (flags, CLAP_POSIX_FD_READ) << fd;

    const auto painted = parent.picture (editorWindow);
    ASSERT_FALSE (painted.empty());
    EXPECT_GT (distinctColours (painted), 20u) << "the editor has painted itself";

    // Another effect recolours the editor, but only when the host's loop runs.
    InputEvents change;
    change.paramValue (0, clapId ("effect"), 5.0);
    // Flush hands the event over without a process call, as the plug-in is not active; no list is
    // given for output events.
    params->flush (plugin, &change.list, nullptr);
    // Must stand before the next runMainLoop: no message has been delivered since the picture was
    // taken, so any difference would mean that the editor repaints without the host's loop.
    EXPECT_EQ (parent.picture (editorWindow), painted);
    const auto changedPixels = [&]
    {
        const auto now = parent.picture (editorWindow);
        size_t changed = 0;
        // Stops at the shorter picture, so an empty one counts as no change and the wait goes on.
        for (size_t i = 0; i < std::min (now.size(), painted.size()); ++i)
            changed += painted[i] != now[i] ? 1 : 0;
        return changed;
    };
    // A tenth of the picture: at 900 x 600 that is more than 54000 of 540000 pixels, too many for
    // a single control to account for.
    runMainLoop (5000, [&] { return changedPixels() > painted.size() / 10; });
    EXPECT_GT (changedPixels(), painted.size() / 10) << "the editor repainted in the new effect's colours";

    // The editor goes before the plug-in that made it. `host` outlives both, so what is still in
    // its watch list afterwards was left behind.
    gui->destroy (plugin);
    plugin->destroy (plugin);
    plugin = nullptr;
    EXPECT_TRUE (host.watchedFds.empty()) << "a plug-in that goes leaves nothing watched";
}

TEST_F (ClapEditorHost, RightClickShowsTheHostsMenuForTheParameterAndPerformsItsEntry)
{
    host.offerMenu = true;
    host.fillMenu = [] (const clap_context_menu_builder& b) { addMenuEntry (b, "Show automation", 42); };
    ASSERT_TRUE (create());
    ASSERT_TRUE (openEditor());
    runMainLoop (500);
    const auto editorWindow = parent.child();
    ASSERT_NE (editorWindow, 0u);
    // The window's corner on the screen plus the control's centre within the editor gives the
    // point to click in screen pixels.
    const auto bypassAt = parent.screenBounds (editorWindow).getPosition() + centreOfControl ("bypass");

    // The X server may be shared with other test programs whose windows come and go over ours
    // and take the focus (which closes a menu): each try raises the windows it clicks and
    // checks that the pointer is over them.
    for (int attempt = 0; attempt < 5 && host.performed.empty(); ++attempt)
    {
        XRaiseWindow (parent.display, parent.window);
        // Both are taken before the click: the set tells the menu's window from those already
        // there, and the count tells a menu asked for in this try from one of an earlier try.
        const auto before = parent.topLevels();
        const auto populatedBefore = host.populated.size();
        parent.moveTo (bypassAt);
        // The loop has to run for the editor to see the pointer arrive before a button goes down.
        runMainLoop (150);
        if (! parent.pointerIsOver (editorWindow))
            continue;
        parent.button (3, true);
        runMainLoop (100);
        parent.button (3, false);
        // Two things must happen, the host filling its menu and a new window opening. If the first
        // did not, the click never reached the control and the next try starts over.
        runMainLoop (2000, [&] { return host.populated.size() > populatedBefore && parent.topLevels().size() > before.size(); });
        if (host.populated.size() == populatedBefore)
            continue;

        // The menu is the newest and largest window on the screen; its one entry fills it.
        Window menu = 0;
        int area = 0;
        for (const auto w : parent.topLevels())
        {
            const auto bounds = parent.screenBounds (w);
            // Only windows that were absent before the click count, and the largest of them wins,
            // so a small window that opened at the same moment is passed over.
            if (before.count (w) == 0 && bounds.getWidth() * bounds.getHeight() > area)
            {
                menu = w;
                area = bounds.getWidth() * bounds.getHeight();
            }
        }
        if (menu == 0)
            continue;
        runMainLoop (400);
        XRaiseWindow (parent.display, menu);
        parent.moveTo (parent.screenBounds (menu).getCentre());
        runMainLoop (200);
        if (! parent.pointerIsOver (menu))
            continue;
        parent.button (1, true);
        runMainLoop (100);
        parent.button (1, false);
        runMainLoop (2000, [&] { return ! host.performed.empty(); });
    }

    ASSERT_FALSE (host.populated.empty()) << "the host's menu was never asked for";
    // Several tries may each have asked for the menu, so every request is checked and their number
    // is left open. The entry can have been performed just once, as the loop ends with the first.
    for (const auto& target : host.populated)
    {
        EXPECT_EQ (target.kind, (uint32_t) CLAP_CONTEXT_MENU_TARGET_KIND_PARAM);
        EXPECT_EQ (target.id, clapId ("bypass"));
    }
    ASSERT_EQ (host.performed.size(), 1u);
    EXPECT_EQ (host.performed[0].first.kind, (uint32_t) CLAP_CONTEXT_MENU_TARGET_KIND_PARAM);
    EXPECT_EQ (host.performed[0].first.id, clapId ("bypass"));
    EXPECT_EQ (host.performed[0].second, 42u);
    // -1 is outside the parameter's range, so a get_value that succeeds without writing would show
    // up below.
    double bypass = -1.0;
    ASSERT_TRUE (params->get_value (plugin, clapId ("bypass"), &bypass));
    EXPECT_EQ (bypass, 0.0) << "the right button leaves the control alone";
    gui->destroy (plugin);
}

namespace
{
// The wrapper built into this program, so its editor and host context can be reached.
class ClapEditorInProcess : public testing::Test
{
protected:
    void SetUp() override
    {
        if (parent.display == nullptr)
            GTEST_SKIP() << "no X display";
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    // Returns void because gtest's fatal assertions can only stand in void functions. The editor
    // is created but given no parent: these tests reach it through the wrapper.
    void create()
    {
        // Never deleted here: its life ends with plugin->destroy, after which `wrapper` must not
        // be used either.
        wrapper = new ruvo::clap::ClapPlugin (&host.host);
        plugin = wrapper->getClapPlugin();
        ASSERT_TRUE (plugin->init (plugin));
        gui = static_cast<const clap_plugin_gui*> (plugin->get_extension (plugin, CLAP_EXT_GUI));
        ASSERT_NE (gui, nullptr);
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        ASSERT_NE (wrapper->getEditor(), nullptr);
    }

    // Gives null for an unknown id. The cast is used unchecked, so it counts on each parameter of
    // the processor having an id.
    juce::AudioProcessorParameter* parameter (const juce::String& id) const
    {
        for (auto* p : wrapper->getProcessor().getParameters())
            if (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID == id)
                return p;
        return nullptr;
    }

    HostWindow parent;
    TestHost host;
    ruvo::clap::ClapPlugin* wrapper = nullptr;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
};
} // namespace

TEST_F (ClapEditorInProcess, TheParameterMenuIsTheHostsAndItsEntriesAreAnsweredThere)
{
    host.offerMenu = true;
    host.fillMenu = [] (const clap_context_menu_builder& b)
    {
        // The builder's structs hold the label, then whether the entry is enabled; a check entry
        // adds whether it is ticked and the id of its action. "Lock" is therefore enabled, ticked
        // and performs 2.
        const clap_context_menu_item_title title { "Mix", true };
        b.add_item (&b, CLAP_CONTEXT_MENU_ITEM_TITLE, &title);
        addMenuEntry (b, "Show automation", 1);
        const clap_context_menu_check_entry lock { "Lock", true, true, 2 };
        b.add_item (&b, CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY, &lock);
        b.add_item (&b, CLAP_CONTEXT_MENU_ITEM_SEPARATOR, nullptr);
        const clap_context_menu_submenu more { "More", true };
        b.add_item (&b, CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU, &more);
        addMenuEntry (b, "Forget", 3, false);
        addMenuEntry (b, "P\xc3\xa4\xc3\xa4", 4);
        b.add_item (&b, CLAP_CONTEXT_MENU_ITEM_END_SUBMENU, nullptr);
        // The one open submenu was closed by the line before. This call and the unknown kind 99
        // must be refused without adding an item, which the count of 7 below confirms.
        EXPECT_FALSE (b.add_item (&b, CLAP_CONTEXT_MENU_ITEM_END_SUBMENU, nullptr)) << "no submenu is open";
        EXPECT_FALSE (b.add_item (&b, 99, nullptr));
        EXPECT_TRUE (b.supports (&b, CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY));
    };
    create();
    auto* context = wrapper->getEditor()->getHostContext();
    ASSERT_NE (context, nullptr);
    EXPECT_EQ (context->getContextMenuForParameter (nullptr), nullptr);

    auto menu = context->getContextMenuForParameter (parameter ("mix"));
    ASSERT_NE (menu, nullptr);
    const auto popup = menu->getEquivalentPopupMenu();
    ASSERT_EQ (host.populated.size(), 1u);
    EXPECT_EQ (host.populated[0].kind, (uint32_t) CLAP_CONTEXT_MENU_TARGET_KIND_PARAM);
    EXPECT_EQ (host.populated[0].id, clapId ("mix"));

    std::vector<const juce::PopupMenu::Item*> items;
    // `true` makes the iterator enter submenus, listing their items after the one that opens them:
    // Mix, Show automation, Lock, separator, More, Forget and the last entry make 7. The pointers
    // refer into `popup`, which has to stay alive while they are used.
    for (juce::PopupMenu::MenuItemIterator it (popup, true); it.next();)
        items.push_back (&it.getItem());
    ASSERT_EQ (items.size(), 7u);
    EXPECT_TRUE (items[0]->isSectionHeader);
    EXPECT_EQ (items[0]->text, "Mix");
    EXPECT_EQ (items[1]->text, "Show automation");
    EXPECT_TRUE (items[1]->isEnabled);
    EXPECT_FALSE (items[1]->isTicked);
    EXPECT_EQ (items[2]->text, "Lock");
    EXPECT_TRUE (items[2]->isTicked);
    EXPECT_TRUE (items[3]->isSeparator);
    EXPECT_EQ (items[4]->text, "More");
    ASSERT_NE (items[4]->subMenu, nullptr);
    EXPECT_EQ (items[5]->text, "Forget");
    EXPECT_FALSE (items[5]->isEnabled);
    // The label crosses the ABI as UTF-8, so it has to come out as the same letters and not as one
    // character per byte.
    EXPECT_EQ (items[6]->text, juce::String (juce::CharPointer_UTF8 ("P\xc3\xa4\xc3\xa4")));

    ASSERT_TRUE (items[2]->action != nullptr);
    // Item 2 stands at the top level and item 6 in the submenu. Both have to carry the host's
    // action ids, 2 and 4, and not their places in the list.
    items[2]->action();
    items[6]->action();
    ASSERT_EQ (host.performed.size(), 2u);
    EXPECT_EQ (host.performed[0].first.id, clapId ("mix"));
    EXPECT_EQ (host.performed[0].second, 2u);
    EXPECT_EQ (host.performed[1].second, 4u);

    // A host that shows menus itself is asked to, at the point in its own pixels.
    host.canPopup = true;
    // At a scale of 2 the point (10, 20) in the editor is (20, 40) in the host's pixels.
    ASSERT_TRUE (gui->set_scale (plugin, 2.0));
    context->getContextMenuForParameter (parameter ("delta"))->showNativeMenu ({ 10, 20 });
    ASSERT_EQ (host.popups.size(), 1u);
    EXPECT_EQ (host.popups[0].target.id, clapId ("delta"));
    EXPECT_EQ (host.popups[0].x, 20);
    EXPECT_EQ (host.popups[0].y, 40);
    EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), false) << "and no menu of ours is shown";

    // An entry chosen after the plug-in is gone reaches nobody.
    auto late = items[1]->action;
    // `late` is a copy of the action, so it can still be called when the plug-in, its editor and
    // its host context are gone. The earlier performed entries are cleared first, or the check
    // below could not tell them from a new one.
    plugin->destroy (plugin);
    plugin = nullptr;
    host.performed.clear();
    late();
    EXPECT_TRUE (host.performed.empty());
}

TEST_F (ClapEditorInProcess, WithoutTheHostsMenuTheEditorHasNoHostContext)
{
    create();
    // The other tests with a menu set host.offerMenu before create(); here it is left alone.
    EXPECT_EQ (wrapper->getEditor()->getHostContext(), nullptr);
}

TEST_F (ClapEditorInProcess, OnlyThePluginsOwnSizeChangesAskTheHost)
{
    create();
    ASSERT_TRUE (gui->set_scale (plugin, 1.5));
    clap_window window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.window;
    ASSERT_TRUE (gui->set_parent (plugin, &window));
    // In the host's pixels: divided by the scale of 1.5 this is an editor of 1350 x 900, which
    // keeps the ratio of 3 to 2. Neither this nor the scale change may come back as a request.
    ASSERT_TRUE (gui->set_size (plugin, 2025, 1350));
    EXPECT_TRUE (host.resizeRequests.empty());

    // The editor's own change (its resize corner, say) asks the host, in the host's pixels.
    wrapper->getEditor()->setSize (1200, 800);
    ASSERT_EQ (host.resizeRequests.size(), 1u);
    // 1200 x 800 in the editor's units times 1.5.
    EXPECT_EQ (host.resizeRequests[0], std::make_pair (1800u, 1200u));
    // The host's answer is not asked back.
    ASSERT_TRUE (gui->set_size (plugin, 1800, 1200));
    // Still the one request from before. If the host's answer were sent back as a new request,
    // host and plug-in could go on resizing each other.
    EXPECT_EQ (host.resizeRequests.size(), 1u);
    gui->destroy (plugin);
}
