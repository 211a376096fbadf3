#pragma once

namespace ruvo
{

// Keeps the host alive through X errors of our editor's display connection. JUCE installs a
// forgiving X error handler only in a standalone program; inside a host, an error on JUCE's
// connection (a window of another program that vanished while JUCE asked about it) reaches
// the host's handler or Xlib's default one, which ends the process. While any guard exists,
// a handler of ours ignores the errors of JUCE's own connection (and logs them in debug
// builds) and hands every other error to the handler that was set before it, so the host's
// own behaviour stays as it was. The last guard to go puts that handler back, if ours is
// still the current one. On platforms without X it does nothing.
class XErrorGuard
{
public:
    XErrorGuard();
    ~XErrorGuard();

    XErrorGuard (const XErrorGuard&) = delete;
    XErrorGuard& operator= (const XErrorGuard&) = delete;
};

} // namespace ruvo
