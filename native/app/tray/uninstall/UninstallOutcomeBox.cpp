/*
 * Puts the uninstaller's question and its results on the screen through JUCE's modal windows.
 * `confirmUninstall` hands control to the caller's action or, for a refusal, to the outcome
 * handler. That handler turns an outcome into a box and posts it to the message thread, where
 * `showOutcomeBox` attaches the quit action if the box asks for it.
 */
#include "app/tray/uninstall/UninstallOutcomeBox.h"

#include "core/log/Log.h"

#include <juce_gui_basics/juce_gui_basics.h>

#ifndef QUAVERMINT_SUPPORT_EMAIL
#define QUAVERMINT_SUPPORT_EMAIL ""
#endif

namespace quavermint::uninstall {
namespace {

juce::String utf8(const std::string& text) {
    return juce::String::fromUTF8(text.c_str());
}

} // namespace

std::unique_ptr<juce::AlertWindow> makeConfirmationWindow() {
    const ConfirmationBox box;
    auto window = std::make_unique<juce::AlertWindow>(utf8(box.title), utf8(box.text),
                                                      juce::MessageBoxIconType::WarningIcon);
    window->addButton(utf8(box.cancel), 0, juce::KeyPress(juce::KeyPress::returnKey),
                      juce::KeyPress(juce::KeyPress::escapeKey));
    window->addButton(utf8(box.uninstall), 1);
    return window;
}

void confirmUninstall(std::function<void()> onUninstall) {
    auto window = makeConfirmationWindow();
    auto* shown = window.release(); // deleted by JUCE when dismissed
    shown->enterModalState(true, juce::ModalCallbackFunction::create([onUninstall = std::move(onUninstall)](int result) {
                               // A result other than 1 counts as a refusal. With an empty
                               // `onUninstall`, an accepted question just closes.
                               if (result == 1) {
                                   if (onUninstall) {
                                       onUninstall();
                                   }
                                   return;
                               }
                               QM_LOG_INFO("Uninstall: cancelled by the user");
                               // The handler posts its box, so the box opens after this callback
                               // has returned.
                               messageBoxOutcomeHandler()({UninstallOutcome::Kind::cancelled, {}});
                           }),
                           true);
}

void showOutcomeBox(const OutcomeBox& box, std::function<void()> quit) {
    juce::ModalComponentManager::Callback* callback = nullptr;
    // Without a callback the box simply closes; with one, the result is ignored, so whichever way
    // it is dismissed leads to `quit`.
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
        // The box is built on the caller's thread and copied into the posted lambda, because
        // `outcome` is a reference that may be gone by then.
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
