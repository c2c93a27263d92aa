// A drop target of our own for the drag-out tests: an XDND-aware window (version 5) at a given
// place that accepts or refuses a text/uri-list, fetches the dropped list and prints what happens
// on standard output, one line each: "ready", "status accept|refuse", "uri <as received>",
// "file <decoded path>", "finished", "leave". It ends after a Finished or a Leave.
//
//   qm_xdnd_drop_target <x> <y> <width> <height> accept|refuse
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, so percentDecoded
// can use the sign to tell a real escape from a stray percent sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: for "%41" the size is 3 and 0 + 2 < 3 holds, while
        // "%4" fails the test. An incomplete or malformed escape is copied as it stands, percent
        // sign included.
        if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Passes the two digits; the loop's own ++i then passes the percent sign. "a%20b"
            // yields 2 * 16 + 0 = 32, a space, and goes on at "b".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Output to a pipe is block-buffered, so without the flush a parent process waiting for a line
    // would not see it until this program exits.
    std::fflush(stdout);
}

// The atoms have no initial value: main must intern them, and create the window, before the first
// event reaches handle.
struct Target {
    Display* display = nullptr;
    Window window = 0;
    bool accept = false;
    // The source may send many position messages during one drag. Every one is answered, but the
    // status line is printed for the first alone.
    bool toldStatus = false;
    Window source = 0;
    Atom enter, position, status, leave, drop, finished, selection, actionCopy, uriList, property;

    // The first data slot carries our own window, which tells the source which target is
    // answering; the meaning of l1 to l4 depends on the message type. With format 32, Xlib takes
    // the data as longs, even where a long has 64 bits.
    void send(Atom type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = source;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(window);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, source, False, NoEventMask, &event);
        XFlush(display);
    }

    std::vector<std::string> fetchedUris() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so up to 4 MiB are read. True deletes the property once
        // it has been read to its end.
        XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &remaining, &data);
        std::string list(data != nullptr ? reinterpret_cast<const char*>(data) : "", count);
        if (data != nullptr) {
            XFree(data);
        }
        std::vector<std::string> uris;
        std::size_t start = 0;
        // An entry counts once its CRLF is found, and text after the last CRLF is not returned.
        // "a\r\nb\r\n" gives "a" (end 1, next start 3) and "b" (end 4, next start 6), then the
        // search fails and the loop ends.
        for (std::size_t end; (end = list.find("\r\n", start)) != std::string::npos; start = end + 2) {
            uris.push_back(list.substr(start, end - start));
        }
        return uris;
    }

    // True when the program is done.
    bool handle(const XEvent& event) {
        if (event.type == ClientMessage) {
            const auto& message = event.xclient;
            if (message.message_type == enter) {
                source = static_cast<Window>(message.data.l[0]);
            } else if (message.message_type == position) {
                source = static_cast<Window>(message.data.l[0]);
                // The zeros for the rectangle leave it empty, so the source has no area in which
                // it may stop sending positions. The action is named only when accepting.
                send(status, accept ? 1 : 0, 0, 0, accept ? static_cast<long>(actionCopy) : 0);
                if (!toldStatus) {
                    say(accept ? "status accept" : "status refuse");
                    toldStatus = true;
                }
            } else if (message.message_type == leave) {
                say("leave");
                return true;
            } else if (message.message_type == drop) {
                // A drop brings no data, just a request to fetch it: the source writes the list
                // into our property, and the SelectionNotify that follows carries on below. The
                // time passed on is the one from the drop message.
                XConvertSelection(display, selection, uriList, property, window,
                                  static_cast<Time>(message.data.l[2]));
                XFlush(display);
            }
        } else if (event.type == SelectionNotify && event.xselection.property == property) {
            const auto uris = fetchedUris();
            for (const std::string& uri : uris) {
                say("uri " + uri);
                say("file " + (uri.rfind("file://", 0) == 0 ? percentDecoded(uri.substr(7)) : "?" + uri));
            }
            // An empty list is reported as a failed drop: flag 0 and no action.
            send(finished, uris.empty() ? 0 : 1, uris.empty() ? 0 : static_cast<long>(actionCopy), 0, 0);
            say("finished");
            return true;
        } else if (event.type == SelectionNotify) {
            // Another property here, None in particular, means the conversion was refused. The
            // source still gets a Finished, so it is not left waiting for one.
            send(finished, 0, 0, 0, 0);
            say("finished");
            return true;
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s x y width height accept|refuse\n", argv[0]);
        return 2;
    }
    Target target;
    target.display = XOpenDisplay(nullptr);
    if (target.display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    Display* display = target.display;
    target.accept = std::string(argv[5]) == "accept";
    const auto intern = [display](const char* name) { return XInternAtom(display, name, False); };
    target.enter = intern("XdndEnter");
    target.position = intern("XdndPosition");
    target.status = intern("XdndStatus");
    target.leave = intern("XdndLeave");
    target.drop = intern("XdndDrop");
    target.finished = intern("XdndFinished");
    target.selection = intern("XdndSelection");
    target.actionCopy = intern("XdndActionCopy");
    target.uriList = intern("text/uri-list");
    target.property = intern("QM_DROPPED");

    XSetWindowAttributes attributes{};
    // Keeps the window manager from moving or framing the window, so it stays at the coordinates
    // given on the command line.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    // This mask is what delivers the MapNotify that "ready" depends on. Client messages sent with
    // an empty mask, and selection replies, arrive without being selected.
    attributes.event_mask = StructureNotifyMask;
    target.window = XCreateWindow(display, DefaultRootWindow(display), std::atoi(argv[1]), std::atoi(argv[2]),
                                  static_cast<unsigned>(std::atoi(argv[3])), static_cast<unsigned>(std::atoi(argv[4])),
                                  0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    // Has to be a long, since Xlib reads format 32 property data as an array of longs. It is set
    // before the window is mapped, so no source can find the window on screen without it.
    const long version = 5;
    XChangeProperty(display, target.window, intern("XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XMapRaised(display, target.window);
    for (;;) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            // Printed when the server confirms the mapping, so a test that waits for this line can
            // start its drag against a window that exists on screen.
            say("ready");
        } else if (target.handle(event)) {
            break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
