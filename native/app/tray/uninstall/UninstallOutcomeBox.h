#pragma once

// The uninstaller's message boxes on JUCE: the question before anything runs, and the box each
// outcome ends in (UninstallTexts.h), all asynchronous. Message thread only.

#include "app/tray/uninstall/UninstallTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace quavermint::uninstall {

// The confirmation's box, not yet shown. "Cancel" comes first and is the default: Return and Escape
// answer it (result 0); "Uninstall" answers 1.
std::unique_ptr<juce::AlertWindow> makeConfirmationWindow();

// Asks the confirmation in a modal box and returns at once: "Uninstall" calls `onUninstall`;
// "Cancel" shows the cancelled outcome's box and nothing runs.
void confirmUninstall(std::function<void()> onUninstall);

// `quit` runs when a box that quits the application is dismissed.
void showOutcomeBox(const OutcomeBox& box, std::function<void()> quit);

// The application's handler for Uninstaller: posts each outcome to the message thread and shows
// its box there; after a verified removal, dismissing the box quits the application.
std::function<void(const UninstallOutcome&)> messageBoxOutcomeHandler();

} // namespace quavermint::uninstall
