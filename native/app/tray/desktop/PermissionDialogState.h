#pragma once

// What the permission dialog shows and does, without its window: the status line and its colour,
// whether "Open Sound Settings" and "I've enabled it" can be pressed, that button's wording, which
// callback a press of it runs, and the two delayed actions (the release of a check that never
// answers, the close after a grant).
//
// The dialog decides nothing; the permission flow drives it through the state calls. Message
// thread only; the delayed actions run on `timers` (the message thread's, or a test's manual
// clock) and do nothing once this object is gone.
#include "platform/os/IDispatchQueue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quavermint {

class PermissionDialogState final {
public:
    static constexpr std::chrono::milliseconds kCheckingRelease{15000};
    static constexpr std::chrono::milliseconds kCloseAfterGrant{1600};

    static constexpr std::uint32_t kGrey = 0xff888888;
    static constexpr std::uint32_t kOrange = 0xffff9800;
    static constexpr std::uint32_t kGreen = 0xff4caf50;

    // What the dialog shows.
    struct View {
        std::string status;               // empty until the first state
        std::uint32_t statusColour = kGrey;
        bool actionButtonsEnabled = true; // "Open Sound Settings" and "I've enabled it"
        std::string recheckButtonText = "I've enabled it";
    };

    explicit PermissionDialogState(os::IDispatchQueue& timers);
    ~PermissionDialogState();
    PermissionDialogState(const PermissionDialogState&) = delete;
    PermissionDialogState& operator=(const PermissionDialogState&) = delete;

    // Set by the owner at any time; from the second still-blocked state on, "I've enabled it"
    // becomes "Quit & Reopen" and runs this instead of the recheck.
    std::function<void()> onQuitAndReopen;
    // The view changed: the dialog repaints.
    std::function<void()> onViewChanged;
    // After a grant: the dialog's window closes (and deletes the dialog).
    std::function<void()> onCloseRequested;

    void setChecking();
    void setRestarting();
    void setInconclusive(const std::string& text);
    void setStillBlocked();
    void setGranted();

    // "I've enabled it" was pressed: runs onQuitAndReopen or `onRecheck`, as the state says.
    void recheckPressed(const std::function<void()>& onRecheck) const;

    const View& view() const { return view_; }
    int stillBlockedCount() const { return stillBlockedCount_; }

private:
    void show(std::string status, std::uint32_t colour, bool actionButtonsEnabled);

    os::IDispatchQueue& timers_;
    View view_;
    int stillBlockedCount_ = 0;
    int stateCounter_ = 0; // every state call counts; a delayed action acts only if none came since
    std::shared_ptr<PermissionDialogState*> self_ = std::make_shared<PermissionDialogState*>(this);
};

} // namespace quavermint
