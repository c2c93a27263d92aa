/*
 * Turns the application's facts into the ordered list of menu entries and builds the About text,
 * with no state kept between calls. Optional facts decide which entries appear.
 */
#include "app/tray/icon/TrayIconMenu.h"

namespace quavermint {

std::vector<TrayIconMenu::Entry> TrayIconMenu::entries(const Facts& facts)
{
    std::vector<Entry> list;
    if (facts.updateAvailable.value_or(false)) {
        list.push_back({facts.updateVersion.empty() ? "Install Update..."
                                                    : "Install Update (v" + facts.updateVersion + ")...",
                        Action::installUpdate, false, true});
    }
    // Tests whether the optional is set, not the bool inside it: an overlay that is off (set to
    // false) still gets its entry, just without a tick.
    if (facts.overlayEnabled) {
        list.push_back({"Show Floating Recorder", Action::toggleOverlay, *facts.overlayEnabled, true});
    }
    list.push_back({"About Quavermint v" + facts.appVersion, Action::about});
    list.push_back({"Check for Updates...", Action::checkForUpdates, false, true});
    list.push_back({"Quit Quavermint", Action::quit});
    return list;
}

std::string TrayIconMenu::aboutMessage(const std::string& appVersion)
{
    return "Quavermint v" + appVersion +
           "\n\nSystem audio capture.\nCapture to file, use the VST3 plugin,\nor select the virtual audio device.";
}

} // namespace quavermint
