// JUCE declares its X window system only with the X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/tray/icon/PointerPosition.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {
namespace {

::Display* juceDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

} // namespace

std::optional<juce::Point<int>> pointerPositionOnScreen()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr) {
        return std::nullopt;
    }
    const auto physical = system->getCurrentMousePosition();
    // Only a point negative on both axes counts as no answer: (-5, 300), left of the primary
    // display's origin, still goes on to be converted.
    if (physical.x < 0 && physical.y < 0) {
        return std::nullopt;
    }
    return juce::Desktop::getInstance().getDisplays().physicalToLogical(physical).roundToInt();
}

std::optional<juce::Rectangle<int>> windowBoundsOnScreen(unsigned long window)
{
    ::Display* display = juceDisplay();
    if (display == nullptr || window == 0) {
        return std::nullopt;
    }
    // Held until the return, so that no other thread using JUCE's connection under the same lock
    // comes between the two Xlib calls below.
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    // IsViewable needs every ancestor mapped too, so an icon mapped inside a hidden tray window
    // also counts as absent.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // The x and y in the attributes are relative to the parent, which for a docked icon is a
    // window of the tray. Translating the window's own origin to the root gives the screen
    // position instead.
    if (XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) == 0) {
        return std::nullopt;
    }
    const juce::Rectangle<int> physical(x, y, attributes.width, attributes.height);
    return juce::Desktop::getInstance().getDisplays().physicalToLogical(physical);
}

} // namespace quavermint
