/*
 * Plays the desktop's tray over Xlib. The constructor opens a connection, maps the tray window,
 * takes the tray selection and announces it, then starts a thread in run. That thread docks each
 * requesting window, logs it and counts barrier markers, and signals changed_, on which
 * waitForDockRequests and barrier wait. The connection belongs to the thread from its start until
 * the destructor has joined it.
 */
#include "support/FakeSystemTray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quavermint::test {

namespace {

// Value of data.l[1] in an opcode message that asks to dock; run skips messages with another
// value.
constexpr long kRequestDock = 0;
// barrier and run must intern the same name, or the marker would not be recognised.
constexpr const char* kBarrierAtom = "_QUAVERMINT_TEST_TRAY_BARRIER";

// The atoms JUCE asks for with "only if it exists"; a window manager would have created them.
constexpr const char* kWindowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
    "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_ACTION_MOVE",
    "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE",
    "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_DND", "_NET_ACTIVE_WINDOW"};

// The header stores the connection as void*, so including it does not pull in Xlib and its macros.
Display* dpy(void* display)
{
    return static_cast<Display*>(display);
}

// Xlib's error handler is one per process. The tray's own requests may fail harmlessly (a window
// that asked to dock is gone before it is reparented); errors of other connections go on to the
// handler that was there before.
std::mutex handlerMutex;
// Connections whose errors are swallowed. handlerMutex guards this list and previousHandler.
std::vector<Display*> trayDisplays;
XErrorHandler previousHandler = nullptr;

int ignoreTrayErrors(Display* display, XErrorEvent* error)
{
    XErrorHandler next = nullptr;
    {
        std::lock_guard lock(handlerMutex);
        for (Display* tray : trayDisplays) {
            if (tray == display) {
                return 0;
            }
        }
        // Copied out so that the handler runs without handlerMutex held; one that came back into
        // watchErrorsOf or forgetErrorsOf would otherwise deadlock.
        next = previousHandler;
    }
    return next != nullptr ? next(display, error) : 0;
}

void watchErrorsOf(Display* display)
{
    std::lock_guard lock(handlerMutex);
    if (trayDisplays.empty()) {
        previousHandler = XSetErrorHandler(ignoreTrayErrors);
    }
    trayDisplays.push_back(display);
}

void forgetErrorsOf(Display* display)
{
    std::lock_guard lock(handlerMutex);
    trayDisplays.erase(std::remove(trayDisplays.begin(), trayDisplays.end(), display), trayDisplays.end());
}

} // namespace

