// The standalone program: JUCE's plug-in holder and window around the processor, with the
// settings file "Ruvo.settings", and three things of its own: the state is written a few
// seconds after each change, an interrupt or termination signal ends the program through its
// normal quit (which writes everything), and a missing audio device is said in the window.
#include "deliverables/standalone/RuvoStandaloneWindow.h"
#include "deliverables/standalone/StateKeeper.h"

#include <cstdio>

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace ruvo
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
// Read end, then write end; -1 in the first means no pipe is open. At file scope because a signal
// handler gets no context pointer to reach the application through.
int signalPipe[2] { -1, -1 };

// Runs on whatever thread the signal interrupts, so it makes only an async-signal-safe call; the
// quitting itself happens on the message thread, which reads the byte.
extern "C" void onQuitSignal (int)
{
    const char byte = 'q';
    // The result can be ignored: if the non-blocking pipe is full, bytes already wait there and
    // the quit follows from them.
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
}
#endif

} // namespace

class RuvoStandaloneApp : public juce::JUCEApplication, private juce::Timer
{
public:
    RuvoStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // Adds to StateKeeper's one-second check, so a single change reaches the disk about four
        // seconds later at most.
        options.millisecondsBeforeSaving = 3000;
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return "Ruvo"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Without a screen there is no window to play in: say so and end, rather than fall
        // over building one.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            std::fputs ("Ruvo: no display to open a window on (is DISPLAY set?)\n", stderr);
            // A non-zero exit code tells a calling script that the start failed. shutdown() still
            // runs after this, hence its null test on the window.
            setApplicationReturnValue (1);
            quit();
            return;
        }

        mainWindow = std::make_unique<RuvoStandaloneWindow> (getApplicationName(), appProperties.getUserSettings());
        mainWindow->setVisible (true);

        // The window comes first because both callbacks reach through it. The second needs no null
        // test: StateKeeper writes only after the first has returned a processor.
        keeper = std::make_unique<StateKeeper> ([this] { return mainWindow != nullptr ? mainWindow->getAudioProcessor() : nullptr; },
                                                [this] { mainWindow->pluginHolder->savePluginState(); });
        installSignalHandlers();
        startTimer (500);
        // The timer first fires after 500 ms; this call shows a missing device from the start.
        timerCallback();
    }

    void shutdown() override
    {
        // The order matters: state is saved while the processor lives, the keeper goes before the
        // window it reads through, and the file is saved after the window's destructor has stored
        // its position. Signal handlers go last, so a second Ctrl+C cannot kill the program during
        // the save.
        stopTimer();
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        keeper = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
        removeSignalHandlers();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            // Cancelled dialogs close through messages still to be delivered, so the quit is tried
            // again after 100 ms, until none is left.
            juce::Timer::callAfterDelay (100, []
            {
                // Looked up afresh, since the application may be gone when the delay ends.
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    // Shows the device notice while no audio device is open.
    void timerCallback() override
    {
        if (mainWindow != nullptr)
            mainWindow->setDeviceNoticeShown (mainWindow->getDeviceManager().getCurrentAudioDevice() == nullptr);
    }

    void installSignalHandlers()
    {
#if JUCE_LINUX || JUCE_BSD
        if (::pipe (signalPipe) != 0)
            return;
        for (int fd : signalPipe)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (signalPipe[1], F_SETFL, O_NONBLOCK);
        // JUCE calls this on the message thread, where saving and closing dialogs are allowed. One
        // read takes up to 16 bytes, so a burst of signals makes one quit request.
        juce::LinuxEventLoop::registerFdCallback (signalPipe[0], [this] (int fd)
        {
            char bytes[16];
            [[maybe_unused]] const auto n = ::read (fd, bytes, sizeof (bytes));
            systemRequestedQuit();
        });

        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (SIGINT, &action, nullptr);
        sigaction (SIGTERM, &action, nullptr);
        sigaction (SIGHUP, &action, nullptr);
#endif
    }

    void removeSignalHandlers()
    {
#if JUCE_LINUX || JUCE_BSD
        if (signalPipe[0] < 0)
            return;
        // Default handling returns before the pipe closes, so no handler writes to a closed
        // descriptor.
        signal (SIGINT, SIG_DFL);
        signal (SIGTERM, SIG_DFL);
        signal (SIGHUP, SIG_DFL);
        juce::LinuxEventLoop::unregisterFdCallback (signalPipe[0]);
        ::close (signalPipe[0]);
        ::close (signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
#endif
    }

    // Declared first and so destroyed last: the window uses its settings without owning them.
    juce::ApplicationProperties appProperties;
    std::unique_ptr<RuvoStandaloneWindow> mainWindow;
    std::unique_ptr<StateKeeper> keeper;
};

} // namespace ruvo

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new ruvo::RuvoStandaloneApp(); }
