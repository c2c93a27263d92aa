#include "app/tray/uninstall/UninstallOutcomeBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#ifndef QUAVERMINT_SUPPORT_EMAIL
#define QUAVERMINT_SUPPORT_EMAIL ""
#endif

namespace quavermint::uninstall {

void showOutcomeBox(const OutcomeBox& box, std::function<void()> quit) {
    juce::ModalComponentManager::Callback* callback = nullptr;
    if (box.quitsOnDismiss && quit) {
        callback = juce::ModalCallbackFunction::create([quit = std::move(quit)](int) { quit(); });
    }
    juce::AlertWindow::showMessageBoxAsync(
        box.warning ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon,
        juce::String::fromUTF8(box.title.c_str()), juce::String::fromUTF8(box.text.c_str()),
        juce::String::fromUTF8(box.button.c_str()), nullptr, callback);
}

std::function<void(const UninstallOutcome&)> messageBoxOutcomeHandler() {
    return [](const UninstallOutcome& outcome) {
        const OutcomeBox box = outcomeBox(outcome, QUAVERMINT_SUPPORT_EMAIL, installedUninstallPaths().script.string());
        juce::MessageManager::callAsync([box] {
            showOutcomeBox(box, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance()) {
                    app->quit();
                }
            });
        });
    };
}

} // namespace quavermint::uninstall
