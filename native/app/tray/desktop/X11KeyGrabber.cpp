/*
 * Grabs one key chord on the root window and reports its presses through onPressed. grab() turns
 * the key and modifiers into an X keycode and mask, requests one grab per combination of lock
 * keys, and stores the chord only when the server has refused none. dispatchPendingEvents() checks
 * incoming events against that stored chord, and down_ carries the key's state from one call to
 * the next.
 */
#include "app/tray/desktop/X11KeyGrabber.h"

#include "app/tray/desktop/HotkeyChord.h"
#include "app/tray/desktop/X11ErrorTrap.h"
#include "app/tray/desktop/X11Modifiers.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quavermint::hotkey {

namespace {

constexpr unsigned kChordMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Finds which modifier bit a key is bound to, as this can differ between keyboard setups. The map
// holds eight rows of max_keypermod keycodes, and the row number is the bit: a key in row 4 gives
// 1 << 4 = 16, Mod2. The result is 0 when the key is bound to no modifier.
unsigned maskOfKeysym(Display* display, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    // Unused slots of the map hold 0 as well, so a missing key would seem to match them.
    if (code == 0) {
        return 0;
    }
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    for (int modifier = 0; map != nullptr && modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
                mask = 1u << modifier;
            }
        }
    }
    if (map != nullptr) {
        XFreeModifiermap(map);
    }
    return mask;
}

} // namespace

X11KeyGrabber::X11KeyGrabber(const char* displayName) : display_(XOpenDisplay(displayName)) {
    if (display_ == nullptr) {
        return;
    }
    root_ = DefaultRootWindow(display_);
    Bool supported = False;
    // Without this a held key sends a release before each repeated press, which would clear down_
    // and make every repeat count as a new press.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
}

X11KeyGrabber::~X11KeyGrabber() {
    if (display_ != nullptr) {
        ungrab();
        XCloseDisplay(display_);
    }
}

int X11KeyGrabber::connectionFd() const {
    return display_ != nullptr ? ConnectionNumber(display_) : -1;
}

unsigned X11KeyGrabber::lockMaskVariants(unsigned out[4]) const {
    const unsigned numLock = maskOfKeysym(display_, XK_Num_Lock);
    unsigned count = 0;
    out[count++] = 0;
    out[count++] = LockMask;
    // With NumLock on Mod2 the variants are 0, 2, 16 and 18. Without a NumLock modifier the first
    // two cover everything.
    if (numLock != 0 && numLock != LockMask) {
        out[count++] = numLock;
        out[count++] = numLock | LockMask;
    }
    return count;
}

X11KeyGrabber::Result X11KeyGrabber::grab(unsigned modifiers, int key) {
    ungrab();
    if (display_ == nullptr) {
        return Result::noDisplay;
    }
    if (!isAcceptedKey(key)) {
        return Result::unsupportedKey;
    }
    // The keysyms of "0"-"9" and "A"-"Z" are their character codes.
    const KeyCode code = XKeysymToKeycode(display_, static_cast<KeySym>(key));
    if (code == 0) {
        return Result::unsupportedKey;
    }
    const unsigned mask = xMaskForModifiers(modifiers);
    unsigned variants[4];
    const unsigned count = lockMaskVariants(variants);

    X11ErrorTrap trap(display_);
    for (unsigned i = 0; i < count; ++i) {
        XGrabKey(display_, code, mask | variants[i], root_, False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey returns no verdict; a refusal arrives later as an error event, so only this round
    // trip tells whether the grabs hold.
    if (trap.sync() != Success) {
        // Some of the four may have gone through: release them all.
        for (unsigned i = 0; i < count; ++i) {
            XUngrabKey(display_, code, mask | variants[i], root_);
        }
        trap.sync();
        return Result::taken;
    }
    // Stored last because a nonzero keycode_ is what isGrabbed() and ungrab() take as a live grab.
    keycode_ = code;
    mask_ = mask;
    down_ = false;
    return Result::grabbed;
}

void X11KeyGrabber::ungrab() {
    if (display_ == nullptr || keycode_ == 0) {
        return;
    }
    unsigned variants[4];
    const unsigned count = lockMaskVariants(variants);
    X11ErrorTrap trap(display_);
    for (unsigned i = 0; i < count; ++i) {
        XUngrabKey(display_, static_cast<int>(keycode_), mask_ | variants[i], root_);
    }
    trap.sync();
    keycode_ = 0;
    mask_ = 0;
    down_ = false;
}

void X11KeyGrabber::dispatchPendingEvents() {
    if (display_ == nullptr) {
        return;
    }
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // The keycode_ test also drops events still queued from a chord released since.
        if ((event.type != KeyPress && event.type != KeyRelease) || keycode_ == 0 ||
            event.xkey.keycode != keycode_) {
            continue;
        }
        // Modifiers are not compared here: the user may let go of Control before the key, and a
        // release ignored for that would leave down_ set and block the next press.
        if (event.type == KeyRelease) {
            down_ = false;
            continue;
        }
        // The masking drops lock bits: Control with NumLock on Mod2 arrives as 4 + 16 = 20 and is
        // compared as 4.
        if ((event.xkey.state & kChordMasks) != mask_ || down_) {
            continue;
        }
        // Set before the callback, because onPressed may call grab() or ungrab(), whose reset of
        // down_ must stand.
        down_ = true;
        if (onPressed) {
            onPressed();
        }
    }
}

unsigned X11KeyGrabber::heldModifiers() const {
    if (display_ == nullptr) {
        return 0;
    }
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned state = 0;
    XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &x, &y, &state);
    return modifiersForXMask(state);
}

} // namespace quavermint::hotkey
