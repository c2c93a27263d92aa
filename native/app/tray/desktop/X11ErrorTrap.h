#pragma once

// Include after gtest and JUCE: Xlib's macros (None, Bool, Status) clash with their names.
#include <X11/Xlib.h>

namespace quavermint {

// Xlib has one error handler per process, and its default one ends the process. While a trap lives it
// takes the errors of one connection and passes every other connection's errors on to the handler it
// replaced (JUCE's, in the application). Message thread only, so the statics need no lock.
class X11ErrorTrap final {
public:
    explicit X11ErrorTrap(Display* display)
    {
        trapped = display;
        firstError = Success;
        previous = XSetErrorHandler(&X11ErrorTrap::handle);
    }
    ~X11ErrorTrap()
    {
        XSync(trapped, False);
        XSetErrorHandler(previous);
        trapped = nullptr;
    }
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; the first error they caused.
    unsigned char sync() const
    {
        XSync(trapped, False);
        return firstError;
    }

private:
    static int handle(Display* display, XErrorEvent* event)
    {
        if (display == trapped) {
            if (firstError == Success) {
                firstError = event->error_code;
            }
            return 0;
        }
        return previous != nullptr ? previous(display, event) : 0;
    }

    static inline Display* trapped = nullptr;
    static inline unsigned char firstError = Success;
    static inline XErrorHandler previous = nullptr;
};

} // namespace quavermint
