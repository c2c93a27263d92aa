// JUCE declares its X window system (and with it the connection it draws on) only with the X
// headers; this file alone needs it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/tray/icon/XEmbedIconWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

namespace {

constexpr long kXEmbedVersion = 0;
constexpr long kXEmbedMapped = 1;

Display* juceDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

} // namespace

XEmbedIconWindow::XEmbedIconWindow(unsigned long iconWindow, int side) : window(iconWindow), minimumSide(side) {}

XEmbedIconWindow::~XEmbedIconWindow()
{
    stopTimer();
}

void XEmbedIconWindow::afterMove()
{
    restore();
    rechecksLeft = kRechecks;
    startTimer(kRecheckIntervalMs);
}

void XEmbedIconWindow::timerCallback()
{
    restore();
    if (--rechecksLeft <= 0) {
        stopTimer();
    }
}

void XEmbedIconWindow::restore()
{
    if (window == 0 || juceDisplay() == nullptr) {
        return;
    }
    juce::XWindowSystemUtilities::ScopedXLock lock;
    restoreMinimumSize();
    announceMappedIfReparented();
    wakeJuceIfEventsWait();
    XFlush(juceDisplay());
}

// The round trips above read every event the server had sent meanwhile into Xlib's queue. JUCE
// reads its events only when the connection turns readable, so those would wait for the next
// unrelated event: the tray's reparenting and placing of the icon, for one, left JUCE with the
// icon's place before docking. A client message to our own window (JUCE ignores its type) makes
// the connection readable, and JUCE then takes every queued event in order.
void XEmbedIconWindow::wakeJuceIfEventsWait()
{
    if (wakeAtom == 0) {
        wakeAtom = XInternAtom(juceDisplay(), "QUAVERMINT_WAKE", False);
    }
    if (XEventsQueued(juceDisplay(), QueuedAlready) == 0) {
        return;
    }
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = window;
    wake.xclient.message_type = wakeAtom;
    wake.xclient.format = 32;
    XSendEvent(juceDisplay(), window, False, NoEventMask, &wake);
}

void XEmbedIconWindow::restoreMinimumSize()
{
    // A round trip on JUCE's connection: the hints read here include JUCE's latest write.
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(juceDisplay(), window, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0 &&
        hints.min_width == minimumSide && hints.min_height == minimumSide) {
        return;
    }
    hints.flags |= PMinSize;
    hints.min_width = minimumSide;
    hints.min_height = minimumSide;
    XSetWMNormalHints(juceDisplay(), window, &hints);
}

void XEmbedIconWindow::announceMappedIfReparented()
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(juceDisplay(), window, &root, &parent, &children, &count) == 0) {
        return;
    }
    if (children != nullptr) {
        XFree(children);
    }
    if (parent == lastParent) {
        return;
    }
    lastParent = parent;
    if (parent == root) {
        return;
    }
    const Atom info = XInternAtom(juceDisplay(), "_XEMBED_INFO", False);
    const long values[2] = {kXEmbedVersion, kXEmbedMapped};
    XChangeProperty(juceDisplay(), window, info, info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), 2);
}

} // namespace quavermint
