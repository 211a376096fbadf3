// The standalone program's window: the "no audio device" notice has room of its own, so the
// editor and JUCE's input-muted bar stay whole and clickable; its devices include JACK.
#include "deliverables/standalone/RuvoStandaloneWindow.h"
#include "editor/RuvoEditor.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Runs the JUCE message loop for the given time on the calling thread, so that queued work (value
// changes, window events, menu dismissals) is handled before the next check.
void pump (int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Depth-first search: a child is tested before its own descendants, and parent itself is never
// tested. Hidden components are found too. Gives nullptr when nothing matches.
template <class Test>
juce::Component* findIn (juce::Component& parent, Test&& test)
{
    for (auto* child : parent.getChildren())
    {
        if (test (*child))
            return child;
        if (auto* found = findIn (*child, test))
            return found;
    }
    return nullptr;
}

bool isOrIsInside (const juce::Component* hit, const juce::Component& target)
{
    // A null hit gives false, since target has an address. isParentOf accepts any depth, so a
    // label within a combo box counts as the box.
    return hit == &target || (hit != nullptr && target.isParentOf (hit));
}

class StandaloneWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp with window still null. GoogleTest then leaves out the test
        // body but still runs TearDown, which therefore must not use window.
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        // Settings in memory: the user's settings file is not touched.
        window = std::make_unique<ruvo::RuvoStandaloneWindow> ("Ruvo", &settings);
        window->setVisible (true);
        pump();
        // Only a pointer into the window's component tree: it dangles once window is reset. If no
        // editor is found, the fatal assertion below keeps the test body from running.
        editor = dynamic_cast<ruvo::RuvoEditor*> (
            findIn (*window->getContentComponent(), [] (juce::Component& c) { return dynamic_cast<ruvo::RuvoEditor*> (&c) != nullptr; }));
        ASSERT_NE (editor, nullptr);
    }

    void TearDown() override
    {
        // Menus go before the window, as an open one may refer to a combo box inside it. The last
        // pump handles what the dismissal and the window's destruction have queued.
        juce::PopupMenu::dismissAllActiveMenus();
        window = nullptr;
        pump();
    }

    // JUCE's bar "Audio input is muted to avoid feedback loop" and its Settings button.
    juce::Component* mutedBar()
    {
        // The bar is recognised by its label's text and is the label's parent. Since the search
        // ignores visibility, the bar is found while hidden too, which lets the test assert that
        // it is not showing.
        auto* label = findIn (*window->getContentComponent(), [] (juce::Component& c)
                              {
                                  auto* l = dynamic_cast<juce::Label*> (&c);
                                  return l != nullptr && l->getText().startsWith ("Audio input is muted");
                              });
        return label != nullptr ? label->getParentComponent() : nullptr;
    }

    juce::Point<float> inWindow (juce::Component& c, juce::Point<float> p) const { return window->getLocalPoint (&c, p); }

    // Takes a point in window coordinates, as inWindow gives it, and sends move, press and release
    // through the peer. Needs a window that is on the desktop.
    void clickAt (juce::Point<float> p)
    {
        auto* peer = window->getPeer();
        // The step keeps two clicks from counting as a double click and the timestamps rising:
        // from T, the first click uses T+2000, T+2010 and T+2030, the second T+4000 and on.
        time += 2000;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, {}, 0.0f, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f,
                                time + 10);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, {}, 0.0f, 0.0f, time + 30);
        pump();
    }

    // Declared before window, so it outlives the window that holds its address.
    juce::PropertySet settings;
    std::unique_ptr<ruvo::RuvoStandaloneWindow> window;
    ruvo::RuvoEditor* editor = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace

