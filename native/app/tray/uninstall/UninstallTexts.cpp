/*
 * Maps the result of an uninstall run to the values of the message box shown for it. The outcome's
 * kind picks one fixed text, into which the outcome's detail, the support address and a command to
 * run by hand are woven where that case needs them. Success is the one case that leaves the switch
 * and is built after it. The functions keep no state, so equal inputs give equal boxes.
 */
#include "app/tray/uninstall/UninstallTexts.h"

namespace quavermint::uninstall {
namespace {

constexpr const char* kTitle = "Uninstall Quavermint";

std::string emailText(const std::string& supportEmail) {
    return supportEmail.empty() ? std::string("our support team") : supportEmail;
}

} // namespace

OutcomeBox outcomeBox(const UninstallOutcome& outcome, const std::string& supportEmail, const std::string& script) {
    // Built ahead of the switch because three of the cases quote it: helperUnavailable, failed and
    // itemsRemain.
    const std::string sudo = "sudo " + script;
    switch (outcome.kind) {
    case UninstallOutcome::Kind::scriptMissing:
        return {kTitle,
                "The uninstaller script is missing from this machine, so the app cannot remove itself.\n\n"
                "Re-install Quavermint and try again, or email " +
                    emailText(supportEmail) + " and we will walk you through it.",
                true, {}, false};
    case UninstallOutcome::Kind::helperUnavailable:
        return {kTitle,
                "Quavermint could not start the helper that asks for your administrator password (" +
                    outcome.detail + "), so nothing has been removed.\n\nRun this in Terminal instead:\n" + sudo,
                true, {}, false};
    // Cancelling is the user's own choice, so this box has the information icon, unlike the other
    // boxes that report an uninstall that did not complete.
    case UninstallOutcome::Kind::cancelled:
        return {kTitle,
                "Nothing was removed.\n\nRemoving Quavermint needs your administrator password, because the audio "
                "driver and the background service live outside your home folder. If you meant to go ahead, run it "
                "again and enter your password when the system asks.",
                false, {}, false};
    case UninstallOutcome::Kind::failed:
        return {kTitle,
                "Quavermint could not finish uninstalling itself:\n\n" + outcome.detail +
                    "\n\nRun this in Terminal to remove everything:\n" + sudo +
                    "\n\nLeaving it half-removed can make recordings come out silent, because the audio device "
                    "stays installed without the app that feeds it.",
                true, {}, false};
    case UninstallOutcome::Kind::itemsRemain:
        return {kTitle,
                "Quavermint reported success, but these are still on your computer:\n\n" + outcome.detail +
                    "\n\nRun this in Terminal to finish removing it:\n" + sudo +
                    "\n\nIf that does not work either, send us the output at " + emailText(supportEmail) +
                    " and we will sort it out.",
                true, {}, false};
    // A kind without its own return would also end up in the success box below, so a new kind
    // needs its case here.
    case UninstallOutcome::Kind::done:
        break;
    }
    return {"Quavermint",
            "Quavermint has been uninstalled.\n\nYour recordings in ~/Music/Quavermint were left alone.", false, "OK",
            true};
}

} // namespace quavermint::uninstall
