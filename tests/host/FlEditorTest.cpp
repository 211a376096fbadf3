// The FL wrapper built into the test program, so its editor, the processor behind it and the
// host context it gives the editor can be reached: changes from the plug-in side, editor sizes,
// and FL's own parameter menu.
#include "wrappers/fl/FlInterface.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <array>
#include <thread>

namespace
{
// Records what the plug-in sends and serves `menu` as the host's menu entries. It ignores the
// instance handle, since these tests use one instance at a time.
class MenuHost final : public FlHost
{
public:
    intptr_t sendMessage (intptr_t, intptr_t id, intptr_t index, intptr_t value) override
    {
        messages.push_back ({ id, index, value });
        // Message 18 asks for entry number `value` and gets its address, which stays valid until
        // `menu` is changed. A position past the end gets 0.
        if (id == 18 && value >= 0 && value < (intptr_t) menu.size())
            return reinterpret_cast<intptr_t> (&menu[(size_t) value]);
        return 0;
    }
    void reportParameterValue (intptr_t, int flIndex, int value) override { reports.emplace_back (flIndex, value); }
    void setHintText (intptr_t, char* text) override { hints.emplace_back (text); }
    void fetchInputBuffer (intptr_t, int, FlInputBuffer*) override {}

    int count (intptr_t id) const
    {
        return (int) std::count_if (messages.begin(), messages.end(), [id] (const auto& m) { return m[0] == id; });
    }

    std::vector<std::array<intptr_t, 3>> messages;
    std::vector<std::pair<int, int>> reports;
    std::vector<std::string> hints;
    std::vector<FlMenuEntry> menu;
};

class FlEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        // A skip or a failed assertion here leaves out the test body, but TearDown still runs,
        // which is why it checks both pointers.
        if (display == nullptr)
            GTEST_SKIP() << "no X display";
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1900, 1300, 0, 0, 0);
        XMapWindow (display, parent);
        // Waits until the X server has handled the requests. JUCE talks to the server over its own
        // connection and could otherwise name a parent window that does not exist yet.
        XSync (display, False);
        plugin = CreatePlugInstance (&host, 1);
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        // The plug-in goes first, while the window its editor sits in still exists. A test that
        // destroys the instance itself must set `plugin` to null.
        if (plugin != nullptr)
            plugin->destroyInstance();
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    // Opens the editor by sending message 0 with the parent window, then looks for it among JUCE's
    // desktop components, which works because the wrapper is built into this program. The plug-in
    // keeps ownership, so the pointer is stale once the editor closes.
    juce::AudioProcessorEditor* openEditor()
    {
        plugin->handleHostMessage (0, 0, (intptr_t) parent);
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (juce::Desktop::getInstance().getComponent (i)))
                return editor;
        return nullptr;
    }

    // Runs the message loop in slices of 5 ms until the time is up. Without it, asynchronous
    // updates and timers would not run, as the test itself occupies the message thread.
    static void dispatch (int ms)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    MenuHost host;
    TFruityPlug* plugin = nullptr;
    Display* display = nullptr;
    Window parent = 0;
};

// Mix has index 3 in FL's order and also in the processor's parameter list; the first test checks
// the latter by name.
int flIndexOfMix() { return 3; }
} // namespace

TEST_F (FlEditor, ChangesFromThePluginSideReachTheHost)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    auto* mix = editor->getAudioProcessor()->getParameters()[3];
    ASSERT_EQ (mix->getName (100), "Mix");

    // On the message thread: at once, with the hint.
    host.reports.clear();
    host.hints.clear();
    // 0.25 of the host's full scale of 65536 is the 16384 expected below.
    mix->setValueNotifyingHost (0.25f);
    ASSERT_EQ (host.reports.size(), 1u);
    EXPECT_EQ (host.reports[0], std::make_pair (flIndexOfMix(), 16384));
    ASSERT_EQ (host.hints.size(), 1u);
    EXPECT_EQ (host.hints[0], "Mix: 25 %");

    // From another thread: at the next asynchronous update, once, with the latest value.
    host.reports.clear();
    // Joining before the check makes the result certain: both changes are done, yet the message
    // loop has not run, so no report may exist. Afterwards only 0.75 * 65536 = 49152 arrives, not
    // the 0.5 before it.
    std::thread ([mix] {
        mix->setValueNotifyingHost (0.5f);
        mix->setValueNotifyingHost (0.75f);
    }).join();
    EXPECT_TRUE (host.reports.empty());
    dispatch (50);
    ASSERT_EQ (host.reports.size(), 1u);
    EXPECT_EQ (host.reports[0], std::make_pair (flIndexOfMix(), 49152));
}

