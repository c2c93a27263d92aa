/*
 * Turns each state call into a new view and announces it through onViewChanged. Each of these
 * calls also raises stateCounter_, which lets the delayed release of a check see that something
 * newer has happened. Delayed actions hold only a weak reference to self_, so they can tell when
 * the object is gone.
 */
#include "app/tray/desktop/PermissionDialogState.h"

#include "core/log/Log.h"

namespace quavermint {

PermissionDialogState::PermissionDialogState(os::IDispatchQueue& timers) : timers_(timers) {}

PermissionDialogState::~PermissionDialogState() = default;

void PermissionDialogState::setChecking() {
    // Marks this particular check. If it arms at 1 and a result raises the counter to 2, the timer
    // finds a mismatch and leaves the result on screen; a second check outdates the first one's
    // timer in the same way.
    const int armedAt = ++stateCounter_;
    QM_LOG_INFO("PermissionDialog: checking");
    show("Checking, this takes a few seconds...", kGrey, false);
    timers_.asyncAfter(kCheckingRelease, [weak = std::weak_ptr(self_), armedAt] {
        const auto self = weak.lock();
        // The lock keeps alive only the shared cell holding the pointer, not the state itself, so
        // this relies on destruction happening on the timers' thread.
        if (!self || (*self)->stateCounter_ != armedAt) {
            return;
        }
        QM_LOG_WARN("PermissionDialog: no probe result after 15s \u2014 releasing the UI");
        (*self)->setInconclusive({});
    });
}

void PermissionDialogState::setRestarting() {
    ++stateCounter_;
    QM_LOG_INFO("PermissionDialog: restarting to apply the permission");
    show("Restarting Quavermint to apply it...", kOrange, false);
}

void PermissionDialogState::setInconclusive(const std::string& text) {
    ++stateCounter_;
    QM_LOG_INFO("PermissionDialog: inconclusive ({})", text.empty() ? "no reason given" : text);
    show(text.empty() ? "Couldn't complete the check. Try again." : text, kOrange, true);
}

void PermissionDialogState::setStillBlocked() {
    ++stateCounter_;
    QM_LOG_INFO("PermissionDialog: still blocked");
    // The count before this call: 0 the first time, which gives the plain message, and 1 the
    // second time, which offers the restart if a handler is set. The button text changes before
    // show() so that one notification carries both.
    const int before = stillBlockedCount_++;
    if (before > 0 && onQuitAndReopen) {
        view_.recheckButtonText = "Quit & Reopen";
        show("Still blocked. Quavermint needs a restart to pick it up.", kOrange, true);
    } else {
        show("Still blocked - the capture still hears only silence.", kOrange, true);
    }
}

void PermissionDialogState::setGranted() {
    ++stateCounter_;
    QM_LOG_INFO("PermissionDialog: granted");
    show("Working - Quavermint can record system audio.", kGreen, false);
    // Closes even if another state came since: the grant is final.
    timers_.asyncAfter(kCloseAfterGrant, [weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock(); self && (*self)->onCloseRequested) {
            (*self)->onCloseRequested();
        }
    });
}

void PermissionDialogState::recheckPressed(const std::function<void()>& onRecheck) const {
    // The same threshold as in setStillBlocked: an earlier count above 0 there means a count of at
    // least 2 here.
    if (stillBlockedCount_ >= 2 && onQuitAndReopen) {
        onQuitAndReopen();
    } else if (onRecheck) {
        onRecheck();
    }
}

void PermissionDialogState::show(std::string status, std::uint32_t colour, bool actionButtonsEnabled) {
    view_.status = std::move(status);
    view_.statusColour = colour;
    view_.actionButtonsEnabled = actionButtonsEnabled;
    if (onViewChanged) {
        onViewChanged();
    }
}

} // namespace quavermint
