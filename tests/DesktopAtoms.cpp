// For the whole suite: a bare X server (Xvfb without a window manager) has not interned the window manager's
// atoms; JUCE looks them up once, when its desktop starts, and its windows then set a
// property named by atom 0, which Xlib treats as a fatal error. Interning them before
// main, on a connection kept open, gives every window of the suite what a desktop session
// has. Nothing happens without a display.
#include <dlfcn.h>

#include <initializer_list>

namespace
{
// The connection stays open for the whole run (a bare server forgets its atoms when its last
// client leaves); held here, it is reachable, not a leak.
void* volatile keptDisplay = nullptr;

bool internWindowManagerAtoms()
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    auto* display = openDisplay != nullptr ? openDisplay (nullptr) : nullptr;
    if (display == nullptr || internAtom == nullptr)
        return false;
    for (const char* name :
         { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
           "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
           "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS" })
        internAtom (display, name, 0);
    keptDisplay = display;
    return true;
}

[[maybe_unused]] const bool atomsInterned = internWindowManagerAtoms();
} // namespace
