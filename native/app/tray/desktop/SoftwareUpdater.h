#pragma once

// The application's software updates: one background check 8 s after start-up and an
// information-only check every 6 hours, both put off while the owner says no (a take is being
// written). The latest result is kept for the panel's update banner, and the available version is
// written to the "available-update" file in the application-support folder for the capture
// plug-in's editor (removed when no update is found).
//
// Created and destroyed on the message thread; the result arrives on the controller's thread, so
// the stored result is guarded.
#include "app/tray/desktop/IUpdateController.h"
#include "platform/os/DispatchTimer.h"
#include "platform/os/IDispatchQueue.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quavermint {

// The controller's delegate: asks the owner before every check and hands results on.
class QuavermintUpdaterDelegate final : public update::IUpdaterDelegate {
public:
    QuavermintUpdaterDelegate(std::function<bool()> shouldCheck,
                              std::function<void(bool found, const std::string& version)> onResult);

    bool mayCheckForUpdates() override;
    void didFindValidUpdate(const std::string& displayVersion) override;
    void didNotFindUpdate() override;

private:
    const std::function<bool()> shouldCheck_;
    const std::function<void(bool, const std::string&)> onResult_;
};

class SoftwareUpdater final {
public:
    static constexpr std::chrono::seconds kStartupCheckDelay{8};
    static constexpr std::chrono::seconds kCheckInterval{21600};

    // The application's: our feed controller (its address from the endpoint settings), the
    // message thread's timers, the file in the application-support folder. Needs JUCE's message
    // thread.
    explicit SoftwareUpdater(std::function<bool()> shouldCheck);
    // Everything passed in; `mainQueue` (the message thread's timers, or a test's) outlives this.
    SoftwareUpdater(std::function<bool()> shouldCheck, std::unique_ptr<update::IUpdateController> controller,
                    os::IDispatchQueue& mainQueue, std::filesystem::path availableUpdateFile);
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // The user asked: a check whose result they see.
    void checkForUpdates();
    // An information-only check, when one may start now.
    void checkSilently();

    bool isUpdateAvailable() const { return available_; }
    std::string availableVersion() const;
    bool isCheckingForUpdates() const;
    // Does nothing: checks are put off through the should-check callback instead.
    void setRecording(bool recording);

private:
    void onResult(bool found, const std::string& version);

    std::atomic<bool> available_{false}; // written on the controller's thread, read anywhere
    mutable std::mutex versionMutex_;    // guards version_
    std::string version_;

    const std::filesystem::path availableUpdateFile_;
    QuavermintUpdaterDelegate delegate_; // before the controller, which calls it
    std::unique_ptr<update::IUpdateController> controller_;
    os::DispatchTimer periodicCheck_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // the start-up check runs only while this lives
};

} // namespace quavermint
