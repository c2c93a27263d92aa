#pragma once

// Follows the X11 system tray of a display as it comes and goes: the owner of the selection
// "_NET_SYSTEM_TRAY_S<screen>". A tray that starts says so with a MANAGER client message on the root
// window; one that ends takes the window that owned the selection with it. Reads a connection of its
// own through JUCE's event loop, so the change is told on the message thread as it happens.
// Message thread; lives as long as its owner.

#include "app/tray/icon/SystemTrayHost.h"

#include <functional>
#include <string>

struct _XDisplay;

namespace quavermint {

class SystemTrayWatch final {
public:
    // Called with the new tray (or none) whenever the selection's owner changes; never from the
    // constructor. It may destroy the watch only by way of a message posted for later.
    using Listener = std::function<void(const SystemTrayHost&)>;

    // `displayName` empty: $DISPLAY. Without a display there is never a tray.
    explicit SystemTrayWatch(Listener onChange, std::string displayName = {});
    ~SystemTrayWatch();
    SystemTrayWatch(const SystemTrayWatch&) = delete;
    SystemTrayWatch& operator=(const SystemTrayWatch&) = delete;

    // The tray as last seen.
    const SystemTrayHost& current() const { return tray; }

private:
    void dispatchPendingEvents();
    // Looks the owner up again and follows it; true when it changed.
    bool followOwner();

    Listener onChange;
    std::string displayName;
    _XDisplay* display = nullptr;
    unsigned long selection = 0;   // the tray's selection atom
    unsigned long managerAtom = 0; // "MANAGER"
    unsigned long owner = 0;       // the window followed for its end; 0: none
    SystemTrayHost tray;
};

} // namespace quavermint
