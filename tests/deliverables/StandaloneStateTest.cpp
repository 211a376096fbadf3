// The standalone program keeps the user's work: signals end it through its normal quit, the
// state is written a few seconds after a change, and a missing audio device is said in its window.
#include "deliverables/standalone/StateKeeper.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
class StandaloneProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        home = juce::File::createTempFile ("ruvo-home");
        ASSERT_TRUE (home.createDirectory());
    }

    void TearDown() override
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        home.deleteRecursively();
    }

    juce::File settingsFile() const { return home.getChildFile (".config/Ruvo.settings"); }

    void start()
    {
        // The test's own environment (display, X authority), with a home of its own.
        std::vector<std::string> variables { "HOME=" + home.getFullPathName().toStdString() };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "HOME=", 5) != 0)
                variables.emplace_back (*e);
        std::vector<char*> envp;
        for (auto& v : variables)
            envp.push_back (v.data());
        envp.push_back (nullptr);
        pid = ::fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            char* argv[] = { const_cast<char*> (RUVO_STANDALONE_PATH), nullptr };
            ::freopen ("/dev/null", "w", stdout);
            ::freopen ("/dev/null", "w", stderr);
            ::execve (RUVO_STANDALONE_PATH, argv, envp.data());
            ::_exit (127);
        }
    }

    // Sends the signal and waits for the program to end; its wait status.
    int stop (int signal, int timeoutMs = 15000)
    {
        ::kill (pid, signal);
        int status = 0;
        for (int waited = 0; waited < timeoutMs; waited += 20)
        {
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        ADD_FAILURE() << "the program did not end within " << timeoutMs << " ms";
        return -1;
    }

    // The state block in the settings file, read into a fresh processor.
    std::unique_ptr<ruvo::RuvoProcessor> savedProcessor() const
    {
        auto xml = juce::parseXML (settingsFile());
        if (xml == nullptr)
            return nullptr;
        juce::MemoryBlock block;
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "filterState")
                block.fromBase64Encoding (value->getStringAttribute ("val"));
        if (block.getSize() == 0)
            return nullptr;
        auto processor = std::make_unique<ruvo::RuvoProcessor>();
        processor->setStateInformation (block.getData(), (int) block.getSize());
        return processor;
    }

    bool settingsHold (const char* key) const
    {
        auto xml = juce::parseXML (settingsFile());
        if (xml != nullptr)
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == key)
                    return true;
        return false;
    }

    void writeStateWithMix (float mix)
    {
        ruvo::RuvoProcessor processor;
        processor.mixParam->setValueNotifyingHost (processor.mixParam->convertTo0to1 (mix));
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        juce::XmlElement root ("PROPERTIES");
        auto* value = root.createNewChildElement ("VALUE");
        value->setAttribute ("name", "filterState");
        value->setAttribute ("val", block.toBase64Encoding());
        ASSERT_TRUE (root.writeTo (settingsFile()));
    }

    juce::File home;
    pid_t pid = -1;
};

// The window titles on the display, as xwininfo lists them.
std::string windowTree()
{
    std::string text;
    if (auto* pipe = ::popen ("xwininfo -root -tree 2>/dev/null", "r"))
    {
        char line[512];
        while (std::fgets (line, sizeof (line), pipe) != nullptr)
            text += line;
        ::pclose (pipe);
    }
    return text;
}
} // namespace

TEST (StateKeeper, WritesOnlyWhenTheStateChanged)
{
    ruvo::RuvoProcessor processor;
    int writes = 0;
    ruvo::StateKeeper keeper ([&] { return &processor; }, [&] { ++writes; }, 100000);
    EXPECT_TRUE (keeper.check()); // nothing written yet
    EXPECT_FALSE (keeper.check());
    processor.mixParam->setValueNotifyingHost (0.3f);
    EXPECT_TRUE (keeper.check());
    EXPECT_FALSE (keeper.check());
    processor.uiAdvanced = true;
    processor.mixParam->setValueNotifyingHost (0.3f);
    keeper.markWritten();
    EXPECT_FALSE (keeper.check());
    EXPECT_EQ (writes, 2);
}

TEST_F (StandaloneProgram, TerminationAndInterruptEndThroughTheNormalQuit)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    writeStateWithMix (37.0f);

    for (int signal : { SIGTERM, SIGINT })
    {
        start();
        std::this_thread::sleep_for (std::chrono::milliseconds (2500));
        const int status = stop (signal);
        ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        EXPECT_EQ (WEXITSTATUS (status), 0);
        // The window's position is written only on the normal way out.
        EXPECT_TRUE (settingsHold ("windowX"));
        auto saved = savedProcessor();
        ASSERT_NE (saved, nullptr);
        EXPECT_NEAR (saved->mixParam->get(), 37.0f, 0.01f);
    }
}

TEST_F (StandaloneProgram, AKilledProgramLosesOnlyTheLastSeconds)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    // A new user: no settings at all. A few seconds in, the state is on disk even though the
    // program never quits normally.
    start();
    std::this_thread::sleep_for (std::chrono::milliseconds (6000));
    // The window's title can reach the X server late on a loaded machine: look again for a while.
    auto tree = windowTree();
    bool sawPlain = false, sawNotice = false;
    for (int attempt = 0;; ++attempt)
    {
        sawPlain = tree.find ("\"Ruvo\": (") != std::string::npos;
        sawNotice = tree.find ("\"Ruvo - no audio device\"") != std::string::npos;
        if (sawPlain || sawNotice || attempt == 40)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        tree = windowTree();
    }
    stop (SIGKILL);
    EXPECT_TRUE (settingsHold ("filterState"));
    EXPECT_NE (savedProcessor(), nullptr);

    // Without a sound card the window says there is no device.
    EXPECT_TRUE (sawPlain || sawNotice) << tree;
    if (! juce::File ("/dev/snd").isDirectory())
    {
        EXPECT_TRUE (sawNotice);
    }
}
