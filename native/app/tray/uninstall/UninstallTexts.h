#pragma once

// The message box each uninstall outcome ends in: title, text, icon and button. Plain values, so
// every text is tested without a window.

#include "app/tray/uninstall/UninstallRun.h"

#include <string>

namespace quavermint::uninstall {

struct OutcomeBox {
    std::string title;
    std::string text;
    bool warning = false;       // warning icon, else information
    std::string button;         // empty: the toolkit's default
    bool quitsOnDismiss = false; // the application quits when the user dismisses the box

    friend bool operator==(const OutcomeBox&, const OutcomeBox&) = default;
};

// `supportEmail` is the build's support address (the texts name "our support team" when it is
// empty); `script` is the installed uninstall script the texts tell the user to run by hand.
OutcomeBox outcomeBox(const UninstallOutcome& outcome, const std::string& supportEmail, const std::string& script);

// The question asked before anything runs: its two buttons, "Cancel" first and the default.
struct ConfirmationBox {
    std::string title = "Uninstall Quavermint";
    std::string text = "This will remove Quavermint and all its components.";
    std::string cancel = "Cancel";
    std::string uninstall = "Uninstall";
};

} // namespace quavermint::uninstall
