#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace ruvo
{

// The line that says no audio device is open.
class DeviceNotice : public juce::Component
{
public:
    static constexpr int height = 26;

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xffb3261eu));
        g.setColour (juce::Colours::white);
        g.setFont (14.0f);
        g.drawFittedText ("No audio device is open: choose one under Options, Audio/MIDI Settings.", getLocalBounds().reduced (8, 0),
                          juce::Justification::centredLeft, 1);
    }
};

// JUCE's standalone window with room of its own for the device notice: while the notice
// shows, the window is that much taller and the notice sits between the title bar and the
// content (JUCE's input-muted bar and the editor), so it covers none of them.
class RuvoStandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    RuvoStandaloneWindow (const juce::String& title, juce::PropertySet* settings)
        : juce::StandaloneFilterWindow (title,
                                        juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                        settings, false, juce::String(), nullptr,
                                        juce::Array<juce::StandalonePluginHolder::PluginInOuts>()),
          plainTitle (title)
    {
        juce::Component::addChildComponent (notice);
    }

    // Shows or hides the notice, and says the same in the window's title.
    void setDeviceNoticeShown (bool shouldShow)
    {
        setName (shouldShow ? plainTitle + " - no audio device" : plainTitle);
        if (shouldShow == noticeShown)
            return;
        noticeShown = shouldShow;
        notice.setVisible (shouldShow);
        if (auto* content = getContentComponent())
        {
            const auto border = getContentComponentBorder();
            setSize (content->getWidth() + border.getLeftAndRight(), content->getHeight() + border.getTopAndBottom());
        }
        resized();
    }

    bool isDeviceNoticeShown() const noexcept { return noticeShown; }
    const DeviceNotice& getDeviceNotice() const noexcept { return notice; }

    juce::BorderSize<int> getContentComponentBorder() override
    {
        auto border = juce::StandaloneFilterWindow::getContentComponentBorder();
        if (noticeShown)
            border.setTop (border.getTop() + DeviceNotice::height);
        return border;
    }

    void resized() override
    {
        juce::StandaloneFilterWindow::resized();
        const auto border = getContentComponentBorder();
        notice.setBounds (border.getLeft(), border.getTop() - DeviceNotice::height, juce::jmax (0, getWidth() - border.getLeftAndRight()),
                          DeviceNotice::height);
    }

private:
    juce::String plainTitle;
    DeviceNotice notice;
    bool noticeShown = false;
};

} // namespace ruvo
