/*
 * Runs one drag as a state machine: idle, dragging, then ended, with releasing and dropped in
 * between when the button goes up over a target. Pointer samples choose the target and send it
 * Enter and Position; its Status answers set accepted_, which turns a release into a Drop or a
 * Leave. While a Status is outstanding, a move waits in unsentPosition_. Cancels, timeouts,
 * refusals and Finished all end in finish(), while the destructor abandons a running drag without
 * calling onEnd.
 */
#include "app/vst/dragout/XdndDragSource.h"

#include <algorithm>
#include <utility>

namespace quavermint::xdnd {
namespace {

// XdndStatus and XdndFinished carry their flags in word 1.
constexpr long kAcceptedFlag = 1;
// X's CurrentTime: the source has no event time of its own for Position and Drop.
constexpr long kCurrentTime = 0;
// A chain deeper than this is broken (a loop in a fake, or windows torn down meanwhile).
constexpr int kMaxChainDepth = 64;

} // namespace

DragSource::DragSource(Transport& transport, std::string uriList, std::function<void(bool)> onEnd)
    : transport_(transport), uriList_(std::move(uriList)), onEnd_(std::move(onEnd)) {}

// After a Drop only the selection is given up; before it, a Leave tells the target that no drop
// will come. The transport must outlive this object.
DragSource::~DragSource() {
    if (running()) {
        if (state_ != State::dropped) {
            sendLeave();
        }
        transport_.releaseSelection();
    }
}

bool DragSource::start() {
    if (state_ != State::idle || !transport_.ownSelection()) {
        return false;
    }
    state_ = State::dragging;
    return true;
}

// The order matters: target, position, release. A sample that both moves and lets the button go
// sends its Position first, so release() finds statusPending_ set and waits for the target's
// verdict on the final point.
void DragSource::pointerMoved(const PointerSample& pointer, Clock::time_point now) {
    if (state_ != State::dragging) {
        return;
    }
    const auto target = targetAt(pointer.rootX, pointer.rootY);
    if (!target || !target_ || target->window != target_->window) {
        switchTarget(target);
    }
    const bool moved = !lastSent_ || lastSent_->rootX != pointer.rootX || lastSent_->rootY != pointer.rootY;
    if (target_ && moved) {
        if (statusPending_) {
            unsentPosition_ = pointer;
        } else {
            sendPosition(pointer.rootX, pointer.rootY);
        }
    }
    if (!pointer.buttonDown) {
        release(now);
    }
}

void DragSource::messageReceived(AtomId type, const MessageData& data, Clock::time_point now) {
    const Atoms& atoms = transport_.atoms();
    // A late Status from a window the pointer has left must not decide for the current one.
    // Passing this test also means target_ is set, which the version check below relies on.
    if (!isFromTarget(data)) {
        return;
    }
    if (type == atoms.status && (state_ == State::dragging || state_ == State::releasing)) {
        statusPending_ = false;
        accepted_ = (data[1] & kAcceptedFlag) != 0;
        if (unsentPosition_) {
            // The target decides on where the pointer is now, also for a drop that waits.
            const PointerSample next = *unsentPosition_;
            unsentPosition_.reset();
            // This sets statusPending_ again, so a waiting release needs one more Status; its
            // timeout still counts from the release.
            sendPosition(next.rootX, next.rootY);
        } else if (state_ == State::releasing) {
            dropOrLeave(now);
        }
    } else if (type == atoms.finished && state_ == State::dropped) {
        // Before version 5 the Finished carries no verdict: the target's accepting Status stands.
        finish(target_->version >= 5 ? (data[1] & kAcceptedFlag) != 0 : true);
    }
}

void DragSource::selectionRequested(const DataRequest& request) {
    const Atoms& atoms = transport_.atoms();
    if (!running() || request.selection != atoms.selection) {
        transport_.refuse(request);
    } else if (request.target == atoms.uriList) {
        transport_.answerWithBytes(request, atoms.uriList, uriList_);
    } else if (request.target == atoms.targets) {
        transport_.answerWithAtoms(request, {atoms.targets, atoms.uriList});
    } else {
        transport_.refuse(request);
    }
}

void DragSource::cancel() {
    if (state_ != State::dragging && state_ != State::releasing) {
        return;
    }
    sendLeave();
    finish(false);
}

// Each wait has its own clock: when a release at 0 ms gets its accepting Status at 1400 ms,
// waitingSince_ restarts there and the drop is given up from 6400 ms on. No Leave follows a Drop.
void DragSource::checkTimeouts(Clock::time_point now) {
    if (state_ == State::releasing && now - waitingSince_ >= kStatusTimeout) {
        sendLeave();
        finish(false);
    } else if (state_ == State::dropped && now - waitingSince_ >= kFinishTimeout) {
        finish(false);
    }
}

// Walks down from the root, one child under the point per step. A window that declares version 2
// is passed over and the walk goes deeper; one that declares 6 is taken and spoken to in version
// 5.
std::optional<DragSource::Target> DragSource::targetAt(int rootX, int rootY) {
    WindowId window = transport_.rootWindow();
    for (int depth = 0; depth < kMaxChainDepth; ++depth) {
        const auto child = transport_.childAt(window, rootX, rootY);
        if (!child || *child == 0) {
            return std::nullopt;
        }
        window = *child;
        if (const auto version = transport_.awareVersion(window); version && *version >= kOldestVersion) {
            return Target{window, std::min(*version, kVersion)};
        }
    }
    return std::nullopt;
}

// The Leave must go out before target_ is overwritten, as sendLeave() reads it. Clearing lastSent_
// makes the next sample count as a move, so a new target gets a Position even from a still
// pointer.
void DragSource::switchTarget(const std::optional<Target>& target) {
    if (target_) {
        sendLeave();
    }
    target_ = target;
    statusPending_ = false;
    accepted_ = false;
    unsentPosition_.reset();
    lastSent_.reset();
    if (target_) {
        const Atoms& atoms = transport_.atoms();
        // Word 1: the version in the high byte; bit 0 clear, as the one type fits in words 2 to 4.
        transport_.sendMessage(target_->window, atoms.enter,
                               {static_cast<long>(transport_.sourceWindow()), target_->version << 24,
                                static_cast<long>(atoms.uriList), 0, 0});
    }
}

void DragSource::sendPosition(int rootX, int rootY) {
    const Atoms& atoms = transport_.atoms();
    // Root x fills the high 16 bits and y the low ones: 300, 200 gives 19661000. The masks keep a
    // negative y from spilling into x.
    const long packed = (static_cast<long>(rootX & 0xffff) << 16) | static_cast<long>(rootY & 0xffff);
    transport_.sendMessage(target_->window, atoms.position,
                           {static_cast<long>(transport_.sourceWindow()), 0, packed, kCurrentTime,
                            static_cast<long>(atoms.actionCopy)});
    statusPending_ = true;
    lastSent_ = PointerSample{rootX, rootY, true};
}

void DragSource::release(Clock::time_point now) {
    if (!target_) {
        finish(false);
        return;
    }
    state_ = State::releasing;
    waitingSince_ = now;
    if (!statusPending_) {
        dropOrLeave(now);
    }
}

void DragSource::dropOrLeave(Clock::time_point now) {
    if (!accepted_) {
        sendLeave();
        finish(false);
        return;
    }
    const Atoms& atoms = transport_.atoms();
    transport_.sendMessage(target_->window, atoms.drop,
                           {static_cast<long>(transport_.sourceWindow()), 0, kCurrentTime, 0, 0});
    state_ = State::dropped;
    waitingSince_ = now;
}

void DragSource::sendLeave() {
    if (target_) {
        transport_.sendMessage(target_->window, transport_.atoms().leave,
                               {static_cast<long>(transport_.sourceWindow()), 0, 0, 0, 0});
    }
}

// The state changes and onEnd_ is emptied before the callback runs, so a callback that calls
// cancel() finds the drag ended and cannot be run twice.
void DragSource::finish(bool accepted) {
    state_ = State::ended;
    transport_.releaseSelection();
    if (auto onEnd = std::exchange(onEnd_, nullptr)) {
        onEnd(accepted);
    }
}

bool DragSource::isFromTarget(const MessageData& data) const {
    return target_ && static_cast<WindowId>(data[0]) == target_->window;
}

} // namespace quavermint::xdnd
