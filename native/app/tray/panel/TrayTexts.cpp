/*
 * Builds the panel's short texts from plain numbers and strings. Each function works from its
 * arguments alone and keeps no state, so they can be called in any order. Counts and rates of 0
 * are taken as not known and shown as one shared dash, while larger numbers are scaled by
 * thresholds and given one decimal by formatFixed.
 */
#include "app/tray/panel/TrayTexts.h"

#include "core/util/NumberText.h"

#include <cmath>

namespace quavermint::tray {
namespace {

constexpr const char* kNone = "\u2014";

} // namespace

ColouredText captureStatusText(std::uint32_t captureState) {
    switch (captureState) {
    case 1:
        return {"Capturing", 0xff0a84ff};
    case 2:
        return {"Error", 0xfff44336};
    default:
        return {"Idle", 0xff888888};
    }
}

std::string rateText(std::uint32_t ringRate, std::uint32_t deviceRate) {
    if (ringRate == 0) {
        return deviceRate == 0 ? kNone : std::to_string(deviceRate) + " Hz";
    }
    // A device rate of 0 is unknown, not a mismatch, so (48000, 0) gives "48000 Hz" with no
    // bracket.
    if (deviceRate != 0 && deviceRate != ringRate) {
        return std::to_string(ringRate) + " Hz  (device " + std::to_string(deviceRate) + ")";
    }
    return std::to_string(ringRate) + " Hz";
}

std::string channelsText(std::uint32_t channels) {
    return channels == 0 ? kNone : std::to_string(channels);
}

std::string framesText(std::uint64_t frames) {
    // The thresholds are strict: 1,000,000 frames still read "1000.0K", and 1500 read "1.5K".
    if (frames > 1'000'000) {
        return util::formatFixed(static_cast<double>(frames) / 1e6, 1) + "M";
    }
    if (frames > 1'000) {
        return util::formatFixed(static_cast<double>(frames) / 1e3, 1) + "K";
    }
    return frames == 0 ? kNone : std::to_string(frames);
}

ExclusionNotes exclusionNotes(std::uint32_t excludedCount, const std::string& host, bool protectionOn,
                              const std::string& conflictingTools) {
    ExclusionNotes notes;
    notes.scope = "Applies to every consumer (plug-in, virtual device, ...)";
    // With protection off the count is ignored. The count includes the host itself, so 3 with a
    // named host gives the host "and 2 helpers".
    if (excludedCount != 0 && protectionOn) {
        const std::string count = std::to_string(excludedCount);
        if (host.empty()) {
            notes.note = "Excluding " + count + (excludedCount == 1 ? " process" : " processes") + " (plug-in host)";
        } else if (excludedCount == 1) {
            notes.note = "Excluding " + host;
        } else {
            const std::uint32_t helpers = excludedCount - 1;
            notes.note = "Excluding " + host + " and " + std::to_string(helpers) + (helpers == 1 ? " helper" : " helpers");
        }
    }
    // Conflicting tools are reported whether or not protection is on. They join an existing note
    // after " + ", and their explanation replaces the general scope text.
    if (!conflictingTools.empty()) {
        notes.note = notes.note.empty() ? "Excluding " + conflictingTools : notes.note + " + " + conflictingTools;
        notes.scope = conflictingTools + " re-plays system audio \u2014 excluded to prevent a doubled recording.";
    }
    return notes;
}

std::string formatDuration(double seconds) {
    // Part seconds are dropped, not rounded: 65.9 becomes 65, shown as "1:05" with the padding
    // zero.
    const long long whole = static_cast<long long>(std::trunc(seconds));
    const long long minutes = whole / 60;
    const long long rest = whole % 60;
    return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

std::string formatFileSize(std::uint64_t bytes) {
    // Both limits are strict, so 1024 stays "1024 B" while 1536 becomes "1.5 KB".
    if (bytes > 1'048'576) {
        return util::formatFixed(static_cast<double>(bytes) / 1'048'576.0, 1) + " MB";
    }
    if (bytes > 1'024) {
        return util::formatFixed(static_cast<double>(bytes) / 1'024.0, 1) + " KB";
    }
    return std::to_string(bytes) + " B";
}

std::string silentTakeHeadline(float peakDb) {
    return "No audio in that take (peak " + util::formatFixed(peakDb, 1) + " dBFS)";
}

std::string serviceDownBody(const std::string& unreachableReason) {
    if (unreachableReason.empty()) {
        return "Audio capture is not running yet.\nClick Start to enable it.";
    }
    // The full stop is added here, so the reason is expected without one.
    return unreachableReason + ".\nClick Start to try again.";
}

std::string savesToText(const std::string& folder, const std::string& home) {
    std::string shown = folder;
    // An empty home must skip the search: find would match it at position 0 and replace would put
    // a "~" in front of the folder.
    if (!home.empty()) {
        if (const auto at = shown.find(home); at != std::string::npos) {
            shown.replace(at, home.size(), "~");
        }
    }
    return "Saves to " + shown;
}

} // namespace quavermint::tray
