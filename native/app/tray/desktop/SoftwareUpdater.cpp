/*
 * Starts update checks and publishes what they find. A one-time timer, a repeating timer and the
 * user's request each ask the controller whether it can check before starting one. The controller
 * reports to delegate_, which forwards to onResult, and that updates the flag, the guarded version
 * and the file. Results may arrive on another thread than the one that started the check.
 */
#include "app/tray/desktop/SoftwareUpdater.h"

#include "core/log/Log.h"
#include "core/util/AtomicFileWrite.h"

#include <system_error>

namespace quavermint {

QuavermintUpdaterDelegate::QuavermintUpdaterDelegate(std::function<bool()> shouldCheck,
                                                     std::function<void(bool, const std::string&)> onResult)
    : shouldCheck_(std::move(shouldCheck)), onResult_(std::move(onResult)) {}

bool QuavermintUpdaterDelegate::mayCheckForUpdates() {
    // An empty callback means that nothing holds checks back.
    if (!shouldCheck_ || shouldCheck_()) {
        return true;
    }
    QM_LOG_INFO("QuavermintUpdaterDelegate: deferring scheduled update check");
    return false;
}

void QuavermintUpdaterDelegate::didFindValidUpdate(const std::string& displayVersion) {
    onResult_(true, displayVersion);
}

void QuavermintUpdaterDelegate::didNotFindUpdate() {
    onResult_(false, {});
}

SoftwareUpdater::SoftwareUpdater(std::function<bool()> shouldCheck, std::unique_ptr<update::IUpdateController> controller,
                                 os::IDispatchQueue& mainQueue, std::filesystem::path availableUpdateFile)
    : availableUpdateFile_(std::move(availableUpdateFile)),
      delegate_(std::move(shouldCheck), [this](bool found, const std::string& version) { onResult(found, version); }),
      controller_(std::move(controller)),
      periodicCheck_(mainQueue) {
    // The delegate has to be in place before either timer below can start a check.
    controller_->start(delegate_);
    mainQueue.asyncAfter(kStartupCheckDelay, [alive = std::weak_ptr<int>(alive_), this] {
        // The lock is tested first, because this and controller_ may be used only while the
        // updater still exists.
        if (alive.lock() && controller_->canCheckForUpdates()) {
            controller_->checkForUpdatesInBackground();
        }
    });
    periodicCheck_.setHandler([this] { checkSilently(); });
    periodicCheck_.schedule(kCheckInterval, kCheckInterval);
    periodicCheck_.resume();
}

SoftwareUpdater::~SoftwareUpdater() {
    // Both timers are disarmed before the controller goes, since their callbacks dereference
    // controller_. The delegate and the version fields are still alive while the controller shuts
    // down.
    periodicCheck_.cancel();
    alive_.reset();
    controller_.reset(); // waits for a running check, which may still report to us
}

void SoftwareUpdater::checkForUpdates() {
    if (controller_->canCheckForUpdates()) {
        controller_->checkForUpdates();
    }
}

void SoftwareUpdater::checkSilently() {
    if (controller_->canCheckForUpdates()) {
        controller_->checkForUpdateInformation();
    }
}

std::string SoftwareUpdater::availableVersion() const {
    std::lock_guard lock(versionMutex_);
    return version_;
}

bool SoftwareUpdater::isCheckingForUpdates() const {
    return controller_->isCheckingForUpdates();
}

void SoftwareUpdater::setRecording(bool) {}

void SoftwareUpdater::onResult(bool found, const std::string& version) {
    available_ = found;
    // An update may come without a display version: then available_ is true while the version is
    // empty and the file is removed.
    const std::string shown = found ? version : std::string{};
    {
        // The lock covers only the assignment, so availableVersion() never waits for the file work
        // below.
        std::lock_guard lock(versionMutex_);
        version_ = shown;
    }
    std::error_code error;
    if (shown.empty()) {
        std::filesystem::remove(availableUpdateFile_, error); // a missing file is no error
        return;
    }
    // The error is not looked at; the write that follows is what gets checked and logged.
    std::filesystem::create_directories(availableUpdateFile_.parent_path(), error);
    if (!util::replaceFileAtomically(availableUpdateFile_, shown)) {
        QM_LOG_WARN("SoftwareUpdater: could not write the available-update file");
    }
}

} // namespace quavermint
