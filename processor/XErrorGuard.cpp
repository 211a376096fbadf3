#include "processor/XErrorGuard.h"

#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD

    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
    #include <juce_gui_basics/juce_gui_basics.h>

    #include <dlfcn.h>

    #include <atomic>
    #include <mutex>

namespace ruvo
{

namespace
{
    using ErrorHandler = int (*) (::Display*, XErrorEvent*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    std::mutex installLock;
    // Under installLock: the number of guards, and whether our handler sits in Xlib's chain.
    int guards = 0;
    bool installed = false;

    // Read by the handler, on whatever thread met the error.
    std::atomic<ErrorHandler> previousHandler { nullptr };
    std::atomic<bool> active { false };

    // Xlib's own entry, from the library JUCE loads too (the process has one libX11, and so one
    // error handler); nullptr without libX11, where no X error can happen either.
    SetErrorHandler setErrorHandlerFunction()
    {
        static const auto function = []() -> SetErrorHandler
        {
            void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
            return x11 != nullptr ? reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")) : nullptr;
        }();
        return function;
    }

    bool isJucesOwnDisplay (::Display* display)
    {
        // JUCE's window system outlives every guard (an editor needs it, and the plug-in's JUCE
        // shuts down after its last processor), so while one is active it is safe to ask.
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return display != nullptr && windowSystem != nullptr && windowSystem->getDisplay() == display;
    }

    int handleError (::Display* display, XErrorEvent* event)
    {
        if (active.load() && isJucesOwnDisplay (display))
        {
            DBG ("Ruvo: ignored X error " << (int) event->error_code << " of request " << (int) event->request_code << "."
                                          << (int) event->minor_code << " on resource " << juce::String::toHexString ((juce::int64) event->resourceid));
            juce::ignoreUnused (event);
            return 0;
        }
        if (auto previous = previousHandler.load())
            return previous (display, event);
        return 0;
    }

    // A handler installed over ours calls ours in turn: this library must then stay loaded for
    // the rest of the process, whatever the host unloads.
    void keepThisLibraryLoaded()
    {
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&handleError), &info) != 0 && info.dli_fname != nullptr)
            dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
} // namespace

XErrorGuard::XErrorGuard()
{
    const std::lock_guard<std::mutex> lock (installLock);
    if (guards++ > 0)
        return;
    auto setErrorHandler = setErrorHandlerFunction();
    if (setErrorHandler == nullptr)
        return;
    // Still in the chain from an earlier time (another handler went over ours): active again there.
    if (! installed)
    {
        previousHandler = setErrorHandler (handleError);
        installed = true;
    }
    active = true;
}

XErrorGuard::~XErrorGuard()
{
    const std::lock_guard<std::mutex> lock (installLock);
    if (--guards > 0)
        return;
    active = false;
    auto setErrorHandler = setErrorHandlerFunction();
    if (setErrorHandler == nullptr || ! installed)
        return;

    // Xlib only tells which handler is current by replacing it; ours, inactive, passes
    // everything on meanwhile.
    const auto current = setErrorHandler (handleError);
    if (current == handleError)
    {
        setErrorHandler (previousHandler.load());
        installed = false;
        return;
    }
    setErrorHandler (current);
    keepThisLibraryLoaded();
}

} // namespace ruvo

#else

namespace ruvo
{
XErrorGuard::XErrorGuard() = default;
XErrorGuard::~XErrorGuard() = default;
} // namespace ruvo

#endif
