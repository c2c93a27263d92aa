#pragma once

// What the XDND drag source needs of the X server, so that the protocol runs headless against a
// fake in tests. The Xlib transport keeps a display connection of its own: it never reads the
// events of the toolkit's connection. Message thread only; no call blocks longer than one round
// trip to the X server; errors the server reports (a window gone meanwhile) are swallowed.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::xdnd {

using WindowId = unsigned long; // an X window; 0 is none
using AtomId = unsigned long;   // an X atom; 0 is none

// The atoms the protocol speaks, interned once by the transport.
struct Atoms {
    AtomId enter = 0;
    AtomId position = 0;
    AtomId status = 0;
    AtomId leave = 0;
    AtomId drop = 0;
    AtomId finished = 0;
    AtomId selection = 0;  // "XdndSelection"
    AtomId actionCopy = 0; // "XdndActionCopy"
    AtomId uriList = 0;    // "text/uri-list"
    AtomId targets = 0;    // "TARGETS"
};

// The five 32-bit words of a client message.
using MessageData = std::array<long, 5>;

// A peer asking for the dragged data (a SelectionRequest event).
struct DataRequest {
    WindowId requestor = 0;
    AtomId selection = 0;
    AtomId target = 0;
    AtomId property = 0; // 0 from old clients: the answer goes under the target's name
    unsigned long time = 0;
};

// The pointer in root coordinates and whether the button that started the drag is still down.
struct PointerSample {
    int rootX = 0;
    int rootY = 0;
    bool buttonDown = false;
};

class Transport {
public:
    virtual ~Transport() = default;

    virtual const Atoms& atoms() const = 0;
    // The unmapped window that speaks for the drag: it owns the selection and receives the answers.
    virtual WindowId sourceWindow() const = 0;
    virtual WindowId rootWindow() const = 0;

    // The child of `parent` that holds the root point (x, y) on screen, or none.
    virtual std::optional<WindowId> childAt(WindowId parent, int rootX, int rootY) = 0;
    // The XDND version `window` declares in its XdndAware property; none when it has none.
    virtual std::optional<long> awareVersion(WindowId window) = 0;

    virtual void sendMessage(WindowId to, AtomId type, const MessageData& data) = 0;

    // Makes the source window the owner of the XdndSelection; false when the server refused.
    virtual bool ownSelection() = 0;
    virtual void releaseSelection() = 0;
    // Stores the answer on the requestor's property and tells it so.
    virtual void answerWithBytes(const DataRequest& request, AtomId type, const std::string& bytes) = 0;
    virtual void answerWithAtoms(const DataRequest& request, const std::vector<AtomId>& atoms) = 0;
    // Tells the requestor that its request cannot be answered.
    virtual void refuse(const DataRequest& request) = 0;
};

} // namespace quavermint::xdnd
