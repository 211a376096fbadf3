#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The Windows tests run on the message thread, as a host's main thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
