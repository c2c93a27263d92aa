#include "app/tray/icon/SystemTrayHost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace quavermint {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The tray's normal foreground colour (the first of its four 16-bit RGB triples) tells its
// background: a light foreground stands on a dark tray.
std::optional<bool> darkTrayOf(Display* display, Window manager)
{
    const Atom colours = XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, manager, colours, 0, 12, False, XA_CARDINAL, &type, &format,
                                          &count, &remaining, &data);
    std::optional<bool> dark;
    if (status == Success && data != nullptr && format == 32 && count >= 3) {
        const auto* values = reinterpret_cast<const unsigned long*>(data); // format 32 arrives as longs
        const double luminance = (0.2126 * static_cast<double>(values[0] & 0xffff) +
                                  0.7152 * static_cast<double>(values[1] & 0xffff) +
                                  0.0722 * static_cast<double>(values[2] & 0xffff)) / 65535.0;
        dark = luminance > 0.5;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return dark;
}

// The depth of the visual named by the tray's "_NET_SYSTEM_TRAY_VISUAL".
std::optional<int> visualDepthOf(Display* display, Window manager)
{
    const Atom property = XInternAtom(display, "_NET_SYSTEM_TRAY_VISUAL", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, manager, property, 0, 1, False, XA_VISUALID, &type, &format,
                                          &count, &remaining, &data);
    std::optional<int> depth;
    if (status == Success && data != nullptr && format == 32 && count == 1) {
        XVisualInfo wanted{};
        wanted.visualid = static_cast<VisualID>(*reinterpret_cast<const unsigned long*>(data));
        int matches = 0;
        if (XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &matches)) {
            if (matches > 0) {
                depth = info[0].depth;
            }
            XFree(info);
        }
    }
    if (data != nullptr) {
        XFree(data);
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
    return host.visualDepth == 32;
}

bool wantsLightGlyph(const SystemTrayHost& host)
{
    return host.darkTray.value_or(true);
}

} // namespace quavermint
