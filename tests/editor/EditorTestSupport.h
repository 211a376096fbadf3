#pragma once

#include "editor/RuvoEditor.h"
#include "presets/PresetStore.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace ruvo::test
{

// An effect of class E that also reports gain reduction and/or a response curve, put in
// place of the registered one before an editor opens (the editor shows what the effect
// reports, whatever its signal processing does).
template <class E>
struct ReportingEffect : public E
{
    ReportingEffect (juce::AudioProcessorValueTreeState& apvts, bool gainReduction, bool curve)
        : reportsGainReduction (gainReduction),
          reportsCurve (curve)
    {
        juce::AudioProcessorParameterGroup scratch ("scratch", "scratch", "|");
        E::addParameters (scratch);
        E::bind (apvts);
    }

    bool hasGainReduction() const override { return reportsGainReduction; }
    float getGainReductionDb() const override { return gainReductionDb; }
    bool hasResponseCurve() const override { return reportsCurve; }
    juce::String getStatusText() const override { return status; }

    bool reportsGainReduction, reportsCurve;
    float gainReductionDb = 0.0f;
    juce::String status;
};

template <class E>
ReportingEffect<E>& installReporting (RuvoProcessor& processor, int index, bool gainReduction, bool curve)
{
    auto effect = std::make_unique<ReportingEffect<E>> (processor.apvts, gainReduction, curve);
    auto& ref = *effect;
    processor.effectSwitcher.effects[(size_t) index] = std::move (effect);
    return ref;
}

inline juce::RangedAudioParameter& parameter (RuvoProcessor& processor, const juce::String& id)
{
    auto* p = processor.apvts.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error (("no parameter " + id).toStdString());
    return *p;
}

inline void setPlain (RuvoProcessor& processor, const juce::String& id, float plainValue)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

inline float plain (RuvoProcessor& processor, const juce::String& id)
{
    auto& p = parameter (processor, id);
    return p.convertFrom0to1 (p.getValue());
}

// Puts the editor in a window and clicks through the window's peer, as the mouse does.
class Clicker
{
public:
    explicit Clicker (juce::Component& c)
        : window (c)
    {
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    ~Clicker() { window.removeFromDesktop(); }

    void click (juce::Component& target, juce::ModifierKeys::Flags button, juce::Point<int> dragBy = {})
    {
        const auto start = window.getLocalPoint (&target, target.getLocalBounds().getCentre().toFloat());
        auto* peer = window.getPeer();
        time += 2000;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, start, {}, 0.0f, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, start, juce::ModifierKeys (button), 0.0f, 0.0f,
                                time + 10);
        const auto end = start + dragBy.toFloat();
        if (! dragBy.isOrigin())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, end, juce::ModifierKeys (button), 0.0f, 0.0f,
                                    time + 20);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, end, {}, 0.0f, 0.0f, time + 30);
    }

private:
    juce::Component& window;
    juce::int64 time = juce::Time::currentTimeMillis();
};

// A processor whose presets live in a fresh temporary folder; the editor is opened on
// demand so that tests can install effects first.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("ruvo_editor_test_" + juce::Uuid().toString());
        ASSERT_TRUE (root.createDirectory().wasOk());
        processor.presetStore.presetsFolder = root.getChildFile ("Presets");
    }

    void TearDown() override
    {
        editor.reset();
        root.deleteRecursively();
    }

    RuvoEditor& open()
    {
        editor.reset (dynamic_cast<RuvoEditor*> (processor.createEditor()));
        if (editor == nullptr)
            throw std::runtime_error ("createEditor gave no RuvoEditor");
        return *editor;
    }

    EditorView& view() { return *editor->view; }

    void selectEffect (int index) { setPlain (processor, "effect", (float) index); }

    // Runs the view's refresh cycle n times.
    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
            view().timerCallback();
    }

    // Lets asynchronous callbacks (modal dismissals, menus) run.
    static void pump (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    RuvoProcessor processor;
    std::unique_ptr<RuvoEditor> editor;
    juce::File root;
};

} // namespace ruvo::test
