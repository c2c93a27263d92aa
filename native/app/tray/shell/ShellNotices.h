#pragma once

// Texts the application object shows: the source-unavailable notice and the plug-in version
// mismatch dialog.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace quavermint {

struct NoticeText {
    juce::String title;
    juce::String body;
};

// "Nothing to capture yet" naming the chosen applications that are not running: one name; two
// joined by " and "; three or more as the first, " and ", the rest's count and " other apps".
NoticeText sourceUnavailableNotice(const std::vector<std::string>& missingApps);

// The dialog that asks the user to restart the plug-in's host; an empty host reads "your DAW".
NoticeText versionMismatchNotice(const juce::String& host, std::uint32_t major, std::uint32_t minor, std::uint32_t patch);

} // namespace quavermint
