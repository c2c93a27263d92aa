#include "app/tray/icon/SystemTrayWatch.h"

#include "core/log/Log.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <utility>

namespace quavermint {

SystemTrayWatch::SystemTrayWatch(Listener listener, std::string name)
    : onChange(std::move(listener)),
      displayName(std::move(name)),
      display(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()))
{
    if (display == nullptr) {
        return;
    }
    const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    selection = XInternAtom(display, selectionName.c_str(), False);
    managerAtom = XInternAtom(display, "MANAGER", False);
    // A new tray's MANAGER message goes to the root window's StructureNotify listeners.
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    followOwner();
    juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(display), [this](int) { dispatchPendingEvents(); });
}

SystemTrayWatch::~SystemTrayWatch()
{
    if (display != nullptr) {
        juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
        XCloseDisplay(display);
    }
}

bool SystemTrayWatch::followOwner()
{
    // Under a grab, so that the owner cannot end between the look-up and the request to hear of its
    // end (which would then fail on a window that no longer exists).
    XGrabServer(display);
    const Window newOwner = XGetSelectionOwner(display, selection);
    if (newOwner != 0 && newOwner != owner) {
        XSelectInput(display, newOwner, StructureNotifyMask);
    }
    XUngrabServer(display);
    XFlush(display);
    if (newOwner == owner) {
        return false;
    }
    owner = newOwner;
    tray = owner != 0 ? findSystemTray(displayName) : SystemTrayHost{};
    if (tray.present) {
        tray.manager = owner; // the window whose end is heard of
    }
    return true;
}

void SystemTrayWatch::dispatchPendingEvents()
{
    bool changed = false;
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        const bool newTray = event.type == ClientMessage && event.xclient.message_type == managerAtom &&
                             static_cast<unsigned long>(event.xclient.data.l[1]) == selection;
        const bool trayEnded = event.type == DestroyNotify && event.xdestroywindow.window == owner && owner != 0;
        if (newTray || trayEnded) {
            changed = followOwner() || changed;
        }
    }
    if (changed) {
        QM_LOG_INFO("SystemTrayWatch: {}", tray.present ? "an X11 system tray is on the display"
                                                        : "no X11 system tray on the display");
        if (onChange) {
            onChange(tray);
        }
    }
}

} // namespace quavermint
