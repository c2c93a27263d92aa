#pragma once

// One system-wide key chord on X11: a passive grab of the key on the root window, made through a
// connection of our own, so that the chord reaches us whichever window has the focus.
//
// The chord is grabbed four times: alone, and with NumLock, CapsLock and both held, since X counts
// the lock keys as modifiers. Another client's grab of the same chord makes the server refuse ours
// (BadAccess); the refusal is caught and reported, never fatal.
//
// Message thread only (or one thread of the test's); lives as long as its owner. The owner watches
// connectionFd() and calls dispatchPendingEvents() when it is readable.
#include <functional>

struct _XDisplay;

namespace quavermint::hotkey {

class X11KeyGrabber final {
public:
    enum class Result {
        grabbed,
        unsupportedKey, // not "0"-"9" or "A"-"Z", or no key on this keyboard makes it
        taken,          // another client holds the chord
        noDisplay,      // no X server to talk to
    };

    // Opens a connection to `displayName` (nullptr: $DISPLAY). Without one, every grab reports
    // noDisplay.
    explicit X11KeyGrabber(const char* displayName = nullptr);
    ~X11KeyGrabber();
    X11KeyGrabber(const X11KeyGrabber&) = delete;
    X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

    // Called once per press of the grabbed chord (holding it down does not repeat), from
    // dispatchPendingEvents. It must not destroy the grabber.
    std::function<void()> onPressed;

    bool hasDisplay() const { return display_ != nullptr; }
    // The connection's descriptor, -1 without a display.
    int connectionFd() const;

    // Releases the current grab, then grabs `modifiers` (HotkeyChord bits) with `key`. Blocks for
    // one round trip to the server. Nothing stays grabbed unless it returns grabbed.
    Result grab(unsigned modifiers, int key);
    void ungrab();
    bool isGrabbed() const { return keycode_ != 0; }

    // Reads every event that has arrived on the connection (those Xlib already queued included).
    void dispatchPendingEvents();

    // The modifier bits the user holds right now, as the server sees them; 0 without a display.
    unsigned heldModifiers() const;

private:
    unsigned lockMaskVariants(unsigned out[4]) const;

    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    unsigned keycode_ = 0; // 0: nothing grabbed
    unsigned mask_ = 0;    // X modifier mask of the grabbed chord
    bool down_ = false;    // the chord's key is held (auto-repeat presses are not new presses)
};

} // namespace quavermint::hotkey
