/*
 * Checks what a host sees of a newly built processor: its identity, buses, accepted layouts,
 * buffer sizes after prepare, and editor. The tests share no state, since each builds its own
 * processor, and the prepare test builds one for each sample rate. No audio is processed here; the
 * expectations are read from the public interface and from the processor's internal buffers.
 */
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, HasAllParameters)
{
    ruvo::RuvoProcessor processor;
    EXPECT_EQ (processor.getName(), "Ruvo");
    EXPECT_GE (processor.getParameters().size(), 7);
}

TEST (Processor, IdentityBusesAndPrograms)
{
    ruvo::RuvoProcessor processor;
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // VST3 hosts refuse a program list whose only program has no name.
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Compares pointers, so the host's bypass control must be the very parameter held in the tree
    // and not a second one with the same meaning.
    EXPECT_EQ (processor.getBypassParameter(), processor.apvts.getParameter ("bypass"));

    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    // The sidechain starts disabled but has a stereo default layout, which applies once a host
    // enables it.
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());
    EXPECT_EQ (processor.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.apvts.state.getType().toString(), "RUVO");
}

TEST (Processor, AcceptedLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out, side;
        bool accepted;
    };
    // The main input and output must match and be mono or stereo. The sidechain may be off, mono
    // or stereo, whatever is wider being refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), Set::disabled(), true },  { Set::mono(), Set::mono(), Set::disabled(), true },
        { Set::stereo(), Set::stereo(), Set::stereo(), true },    { Set::stereo(), Set::stereo(), Set::mono(), true },
        { Set::mono(), Set::stereo(), Set::disabled(), false },   { Set::create5point1(), Set::create5point1(), Set::disabled(), false },
        { Set::stereo(), Set::stereo(), Set::createLCR(), false }, { Set::disabled(), Set::disabled(), Set::disabled(), false },
    };
    ruvo::RuvoProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        // The order matters: the sidechain is input bus 1, so it has to be added after the main
        // input.
        layout.inputBuses.add (c.side);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " / " << c.out.getDescription() << " / " << c.side.getDescription();
    }
}

TEST (Processor, PrepareSizesBuffersFromTheRate)
{
    struct Case
    {
        double rate;
        int fade, ramp, levelRamp, ring;
    };
    // The fade is 30 ms of the rate, for example 48000 * 0.03 = 1440. The ring doubles to 8192 at
    // 96 kHz, so the delay limit there is 8187.
    for (const auto& c : { Case { 44100.0, 1323, 882, 8820, 4096 }, Case { 48000.0, 1440, 960, 9600, 4096 }, Case { 96000.0, 2880, 1920, 19200, 8192 } })
    {
        ruvo::RuvoProcessor processor;
        processor.setPlayConfigDetails (2, 2, c.rate, 256);
        processor.prepareToPlay (c.rate, 256);
        EXPECT_EQ (processor.effectSwitcher.fadeLength, c.fade);
        // The dry delay reaches five frames short of the ring the rate asks for, with a whole
        // chunk's room beyond.
        EXPECT_EQ (processor.dryRing.delayLimit, c.ring - 5);
        // At 48 kHz this asks for at least 4091 + 256 + 1 = 4348 frames, so a whole chunk can be
        // written without overrunning the longest delay.
        EXPECT_GE (processor.dryRing.size, c.ring - 5 + 256 + 1);
        EXPECT_EQ (processor.dryRing.channels, 2);
        EXPECT_EQ (processor.dryScratch.getNumSamples(), 256);
        EXPECT_EQ (processor.dryScratch.getNumChannels(), 2);
        EXPECT_EQ (processor.crossfadeBuffer.getNumSamples(), 256);

        // A smaller second prepare keeps the larger allocation.
        const auto* storage = processor.dryScratch.getReadPointer (0);
        // The reported length must shrink to 128 while the pointer stays the same.
        processor.prepareToPlay (c.rate, 128);
        EXPECT_EQ (processor.dryScratch.getNumSamples(), 128);
        EXPECT_EQ (processor.dryScratch.getReadPointer (0), storage);
    }
}

TEST (Processor, OpensAnEditor)
{
    ruvo::RuvoProcessor processor;
    // The caller owns the editor. Declared after the processor, it is destroyed first, as JUCE
    // requires.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (processor.getActiveEditor(), editor.get());
    EXPECT_GT (editor->getWidth(), 0);
    EXPECT_GT (editor->getHeight(), 0);
}
