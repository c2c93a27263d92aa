#pragma once

// The software-update machinery as the application's updater wrapper sees it: a controller that
// starts checks of three kinds, and a delegate it asks before each check and tells of the result.
#include <string>

namespace quavermint::update {

// Called by the controller, from whichever thread it checks on.
class IUpdaterDelegate {
public:
    virtual ~IUpdaterDelegate() = default;
    // Asked before every check; false puts the check off (nothing happens).
    virtual bool mayCheckForUpdates() = 0;
    // A newer release exists; its display version (may be empty).
    virtual void didFindValidUpdate(const std::string& displayVersion) = 0;
    virtual void didNotFindUpdate() = 0;
};

class IUpdateController {
public:
    virtual ~IUpdateController() = default;
    // Once, before any check; `delegate` outlives the controller.
    virtual void start(IUpdaterDelegate& delegate) = 0;
    // Whether a check may start now (none running, and somewhere to check).
    virtual bool canCheckForUpdates() const = 0;
    virtual bool isCheckingForUpdates() const = 0;
    // A check the user did not ask for; the result reaches only the delegate.
    virtual void checkForUpdatesInBackground() = 0;
    // An information-only check: no user interface at all; the result reaches only the delegate.
    virtual void checkForUpdateInformation() = 0;
    // A check the user asked for: its result is also shown to the user.
    virtual void checkForUpdates() = 0;
};

} // namespace quavermint::update
