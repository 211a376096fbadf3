// The standalone program: JUCE's plug-in holder and window around the processor, with the
// settings file "Ruvo.settings", and three things of its own: the state is written a few
// seconds after each change, an interrupt or termination signal ends the program through its
// normal quit (which writes everything), and a missing audio device is said in the window.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "deliverables/standalone/StateKeeper.h"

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
// Both ends stay at -1 until installSignalHandlers() has opened the pipe, and
// removeSignalHandlers() takes a negative read end to mean that nothing was installed. They live
// outside the class because a signal handler gets no object pointer.
int signalPipe[2] { -1, -1 };

// Runs in signal context, where just a few system calls such as write() are allowed. It therefore
// puts one byte into the pipe and leaves saving and quitting to the callback on the message loop.
extern "C" void onQuitSignal (int)
{
    const char byte = 'q';
    // The result can be ignored: the write end is non-blocking, so a full pipe makes the call fail
    // instead of hang, and the bytes already waiting in it still cause the quit.
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
}
#endif

// The line at the top of the window while no audio device is open.
class DeviceNotice : public juce::Component
{
public:
    static constexpr int height = 26;

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xffb3261e));
        g.setColour (juce::Colours::white);
        g.setFont (14.0f);
        g.drawFittedText ("No audio device is open: choose one under Options, Audio/MIDI Settings.", getLocalBounds().reduced (8, 0),
                          juce::Justification::centredLeft, 1);
    }
};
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
        // A settled change reaches the disk about 3 to 4 seconds after it was made: up to 1 second
        // until StateKeeper's check notices it, then this delay.
        options.millisecondsBeforeSaving = 3000;
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return "Ruvo"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // The `false` leaves the settings object with appProperties, so the window must be gone
        // before appProperties is.
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
        mainWindow->setVisible (true);

        // The second callback may use mainWindow unchecked, because StateKeeper::check() calls it
        // just after the first one has returned a processor, which needs a window.
        keeper = std::make_unique<StateKeeper> ([this] { return mainWindow != nullptr ? mainWindow->getAudioProcessor() : nullptr; },
                                                [this] { mainWindow->pluginHolder->savePluginState(); });
        installSignalHandlers();
        startTimer (500);
        // Called once by hand so that a missing device shows at once, not after the first 500 ms.
        timerCallback();
    }

    // The order matters. The state is saved while the window and its processor still exist, the
    // keeper goes before the window its callbacks use, and the notice goes before the content
    // component it sits in.
    void shutdown() override
    {
        stopTimer();
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        keeper = nullptr;
        notice = nullptr;
        mainWindow = nullptr;
        // Writes at once what savePluginState() has just put into the settings, without waiting
        // for the 3 second delay.
        appProperties.saveIfNeeded();
        removeSignalHandlers();
    }

    // Saves first, so the state is kept even if the quit is then held up by an open dialog. When
    // modal components had to be cancelled, it calls itself again after 100 ms to give them time
    // to close, and quits once none are left.
    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                // Looks the application up again instead of capturing `this`, which may no longer
                // exist when the delay ends.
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
    // Shows the notice over the top of the window's content while no device is open.
    void timerCallback() override
    {
        if (mainWindow == nullptr)
            return;
        const bool hasDevice = mainWindow->getDeviceManager().getCurrentAudioDevice() != nullptr;
        auto* content = mainWindow->getContentComponent();
        if (hasDevice || content == nullptr)
        {
            notice = nullptr;
            mainWindow->setName (getApplicationName());
            return;
        }
        // A notice that is not a child of the present content component belongs to content that
        // was exchanged, so a new one is made.
        if (notice == nullptr || notice->getParentComponent() != content)
        {
            notice = std::make_unique<DeviceNotice>();
            content->addAndMakeVisible (*notice);
        }
        // Repeated on each tick, because the content may have been resized or have gained
        // components in front since the last one.
        notice->setBounds (0, 0, content->getWidth(), DeviceNotice::height);
        notice->toFront (false);
        mainWindow->setName (getApplicationName() + " - no audio device");
    }

    void installSignalHandlers()
    {
#if JUCE_LINUX || JUCE_BSD
        // Without a pipe the default signal actions stay in place, so a signal then ends the
        // program without the save.
        if (::pipe (signalPipe) != 0)
            return;
        for (int fd : signalPipe)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (signalPipe[1], F_SETFL, O_NONBLOCK);
        // Called on the message loop, where the normal quit path may run. One read takes up to 16
        // bytes, so several signals in a row lead to a single request.
        juce::LinuxEventLoop::registerFdCallback (signalPipe[0], [this] (int fd)
        {
            char bytes[16];
            [[maybe_unused]] const auto n = ::read (fd, bytes, sizeof (bytes));
            systemRequestedQuit();
        });

        // The handlers are installed last, when the pipe they write to is open and its reader
        // registered.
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
        // The default actions come back before the pipe is closed; otherwise a late signal would
        // write to a closed descriptor, or to one already reused for something else.
        signal (SIGINT, SIG_DFL);
        signal (SIGTERM, SIG_DFL);
        signal (SIGHUP, SIG_DFL);
        juce::LinuxEventLoop::unregisterFdCallback (signalPipe[0]);
        ::close (signalPipe[0]);
        ::close (signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
#endif
    }

    // Declared first and so destroyed last, since the window works on settings that this object
    // owns.
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<StateKeeper> keeper;
    std::unique_ptr<DeviceNotice> notice;
};

} // namespace ruvo

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new ruvo::RuvoStandaloneApp(); }
