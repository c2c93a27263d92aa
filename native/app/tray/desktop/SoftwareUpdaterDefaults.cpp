// The application's SoftwareUpdater: our feed controller with the address from the endpoint
// settings, the message thread's timers, and an answer box for checks the user asked for.
#include "app/tray/desktop/MessageThreadQueue.h"
#include "app/tray/desktop/SoftwareUpdater.h"
#include "app/tray/desktop/UpdateFeedController.h"
#include "core/telemetry/EndpointSettings.h"
#include "core/util/AppSupportPaths.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

namespace {

juce::String answerText(const update::UpdateFeedController::Answer& answer) {
    if (!answer.checked) {
        return "Couldn't check for updates. Try again later.";
    }
    if (answer.found) {
        return "Quavermint " + juce::String(answer.version) + " is available. You have " QUAVERMINT_APP_VERSION ".";
    }
    return "You're up to date: Quavermint " QUAVERMINT_APP_VERSION " is the newest version.";
}

// Runs on the check's thread: the box opens on the message thread.
void showAnswer(const update::UpdateFeedController::Answer& answer) {
    juce::MessageManager::callAsync([text = answerText(answer)] {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, "Software Update", text);
    });
}

} // namespace

SoftwareUpdater::SoftwareUpdater(std::function<bool()> shouldCheck)
    : SoftwareUpdater(std::move(shouldCheck),
                      std::make_unique<update::UpdateFeedController>(
                          loadEndpointSettings(endpointSettingsFile()).updateFeedUrl, QUAVERMINT_APP_VERSION,
                          &showAnswer),
                      MessageThreadQueue::instance(), appSupportDir() / "available-update") {}

} // namespace quavermint
