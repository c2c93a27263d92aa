#pragma once

// The source side of one XDND drag of a text/uri-list, offered for copying. It finds the drop
// target under the pointer (the outermost window of the pointer's window chain that declares
// XdndAware, version 3 or later), walks it through Enter, Position and Leave, drops when the button
// is released over a target that accepted, answers the target's requests for the data, and reports
// once, at the end, whether the drop was accepted. Nothing here blocks: the owner feeds it pointer
// samples, the messages and requests that reach the source window, Escape, and the time. One object
// per drag, message thread only.

#include "app/vst/dragout/XdndTransport.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quavermint::xdnd {

class DragSource final {
public:
    using Clock = std::chrono::steady_clock;
    // The version this source speaks; a target that declares less is spoken to in its own version.
    static constexpr long kVersion = 5;
    static constexpr long kOldestVersion = 3;
    // How long a release waits for the answer to the last position, and a drop for its end.
    static constexpr std::chrono::milliseconds kStatusTimeout{1500};
    static constexpr std::chrono::milliseconds kFinishTimeout{5000};

    // `onEnd` is called exactly once after a successful start(): true when a target took the drop.
    DragSource(Transport& transport, std::string uriList, std::function<void(bool accepted)> onEnd);
    ~DragSource();
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    // Takes the XdndSelection. False when the server refused: nothing else happens then, and
    // onEnd is never called.
    bool start();

    // A fresh look at the pointer. A released button ends the drag: with a drop when the target
    // under it accepted, else with a Leave.
    void pointerMoved(const PointerSample& pointer, Clock::time_point now);
    // An XdndStatus or XdndFinished sent to the source window; others, and those from any window but
    // the current target, are ignored.
    void messageReceived(AtomId type, const MessageData& data, Clock::time_point now);
    void selectionRequested(const DataRequest& request);
    // Escape, or another client took the selection: the drag is cancelled unless already dropped.
    void cancel();
    // Ends a drag whose target stopped answering.
    void checkTimeouts(Clock::time_point now);

    bool running() const { return state_ == State::dragging || state_ == State::releasing || state_ == State::dropped; }
    bool ended() const { return state_ == State::ended; }

private:
    enum class State { idle, dragging, releasing, dropped, ended };
    struct Target {
        WindowId window = 0;
        long version = 0;
    };

    std::optional<Target> targetAt(int rootX, int rootY);
    void switchTarget(const std::optional<Target>& target);
    void sendPosition(int rootX, int rootY);
    void release(Clock::time_point now);
    void dropOrLeave(Clock::time_point now);
    void sendLeave();
    void finish(bool accepted);
    bool isFromTarget(const MessageData& data) const;

    Transport& transport_;
    std::string uriList_;
    std::function<void(bool)> onEnd_;

    State state_ = State::idle;
    std::optional<Target> target_;
    bool statusPending_ = false; // a Position went out and its Status has not come back
    bool accepted_ = false;      // the target's last Status accepted the drop
    std::optional<PointerSample> unsentPosition_; // moved while a Status was pending
    std::optional<PointerSample> lastSent_;
    Clock::time_point waitingSince_{};
};

} // namespace quavermint::xdnd
