// The built Ruvo.vst3 and Ruvo.clap, each with its editor open in this process, while another X
// client keeps giving the focus to their windows and taking it with a window of its own that it
// destroys at once: JUCE's focus checks then ask the server about a window that is gone, and
// the error on the plug-ins' connections must not reach the host's handler (Xlib's default one
// ends the process). Errors on the host's own connections still reach the host's handler.
#include "tests/host/ClapTestHost.h"

#include <gtest/gtest.h>

// JUCE's X declarations (its window system's connection), after the test framework, whose
// names Xlib's macros would clash with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xproto.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// The host's side of Xlib's error handling: a handler of the host's, installed once for the
// process as a host installs its own, that counts errors by the connection they came from.
struct HostErrors
{
    std::atomic<::Display*> window { nullptr }, thief { nullptr }, suite { nullptr };
    std::atomic<int> onWindowConnection { 0 }, onThiefConnection { 0 }, onSuitesJuce { 0 }, escaped { 0 };
    std::atomic<int> lastRequest { 0 };
    XErrorHandler before = nullptr;
};

HostErrors hostErrors;

int hostHandler (::Display* display, XErrorEvent* event)
{
    if (display == hostErrors.window.load())
    {
        hostErrors.lastRequest = event->request_code;
        ++hostErrors.onWindowConnection;
    }
    else if (display == hostErrors.thief.load())
        ++hostErrors.onThiefConnection;
    else if (display == hostErrors.suite.load())
    {
        // The suite's own JUCE connection: handled as it was before this handler came.
        ++hostErrors.onSuitesJuce;
        return hostErrors.before (display, event);
    }
    else
        ++hostErrors.escaped; // a plug-in's connection: Xlib's default handler would have ended the process here
    return 0;
}

void installHostHandler()
{
    static const bool installed = []
    {
        hostErrors.before = XSetErrorHandler (hostHandler);
        return true;
    }();
    juce::ignoreUnused (installed);
}

XErrorHandler currentHandler()
{
    const auto current = XSetErrorHandler (hostHandler);
    XSetErrorHandler (current);
    return current;
}

// Every window under `w` (w too), the plug-ins' own among them.
void collectWindows (::Display* display, Window w, std::vector<Window>& into)
{
    into.push_back (w);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree (display, w, &root, &parent, &children, &n) != 0)
        for (unsigned int i = 0; i < n; ++i)
            collectWindows (display, children[i], into);
    if (children != nullptr)
        XFree (children);
}

// Another X client: `rounds` times, gives the focus to one of `targets`, takes it with a
// window of its own and destroys that window a moment later.
void stealFocus (::Display* display, std::vector<Window> targets, int rounds, std::atomic<int>& done)
{
    const Window root = DefaultRootWindow (display);
    juce::Random random (24);
    for (int i = 0; i < rounds; ++i)
    {
        XSetInputFocus (display, targets[(size_t) i % targets.size()], RevertToPointerRoot, CurrentTime);
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (400)));

        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        const Window w = XCreateWindow (display, root, random.nextInt (600), random.nextInt (400), 40, 40, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow (display, w);
        XSetInputFocus (display, w, RevertToPointerRoot, CurrentTime);
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (200)));
        XDestroyWindow (display, w);
        XSync (display, False);
        ++done;
    }
}

// A deliberate error on the host's window connection: true when it reached the host's handler,
// once, as the query it was.
bool deliberateErrorReachesTheHost (::Display* display)
{
    const Window gone = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow (display, gone);
    XSync (display, False);
    const int before = hostErrors.onWindowConnection.load();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree (display, gone, &root, &parent, &children, &n);
    XSync (display, False);
    if (children != nullptr)
        XFree (children);
    return hostErrors.onWindowConnection.load() == before + 1 && hostErrors.lastRequest.load() == X_QueryTree;
}

