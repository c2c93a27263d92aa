/*
 * Fetches the update feed on a background thread and hands the result to the delegate and, for a
 * check the user asked for, to the presenter. Every check method goes through begin(), which
 * claims checking_ and starts run(); run() gives the claim back when it ends. start() has to come
 * first, since without a delegate begin() returns at once.
 */
#include "app/tray/desktop/UpdateFeedController.h"

#include "app/tray/desktop/UpdateFeed.h"
#include "core/log/Log.h"
#include "core/telemetry/HttpClient.h"

namespace quavermint::update {

UpdateFeedController::UpdateFeedController(std::string feedUrl, std::string currentVersion, Presenter presentAnswer,
                                           int checkTimeoutMs)
    : feedUrl_(std::move(feedUrl)), currentVersion_(std::move(currentVersion)),
      presentAnswer_(std::move(presentAnswer)), checkTimeoutMs_(checkTimeoutMs) {}

UpdateFeedController::~UpdateFeedController() {
    // Must precede the join: the transfer watches this flag, and without it the join could last as
    // long as the request's timeout.
    stopping_ = true;
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void UpdateFeedController::start(IUpdaterDelegate& delegate) {
    delegate_ = &delegate;
}

bool UpdateFeedController::canCheckForUpdates() const {
    return delegate_ != nullptr && !feedUrl_.empty() && !checking_;
}

bool UpdateFeedController::isCheckingForUpdates() const {
    return checking_;
}

void UpdateFeedController::checkForUpdatesInBackground() {
    begin(false);
}

void UpdateFeedController::checkForUpdateInformation() {
    begin(false);
}

void UpdateFeedController::checkForUpdates() {
    begin(true);
}

void UpdateFeedController::begin(bool interactive) {
    // The order matters: canCheckForUpdates() rules out a null delegate before it is called.
    if (!canCheckForUpdates() || !delegate_->mayCheckForUpdates()) {
        return;
    }
    std::lock_guard lock(threadMutex_);
    // This is the real claim. Two callers can both pass the test above, but only one gets false
    // back here.
    if (checking_.exchange(true)) {
        return;
    }
    if (thread_.joinable()) {
        // Assigning to a thread that is still joinable would end the process, so even a finished
        // one must be joined first.
        thread_.join(); // the last check has finished (checking_ was false): this returns at once
    }
    thread_ = std::thread([this, interactive] { run(interactive); });
}

void UpdateFeedController::run(bool interactive) {
    net::HttpRequest request;
    request.url = feedUrl_;
    request.timeoutMs = checkTimeoutMs_;
    request.stop = &stopping_;
    const net::HttpResponse response = net::request(request);
    // Stays at checked = false on the failure paths, so the presenter can tell a failed check from
    // one that found nothing newer.
    Answer answer;
    if (response.stopped || stopping_) {
        checking_ = false; // the owner is going away: nobody waits for an answer
        return;
    }
    if (response.status != 200) {
        // The address is a setting and never logged.
        QM_LOG_WARN("SoftwareUpdater: update check failed (status {}{}{})", response.status,
                    response.error.empty() ? "" : ", ", response.error);
    } else if (const std::optional<std::string> version = parseFeedVersion(response.body); !version) {
        QM_LOG_WARN("SoftwareUpdater: the update feed is not readable; ignored");
    } else {
        answer.checked = true;
        answer.found = isNewerVersion(*version, currentVersion_);
        // Filled only for a newer release: against 1.3.0, a feed with 2.1.0 gives "2.1.0", while
        // one with 1.3.0 leaves it empty.
        answer.version = answer.found ? *version : std::string{};
        if (answer.found) {
            delegate_->didFindValidUpdate(*version);
        } else {
            delegate_->didNotFindUpdate();
        }
    }
    if (interactive && presentAnswer_) {
        presentAnswer_(answer);
    }
    // Cleared after both callbacks: a check requested from inside one is then refused, where
    // otherwise begin() would have this thread join itself.
    checking_ = false;
}

} // namespace quavermint::update
