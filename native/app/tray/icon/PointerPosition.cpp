// JUCE declares its X window system only with the X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/tray/icon/PointerPosition.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

std::optional<juce::Point<int>> pointerPositionOnScreen()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr) {
        return std::nullopt;
    }
    const auto physical = system->getCurrentMousePosition();
    if (physical.x < 0 && physical.y < 0) {
        return std::nullopt;
    }
    return juce::Desktop::getInstance().getDisplays().physicalToLogical(physical).roundToInt();
}

} // namespace quavermint
