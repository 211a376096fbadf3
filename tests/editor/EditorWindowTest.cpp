// The editor window: size limits, the scaled view and the host's parameter menu.
#include "EditorTestSupport.h"

namespace ruvo::test
{
namespace
{
    // Records which parameter the editor asks a menu for and whether it showed one.
    struct FakeHostContext : public juce::AudioProcessorEditorHostContext
    {
        // Holds only a reference to its context, so a menu must not outlive the FakeHostContext
        // that made it.
        struct Menu : public juce::HostProvidedContextMenu
        {
            explicit Menu (const FakeHostContext& c)
                : context (c)
            {
            }
            juce::PopupMenu getEquivalentPopupMenu() const override { return {}; }
            // The count goes to the context because the editor owns and discards the menu itself,
            // so a test has nothing else left to look at.
            void showNativeMenu (juce::Point<int>) const override { ++context.shown; }
            const FakeHostContext& context;
        };

        std::unique_ptr<juce::HostProvidedContextMenu>
        getContextMenuForParameter (const juce::AudioProcessorParameter* p) const override
        {
            // Counted before givesMenu is looked at, so a refused request still shows up: asked
            // becomes 1 while shown stays 0.
            ++asked;
            askedFor = p;
            return givesMenu ? std::make_unique<Menu> (*this) : nullptr;
        }

        // Mutable because the JUCE overrides that write these are const. Tests reset them before a
        // click so that each check covers that click alone.
        mutable int asked = 0, shown = 0;
        mutable const juce::AudioProcessorParameter* askedFor = nullptr;
        bool givesMenu = true;
    };

    // Looks at direct children only, not deeper, and returns the first match in child order, or
    // nullptr when none passes the test.
    juce::Component* findChild (juce::Component& parent, std::function<bool (juce::Component&)> test)
    {
        for (auto* child : parent.getChildren())
            if (test (*child))
                return child;
        return nullptr;
    }
} // namespace

TEST_F (EditorFixture, WindowKeepsItsLimitsAndScalesTheView)
{
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 900);
    EXPECT_EQ (e.getHeight(), 600);
    EXPECT_TRUE (e.isResizable());
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are the 900 x 600 base size times 0.75 and times 2, so all of them keep the 3:2
    // ratio: 900 * 0.75 = 675 and 600 * 0.75 = 450.
    EXPECT_EQ (constrainer->getMinimumWidth(), 675);
    EXPECT_EQ (constrainer->getMinimumHeight(), 450);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1800);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1200);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.5);

    struct SizeCase
    {
        int w, h;
        float scale;
    };
    // The scale is the width over 900, for example 1350 / 900 = 1.5. The last case leaves the
    // window at scale 2, which the identity checks after the loop start from.
    for (const auto& s : { SizeCase { 900, 600, 1.0f }, SizeCase { 1350, 900, 1.5f }, SizeCase { 675, 450, 0.75f },
                           SizeCase { 1800, 1200, 2.0f } })
    {
        e.setSize (s.w, s.h);
        // The view's own bounds stay at 900 x 600 at every window size; only its transform
        // changes. Layout code can therefore work in fixed coordinates.
        EXPECT_EQ (view().getBounds(), juce::Rectangle<int> (0, 0, 900, 600));
        const auto t = view().getTransform();
        EXPECT_FLOAT_EQ (t.mat00, s.scale);
        EXPECT_FLOAT_EQ (t.mat11, s.scale);
        EXPECT_FLOAT_EQ (t.mat01, 0.0f);
        EXPECT_FLOAT_EQ (t.mat02, 0.0f);
        EXPECT_FLOAT_EQ (t.mat12, 0.0f);
        // getBoundsInParent includes the transform, so this shows that the scaled view covers the
        // window exactly, with no gap or overhang.
        EXPECT_EQ (view().getBoundsInParent(), e.getLocalBounds());
    }
    EXPECT_TRUE (view().getTransform().isIdentity() == false);
    e.setSize (900, 600);
    EXPECT_TRUE (view().getTransform().isIdentity());

    // A host asking for sizes outside the limits or off 3:2 is corrected.
    for (auto [w, h] : { std::pair { 2400, 1600 }, std::pair { 300, 200 }, std::pair { 1000, 900 }, std::pair { 1500, 500 } })
    {
        // checkBounds corrects this rectangle in place. The last four flags are top, left, bottom
        // and right, so the request counts as a drag of the bottom right corner.
        juce::Rectangle<int> bounds (0, 0, w, h);
        constrainer->checkBounds (bounds, e.getBounds(), juce::Desktop::getInstance().getDisplays().getTotalBounds (true), false,
                                  false, true, true);
        EXPECT_GE (bounds.getWidth(), 675) << w << "x" << h;
        EXPECT_LE (bounds.getWidth(), 1800) << w << "x" << h;
        EXPECT_GE (bounds.getHeight(), 450) << w << "x" << h;
        EXPECT_LE (bounds.getHeight(), 1200) << w << "x" << h;
        // Sides are whole pixels, so the ratio can only be met approximately.
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1.5, 0.01) << w << "x" << h;
    }
}

