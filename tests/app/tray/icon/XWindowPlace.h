#pragma once

// Where a window really shows on the screen, as the X server has it, for the tests of icons docked
// in a real tray. Include after gtest and JUCE: Xlib's macros (None, Bool, ...) clash with their names.

#include <X11/Xlib.h>

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace quavermint::test {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Xlib's errors while it lives are dropped instead of ending the process (a window that is gone).
class IgnoredXErrors final {
public:
    explicit IgnoredXErrors(Display* display)
        : display(display), previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }))
    {
    }
    ~IgnoredXErrors()
    {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

private:
    Display* display;
    XErrorHandler previous;
};

// JUCE's own idea of an embedded window's place can be out of date: absent while the window is
// unmapped, still a top-level, or gone.
inline std::optional<juce::Rectangle<int>> shownPlace(Display* display, Window window)
{
    const IgnoredXErrors ignored(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    if (children != nullptr) {
        XFree(children);
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    if (parent == root || XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0) {
        return std::nullopt;
    }
    return juce::Rectangle<int>(x, y, attributes.width, attributes.height);
}

} // namespace quavermint::test
