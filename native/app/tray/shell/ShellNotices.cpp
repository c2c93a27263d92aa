/*
 * Composes two user-facing texts from plain values, without showing anything itself. One picks its
 * wording by how many apps are missing, the other repeats the host name and version through title
 * and body.
 */
#include "app/tray/shell/ShellNotices.h"

namespace quavermint {

NoticeText sourceUnavailableNotice(const std::vector<std::string>& missingApps)
{
    NoticeText notice;
    notice.title = "Nothing to capture yet";
    juce::String names;
    if (missingApps.size() == 1) {
        names = juce::String(missingApps[0]);
    } else if (missingApps.size() == 2) {
        names = juce::String(missingApps[0]) + " and " + juce::String(missingApps[1]);
    } else if (missingApps.size() >= 3) {
        // The first app is named and the rest counted: four missing apps give the first name, then
        // " and 3 other apps".
        names = juce::String(missingApps[0]) + " and " + juce::String(missingApps.size() - 1) + " other apps";
    }
    // Reached with an empty list, and also with a single app whose name is empty, so the sentence
    // never starts with a blank name.
    if (names.isEmpty()) {
        notice.body = "The apps you chose are not running, so Quavermint Input is silent.";
    } else if (missingApps.size() == 1) {
        notice.body = names + " is not running, so Quavermint Input is silent.";
    } else {
        notice.body = names + " are not running, so Quavermint Input is silent.";
    }
    return notice;
}

NoticeText versionMismatchNotice(const juce::String& host, std::uint32_t major, std::uint32_t minor, std::uint32_t patch)
{
    const auto version = juce::String(major) + "." + juce::String(minor) + "." + juce::String(patch);
    // Resolved once, so the title and both mentions in the body name the same host.
    const auto hostName = host.isNotEmpty() ? host : juce::String("your DAW");
    return {"Restart " + hostName + " to load Quavermint " + version,
            "A new Quavermint build (" + version + ") is installed, but " + hostName
                + " is still using the previous version of the plug-in.\n\nClose and reopen " + hostName
                + " (or rescan plug-ins) to pick up the new version."};
}

} // namespace quavermint