FakeSystemTray::FakeSystemTray(const std::string& displayName, Options options)
    : options_(options), displayName_(displayName)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        throw std::runtime_error("FakeSystemTray: cannot open display " + displayName);
    }
    display_ = display;
    // Registered ahead of the requests below, so an error from one of them already finds this
    // connection in the list.
    watchErrorsOf(display);
    const Window root = DefaultRootWindow(display);
    if (options_.createWindowManagerAtoms) {
        for (const char* name : kWindowManagerAtoms) {
            // With only_if_exists False a missing atom is created. Atoms belong to the whole
            // server, so other clients find it too.
            XInternAtom(display, name, False);
        }
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True; // a panel of the desktop, not a window a manager frames
    attributes.background_pixel = 0x303030;
    trayWindow_ = XCreateWindow(display, root, options_.x, options_.y, static_cast<unsigned>(options_.width),
                                static_cast<unsigned>(options_.height), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Reports ConfigureNotify for child windows, which run needs to hold a docked icon in place.
    // Client messages sent with an empty event mask need no selection: they go to the client that
    // created the window.
    XSelectInput(display, trayWindow_, SubstructureNotifyMask);
    if (options_.foreground) {
        // The property holds four RGB triplets, all set to the same colour here: {1, 2, 3} becomes
        // 1, 2, 3, 1, 2, 3 and so on. The elements are long because Xlib takes format 32 data as
        // longs, even where a long has 64 bits.
        long colours[12] = {};
        for (int i = 0; i < 12; ++i) {
            colours[i] = (*options_.foreground)[static_cast<std::size_t>(i % 3)];
        }
        XChangeProperty(display, trayWindow_, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(colours), 12);
    }
    XMapRaised(display, trayWindow_);

    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(display, selection, trayWindow_, CurrentTime);
    // The announcement follows the change of owner, so a client that reacts to it already finds
    // the tray window behind the selection.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(trayWindow_);
    XSendEvent(display, root, False, StructureNotifyMask, &manager);
    XSync(display, False);
    // XSync has made the server handle the requests above, so this reads a settled owner. A
    // constructor that throws runs no destructor, so each failure path from here closes the
    // display itself.
    if (XGetSelectionOwner(display, selection) != trayWindow_) {
        forgetErrorsOf(display);
        XCloseDisplay(display);
        throw std::runtime_error("FakeSystemTray: another tray owns _NET_SYSTEM_TRAY_S0");
    }
    if (pipe(wakePipe_) != 0) {
        forgetErrorsOf(display);
        XCloseDisplay(display);
        throw std::runtime_error("FakeSystemTray: pipe failed");
    }
    // Started last, because run reads the window, the options and the pipe set up above.
    thread_ = std::thread([this] { run(); });
}

FakeSystemTray::~FakeSystemTray()
{
    // The byte wakes poll in run, which has no timeout; without it the join could hang. The pipe
    // and the display may be closed only after the join, since the thread uses both.
    const char stop = 's';
    [[maybe_unused]] const auto written = write(wakePipe_[1], &stop, 1);
    thread_.join();
    close(wakePipe_[0]);
    close(wakePipe_[1]);
    forgetErrorsOf(dpy(display_));
    XCloseDisplay(dpy(display_));
}

std::vector<unsigned long> FakeSystemTray::dockRequests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeSystemTray::waitForDockRequests(std::size_t count, std::chrono::milliseconds deadline) const
{
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so requests that arrived before the call
    // count as well.
    return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

void FakeSystemTray::barrier()
{
    int target = 0;
    {
        std::lock_guard lock(mutex_);
        // Read before the marker is sent, so its arrival cannot be missed: with 2 markers seen,
        // the wait below is for the third.
        target = barriersSeen_ + 1;
    }
    // A connection of its own: the tray's is the event thread's.
    Display* display = XOpenDisplay(displayName_.c_str());
    if (display == nullptr) {
        throw std::runtime_error("FakeSystemTray: cannot open the display for a barrier");
    }
    XEvent marker{};
    marker.xclient.type = ClientMessage;
    marker.xclient.window = trayWindow_;
    marker.xclient.message_type = XInternAtom(display, kBarrierAtom, False);
    marker.xclient.format = 32;
    XSendEvent(display, trayWindow_, False, NoEventMask, &marker);
    XSync(display, False);
    XCloseDisplay(display);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return barriersSeen_ >= target; });
}

void FakeSystemTray::run()
{
    Display* display = dpy(display_);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom barrier = XInternAtom(display, kBarrierAtom, False);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    for (;;) {
        // Xlib's own queue must be drained before poll. A call such as XSync can move events from
        // the socket into that queue, where poll would not see them and the thread would sleep on
        // pending work.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == barrier) {
                {
                    std::lock_guard lock(mutex_);
                    ++barriersSeen_;
                }
                changed_.notify_all();
                continue;
            }
            if (event.type == ConfigureNotify && event.xconfigure.window != trayWindow_) {
                // Like real trays, a docked icon keeps the place and size the tray gave it.
                const XConfigureEvent& c = event.xconfigure;
                // The correction causes a ConfigureNotify of its own. That one matches the wanted
                // geometry and is left alone, which ends the exchange; without the comparison the
                // thread would answer itself forever.
                if (c.x != options_.iconOffset || c.y != options_.iconOffset || c.width != options_.iconSize ||
                    c.height != options_.iconSize) {
                    XMoveResizeWindow(display, c.window, options_.iconOffset, options_.iconOffset,
                                      static_cast<unsigned>(options_.iconSize), static_cast<unsigned>(options_.iconSize));
                    XFlush(display);
                }
                continue;
            }
            if (event.type != ClientMessage || event.xclient.message_type != opcode ||
                event.xclient.data.l[1] != kRequestDock) {
                continue;
            }
            // The protocol passes the window to dock in data.l[2].
            const auto icon = static_cast<Window>(event.xclient.data.l[2]);
            XReparentWindow(display, icon, trayWindow_, options_.iconOffset, options_.iconOffset);
            XResizeWindow(display, icon, static_cast<unsigned>(options_.iconSize),
                          static_cast<unsigned>(options_.iconSize));
            XMapRaised(display, icon);
            // Waits until the server has handled the docking before the request is logged, so a
            // test woken by waitForDockRequests finds the icon already inside the tray.
            XSync(display, False);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(icon);
            }
            changed_.notify_all();
        }
        fds[0].revents = 0;
        fds[1].revents = 0;
        // Sleeps until the X socket or the wake pipe has something. A failed call, such as one
        // interrupted by a signal, starts the round again.
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        // Only the destructor writes to this pipe, so a readable byte means stop and need not be
        // read.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
    }
}

} // namespace quavermint::test