// Ruvo.clap over dlopen with its editor inside a window of the host's.
class HostedClap
{
public:
    HostedClap (::Display* display, Window parentWindow)
    {
        void* library = dlopen (RUVO_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
        auto* entry = library != nullptr ? static_cast<const clap_plugin_entry*> (dlsym (library, "clap_entry")) : nullptr;
        if (entry == nullptr || ! entry->init (RUVO_CLAP_PATH))
            return;
        auto* factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        plugin = factory->create_plugin (factory, &host.host, factory->get_plugin_descriptor (factory, 0)->id);
        if (plugin == nullptr || ! plugin->init (plugin))
            return;
        timer = static_cast<const clap_plugin_timer_support*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
        gui = static_cast<const clap_plugin_gui*> (plugin->get_extension (plugin, CLAP_EXT_GUI));
        clap_window window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parentWindow;
        open = gui != nullptr && timer != nullptr && gui->create (plugin, CLAP_WINDOW_API_X11, false) && gui->set_parent (plugin, &window)
               && gui->show (plugin);
        juce::ignoreUnused (display);
    }

    ~HostedClap()
    {
        if (plugin == nullptr)
            return;
        if (gui != nullptr)
            gui->destroy (plugin);
        plugin->destroy (plugin);
    }

    void pump()
    {
        if (timer != nullptr)
            timer->on_timer (plugin, host.registeredTimers.empty() ? 0 : host.registeredTimers[0]);
    }

    bool open = false;

private:
    ruvo::test::TestHost host;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_timer_support* timer = nullptr;
    const clap_plugin_gui* gui = nullptr;
};

// Ruvo.vst3 through JUCE's hosting with its editor in a window of the suite's JUCE.
struct HostedVst3
{
    HostedVst3()
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::File (RUVO_VST3_PATH).getFullPathName());
        juce::String error;
        if (types.size() == 1)
            instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        if (instance == nullptr)
            return;
        instance->prepareToPlay (48000.0, 512);
        editor.reset (instance->createEditorIfNeeded());
        if (editor == nullptr)
            return;
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    ~HostedVst3()
    {
        editor.reset();
        if (instance != nullptr)
            instance->releaseResources();
    }

    Window window() const { return editor != nullptr && editor->getPeer() != nullptr ? (Window) editor->getPeer()->getNativeHandle() : 0; }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

class XErrorSurvival : public testing::Test
{
protected:
    void SetUp() override
    {
        windowConnection = XOpenDisplay (nullptr);
        thiefConnection = XOpenDisplay (nullptr);
        if (windowConnection == nullptr || thiefConnection == nullptr)
            GTEST_SKIP() << "no X display";
        hostErrors.window = windowConnection;
        hostErrors.thief = thiefConnection;
        hostErrors.suite = juce::XWindowSystem::getInstance()->getDisplay();
        installHostHandler();
        clapParent = XCreateSimpleWindow (windowConnection, DefaultRootWindow (windowConnection), 0, 0, 1000, 700, 0, 0, 0);
        XMapWindow (windowConnection, clapParent);
        XSync (windowConnection, False);
    }

    void TearDown() override
    {
        if (windowConnection != nullptr)
        {
            XDestroyWindow (windowConnection, clapParent);
            XSync (windowConnection, False);
        }
        hostErrors.window = nullptr;
        hostErrors.thief = nullptr;
        for (auto* d : { windowConnection, thiefConnection })
            if (d != nullptr)
                XCloseDisplay (d);
    }

    // Runs the suite's message loop (which carries the VST3's events) and the CLAP's timer.
    static void pump (HostedClap* clap, int milliseconds)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        do
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            if (clap != nullptr)
                clap->pump();
        } while (juce::Time::getMillisecondCounter() < until);
    }

    ::Display* windowConnection = nullptr;
    ::Display* thiefConnection = nullptr;
    Window clapParent = 0;
};

} // namespace

