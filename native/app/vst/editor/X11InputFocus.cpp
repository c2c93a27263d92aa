#include "app/vst/editor/X11InputFocus.h"

#include <X11/Xlib.h>

namespace quavermint {

bool takeX11InputFocus(juce::Component& component) {
    juce::ComponentPeer* peer = component.getPeer();
    if (peer == nullptr || peer->getNativeHandle() == nullptr) {
        return false;
    }
    const auto window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()));
    // A connection of our own: JUCE keeps its display to itself. An error on it reaches the error
    // handler JUCE installed for the process, which ignores it.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    bool focused = false;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False); // done before JUCE asks the server where the focus is
        focused = true;
    }
    XCloseDisplay(display);
    return focused;
}

} // namespace quavermint
