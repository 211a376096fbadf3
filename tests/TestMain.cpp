#include "processor/XErrorGuard.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The suite runs on the message thread: JUCE's message manager exists for the whole run.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    // As a JUCE host program has (JUCE installs one in standalone programs only): an X error
    // of the suite's own JUCE connection, such as another client's window vanishing during a
    // focus check, is ignored, while every other connection keeps Xlib's handling.
    ruvo::XErrorGuard hostConnection;
    return RUN_ALL_TESTS();
}
