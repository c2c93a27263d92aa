// JUCE declares its X window system (and with it the connection it draws on) only with the X
// headers; this file alone needs it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/tray/icon/XEmbedIconWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

// After JUCE: Xlib's macros clash with its names.
#include "app/tray/desktop/X11ErrorTrap.h"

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

XEmbedIconWindow::XEmbedIconWindow(unsigned long iconWindow, int side, BackdropSink backdropSink)
    : window(iconWindow), minimumSide(side), onBackdrop(std::move(backdropSink))
{
}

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
    juce::Image backdrop;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        restoreMinimumSize();
        announceMappedIfReparented();
        backdrop = readBackdropIfMoved();
        wakeJuceIfEventsWait();
        XFlush(juceDisplay());
    }
    if (backdrop.isValid() && onBackdrop) {
        onBackdrop(backdrop);
    }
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

// The parent's background painted into the window (ParentRelative, then a clear) and read back. Only
// when the window stands somewhere new: the clear wipes what JUCE drew, which the icon then draws
// again over the new backdrop. The tray may move, unmap or drop the icon or itself meanwhile: the
// server then refuses a request (a window gone, or a picture of a window no longer wholly shown),
// which is no fault of ours; the backdrop is read again at the next move.
juce::Image XEmbedIconWindow::readBackdropIfMoved()
{
    if (!onBackdrop) {
        return {};
    }
    const X11ErrorTrap trap(juceDisplay());
    juce::Image backdrop = readBackdropIfMovedUntrapped();
    if (trap.sync() != Success) {
        backdropParent = 0;
        return {};
    }
    return backdrop;
}

juce::Image XEmbedIconWindow::readBackdropIfMovedUntrapped()
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(juceDisplay(), window, &root, &parent, &children, &count) == 0) {
        return {};
    }
    if (children != nullptr) {
        XFree(children);
    }
    XWindowAttributes mine{};
    XWindowAttributes parentAttributes{};
    if (parent == root || XGetWindowAttributes(juceDisplay(), window, &mine) == 0
        || XGetWindowAttributes(juceDisplay(), parent, &parentAttributes) == 0 || mine.map_state != IsViewable
        || mine.depth != parentAttributes.depth || mine.width <= 0 || mine.height <= 0) {
        return {}; // not in the tray yet, or a background it cannot take
    }
    const juce::Rectangle<int> place(mine.x, mine.y, mine.width, mine.height);
    if (parent == backdropParent && place == backdropPlace) {
        return {};
    }
    XSetWindowBackgroundPixmap(juceDisplay(), window, ParentRelative);
    XClearWindow(juceDisplay(), window);
    XImage* pixels = XGetImage(juceDisplay(), window, 0, 0, static_cast<unsigned>(mine.width),
                               static_cast<unsigned>(mine.height), AllPlanes, ZPixmap);
    if (pixels == nullptr) {
        return {};
    }
    backdropParent = parent;
    backdropPlace = place;
    juce::Image backdrop(juce::Image::RGB, mine.width, mine.height, false);
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0) {
            return static_cast<juce::uint8>(0);
        }
        int shift = 0;
        while (((mask >> shift) & 1UL) == 0) {
            ++shift;
        }
        const unsigned long maximum = mask >> shift;
        return static_cast<juce::uint8>(((pixel & mask) >> shift) * 255UL / maximum);
    };
    for (int y = 0; y < mine.height; ++y) {
        for (int x = 0; x < mine.width; ++x) {
            const unsigned long pixel = XGetPixel(pixels, x, y);
            backdrop.setPixelAt(x, y,
                                juce::Colour(channel(pixel, pixels->red_mask), channel(pixel, pixels->green_mask),
                                             channel(pixel, pixels->blue_mask)));
        }
    }
    XDestroyImage(pixels);
    return backdrop;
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
