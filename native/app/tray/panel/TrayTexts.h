#pragma once

// The texts the popup panel's sections show for the application's state: capture status, rates,
// frame counts, exclusion notes, take durations and sizes, the silent-take and service-down
// notices. Plain functions of plain values, so every format is tested without a window.

#include <cstdint>
#include <string>

namespace quavermint::tray {

struct ColouredText {
    std::string text;
    std::uint32_t colour = 0; // ARGB

    friend bool operator==(const ColouredText&, const ColouredText&) = default;
};

// 1 "Capturing" (blue), 2 "Error" (red), anything else "Idle" (grey).
ColouredText captureStatusText(std::uint32_t captureState);
// The ring's rate, and the device's in brackets when it differs: "48000 Hz  (device 44100)";
// the device's alone until the ring's is known; "—" when neither is.
std::string rateText(std::uint32_t ringRate, std::uint32_t deviceRate);
// The channel count, "—" for 0.
std::string channelsText(std::uint32_t channels);
// 1 to 1000 as they are, then "1.0K" up to 1,000,000, then "1.0M"; "—" for 0.
std::string framesText(std::uint64_t frames);

// The feedback-protection notes: what is excluded from system capture, and to what it applies.
struct ExclusionNotes {
    std::string note;  // empty: both notes hidden
    std::string scope;
};
ExclusionNotes exclusionNotes(std::uint32_t excludedCount, const std::string& host, bool protectionOn,
                              const std::string& conflictingTools);

// Minutes and seconds of a take, minutes not wrapping into hours: 4503 s -> "75:03".
std::string formatDuration(double seconds);
// "512 B", "1.0 KB" (from 1025 bytes), "1.0 MB" (above 1,048,576 bytes).
std::string formatFileSize(std::uint64_t bytes);
// "No audio in that take (peak -144.0 dBFS)".
std::string silentTakeHeadline(float peakDb);
// The service-down notice under "Daemon Not Running".
std::string serviceDownBody(const std::string& unreachableReason);
// "Saves to " and the folder, the home folder's path (its first occurrence) written as "~".
std::string savesToText(const std::string& folder, const std::string& home);

} // namespace quavermint::tray