TEST_F (XErrorSurvival, PlugInEditorsOutliveAThousandRoundsOfAFocusThief)
{
    const auto escapedBefore = hostErrors.escaped.load();
    auto vst3 = std::make_unique<HostedVst3>();
    ASSERT_NE (vst3->window(), 0u);
    auto clap = std::make_unique<HostedClap> (windowConnection, clapParent);
    ASSERT_TRUE (clap->open);
    pump (clap.get(), 300);
    EXPECT_TRUE (deliberateErrorReachesTheHost (windowConnection));

    // The thief gives the focus to every window of both editors in turn.
    std::vector<Window> targets;
    collectWindows (windowConnection, vst3->window(), targets);
    collectWindows (windowConnection, clapParent, targets);
    ASSERT_GE (targets.size(), 4u) << "the editors' windows sit inside the hosts'";

    constexpr int rounds = 1000;
    std::atomic<int> done { 0 };
    const auto suiteErrorsBefore = hostErrors.onSuitesJuce.load();
    std::thread thief (stealFocus, thiefConnection, targets, rounds, std::ref (done));
    const auto deadline = juce::Time::getMillisecondCounter() + 300000;
    while (done.load() < rounds && juce::Time::getMillisecondCounter() < deadline)
        pump (clap.get(), 1);
    thief.join();
    pump (clap.get(), 100);
    EXPECT_EQ (done.load(), rounds);

    EXPECT_EQ (hostErrors.escaped.load(), escapedBefore) << "X errors of a plug-in's connection reached the host's handler";
    // The same race on the suite's own JUCE connection shows that it happened at all.
    std::cout << "[ figures  ] focus rounds " << rounds << ", X errors on the suite's own JUCE connection "
              << hostErrors.onSuitesJuce.load() - suiteErrorsBefore << ", on the thief's " << hostErrors.onThiefConnection.load() << "\n";

    // Errors of other connections still reach the host, with the editors open and after.
    EXPECT_TRUE (deliberateErrorReachesTheHost (windowConnection));
    clap.reset();
    vst3.reset();
    EXPECT_TRUE (deliberateErrorReachesTheHost (windowConnection));
    // Both plug-ins gave back the handler they found, in the reverse order of their coming.
    EXPECT_EQ (currentHandler(), &hostHandler);
}

TEST_F (XErrorSurvival, AHandlerInstalledOverAPlugInsKeepsTheChainWhole)
{
    // The VST3 goes first while the CLAP's handler sits over its own: the VST3's stays in the
    // chain, passing everything on, and comes back to life with a new instance, without being
    // installed a second time (which would make the chain a loop).
    auto vst3 = std::make_unique<HostedVst3>();
    ASSERT_NE (vst3->window(), 0u);
    const auto vst3Handler = currentHandler();
    EXPECT_NE (vst3Handler, &hostHandler);
    auto clap = std::make_unique<HostedClap> (windowConnection, clapParent);
    ASSERT_TRUE (clap->open);
    EXPECT_NE (currentHandler(), vst3Handler);
    pump (clap.get(), 200);

    vst3.reset();
    EXPECT_TRUE (deliberateErrorReachesTheHost (windowConnection));
    clap.reset();
    EXPECT_EQ (currentHandler(), vst3Handler);
    EXPECT_TRUE (deliberateErrorReachesTheHost (windowConnection));

    const auto escapedBefore = hostErrors.escaped.load();
    vst3 = std::make_unique<HostedVst3>();
    ASSERT_NE (vst3->window(), 0u);
    EXPECT_EQ (currentHandler(), vst3Handler);
    pump (nullptr, 200);
    std::vector<Window> targets;
    collectWindows (windowConnection, vst3->window(), targets);
    std::atomic<int> done { 0 };
    std::thread thief (stealFocus, thiefConnection, targets, 200, std::ref (done));
    while (done.load() < 200)
        pump (nullptr, 1);
    thief.join();
    pump (nullptr, 100);
    EXPECT_EQ (hostErrors.escaped.load(), escapedBefore);
    EXPECT_TRUE (deliberateErrorReachesTheHost (windowConnection));
    // Its handler is the current one again: the last instance puts back the host's.
    vst3.reset();
    EXPECT_EQ (currentHandler(), &hostHandler);
    EXPECT_TRUE (deliberateErrorReachesTheHost (windowConnection));
}
