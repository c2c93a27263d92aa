/*
 * Carries the drag over Xlib on a display connection opened for it alone. The constructor interns
 * the atoms and creates the window that owns the selection; after that deliverPendingEvents()
 * turns X events into calls on the DragSource, which calls back into the sending and answering
 * methods here. Requests run under an ErrorTrap, as a target window may vanish at any moment, and
 * messages are flushed at once so that they do not sit in Xlib's output buffer.
 */
#include "app/vst/dragout/XlibXdndTransport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quavermint::xdnd {

struct XlibTransport::Connection {
    Display* display = nullptr;
};

namespace {

// Wheel steps arrive as buttons 4 and 5, so those are left out: scrolling must not read as a held
// drag button.
constexpr unsigned kDragButtons = Button1Mask | Button2Mask | Button3Mask;

// Xlib has one error handler per process. While one of our calls runs, this one swallows the
// errors of our connection (a target window destroyed under the drag answers with BadWindow) and
// passes every other connection's errors on to the handler it replaced (the toolkit's). Message
// thread only, so the statics need no lock; nested traps leave the outermost in charge.
class ErrorTrap final {
public:
    // Only the outermost trap installs the handler. deliverPendingEvents() holds one while the
    // DragSource's replies open more; if an inner one installed it again, previous would become
    // handle itself and passing on a foreign error would never end.
    explicit ErrorTrap(Display* display) {
        if (depth++ == 0) {
            trapped = display;
            previous = XSetErrorHandler(&ErrorTrap::handle);
        }
    }
    ~ErrorTrap() {
        if (--depth == 0) {
            XSetErrorHandler(previous);
            trapped = nullptr;
        }
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    static int handle(Display* display, XErrorEvent* event) {
        if (display == trapped) {
            return 0;
        }
        return previous != nullptr ? previous(display, event) : 0;
    }

    static inline int depth = 0;
    static inline Display* trapped = nullptr;
    static inline XErrorHandler previous = nullptr;
};

Atom intern(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

} // namespace

std::unique_ptr<XlibTransport> XlibTransport::open() {
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (connection->display == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<XlibTransport>(new XlibTransport(std::move(connection)));
}

XlibTransport::XlibTransport(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    root_ = DefaultRootWindow(display);
    atoms_.enter = intern(display, "XdndEnter");
    atoms_.position = intern(display, "XdndPosition");
    atoms_.status = intern(display, "XdndStatus");
    atoms_.leave = intern(display, "XdndLeave");
    atoms_.drop = intern(display, "XdndDrop");
    atoms_.finished = intern(display, "XdndFinished");
    atoms_.selection = intern(display, "XdndSelection");
    atoms_.actionCopy = intern(display, "XdndActionCopy");
    atoms_.uriList = intern(display, "text/uri-list");
    atoms_.targets = intern(display, "TARGETS");
    awareAtom_ = intern(display, "XdndAware");

    // Never mapped: it only owns the selection and receives the target's answers.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    // An InputOnly window must be created with border width 0 and depth 0, or the server answers
    // BadMatch.
    window_ = XCreateWindow(display, root_, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect,
                            &attributes);
    XFlush(display);
}

XlibTransport::~XlibTransport() {
    Display* display = connection_->display;
    {
        ErrorTrap trap(display);
        if (keyboardGrabbed_) {
            XUngrabKeyboard(display, CurrentTime);
        }
        XDestroyWindow(display, window_);
        // The round trip brings back errors still under way while the trap is set; XCloseDisplay()
        // below runs without one.
        XSync(display, False);
    }
    XCloseDisplay(display);
}

bool XlibTransport::grabKeyboard() {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    // The grab is on the root because X refuses one on a window that is not viewable, and window_
    // is never mapped. The result is kept so that the destructor releases only a grab that was
    // obtained.
    keyboardGrabbed_ = XGrabKeyboard(display, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    return keyboardGrabbed_;
}

PointerSample XlibTransport::samplePointer() {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, root_, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &mask)) {
        return {}; // the pointer is on another screen: as good as released
    }
    return {rootX, rootY, (mask & kDragButtons) != 0};
}

void XlibTransport::deliverPendingEvents(DragSource& source, DragSource::Clock::time_point now) {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    // XNextEvent() blocks on an empty queue, so XPending() is asked before each read. A call on
    // source may end the drag in mid-loop; later events are still handed over, and DragSource
    // ignores or refuses them by its state. So source must stay alive until the loop is done, even
    // when its onEnd runs inside it.
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        switch (event.type) {
        case ClientMessage:
            if (event.xclient.window == window_ && event.xclient.format == 32) {
                MessageData data{};
                for (std::size_t i = 0; i < data.size(); ++i) {
                    data[i] = event.xclient.data.l[i];
                }
                source.messageReceived(event.xclient.message_type, data, now);
            }
            break;
        case SelectionRequest: {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            source.selectionRequested(
                {request.requestor, request.selection, request.target, request.property, request.time});
            break;
        }
        case SelectionClear:
            if (event.xselectionclear.selection == atoms_.selection) {
                source.cancel();
            }
            break;
        case KeyPress:
            // Index 0 is the keysym without modifiers, so Escape also cancels with Shift or
            // Control held. Other keys are read here and dropped.
            if (XLookupKeysym(&event.xkey, 0) == XK_Escape) {
                source.cancel();
            }
            break;
        default:
            break;
        }
    }
}

std::optional<WindowId> XlibTransport::childAt(WindowId parent, int rootX, int rootY) {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translating from the root into parent also reports the mapped child of parent that holds the
    // point. The call fails when parent is gone, which ends the walk in targetAt() just as a
    // window without a child there does.
    if (!XTranslateCoordinates(display, root_, parent, rootX, rootY, &x, &y, &child) || child == 0) {
        return std::nullopt;
    }
    return child;
}

std::optional<long> XlibTransport::awareVersion(WindowId window) {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Offset 0 and length 1 ask for a single 32-bit item, the version number. A window destroyed
    // meanwhile leaves data null and the result empty.
    const int status =
        XGetWindowProperty(display, window, awareAtom_, 0, 1, False, XA_ATOM, &type, &format, &count, &remaining, &data);
    std::optional<long> version;
    if (status == Success && type == XA_ATOM && format == 32 && count >= 1 && data != nullptr) {
        // Xlib returns format 32 items as longs, 8 bytes each where long has 64 bits, so the
        // buffer is read as Atom and not as a 32-bit integer.
        version = static_cast<long>(reinterpret_cast<const Atom*>(data)[0]);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return version;
}

void XlibTransport::sendMessage(WindowId to, AtomId type, const MessageData& data) {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = to;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) {
        event.xclient.data.l[i] = data[i];
    }
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events that client selected.
    XSendEvent(display, to, False, NoEventMask, &event);
    XFlush(display);
}

bool XlibTransport::ownSelection() {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    XSetSelectionOwner(display, atoms_.selection, window_, CurrentTime);
    // XSetSelectionOwner() reports no verdict, so the server is asked who owns the selection now.
    return XGetSelectionOwner(display, atoms_.selection) == window_;
}

void XlibTransport::releaseSelection() {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    // After a SelectionClear another client owns the selection; setting None without this test
    // would take it from that client.
    if (XGetSelectionOwner(display, atoms_.selection) == window_) {
        XSetSelectionOwner(display, atoms_.selection, None, CurrentTime);
    }
    XFlush(display);
}

void XlibTransport::answerWithBytes(const DataRequest& request, AtomId type, const std::string& bytes) {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    const AtomId property = request.property != 0 ? request.property : request.target;
    // The property must be written before the notify goes out, since the requestor reads it on
    // that event.
    XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    notifyRequestor(request, property);
}

void XlibTransport::answerWithAtoms(const DataRequest& request, const std::vector<AtomId>& atoms) {
    Display* display = connection_->display;
    ErrorTrap trap(display);
    const AtomId property = request.property != 0 ? request.property : request.target;
    // Format 32 properties travel as an array of long in Xlib, whatever a long's size.
    const std::vector<long> words(atoms.begin(), atoms.end());
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(words.data()), static_cast<int>(words.size()));
    notifyRequestor(request, property);
}

void XlibTransport::refuse(const DataRequest& request) {
    ErrorTrap trap(connection_->display);
    // None in the property field is how the requestor learns that nothing was stored.
    notifyRequestor(request, None);
}

// Sets no trap of its own, so callers must hold one: the requestor may be gone. Selection, target
// and time are copied from the request so that the requestor can match the answer to it.
void XlibTransport::notifyRequestor(const DataRequest& request, AtomId property) {
    Display* display = connection_->display;
    XEvent event{};
    event.xselection.type = SelectionNotify;
    event.xselection.display = display;
    event.xselection.requestor = request.requestor;
    event.xselection.selection = request.selection;
    event.xselection.target = request.target;
    event.xselection.property = property;
    event.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace quavermint::xdnd