TEST_F (EditorFixture, RightClickAsksTheHostForTheControlsParameter)
{
    auto& e = open();
    FakeHostContext host;
    e.setHostContext (&host);
    Clicker clicker (e);
    auto& v = view();
    auto* panel = v.paramPanel.get();
    ASSERT_NE (panel, nullptr);
    ASSERT_FALSE (panel->cells.empty());

    // A slider's text box is a separate Label child that receives its own clicks. It has to lead
    // to the same parameter as the knob around it.
    auto* knobTextBox =
        findChild (v.inputKnob.slider, [] (juce::Component& c) { return dynamic_cast<juce::Label*> (&c) != nullptr; });
    ASSERT_NE (knobTextBox, nullptr);
    ParamPanel::Cell* sliderCell = nullptr;
    ParamPanel::Cell* comboCell = nullptr;
    ParamPanel::Cell* buttonCell = nullptr;
    // Takes the first cell of each kind. A pointer stays null if the open effect's panel has no
    // such control, so each use below checks for that.
    for (auto& cell : panel->cells)
    {
        if (cell->slider && ! sliderCell)
            sliderCell = cell.get();
        if (cell->combo && ! comboCell)
            comboCell = cell.get();
        if (cell->button && ! buttonCell)
            buttonCell = cell.get();
    }

    struct Case
    {
        juce::Component* target;
        const char* expectedId; // null: no menu
    };
    // Pairs each target with the parameter the host should be asked about. Captions, preset
    // controls, the view switch, undo and the line buttons belong to no single host parameter here
    // and must not ask.
    std::vector<Case> cases {
        { &v.effectBox, "effect" },         { &v.bypassButton, "bypass" },
        { &v.deltaButton, "delta" },        { &v.levelMatchButton, "gain_match" },
        { &v.inputKnob.slider, "in_gain" }, { knobTextBox, "in_gain" },
        { &v.mixKnob.slider, "mix" },       { &v.outputKnob.slider, "out_gain" },
        { &v.inputKnob.caption, nullptr },  { &v.linePlate, nullptr },
        { &v.presetBox, nullptr },          { &v.simpleButton, nullptr },
        { &v.undoButton, nullptr },         { &v.lineButtons[0], nullptr },
    };
    if (sliderCell != nullptr)
    {
        // toRawUTF8 points into the cell's own id string, so the cell must stay alive until the
        // loop below has run.
        cases.push_back ({ sliderCell->slider.get(), sliderCell->info.id.toRawUTF8() });
        cases.push_back ({ sliderCell->caption.get(), nullptr });
    }

    for (const auto& c : cases)
    {
        host.asked = host.shown = 0;
        host.askedFor = nullptr;
        clicker.click (*c.target, juce::ModifierKeys::rightButtonModifier);
        const juce::String expected = c.expectedId != nullptr ? juce::String (c.expectedId) : juce::String();
        // A null id became an empty string above; such a target must not reach the host at all, so
        // the menu checks are skipped.
        if (expected.isEmpty())
        {
            EXPECT_EQ (host.asked, 0) << c.target->getTitle() << " " << c.target->getName();
            continue;
        }
        EXPECT_EQ (host.asked, 1) << expected;
        EXPECT_EQ (host.shown, 1) << expected;
        // Compares pointers: the host must get the very parameter object registered in the
        // processor, not one that merely has the same id.
        EXPECT_EQ (host.askedFor, processor.apvts.getParameter (expected)) << expected;
    }

    // Panel combo boxes and switches carry their ids too; a right click on a switch does not toggle it.
    for (auto* cell : { comboCell, buttonCell })
    {
        if (cell == nullptr)
            continue;
        host.asked = 0;
        // A combo cell has no button; its false is a placeholder that is never compared.
        const bool before = cell->button ? cell->button->getToggleState() : false;
        clicker.click (*cell->control(), juce::ModifierKeys::rightButtonModifier);
        EXPECT_EQ (host.asked, 1) << cell->info.id;
        EXPECT_EQ (host.askedFor, processor.apvts.getParameter (cell->info.id));
        if (cell->button)
        {
            EXPECT_EQ (cell->button->getToggleState(), before);
        }
    }

    // Right click on Bypass: the menu, and the button stays off.
    host.asked = 0;
    clicker.click (v.bypassButton, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (host.asked, 1);
    EXPECT_FALSE (v.bypassButton.getToggleState());
    // The parameter is read as well as the button, since a click could have changed the value
    // without the button showing it yet.
    EXPECT_LT (plain (processor, "bypass"), 0.5f);

    // The host gives no menu: asked once, nothing shown.
    host.givesMenu = false;
    host.asked = host.shown = 0;
    clicker.click (v.deltaButton, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (host.asked, 1);
    EXPECT_EQ (host.shown, 0);
    host.givesMenu = true;

    // A right drag, a left click and the empty background open nothing.
    host.asked = 0;
    // The offset moves the pointer 30 px up during the press, which makes this a drag and not a
    // click.
    clicker.click (v.mixKnob.slider, juce::ModifierKeys::rightButtonModifier, { 0, -30 });
    clicker.click (v.deltaButton, juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (v.deltaButton.getToggleState());
    // The second left click switches Delta off again, undoing the first.
    clicker.click (v.deltaButton, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (host.asked, 0);

    // At another window size the scaled hit areas still find the same controls.
    e.setSize (1350, 900);
    host.asked = 0;
    // The window is now at scale 1.5, so the knob's place on screen differs from its layout
    // bounds; the click must go through the view's transform to find it.
    clicker.click (v.outputKnob.slider, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (host.asked, 1);
    EXPECT_EQ (host.askedFor, processor.apvts.getParameter ("out_gain"));

    // Without a host context (the standalone program) right clicks open nothing.
    e.setHostContext (nullptr);
    host.asked = 0;
    clicker.click (v.bypassButton, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (host.asked, 0);
    // Popup menus belong to the whole process and not to this fixture, so one left open could
    // reach into the next test.
    juce::PopupMenu::dismissAllActiveMenus();
}

TEST_F (EditorFixture, RightClickOnEmptyBackgroundFindsNoParameter)
{
    auto& e = open();
    FakeHostContext host;
    e.setHostContext (&host);
    juce::Component spot;
    view().addAndMakeVisible (spot);
    // Spot only marks a position. With clicks turned off for it and its children, hit testing
    // passes through to whatever lies beneath.
    spot.setInterceptsMouseClicks (false, false);
    // This lies in the bottom area, which starts at y 450, and left of the input meter, which
    // starts at x 30.
    spot.setBounds (5, 560, 4, 4); // bottom-left corner, nothing there but the painted strip
    Clicker clicker (e);
    clicker.click (spot, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (host.asked, 0);
}

TEST_F (EditorFixture, ClosingReleasesTheThemeLast)
{
    auto& e = open();
    // The theme is a member of the editor, and the effect box inherits it through the view. JUCE
    // asserts in debug builds if a look and feel is destroyed while components still use it, so
    // the view has to go first.
    EXPECT_EQ (&view().getLookAndFeel(), &e.theme);
    EXPECT_EQ (&view().effectBox.getLookAndFeel(), &e.theme);
    // A SafePointer turns null when its component is deleted, which lets the test check the view
    // after the editor is gone. The reference e must not be used after the reset.
    juce::Component::SafePointer<EditorView> watched (&view());
    editor.reset();
    EXPECT_EQ (watched.getComponent(), nullptr);
}

} // namespace ruvo::test