TEST_F (FlEditor, SizeIsReportedAndKeptAcrossAReopen)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (plugin->editorWindow, nullptr);
    EXPECT_EQ (editor->getPosition(), juce::Point<int> (0, 0));
    const auto initial = editor->getBounds();

    // Clears what opening the editor may have sent, so that only the move and the resize are
    // counted.
    host.messages.clear();
    editor->setTopLeftPosition (5, 5);
    EXPECT_EQ (host.count (2), 0) << "a move alone says nothing";
    editor->setSize (1350, 900);
    // One resize may be announced more than once, so the test asks for at least one message.
    EXPECT_GE (host.count (2), 1);

    // Message 0 with no window closes the editor. The old `editor` pointer is dead from here on
    // and is fetched again after reopening.
    plugin->handleHostMessage (0, 0, 0);
    EXPECT_EQ (plugin->editorWindow, nullptr);
    editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1350);
    EXPECT_EQ (editor->getHeight(), 900);
    // The size survives the reopening but the move to (5, 5) does not: the editor starts again in
    // the corner of its parent.
    EXPECT_EQ (editor->getPosition(), juce::Point<int> (0, 0));
    EXPECT_NE (initial.getWidth(), 0);
}

TEST_F (FlEditor, ParameterMenuComesFromTheHostsEntries)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    auto* context = editor->getHostContext();
    ASSERT_NE (context, nullptr);
    EXPECT_EQ (context->getContextMenuForParameter (nullptr), nullptr);

    char edit[] = "Edit events", dash[] = "-", link[] = "Link to controller", off[] = "Disabled one", umlaut[] = "P\xe4\xe4";
    // In the second field, 1 gives a disabled item and 2 a ticked one. The null name ends the
    // list, so six entries make five items.
    host.menu = { { edit, 0 }, { dash, 0 }, { link, 2 }, { off, 1 }, { umlaut, 0 }, { nullptr, 0 } };
    auto* mix = editor->getAudioProcessor()->getParameters()[3];
    auto menu = context->getContextMenuForParameter (mix);
    ASSERT_NE (menu, nullptr);
    const auto popup = menu->getEquivalentPopupMenu();

    // These pointers refer to items inside `popup`, so it has to live as long as they are used.
    std::vector<const juce::PopupMenu::Item*> items;
    for (juce::PopupMenu::MenuItemIterator it (popup); it.next();)
        items.push_back (&it.getItem());
    ASSERT_EQ (items.size(), 5u);
    EXPECT_EQ (items[0]->text, "Edit events");
    EXPECT_TRUE (items[0]->isEnabled);
    EXPECT_TRUE (items[1]->isSeparator);
    EXPECT_EQ (items[2]->text, "Link to controller");
    EXPECT_TRUE (items[2]->isTicked);
    EXPECT_FALSE (items[3]->isEnabled);
    EXPECT_EQ (items[4]->text, juce::String (juce::CharPointer_UTF8 ("P\xc3\xa4\xc3\xa4"))) << "8-bit names read as Latin-1";

    host.messages.clear();
    ASSERT_TRUE (items[2]->action != nullptr);
    items[2]->action();
    ASSERT_EQ (host.count (0), 1);
    EXPECT_EQ (host.messages.back()[1], flIndexOfMix());
    EXPECT_EQ (host.messages.back()[2], 2);

    // At most 100 entries are read; an empty list gives an empty menu.
    static char name[] = "x";
    host.menu.assign (150, FlMenuEntry { name, 0 });
    int count = 0;
    const auto many = context->getContextMenuForParameter (mix)->getEquivalentPopupMenu();
    for (juce::PopupMenu::MenuItemIterator it (many); it.next();)
        ++count;
    EXPECT_EQ (count, 100);
    host.menu.clear();
    EXPECT_EQ (context->getContextMenuForParameter (mix)->getEquivalentPopupMenu().getNumItems(), 0);

    // An item whose instance is gone does nothing.
    host.menu = { { edit, 0 } };
    const auto late = context->getContextMenuForParameter (mix)->getEquivalentPopupMenu();
    juce::PopupMenu::MenuItemIterator it (late);
    ASSERT_TRUE (it.next());
    // The action is copied out and run after the instance is gone, as happens when a menu is still
    // open while its plug-in is removed. It must notice this by itself, without touching the dead
    // instance.
    auto action = it.getItem().action;
    plugin->destroyInstance();
    // Keeps TearDown from destroying the instance a second time.
    plugin = nullptr;
    host.messages.clear();
    action();
    EXPECT_TRUE (host.messages.empty());
}
