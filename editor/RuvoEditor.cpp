/*
 * Lays the view out at one fixed size and stretches it with a transform, and listens to the mouse
 * events of the view and its children to offer the host's parameter menus.
 */
#include "editor/RuvoEditor.h"

#include "processor/RuvoProcessor.h"

namespace ruvo
{

RuvoEditor::RuvoEditor (RuvoProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse),
      processor (processorToUse)
{
    setLookAndFeel (&theme);
    view = std::make_unique<EditorView> (processor, theme);
    addAndMakeVisible (*view);
    view->addMouseListener (this, true);

    setResizable (true, true);
    setResizeLimits (675, 450, 1800, 1200);
    getConstrainer()->setFixedAspectRatio (1.5);
    setSize (designWidth, designHeight);
}

RuvoEditor::~RuvoEditor()
{
    // The view goes before the theme is detached, so its components are gone by then.
    view->removeMouseListener (this);
    view.reset();
    setLookAndFeel (nullptr);
}

void RuvoEditor::paint (juce::Graphics&) {}

void RuvoEditor::resized()
{
    if (view == nullptr)
        return;
    // The view's own layout does not depend on the window size: at 1350 by 900 both scales are
    // 1.5.
    view->setBounds (0, 0, designWidth, designHeight);
    view->setTransform (
        juce::AffineTransform::scale ((float) getWidth() / (float) designWidth, (float) getHeight() / (float) designHeight));
}

void RuvoEditor::mouseUp (const juce::MouseEvent& e)
{
    auto* host = getHostContext();
    if (! e.mods.isRightButtonDown() || e.mouseWasDraggedSinceMouseDown() || host == nullptr)
        return;

    // The click may land on an inner part of a control, so the search climbs to the nearest
    // component with a parameter ID and stops there.
    for (auto* c = e.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        const auto id = c->getProperties()[paramId].toString();
        if (id.isEmpty())
            continue;

        if (auto menu = host->getContextMenuForParameter (processor.apvts.getParameter (id)))
            menu->showNativeMenu (getMouseXYRelative());
        return;
    }
}

} // namespace ruvo
