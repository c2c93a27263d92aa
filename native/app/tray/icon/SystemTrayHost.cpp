/*
 * Finds the tray by asking the X server who owns the screen's tray selection, then reads two
 * properties of the owner's window. Each findSystemTray call opens its own connection and closes
 * it on return, so the result holds plain values and nothing tied to that connection. Without a
 * display or an owner the result keeps its defaults; a missing property leaves only its own field
 * unset. The two predicates work on that result alone and do not ask the server again.
 */
#include "app/tray/icon/SystemTrayHost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <vector>

namespace quavermint {

namespace {

// Lets unique_ptr close the connection on every way out of findSystemTray, the early returns
// included.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// A window's property of 32-bit items (which Xlib hands over as longs); empty when absent.
std::vector<unsigned long> property32(Display* display, Window window, const char* name, Atom type, long count)
{
    const Atom property = XInternAtom(display, name, False);
    Atom actualType = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The count is in 32-bit units and caps what is read. A property of a type other than the one
    // asked for comes back with no items, so it ends as an empty result, like an absent one.
    const int status = XGetWindowProperty(display, window, property, 0, count, False, type, &actualType, &format,
                                          &items, &remaining, &data);
    std::vector<unsigned long> values;
    if (status == Success && data != nullptr && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + items);
    }
    // Outside the check above because Xlib can hand over a buffer that fails it, for one with no
    // items or another format, and that must be freed too.
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

// The tray's normal foreground colour (the first of its four 16-bit RGB triples) tells its
// background: a light foreground stands on a dark tray.
std::optional<bool> darkTrayOf(Display* display, Window manager)
{
    const auto values = property32(display, manager, "_NET_SYSTEM_TRAY_COLORS", XA_CARDINAL, 12);
    // Twelve values are asked for, but only the first triple is used, so three are enough.
    if (values.size() < 3) {
        return std::nullopt;
    }
    // The weights add up to 1 and each channel is 0 to 65535, so the result is 0 to 1: a white
    // foreground gives 1.0, a dark tray; a black one gives 0, a light tray.
    const double luminance = (0.2126 * static_cast<double>(values[0] & 0xffff) +
                              0.7152 * static_cast<double>(values[1] & 0xffff) +
                              0.0722 * static_cast<double>(values[2] & 0xffff)) / 65535.0;
    return luminance > 0.5;
}

// The depth of the visual named by the tray's "_NET_SYSTEM_TRAY_VISUAL".
std::optional<int> visualDepthOf(Display* display, Window manager)
{
    const auto values = property32(display, manager, "_NET_SYSTEM_TRAY_VISUAL", XA_VISUALID, 1);
    if (values.size() != 1) {
        return std::nullopt;
    }
    XVisualInfo wanted{};
    wanted.visualid = static_cast<VisualID>(values.front());
    int matches = 0;
    std::optional<int> depth;
    if (XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &matches)) {
        if (matches > 0) {
            depth = info[0].depth;
        }
        XFree(info);
    }
    return depth;
}

} // namespace

SystemTrayHost findSystemTray(const std::string& displayName)
{
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()));
    SystemTrayHost host;
    if (!display) {
        return host;
    }
    // The screen comes from the display name: ":0.1" looks for "_NET_SYSTEM_TRAY_S1".
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display.get()));
    const Atom atom = XInternAtom(display.get(), selection.c_str(), False);
    const Window owner = XGetSelectionOwner(display.get(), atom);
    if (owner == 0) {
        return host;
    }
    host.present = true;
    host.manager = owner;
    host.darkTray = darkTrayOf(display.get(), owner);
    host.visualDepth = visualDepthOf(display.get(), owner);
    return host;
}

bool composesIcons(const SystemTrayHost& host)
{
    // An unset optional never equals 32, so a tray that names no visual counts as not composing.
    return host.visualDepth == 32;
}

bool wantsLightGlyph(const SystemTrayHost& host)
{
    return host.darkTray.value_or(true);
}

} // namespace quavermint
