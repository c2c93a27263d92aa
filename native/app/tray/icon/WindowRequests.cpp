// JUCE declares its X window system (and with it the connection it draws on) only with the X
// headers; this file needs it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/tray/icon/WindowRequests.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

void sendWindowRequestsNow()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr) {
        return;
    }
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XFlush(system->getDisplay());
}

} // namespace quavermint
