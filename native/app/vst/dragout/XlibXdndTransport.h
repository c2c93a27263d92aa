#pragma once

// The XDND transport over a display connection of its own, beside the toolkit's: the toolkit keeps
// reading its own events (the button release that ends the drag still reaches the component that
// started it), and this connection sees only what is sent to its source window and, while the drag
// runs, the keyboard, which it grabs for Escape. The pointer is sampled rather than grabbed, as the
// toolkit holds the pointer grab of the press that started the drag. Message thread only.

#include "app/vst/dragout/XdndDragSource.h"
#include "app/vst/dragout/XdndTransport.h"

#include <memory>

namespace quavermint::xdnd {

class XlibTransport final : public Transport {
public:
    // Opens the display named by DISPLAY; empty when there is none.
    static std::unique_ptr<XlibTransport> open();
    ~XlibTransport() override;
    XlibTransport(const XlibTransport&) = delete;
    XlibTransport& operator=(const XlibTransport&) = delete;

    // Sends the keyboard to this connection so that Escape can cancel; false when another client
    // holds it (the drag then runs without Escape).
    bool grabKeyboard();

    PointerSample samplePointer();
    // Hands every event that has arrived to `source` without waiting for more.
    void deliverPendingEvents(DragSource& source, DragSource::Clock::time_point now);

    const Atoms& atoms() const override { return atoms_; }
    WindowId sourceWindow() const override { return window_; }
    WindowId rootWindow() const override { return root_; }
    std::optional<WindowId> childAt(WindowId parent, int rootX, int rootY) override;
    std::optional<long> awareVersion(WindowId window) override;
    void sendMessage(WindowId to, AtomId type, const MessageData& data) override;
    bool ownSelection() override;
    void releaseSelection() override;
    void answerWithBytes(const DataRequest& request, AtomId type, const std::string& bytes) override;
    void answerWithAtoms(const DataRequest& request, const std::vector<AtomId>& atoms) override;
    void refuse(const DataRequest& request) override;

private:
    struct Connection;
    explicit XlibTransport(std::unique_ptr<Connection> connection);
    void notifyRequestor(const DataRequest& request, AtomId property);

    std::unique_ptr<Connection> connection_;
    Atoms atoms_;
    WindowId root_ = 0;
    WindowId window_ = 0;
    AtomId awareAtom_ = 0;
    bool keyboardGrabbed_ = false;
};

} // namespace quavermint::xdnd
