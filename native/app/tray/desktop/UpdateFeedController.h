#pragma once

// Checks our update feed (UpdateFeed.h) over HTTP. The feed's address is a setting; without one
// no check ever starts. A check runs on a thread of its own, one at a time; the delegate hears the
// result there. A check that fails (no answer, an error status, a document that is not a feed)
// tells the delegate nothing and leaves the last result standing. Destroying the controller
// abandons a running check (within about a second), so quitting never waits for a feed that does
// not answer.
#include "app/tray/desktop/IUpdateController.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quavermint::update {

class UpdateFeedController final : public IUpdateController {
public:
    // What a check the user asked for found, for them to see.
    struct Answer {
        bool checked = false; // false: the check failed; nothing is known
        bool found = false;
        std::string version;
    };
    using Presenter = std::function<void(const Answer&)>; // runs on the check's thread

    static constexpr int kCheckTimeoutMs = 15000;

    // `feedUrl` empty: no checks. `currentVersion` is this program's ("1.3.0"). `checkTimeoutMs`:
    // how long one check may take.
    UpdateFeedController(std::string feedUrl, std::string currentVersion, Presenter presentAnswer = {},
                         int checkTimeoutMs = kCheckTimeoutMs);
    ~UpdateFeedController() override; // abandons a running check and waits for its thread
    UpdateFeedController(const UpdateFeedController&) = delete;
    UpdateFeedController& operator=(const UpdateFeedController&) = delete;

    void start(IUpdaterDelegate& delegate) override;
    bool canCheckForUpdates() const override;
    bool isCheckingForUpdates() const override;
    void checkForUpdatesInBackground() override;
    void checkForUpdateInformation() override;
    void checkForUpdates() override;

private:
    void begin(bool interactive);
    void run(bool interactive);

    const std::string feedUrl_;
    const std::string currentVersion_;
    const Presenter presentAnswer_;
    const int checkTimeoutMs_;
    IUpdaterDelegate* delegate_ = nullptr; // set by start(), before any check

    std::mutex threadMutex_; // guards thread_
    std::thread thread_;
    std::atomic<bool> checking_{false}; // written by begin() and the check's thread
    std::atomic<bool> stopping_{false}; // set by the destructor, read by the check's transfer
};

} // namespace quavermint::update
