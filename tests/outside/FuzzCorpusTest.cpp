// Replays the fuzzers' regression corpus (fuzz/corpus) through the same checks the
// harnesses make, so that every input once found stays handled in the ordinary suite.
#include "fuzz/FuzzChecks.h"

#include <gtest/gtest.h>

namespace
{
// Lists the files directly inside fuzz/corpus/road, without subfolders. A missing folder gives an
// empty array, not an error.
juce::Array<juce::File> corpus (const char* road)
{
    return juce::File (RUVO_SOURCE_DIR).getChildFile ("fuzz/corpus").getChildFile (road).findChildFiles (juce::File::findFiles, false, "*");
}
} // namespace

TEST (FuzzCorpus, EveryStateInputSurvivesRestoreSaveRestore)
{
    const auto files = corpus ("state");
    // Without a minimum count, an empty or misplaced corpus would skip the loop and pass.
    ASSERT_GE (files.size(), 10);
    // One processor takes all the inputs, so each file meets the state that the one before it left
    // behind.
    ruvo::RuvoProcessor processor;
    for (const auto& file : files)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        EXPECT_TRUE (ruvo::fuzz::stateSurvivesRoundTrip (processor, data.getData(), data.getSize())) << file.getFileName();
    }
}

TEST (FuzzCorpus, EveryPresetInputIsListedAndLoadedOrRefused)
{
    const auto files = corpus ("preset");
    ASSERT_GE (files.size(), 10);
    ruvo::RuvoProcessor processor;
    // The random name keeps test runs that share the temporary directory out of each other's
    // folders.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ruvo_corpus_" + juce::Uuid().toString());
    for (const auto& file : files)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        EXPECT_TRUE (ruvo::fuzz::presetFileIsHandled (processor, folder, data.getData(), data.getSize())) << file.getFileName();
    }
    folder.deleteRecursively();
}
