#pragma once

// Shows an uninstall outcome's box (UninstallTexts.h) as an asynchronous JUCE message box with one
// button. Message thread only.

#include "app/tray/uninstall/UninstallTexts.h"

#include <functional>

namespace quavermint::uninstall {

// `quit` runs when a box that quits the application is dismissed.
void showOutcomeBox(const OutcomeBox& box, std::function<void()> quit);

// The application's handler for Uninstaller: posts each outcome to the message thread and shows
// its box there; after a verified removal, dismissing the box quits the application.
std::function<void(const UninstallOutcome&)> messageBoxOutcomeHandler();

} // namespace quavermint::uninstall
