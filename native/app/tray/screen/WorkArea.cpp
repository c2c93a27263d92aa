// JUCE declares its X window system (and with it the connection it draws on) only with the X
// headers; this file alone needs it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/tray/screen/WorkArea.h"

#include <X11/Xatom.h>

#include <cstddef>
#include <vector>

namespace quavermint::screen {
namespace {

// A CARDINAL property of the root window, as longs (format 32 arrives as longs); empty when absent.
std::vector<long> rootCardinals(::Display* display, const char* name, long count)
{
    // True asks only for an atom that already exists: when nothing has named this property yet,
    // the answer is 0 and there is nothing to read.
    const Atom property = XInternAtom(display, name, True);
    if (property == 0) {
        return {};
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, count, False, XA_CARDINAL,
                                          &type, &format, &items, &remaining, &data);
    std::vector<long> values;
    // An absent property reports format 0 and one of another type reports no items, so both leave
    // the list empty.
    if (status == Success && data != nullptr && format == 32) {
        const auto* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + items);
    }
    // Xlib can allocate this buffer even when it holds no items, so it is freed whatever the check
    // above decided.
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

std::optional<juce::Rectangle<int>> physicalWorkArea()
{
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr) {
        return std::nullopt;
    }
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto current = rootCardinals(display, "_NET_CURRENT_DESKTOP", 1);
    const long desktop = current.empty() ? 0 : current.front();
    constexpr long kMaxDesktops = 64;
    const auto areas = rootCardinals(display, "_NET_WORKAREA", 4 * kMaxDesktops);
    // Each desktop has four values, x, y, width and height, so desktop 2 starts at index 8. A
    // number outside 0 to 63 falls back to desktop 0.
    const auto first = static_cast<std::size_t>(4 * (desktop >= 0 && desktop < kMaxDesktops ? desktop : 0));
    // The list may hold fewer desktops than the current number calls for; giving none keeps the
    // reads below inside it.
    if (areas.size() < first + 4) {
        return std::nullopt;
    }
    const juce::Rectangle<int> area(static_cast<int>(areas[first]), static_cast<int>(areas[first + 1]),
                                    static_cast<int>(areas[first + 2]), static_cast<int>(areas[first + 3]));
    if (area.isEmpty()) {
        return std::nullopt;
    }
    return area;
}

std::optional<juce::Rectangle<int>> workAreaOf(const juce::Displays::Display* display)
{
    if (display == nullptr) {
        return std::nullopt;
    }
    return workAreaWithin(display->totalArea, desktopWorkArea());
}

const juce::Displays::Display* displayHolding(juce::Point<int> point)
{
    // A display's right and bottom edges do not count as inside, so a point on the seam of two
    // adjoining displays belongs to one. The result points into JUCE's own list and is for
    // immediate use.
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays) {
        if (display.totalArea.contains(point)) {
            return &display;
        }
    }
    return nullptr;
}

} // namespace

std::optional<juce::Rectangle<int>> desktopWorkArea()
{
    const auto physical = physicalWorkArea();
    if (!physical) {
        return std::nullopt;
    }
    // X gives physical pixels while totalArea is logical; without the conversion workAreaWithin
    // would intersect two different scales.
    return juce::Desktop::getInstance().getDisplays().physicalToLogical(*physical);
}

juce::Rectangle<int> workAreaWithin(juce::Rectangle<int> display, std::optional<juce::Rectangle<int>> workArea)
{
    if (!workArea) {
        return display;
    }
    // The work area can span several displays: display (1920, 0, 1920, 1080) and work area (0, 30,
    // 3840, 1050) leave (1920, 30, 1920, 1050).
    const auto within = display.getIntersection(*workArea);
    return within.isEmpty() ? display : within;
}

std::optional<juce::Rectangle<int>> workAreaAt(juce::Point<int> point)
{
    return workAreaOf(displayHolding(point));
}

std::optional<juce::Rectangle<int>> workAreaAtOrPrimary(juce::Point<int> point)
{
    if (const auto* display = displayHolding(point)) {
        return workAreaOf(display);
    }
    return primaryWorkArea();
}

std::optional<juce::Rectangle<int>> primaryWorkArea()
{
    return workAreaOf(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay());
}

} // namespace quavermint::screen