// Runs six passes, two mute states by three sizes. Each pass ends with the notice hidden and the
// menu closed, the state the next one starts from.
TEST_F (StandaloneWindow, DeviceNoticeHasRoomOfItsOwn)
{
    auto& view = *editor->view;
    // The reference cast throws if the window hosts another processor type, which GoogleTest
    // reports as a failure.
    auto& processor = dynamic_cast<ruvo::RuvoProcessor&> (*window->getAudioProcessor());

    // A first run mutes the input, so JUCE's bar shows above the editor; unmuted, the editor
    // is the top of the content.
    for (bool muted : { true, false })
    {
        // A juce::Value tells its listeners asynchronously, so the bar follows only after the
        // pump.
        window->pluginHolder->getMuteInputValue().setValue (muted);
        pump();
        auto* bar = mutedBar();
        ASSERT_NE (bar, nullptr);
        ASSERT_EQ (bar->isShowing(), muted);
        auto* settingsButton = findIn (*bar, [] (juce::Component& c)
                                       {
                                           auto* b = dynamic_cast<juce::TextButton*> (&c);
                                           return b != nullptr && b->getButtonText().startsWith ("Settings");
                                       });
        ASSERT_NE (settingsButton, nullptr);

        for (const auto& [width, height] : { std::pair { 675, 450 }, std::pair { 900, 600 }, std::pair { 1800, 1200 } })
        {
            const auto where = juce::String (muted ? "muted " : "unmuted ") + juce::String (width) + "x" + juce::String (height);
            editor->setSize (width, height);
            // The baseline is measured with the notice hidden and the new editor size settled; the
            // later size checks compare with it.
            window->setDeviceNoticeShown (false);
            pump();
            const auto withoutNotice = window->getBounds();

            window->setDeviceNoticeShown (true);
            pump();
            EXPECT_EQ (window->getName(), "Ruvo - no audio device");
            const auto& notice = window->getDeviceNotice();
            ASSERT_TRUE (notice.isShowing());
            // The window grows by the notice; the editor keeps its size.
            EXPECT_EQ (window->getWidth(), withoutNotice.getWidth()) << where;
            EXPECT_EQ (window->getHeight(), withoutNotice.getHeight() + ruvo::DeviceNotice::height) << where;
            EXPECT_EQ (editor->getWidth(), width);
            EXPECT_EQ (editor->getHeight(), height);

            // The notice lies outside JUCE's bar and the editor, which lie wholly in the window.
            const auto noticeArea = notice.getBounds();
            // The bar joins only when muted, because a hidden bar takes no part in the layout.
            std::vector<juce::Component*> below { editor };
            if (muted)
                below.push_back (bar);
            for (auto* c : below)
            {
                const auto area = window->getLocalArea (c, c->getLocalBounds());
                EXPECT_FALSE (area.intersects (noticeArea)) << where;
                EXPECT_TRUE (window->getLocalBounds().contains (area)) << where;
                // getBottom is y plus height, just past the last row, so an area that starts right
                // at the notice's bottom passes both this and the intersection check.
                EXPECT_GE (area.getY(), noticeArea.getBottom()) << where;
            }

            // What lies under the top corners and the top middle of the bar's button and of the
            // editor's top controls is the control itself.
            const auto hitsItself = [&] (juce::Component& c)
            {
                // For a control 100 wide the points are x 1.5, 50 and 98.5, all at y 1.5. They are
                // in the control's own coordinates; inWindow converts them, including any scaling
                // of the editor.
                const auto b = c.getLocalBounds().toFloat();
                for (auto p : { b.getTopLeft() + juce::Point<float> (1.5f, 1.5f), juce::Point<float> (b.getCentreX(), 1.5f),
                                b.getTopRight() + juce::Point<float> (-1.5f, 1.5f) })
                    if (! isOrIsInside (window->getComponentAt (inWindow (c, p).roundToInt()), c))
                        return false;
                return true;
            };
            if (muted)
            {
                EXPECT_TRUE (hitsItself (*settingsButton)) << where;
            }
            std::vector<juce::Component*> topControls { &view.effectBox,        &view.bypassButton,     &view.previousPresetButton,
                                                        &view.presetBox,        &view.nextPresetButton, &view.savePresetButton,
                                                        &view.simpleButton,     &view.advancedButton };
            for (auto* control : topControls)
                EXPECT_TRUE (hitsItself (*control)) << where << " " << control->getName() << control->getTitle()
                                                     << (dynamic_cast<juce::Button*> (control) != nullptr
                                                             ? dynamic_cast<juce::Button*> (control)->getButtonText()
                                                             : juce::String());

            // Real clicks 1.5 px below the top edges: Bypass switches, the effect selector opens.
            const bool bypassed = processor.bypassParam->get();
            clickAt (inWindow (view.bypassButton, { view.bypassButton.getWidth() / 2.0f, 1.5f }));
            // Compared with the value read just before the click, since bypass flips in each pass
            // and is not reset.
            EXPECT_NE (processor.bypassParam->get(), bypassed) << where;
            clickAt (inWindow (view.effectBox, { view.effectBox.getWidth() / 2.0f, 1.5f }));
            EXPECT_TRUE (view.effectBox.isPopupActive()) << where;
            // A menu left open could take the next pass's clicks in place of the controls.
            juce::PopupMenu::dismissAllActiveMenus();
            pump();

            // Gone again, the window is as it was.
            window->setDeviceNoticeShown (false);
            pump();
            EXPECT_FALSE (notice.isVisible());
            // Only the height is compared, not the window's position.
            EXPECT_EQ (window->getBounds().getHeight(), withoutNotice.getHeight()) << where;
            EXPECT_EQ (window->getName(), "Ruvo");
        }
    }
}

TEST_F (StandaloneWindow, DeviceTypesIncludeJack)
{
    juce::StringArray types;
    // Looks at type names only; the test itself opens no device. A failure prints the whole list.
    for (auto* type : window->getDeviceManager().getAvailableDeviceTypes())
        types.add (type->getTypeName());
    EXPECT_TRUE (types.contains ("ALSA")) << types.joinIntoString (", ");
    EXPECT_TRUE (types.contains ("JACK")) << types.joinIntoString (", ");
}
