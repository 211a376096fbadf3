#pragma once

#include "editor/EditorView.h"
#include "editor/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace ruvo
{

class RuvoProcessor;

// The plug-in window: owns the theme and the main view, scales the view (always laid out at
// 900 x 600) to the window, and turns a right click on a parameter control into the host's
// menu for that parameter.
class RuvoEditor : public juce::AudioProcessorEditor
{
public:
    explicit RuvoEditor (RuvoProcessor& processor);
    ~RuvoEditor() override;

    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int designWidth = 900, designHeight = 600;

    RuvoProcessor& processor;
    Theme theme;
    std::unique_ptr<EditorView> view;
};

} // namespace ruvo
